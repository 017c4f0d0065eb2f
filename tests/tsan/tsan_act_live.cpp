// Built with ThreadSanitizer: one thread makes two profiles live in turn, one samples the actions at about
// 1 kHz as the main loop does, one copies the live profile out and asks the lock-free queries as the
// game's thread does. Every copy must be one of the two profiles whole, and the sanitizer must see no
// data race in the profile, its flags or the derived values.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "input/act_live.h"

uint64_t plat_now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}

static bool held(void *, input_code c) { return c == 20 || c == 0x2000; }
static int sources(void *, int button, int scheme, input_code *out, int capacity) {
  if (capacity < 1) return 0;
  out[0] = scheme ? (input_code)(4 + button) : (input_code)(0x2000 + button);
  return 1;
}

int main() {
  static action_profile a, b;
  act_parse("[Actions.Kbm]\nDodge = key:Q\nInteract = key:E\n[Actions.Pad.Weapon.Class3]\nAttackX = pad:south\n", &a);
  act_parse("[Actions]\nManageMenus=0\nPointer=1\nLog=1\nSplitDashWeaponR=1\n[Actions.Kbm]\nCrouch = key:E\n"
            "Interact = key:E\n[Actions.Pad]\nMenuConfirm = pad:east\n",
            &b);
  act_use_profile(&a);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0}, samples{0}, copies{0};

  std::thread writer([&] {
    for (int i = 0; !stop.load(std::memory_order_relaxed); i++) {
      act_use_profile(i & 1 ? &b : &a);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::thread sampler([&] {
    act_sample_ctx ctx{};
    ctx.held = held;
    ctx.sources = sources;
    ctx.sw_held = 0xFFFF;
    act_record r;
    for (uint64_t f = 0; !stop.load(std::memory_order_relaxed); f++) {
      ctx.frame = f;
      memset(&r, 0, sizeof r);
      act_sample(&ctx, &r);
      samples++;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::thread game([&] {
    static action_profile copy;
    while (!stop.load(std::memory_order_relaxed)) {
      act_get_profile(&copy);
      if (memcmp(&copy, &a, sizeof copy) != 0 && memcmp(&copy, &b, sizeof copy) != 0) torn++;
      copies++;
      act_uses_input(20);
      const action_profile *live = act_profile();
      act_flag(&live->ManageMenus);
      act_flag(&live->Pointer);
      act_flag(&live->Log);
      act_view(3, 0x10000, (1ull << ACT_CROUCH) | (1ull << ACT_INTERACT), false);
      act_virtual_bits(1ull << ACT_WEAPON_R);
      act_menu_confirm_policy();
      act_interact_share(4);
      act_split();
    }
  });
  // At least 1.5 s, and on a loaded machine until both sides have run often enough (at most 60 s).
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1500) ||
         ((samples.load() <= 100 || copies.load() <= 100) &&
          std::chrono::steady_clock::now() - start < std::chrono::seconds(60)))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  writer.join();
  sampler.join();
  game.join();
  printf("%d samplings, %d copies, %d torn\n", samples.load(), copies.load(), torn.load());
  return torn.load() == 0 && samples.load() > 100 && copies.load() > 100 ? 0 : 1;
}
