// Stand-in for the plugin host's fault warnings, until the plugin host lands.
#include <cstdio>

#include "core/interp_deps.h"
#include "core/owners.h"
#include "shell/log.h"



// stand-in until mods lands
void forge_guest_fault(uint32_t pc, uint32_t address, int size, int is_write, const char *reason) {
  log_printf("[forge] guest %d-byte %s at 0x%08X (%s) by code at pc %08X\n", size, is_write ? "write" : "read",
             address, reason, pc);
}
