// Exit codes, per-thread blame, the stops of guest instructions and the fatal trace: every end of the
// process goes through here, and the exit code tells who is at fault.
#pragma once
#include <cstdint>

#include "core/contract.h"

enum {
  EXIT_NORMAL = 0,
  EXIT_RUNTIME = 20,
  EXIT_GAME = 21,
  EXIT_PLUGIN = 22,
  EXIT_MOD = 23,
  EXIT_ENGINE_MODULE = 24,
  EXIT_CANT_START = 30,
  EXIT_RESTART = 31,
};

const char *rt_exit_meaning(int code);
// Records the code, logs "[exit] code %d (%s)", runs the exit handlers registered with atexit after
// start-up and ends the process with the code (static destructors never run: guest threads may still be
// running). Does not return.
[[noreturn]] void rt_exit(int code);
int rt_exit_status();
// A step rt_exit takes before the exit handlers, in the order registered (at most 4): work of other
// threads that the handlers and the libraries' own clean-up must not run beside (the renderer's).
void rt_exit_first(void (*step)());

void rt_blame(uint32_t code);
uint32_t rt_blamed();
// Who owns a guest code address: 21 the game, 23 a mod's module, 22 a plugin, else `fallback`.
uint32_t rt_blame_guest(uint32_t address, uint32_t fallback);
// Who owns the host code at which a fault happened: 20, 21, 22, 23 or 24.
uint32_t rt_blame_host(uintptr_t host_pc);

// Prints the host backtrace and the guest registers of the calling thread, logs the exit line and ends
// the process at once with the blamed code (20 when nobody is blamed), without exit handlers. Safe in a
// signal handler: no allocation, no stdio lock, no window.
[[noreturn]] void rt_fatal_trace();

// A fatal end that is no crash (a lost display, a module that cannot be loaded): the line already logged
// says what happened, and a backtrace would only show where it was noticed. Logs "[exit] code %d (%s)"
// with the blamed code (20 when nobody is blamed) and `label` for what it was, shows the fatal notice and
// ends the process at once, as the fatal trace does.
[[noreturn]] void rt_fatal_stop(const char *label);

// The interpreter's stop for a branch into Thumb state (rt_udf and rt_bkpt are in the contract).
[[noreturn]] void rt_thumb(guest_cpu *ctx, uint32_t pc);

// The report of a host fault that the platform's signal handler did not resolve.
[[noreturn]] void rt_fault_report(const char *kind, uint64_t fault_addr, uint64_t host_pc, uint64_t host_lr);

// Installs the platform crash handler for the calling thread (start-up and every guest thread).
void crash_handler_install();
