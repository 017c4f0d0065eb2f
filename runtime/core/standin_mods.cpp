// Stand-ins for the mods subsystem's entries that the interpreter calls, until it lands (the lead
// deletes this file at merge).
#include "core/interp_deps.h"
#include "shell/log.h"

// stand-in until mods lands
int mods_code_word(uint32_t, uint32_t *) { return 0; }

// stand-in until mods lands
void forge_guest_fault(uint32_t pc, uint32_t address, int size, int is_write, const char *reason) {
  log_printf("[forge] guest %d-byte %s at 0x%08X (%s) by code at pc %08X\n", size, is_write ? "write" : "read",
             address, reason, pc);
}
