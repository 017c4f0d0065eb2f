// Stand-ins for the mods' and engine modules' entries, until mods land.
#include <cstdio>

#include "core/owners.h"

// stand-in until mods land: a test sets a note to stand for a mod's jump into nowhere.
const char *standin_mods_note;

// stand-in until mods land
int mods_jump_note(uint32_t address, char *buffer, size_t size) {
  if (!standin_mods_note) return 0;
  snprintf(buffer, size, "%x %s", address, standin_mods_note);
  return 1;
}
// stand-in until mods land: no engine modules are loaded.
int engine_module_at(const void *) { return 0; }
// stand-in until mods land
void engine_modules_report() {}
