// Functions the interpreter calls in modules of other owners (dispatcher, hooks, exit stops, kernel,
// mods). Declared here with their exact types until the owners' headers land; then these lines move.
#pragma once
#include <cstdint>

#include "core/guest_cpu.h"

// Dispatcher, calls into guest code, the stops of guest instructions, hooks, host stubs and the
// host-allocated guest area; rt_svc and rt_ticks come with the contract.
#include "core/contract.h"
#include "core/dispatch.h"
#include "core/exit.h"
#include "core/fnhook.h"
#include "core/hle.h"

// Kernel.
uint32_t kernel_heap_size();
bool kernel_mapped(uint32_t address, uint32_t length);

// Mods and the plugin host.
int mods_code_word(uint32_t address, uint32_t *word);
void forge_guest_fault(uint32_t pc, uint32_t address, int size, int is_write, const char *reason);
