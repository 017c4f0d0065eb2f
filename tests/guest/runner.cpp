// Headless guest runner: start-up's loading steps without a window or renderer, then the guest main
// thread on the test title. Usage: guest_runner <exefs folder>. The process ends with the guest's exit
// (ExitProcess gives 0) or a fatal stop; the main thread only waits.
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "core/exit.h"
#include "core/interp.h"
#include "os/kernel.h"
#include "os/loader.h"
#include "os/loader_deps.h"
#include "shell/log.h"
#include "shell/plat.h"
#include "shell/startup.h"

void dispatch_init();

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <exefs folder>\n", argv[0]);
    return 2;
  }
  if (!plat_reserve_guest(g_guest_base, 1ull << 32)) {
    log_printf("FATAL: cannot reserve the guest window\n");
    return 20;
  }
  crash_handler_install();
  // The game folder holds the exefs folder and the romfs that game files are looked up in.
  std::string game_dir = argv[1];
  game_dir = game_dir.find('/') == std::string::npos ? "." : game_dir.substr(0, game_dir.rfind('/'));
  g_game_dir = strdup(game_dir.c_str());
  loader_load(argv[1]);
  kernel_init();
  dispatch_init();  // with no generated code: every guest function runs in the interpreter
  for (uint32_t i = 0; i < 2; i++)
    interp_add_range(g_modules[i].base + g_modules[i].text_offset,
                     g_modules[i].base + g_modules[i].text_offset + g_modules[i].text_size);
  char npdm[1100];
  snprintf(npdm, sizeof npdm, "%s/main.npdm", argv[1]);
  startup_start_guest(npdm);
  for (;;) pause();
}
