// Headless guest runner: start-up's loading steps without a window or renderer, then the guest main
// thread on the test title. Usage: guest_runner GAME, the game folder as vornrecomp takes it (the one
// holding exefs/), or its exefs folder itself. The process ends with the guest's exit (ExitProcess gives 0)
// or a fatal stop; the main thread only waits.
// Built with VORN_RUNNER_WINDOW (guest_runner_window) it opens the window and starts the real renderer
// first, and its main thread runs the host main loop, which serves the renderer's main-thread calls.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

#include "core/exit.h"
#include "core/gamelib.h"
#include "core/interp.h"
#include "os/kernel/kernel.h"
#include "os/loader/loader.h"
#include "os/loader/loader_deps.h"
#include "mods/forge.h"
#include "mods/mods_patch.h"
#include "shell/config.h"
#include "shell/log.h"
#include "shell/plat.h"
#include "shell/startup.h"
#ifdef VORN_RUNNER_WINDOW
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/vk.h"
#include "shell/startup_deps.h"
#include "shell/ui.h"

#include "nvn/vulkan/hdr/hdr.h"

// Every message the validation messenger counted (warnings and errors), for the picture test.
static void report_validation() { log_printf("validation messages: %u\n", vk_debug_count()); }

// VORN_RUNNER_HDR=MODE:FILE (1 HDR10, 2 scRGB): the frames go through HDR output's encode into an offscreen
// image (no HDR display here); at exit its last frame is written to FILE ("W H TEXEL_BYTES\n", then the
// texels) and the HDR analysis of the last frames is logged.
static const char *hdr_out_file;
static void report_hdr() {
  uint32_t w, h, texel;
  const uint8_t *px = vk_hdr_offscreen_pixels(&w, &h, &texel);
  if (FILE *f = px ? fopen(hdr_out_file, "wb") : nullptr) {
    fprintf(f, "%u %u %u\n", w, h, texel);
    fwrite(px, texel, (size_t)w * h, f);
    fclose(f);
  }
  static hdr_analysis_result a;
  if (vk_hdr_stats(&a))
    log_printf("hdr analysis: max %.3f avg %.3f min %.3f centre %.3f shares %.2f %.2f %.2f %.2f peak %.0f game %.0f ui %.0f hdr10 %.0f\n",
               a.max_lum, a.avg_lum, a.min_lum, a.centre_lum, a.gamut_share[0], a.gamut_share[1], a.gamut_share[2],
               a.gamut_share[3], a.peak, a.game, a.ui, a.hdr10);
}

// VORN_RUNNER_VELOCITY: the upscaler's object motion read back at one present (runner_velocity.cpp).
void runner_velocity_from_env();

static void hdr_offscreen_from_env() {
  const char *v = getenv("VORN_RUNNER_HDR");
  if (!v || (v[0] != '1' && v[0] != '2') || v[1] != ':' || !v[2]) return;
  hdr_out_file = v + 2;
  vk_hdr_offscreen(v[0] == '2' ? VK_FORMAT_R16G16B16A16_SFLOAT : VK_FORMAT_A2B10G10R10_UNORM_PACK32);
  g_hdr_out = v[0] - '0';
  atexit(report_hdr);
}
#endif

void dispatch_init();

static const char k_usage[] =
    "usage: guest_runner GAME\n"
#ifdef VORN_RUNNER_WINDOW
    "Runs a game's modules in a window with the renderer, every guest function in the interpreter.\n"
#else
    "Runs a game's modules headless, every guest function in the interpreter (or, with VORN_GAME_LIB,\n"
    "the generated functions of that library).\n"
#endif
    "  GAME  the game folder, the one holding exefs/ and romfs/ (as vornrecomp takes it),\n"
    "        or that exefs folder itself (the folder holding main and sdk)\n"
    "With VORN_RUNNER_CONFIG set, the settings are loaded as start-up loads them (the settings file\n"
    "under HOME and the VORN_ variables over it); otherwise every setting keeps its default.\n";

static bool is_dir(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int main(int argc, char **argv) {
  if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
    fputs(k_usage, stdout);
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-' || !argv[1][0]) {
    fprintf(stderr, "guest_runner: expected one game folder (see --help)\n");
    return 1;
  }
  // A game folder holds exefs/; anything else is taken as the exefs folder.
  static char exefs[1100];
  int n = snprintf(exefs, sizeof exefs, "%s/exefs", argv[1]);
  if (n < 0 || (size_t)n >= sizeof exefs) {
    fprintf(stderr, "guest_runner: the folder's path is too long\n");
    return 1;
  }
  if (!is_dir(exefs)) snprintf(exefs, sizeof exefs, "%s", argv[1]);
  if (!is_dir(exefs)) {
    fprintf(stderr, "guest_runner: %s is not a folder\n", argv[1]);
    return 1;
  }
  if (!plat_reserve_guest(g_guest_base, 1ull << 32)) {
    log_printf("FATAL: cannot reserve the guest window\n");
    return 20;
  }
  crash_handler_install();
  // The game folder holds the exefs folder and the romfs that game files are looked up in; given the
  // exefs folder itself, the game folder is its parent.
  std::string game_dir = argv[1];
  if (!strcmp(exefs, argv[1])) {
    while (game_dir.size() > 1 && game_dir.back() == '/') game_dir.pop_back();
    size_t slash = game_dir.rfind('/');
    game_dir = slash == std::string::npos ? "." : slash == 0 ? "/" : game_dir.substr(0, slash);
  }
  g_game_dir = strdup(game_dir.c_str());
  if (getenv("VORN_RUNNER_CONFIG")) config_load();
#ifdef VORN_RUNNER_WINDOW
  ui_init();
  backend_init();
  atexit(report_validation);  // runs before the renderer's exit handler, which ends the process
  hdr_offscreen_from_env();
  runner_velocity_from_env();
#endif
  // With VORN_GAME_LIB the generated code comes from that library (which names its interpreted ranges),
  // as start-up loads it; without, every guest function runs in the interpreter.
  const char *lib = getenv("VORN_GAME_LIB");
  if (lib && *lib) {
    char reason[512] = "";
    if (!gamelib_load(reason, sizeof reason)) {
      log_printf("FATAL: %s\n", reason);
      return 30;
    }
  }
  loader_load(exefs);
  kernel_init();
  dispatch_init();
  mods_patch_code();  // the mods' code patches, in start-up's order
  if (!lib || !*lib)
    for (uint32_t i = 0; i < 2; i++)
      interp_add_range(g_modules[i].base + g_modules[i].text_offset,
                       g_modules[i].base + g_modules[i].text_offset + g_modules[i].text_size);
#ifndef VORN_RUNNER_WINDOW
  forge_init();  // the plugin host, after the code is set up, as start-up does (the windowed runner has no overlay)
#else
  camjit_init();  // the camera hooks, after the code is set up, as start-up does
#endif
  char npdm[sizeof exefs + 16];
  snprintf(npdm, sizeof npdm, "%s/main.npdm", exefs);
  startup_start_guest(npdm);
#ifdef VORN_RUNNER_WINDOW
  ui_run();
#else
  for (;;) pause();
#endif
}
