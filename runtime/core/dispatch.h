// Dispatcher of indirect branches and calls into guest code: the two function tables of the generated
// code, the per-thread dispatch cache and the list of functions moved to the interpreter.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/contract.h"

// Fills the function tables from the accepted game tables (empty when none); once, before guest code runs.
void dispatch_init();
// Runs the guest function at address on ctx from host code: lr is 0 for the call (the interpreter's
// "return to host") and restored afterwards; results stay in r0/r1/s0.
void guest_call(guest_cpu *ctx, uint32_t address);
// The generated host function that starts exactly at address (even a null one), or null.
host_fn dispatch_lookup(uint32_t address);
// Entry address of the generated function that contains address, 0 when none; next gets the following
// entry (0 when none).
uint32_t dispatch_function_at(uint32_t address, uint32_t *next);
// An exact entry with a host function, main table first (a null main entry does not look further).
host_fn dispatch_entry_fn(uint32_t address);
// Dispatch target for interpreter-owned addresses.
void interp_entry(guest_cpu *ctx);

// Drops address from every thread's dispatch cache (used when an override is added later).
void dispatch_cache_forget(uint32_t address);

// Functions moved to the interpreter: the list dispatch_interpret keeps (the count is stored with release
// order and read with acquire order).
extern uint32_t interp_fns[512];
extern std::atomic<uint32_t> n_interp_fns;
bool dispatch_is_interpreted(uint32_t address);

// One of the 28 guest functions whose generated code is a bare branch to a host replacement: they have
// no prologue, so hooks and moves to the interpreter would never take effect there.
bool contract_is_hle_branch(uint32_t address);
