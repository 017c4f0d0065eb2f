// The interpreter of guest A32 code that has no generated function: code ranges, the per-thread block
// cache and run loop, the decoder with its fast handlers, and the general executor.
#pragma once
#include <cstdint>

#include "core/contract.h"
#include "core/guest_cpu.h"

// Guest address being interpreted on this thread (0 outside the interpreter), the last one interpreted
// (never cleared) and the context being interpreted. Read by crash blame and the plugin host.
extern thread_local uint32_t g_ip_pc;
extern thread_local uint32_t g_ip_last;
extern thread_local guest_cpu *g_ip_cpu;

// Makes [first, end) interpreted. Empty or reversed ranges are refused with a log line.
void interp_add_range(uint32_t first, uint32_t end);
// The same, but a full table answers 0 (nothing changed) instead of stopping; 1 otherwise.
int interp_try_add_range(uint32_t first, uint32_t end);
int interp_owns(uint32_t address);
// Runs guest code from the branch-target word until the function returns to the lr it was entered with.
void interp_run(guest_cpu *ctx);
// Frees the calling thread's block cache; the kernel calls it when a guest thread ends (the cache is
// also freed by the thread's own exit).
void interp_thread_end();

uint32_t code_word(uint32_t address);
void bad_access(uint32_t address, uint32_t size, int is_write);

// Executes one instruction word at a guest address; returns the next address and sets *call for BL/BLX.
uint32_t interp_exec(guest_cpu *ctx, uint32_t address, uint32_t word, int *call);
// Decodes and runs one word as the block cache would (single step; used by tests).
uint32_t interp_exec_op(guest_cpu *ctx, uint32_t address, uint32_t word, int *call);

// Moves the generated function at address to the interpreter; 1 moved, 0 moved earlier, -1 refused.
int dispatch_interpret(uint32_t address, uint32_t end);

// Instruction routines of the interpreter (the AES routines and rt_crc32_tab are in the contract).
uint32_t rt_parallel(guest_cpu *ctx, uint32_t op, uint32_t rn, uint32_t rm);
uint32_t rt_sel(guest_cpu *ctx, uint32_t rn, uint32_t rm);
uint32_t rt_usad8(uint32_t a, uint32_t b);

