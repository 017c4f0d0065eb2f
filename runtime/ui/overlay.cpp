// The overlay: its early set-up, until it is built.
// Each logs that it is not built yet, so the start-up order can be read from the log.
#include "shell/log.h"
#include "shell/startup_deps.h"

void overlay_init_early() { log_standin("overlay_init_early"); }

// The plugin host hands its fonts and menu key over once the overlay is built; until then it is noted.
#include <cstdio>
#include "mods/forge_deps.h"
void overlay_init(const char *font, const char *glyphs, int32_t menu_key, float font_size) {  // stand-in until overlay lands
  log_printf("[overlay] overlay_init: not built yet (font %s, glyphs %s, key %d, %.1f px)\n", font ? font : "none",
             glyphs ? glyphs : "none", menu_key, font_size);
}
