// Built with ThreadSanitizer over monster HP scaling: a network thread receives the hub host's settings
// (alternating two messages), a game thread looks difficulty rows up through the row hook, and the
// controller-poll thread runs the per-frame step while the link goes up and down.
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "game/enhance_input.h"
#include "game/hpscale_alone.h"
#include "game/net_calls.h"
#include "shell/config.h"

int main() {
  if (!hpscale_alone_start()) return 1;
  std::vector<uint8_t> msgs[2];
  for (int k = 0; k < 2; k++) {
    hp_settings s = {};
    for (float &f : s.players) f = 2.0f + (float)k;
    s.HubHP = 2.0f;
    s.count = 3;
    for (uint32_t e = 0; e < 3; e++) s.quests[e] = {20001 + e, {1.0f, 2.0f, 3.0f, 4.0f + (float)k}};
    msgs[k].resize(HPSCALE_MSG_MAX);
    msgs[k].resize(hpscale_encode(&s, msgs[k].data()));
  }
  std::atomic<bool> done{false};
  std::thread network([&] {
    for (int i = 0; i < 20000; i++) hpscale_aux_received(msgs[i & 1].data(), (uint32_t)msgs[i & 1].size());
  });
  std::thread game([&] {
    for (int i = 0; !done.load() || i < 20000; i++) hpscale_alone_lookup((i & 1) ? 2 : 0, (uint32_t)i);
  });
  std::thread poll([&] {
    for (int i = 0; i < 20000; i++) {
      g_alone_up.store((i / 100) & 1);
      g_alone_hosting.store(((i / 1000) & 3) == 3);
      hpscale_tick();
    }
  });
  network.join();
  poll.join();
  done.store(true);
  game.join();
  printf("tsan_hpscale: ok (%u sends)\n", g_alone_sent.load());
  return 0;
}
