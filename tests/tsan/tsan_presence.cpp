// Built with ThreadSanitizer over rich presence: the friends thread asks for the hunter's name while the
// game thread runs passes (each poll a pass on this clock) that keep it.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "game/net_calls.h"
#include "game/presence_alone.h"

int main() {
  if (!presence_alone_start()) return 1;
  std::atomic<bool> done{false};
  std::thread game([&] {
    for (int i = 0; i < 20000; i++) {
      presence_alone_name(i & 1 ? "Hunter_two" : "Hunter_one");
      presence_tick();
    }
    done = true;
  });
  unsigned seen = 0;
  std::thread friends([&] {
    char name[33];
    while (!done.load())
      if (presence_hunter_name(name, sizeof name) && strncmp(name, "Hunter", 6) == 0) seen++;
  });
  game.join();
  friends.join();
  printf("tsan_presence: ok (%u activities, %u names read)\n", g_alone_activities.load(), seen);
  return g_alone_activities.load() ? 0 : 1;
}
