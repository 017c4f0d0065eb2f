// The cheats under ThreadSanitizer: cheats_frame on one thread (the main loop) while another reads the
// folder again and a third pastes cheats; the frame only tries the lock. (The list's names are read on
// the thread that re-reads it, the settings panel's, which frees the old cheats.)
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

#include "mods/cheats.h"

extern "C" uint8_t *g_guest_base;
extern uint64_t g_present_count, g_stub_mapped_end;

int main() {
  g_guest_base = (uint8_t *)calloc(1, 0x300000);
  g_stub_mapped_end = 0x300000;
  char tmpl[] = "/tmp/tsan_cheats_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  setenv("VORN_CHEATS_DIR", dir.c_str(), 1);
  FILE *f = fopen((dir + "/a.txt").c_str(), "w");
  fprintf(f, "[One]\n04000000 00000100 00000001\n[Loop]\n30010000 00000010\n74000000 00000001\n31010000\n{Master}\n04000000 00000104 00000002\n");
  fclose(f);
  cheats_init();
  std::atomic<bool> done{false};
  std::thread main_loop([&] {
    while (!done.load()) {
      __atomic_add_fetch(&g_present_count, 1, __ATOMIC_RELEASE);
      cheats_frame();
    }
  });
  std::thread panel([&] {
    for (int i = 0; i < 50; i++) cheats_rescan();
  });
  std::thread paste([&] {
    char msg[256];
    for (int i = 0; i < 50; i++) {
      std::string text = "[P" + std::to_string(i) + "]\n04000000 00000108 0000000" + std::to_string(i % 10) + "\n";
      cheats_add(text.c_str(), msg, sizeof msg);
    }
  });
  panel.join();
  paste.join();
  done.store(true);
  main_loop.join();
  system(("rm -rf '" + dir + "'").c_str());
  printf("tsan_cheats: %d cheats\n", cheats_count());
  return 0;
}
