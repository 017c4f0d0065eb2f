// Functions the interpreter calls in modules of other owners. The generated-code contract, the exit
// stops and the kernel declare most of them; the rest are declared here with their exact types until
// their owners' headers carry them.
#pragma once
#include <cstdint>

#include "core/contract.h"  // rt_dispatch, rt_svc, rt_udf, rt_bkpt, rt_ticks, g_fnhook, host_fn
#include "core/exit.h"      // rt_thumb
#include "core/guest_cpu.h"
#include "os/kernel.h"      // kernel_heap_size, kernel_mapped

// Dispatcher and calls into guest code.
void guest_call(guest_cpu *ctx, uint32_t address);
host_fn dispatch_lookup(uint32_t address);

// Hooks.
extern uint32_t g_code_gen;  // read with atomic loads
int fnhook_entry_word(uint32_t a, uint32_t *word);
void fnhook_keep_entry(uint32_t address, uint32_t word0, uint32_t word1);
int fnhook_set(uint32_t address, uint32_t inner);
uint32_t fnhook_get(uint32_t address);

// Host stubs and the host-allocated guest area.
uint32_t hle_register(const char *name, host_fn fn);
uint32_t hle_alloc(uint32_t length);

// Mods and the plugin host.
int mods_code_word(uint32_t address, uint32_t *word);
void forge_guest_fault(uint32_t pc, uint32_t address, int size, int is_write, const char *reason);
