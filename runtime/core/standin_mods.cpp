// Stand-ins for the mods' and engine modules' entries, until mods land.
#include <cstdio>

#include "core/interp_deps.h"
#include "core/owners.h"
#include "shell/log.h"

// stand-in until mods land: a test sets a note to stand for a mod's jump into nowhere.
const char *standin_mods_note;

// stand-in until mods land
int mods_jump_note(uint32_t address, char *buffer, size_t size) {
  if (!standin_mods_note) return 0;
  snprintf(buffer, size, "%x %s", address, standin_mods_note);
  return 1;
}

// stand-in until mods lands
int mods_code_word(uint32_t, uint32_t *) { return 0; }

// stand-in until mods lands
void forge_guest_fault(uint32_t pc, uint32_t address, int size, int is_write, const char *reason) {
  log_printf("[forge] guest %d-byte %s at 0x%08X (%s) by code at pc %08X\n", size, is_write ? "write" : "read",
             address, reason, pc);
}
