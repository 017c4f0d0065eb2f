// Exit codes, per-thread blame and the fatal trace: every end of the process goes through here.
#pragma once
#include <cstdint>

const char *rt_exit_meaning(int code);
[[noreturn]] void rt_exit(int code);
int rt_exit_status();

void rt_blame(uint32_t code);
uint32_t rt_blamed();

// Prints what is known of the host and guest state and ends the process at once with the blamed code
// (20 when nobody is blamed), without exit handlers.
[[noreturn]] void rt_fatal_trace();

// The report of a host fault that the platform's signal handler did not resolve.
[[noreturn]] void rt_fault_report(const char *kind, uint64_t fault_addr, uint64_t host_pc, uint64_t host_lr);

// Installs the platform crash handler for the calling thread (start-up and every guest thread).
void crash_handler_install();
