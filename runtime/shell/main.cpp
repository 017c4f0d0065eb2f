// Program entry. Until the full start-up order lands, the entry reserves the guest window, installs the
// crash handler, logs the banner and exits normally.
#include <SDL.h>
#include <cstdio>

#include "core/exit.h"
#include "game/game_constants.h"
#include "shell/log.h"
#include "shell/plat.h"

extern "C" int SDL_main(int argc, char **argv) {
  setvbuf(stderr, nullptr, _IONBF, 0);
  if (!plat_reserve_guest(g_guest_base, 1ull << 32)) rt_exit(20);
  plat_init();
  log_printf("VORN Recomp %s\n", VORN_VERSION);
  crash_handler_install();
  log_printf("[main] start-up beyond the platform layer is not built yet\n");
  rt_exit(0);
}

int main(int argc, char **argv) { return SDL_main(argc, argv); }
