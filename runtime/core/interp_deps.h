// Functions the interpreter calls in modules of other owners (dispatcher, hooks, exit stops, kernel,
// mods). Declared here with their exact types until the owners' headers land; then these lines move.
#pragma once
#include <cstdint>

#include "core/guest_cpu.h"

typedef void (*host_fn)(guest_cpu *ctx);

// Dispatcher and calls into guest code.
extern "C" void rt_dispatch(guest_cpu *ctx);
void guest_call(guest_cpu *ctx, uint32_t address);
host_fn dispatch_lookup(uint32_t address);

// Stops of guest instructions; none of them returns.
extern "C" [[noreturn]] void rt_udf(guest_cpu *ctx, uint32_t pc);
extern "C" [[noreturn]] void rt_bkpt(guest_cpu *ctx, uint32_t imm, uint32_t pc);
[[noreturn]] void rt_thumb(guest_cpu *ctx, uint32_t pc);

// Hooks.
extern "C" uint8_t g_fnhook[0x180000];
extern uint32_t g_code_gen;  // read with atomic loads
int fnhook_entry_word(uint32_t a, uint32_t *word);
int fnhook_set(uint32_t address, uint32_t inner);
uint32_t fnhook_get(uint32_t address);

// Host stubs and the host-allocated guest area.
uint32_t hle_register(const char *name, host_fn fn);
uint32_t hle_alloc(uint32_t length);

// Kernel.
extern "C" void rt_svc(guest_cpu *ctx, uint32_t number, uint32_t pc);
extern "C" uint64_t rt_ticks(void);
uint32_t kernel_heap_size();
bool kernel_mapped(uint32_t address, uint32_t length);

// Mods and the plugin host.
int mods_code_word(uint32_t address, uint32_t *word);
void forge_guest_fault(uint32_t pc, uint32_t address, int size, int is_write, const char *reason);
