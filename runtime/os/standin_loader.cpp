// An empty module table: no module is loaded and no symbol is known.
#include "os/standin_loader.h"

// stand-in until loader lands
guest_module g_modules[128];
// stand-in until loader lands
uint32_t g_nmodules;

// stand-in until loader lands
const char *loader_symbol_at(uint32_t address, uint32_t *offset) {
  if (offset) *offset = address;
  return nullptr;
}
