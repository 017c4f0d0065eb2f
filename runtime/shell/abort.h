// Host replacements of the game's abort, exit and failed-check routines.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/contract.h"  // declares the three replacements, with C linkage

// The exit code for a guest that gives up: who owns the caller's code, and 22 while a Forge plugin's
// file call is in progress.
int gave_up(guest_cpu *cpu);


// What the abort report asks of the plugin host and the file-system service.
const char *forge_abort_context();  // the plugin file call in progress, or null
int forge_stack_plugins(uint32_t guest_sp, char *names, size_t size);  // plugins found on the stack
int forge_log_open_files(const char *prefix);  // number of plugin files listed
int fs_log_open_writes(const char *prefix);    // number of save files listed
