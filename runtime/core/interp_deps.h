// Functions the interpreter calls in modules of other owners. The generated-code contract, the exit
// stops and the kernel declare most of them; the rest are declared here with their exact types until
// their owners' headers carry them.
#pragma once
#include <cstdint>

#include "core/contract.h"  // rt_dispatch, rt_svc, rt_udf, rt_bkpt, rt_ticks, g_fnhook, host_fn
#include "core/exit.h"      // rt_thumb
#include "core/guest_cpu.h"
#include "os/kernel/kernel.h"      // kernel_heap_size, kernel_mapped

// Dispatcher, calls into guest code, hooks, host stubs and the host-allocated guest area.
#include "core/dispatch.h"
#include "core/fnhook.h"
#include "core/hle.h"

// Mods and the plugin host.
// A mod's re-encoded jump for a fetched word: the table is empty unless mods patched code, and then the
// fetch pays one compare and branch before the lookup.
extern size_t g_mods_moved;
int mods_code_word_lookup(uint32_t address, uint32_t *word);
inline int mods_code_word(uint32_t address, uint32_t *word) {
  return __builtin_expect(g_mods_moved != 0, 0) ? mods_code_word_lookup(address, word) : 0;
}
void forge_guest_fault(uint32_t pc, uint32_t address, int size, int is_write, const char *reason);
