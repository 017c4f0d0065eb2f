// The game's main module as the plugin host's tests and benchmarks see it: one module record over the
// contract stand-in's code at 0x200000 (64 KiB).
#pragma once
#include <cstring>

#include "mods/forge.h"
#include "os/loader/loader.h"

inline void forge_main_module() {
  guest_module &m = g_modules[0];
  memset(&m, 0, sizeof m);
  strcpy(m.name, "main");
  m.base = 0x200000, m.image_size = 0x10000, m.text_size = 0x10000, m.rodata_offset = 0x10000, m.data_offset = 0x10000;
  g_nmodules = 1, g_nexefs = 1;
  g_forge_main_text = 0x200000;
}
