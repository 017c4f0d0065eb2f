// The game enhancements' shared rules: frame step and factor, the local hunter and the large monster of
// the zone, switches, the present count and the clock.
#include "game/enhance.h"

#include <cstdlib>

#include "game/frame_addrs.h"
#include "input/game_call.h"
#include "nvn/vulkan/renderer.h"
#include "shell/plat.h"

namespace fa = frame_addr;

bool enh_frame_step(float *step) {
  uint32_t timing = game_rd32(fa::timing_word);
  if (!timing) return false;
  *step = game_rdf(timing + fa::timing_step);
  return true;
}

float enh_factor_of(uint32_t timing, float step) {
  float f = timing ? step * 0.5f : 1.0f;
  // A step of 0.5 gives 0.25; one of 3 gives 1.5 and is replaced by 1, so the result never exceeds
  // 1.
  return f < 1.0f && f > 0.0f ? f : 1.0f;
}

float enh_frame_factor() {
  uint32_t timing = game_rd32(fa::timing_word);
  return enh_factor_of(timing, timing ? game_rdf(timing + fa::timing_step) : 0.0f);
}

uint32_t enh_local_hunter() {
  uint32_t slot_object = game_rd32(fa::local_slot_word), list = game_rd32(fa::hunter_list_word);
  if (!slot_object || !list) return 0;
  // The slot number is checked against the number of hunter slots before it is used as an index,
  // so one outside the list reads as no hunter.
  uint32_t slot = game_rd32(slot_object + fa::local_slot);
  return slot < fa::hunter_slots ? game_rd32(list + fa::hunter_list_slots + 4 * slot) : 0;
}

uint32_t enh_large_monster() {
  uint32_t list = game_rd32(fa::monster_list_word);
  if (!list) return 0;
  // Slot order decides when there are two large monsters: the lowest slot wins, so the answer can
  // change when that one leaves.
  for (uint32_t i = 0; i < fa::monster_slots; i++) {
    uint32_t monster = game_rd32(list + fa::monster_list_slots + 4 * i);
    if (!game_ptr_ok(monster)) continue;
    uint32_t body = game_rd32(monster + fa::monster_body);
    if (game_ptr_ok(body) && game_rd16(body + fa::body_kind) < fa::large_kind_limit) return monster;
  }
  return 0;
}

bool enh_switch_value(const char *value) { return value && value[0] == '1'; }
bool enh_switch_off(const char *name) { return enh_switch_value(getenv(name)); }

bool enh_switch_cached(enh_switch *sw) {
  // Relaxed order is enough because the state stands alone: no other data is published through it.
  int s = sw->state.load(std::memory_order_relaxed);
  if (s < 0) {
    s = enh_switch_off(sw->name) ? 1 : 0;
    sw->state.store(s, std::memory_order_relaxed);
  }
  return s == 1;
}

uint64_t enh_present_count() { return __atomic_load_n(&g_present_count, __ATOMIC_RELAXED); }

namespace {
std::atomic<bool> g_fake{false};
std::atomic<uint64_t> g_fake_now{0};
std::atomic<void (*)(uint64_t)> g_fake_observer{nullptr};
}  // namespace

uint64_t enh_now_ns() { return g_fake.load(std::memory_order_acquire) ? g_fake_now.load() : plat_now_ns(); }

void enh_sleep_ns(uint64_t ns) {
  if (g_fake.load(std::memory_order_acquire)) {
    // fetch_add returns the time before the sleep, so ns is added again to give the observer the
    // new time: a sleep of 50 at 100 reports 150.
    uint64_t now = g_fake_now.fetch_add(ns) + ns;
    if (void (*observe)(uint64_t) = g_fake_observer.load(std::memory_order_acquire)) observe(now);
    return;
  }
  plat_sleep_until_ns(plat_now_ns() + ns);
}

void enh_clock_fake(bool on, uint64_t start_ns) {
  // The time is stored before the flag is released, so a thread that sees the fake clock switched
  // on also sees its start time.
  g_fake_now.store(start_ns);
  g_fake.store(on, std::memory_order_release);
}

void enh_clock_fake_observer(void (*on_advance)(uint64_t now_ns)) {
  g_fake_observer.store(on_advance, std::memory_order_release);
}
