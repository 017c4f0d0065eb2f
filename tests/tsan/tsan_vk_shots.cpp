// Screenshot requests written on other threads (keys, the debug channel, plugins) while the presenting
// thread takes them each frame: every path taken must be one of the requested ones, whole. Then shots
// written on their own threads while others wait for them.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "nvn/vulkan/frame/shots.h"

void log_printf(const char *, ...) {}

int main() {
  char dir[] = "/tmp/tsan_vk_shots_XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) return 2;
  static const char *const names[] = {"a.png", "a_much_longer_screenshot_name_from_a_plugin.png", "b"};
  std::thread writers[3];
  for (int t = 0; t < 3; t++)
    writers[t] = std::thread([t] {
      for (int k = 0; k < 20000; k++) {
        if (k % 7 == 0) vk_request_burst(names[t], 2);
        else vk_request_shot(names[t]);
      }
    });
  int bad = 0;
  for (int frame = 1; frame <= 60000; frame++) {
    char path[300];
    if (!shot_decide((uint64_t)frame, path, sizeof path)) continue;
    bool ok = false;
    for (const char *n : names) {
      char whole[300], burst[300];
      snprintf(whole, sizeof whole, "shots/%s", n);
      snprintf(burst, sizeof burst, "shots/%s_", n);
      ok |= !strcmp(path, whole) || !strncmp(path, burst, strlen(burst));
    }
    if (!ok) {
      fprintf(stderr, "torn path: %s\n", path);
      bad++;
    }
  }
  for (std::thread &w : writers) w.join();
  // Screenshots started on two threads while a third waits for them, as the exit path does: once the
  // wait returns every one is written.
  mkdir("shots", 0755);
  std::thread starters[2], waiter([] { shots_wait_written(60000000000ull); });
  for (int t = 0; t < 2; t++)
    starters[t] = std::thread([t] {
      static uint8_t px[64 * 64 * 4];
      for (int k = 0; k < 4; k++) {
        char path[64];
        snprintf(path, sizeof path, "shots/t%d_%d.png", t, k);
        shot_start(path, px, 64, 64, k & 1);
      }
    });
  for (std::thread &t : starters) t.join();
  shots_wait_written(60000000000ull);
  waiter.join();
  for (int t = 0; t < 2; t++)
    for (int k = 0; k < 4; k++) {
      char path[64];
      snprintf(path, sizeof path, "shots/t%d_%d.png", t, k);
      if (unlink(path) != 0) {
        fprintf(stderr, "not written when the wait returned: %s\n", path);
        bad++;
      }
    }
  rmdir("shots");
  chdir("/");
  rmdir(dir);
  return bad ? 1 : 0;
}
