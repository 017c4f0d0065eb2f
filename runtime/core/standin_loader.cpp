// Stand-ins for the module loader's table and symbol lookups, until the loader lands.
#include "core/owners.h"

// stand-in until loader lands: tests fill the table.
guest_module g_modules[LOADER_MAX_MODULES];
// stand-in until loader lands
uint32_t g_nmodules;
// stand-in until loader lands
uint32_t g_nexefs;

// stand-in until loader lands: no symbols are known.
const char *loader_symbol_at(uint32_t address, uint32_t *offset) {
  if (offset) *offset = address;
  return nullptr;
}
// stand-in until loader lands
uint32_t loader_find_symbol(const char *) { return 0; }
