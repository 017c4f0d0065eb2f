// Function hooks and trampolines: inner and outer hook targets per generated function entry, the hook
// bitmap the generated prologue tests, plugin trampolines and the kept entry words of patched functions.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/contract.h"

enum { FNHOOK_MAX = 1024 };

// Raised after every change of a hook target and every kept-entry call; the interpreter drops its
// decoded blocks when it changes.
extern uint32_t g_code_gen;  // changed and read only with atomic operations

// 1 set (target 0 removes), 0 refused with a log line.
int fnhook_set(uint32_t address, uint32_t inner);
int fnhook_set_outer(uint32_t address, uint32_t outer);
uint32_t fnhook_get(uint32_t address);
void fnhook_call_next(guest_cpu *ctx, uint32_t address);
void fnhook_call_original(guest_cpu *ctx, uint32_t address);
int fnhook_add_trampoline(uint32_t trampoline_address, uint32_t target, uint8_t flags);
void trampoline(guest_cpu *ctx);
void fnhook_keep_entry(uint32_t address, uint32_t word0, uint32_t word1);
int fnhook_entry_word(uint32_t address, uint32_t *word);
int fnhook_room(uint32_t address, int want_trampoline);
