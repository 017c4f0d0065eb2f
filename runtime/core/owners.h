// Entry points of other modules that guest code execution calls, declared as their owners name them.
// Until an owner's module is on this branch its definition is a stand-in in standin_<owner>.cpp.
#pragma once
#include <cstddef>
#include <cstdint>

struct guest_cpu;

// ---- Kernel: current guest thread, unwind point ----
guest_cpu *kernel_current_cpu();             // null outside guest threads
uint32_t kernel_current_thread_handle();     // 0 outside guest threads
uint32_t rt_unwind_point(uint32_t value);    // leaves the guest thread for good while the runtime unwinds

// ---- Module loader: module table and symbols ----
#include "os/loader/loader.h"

// ---- Interpreter: g_ip_pc, interp_owns, interp_run, interp_add_range, dispatch_interpret ----
#include "core/interp.h"

// ---- Audio: the debug wave files, finished (length fields written, file closed) on the way out ----
void audio_wav_finish();

// ---- Mods and engine modules ----
int mods_jump_note(uint32_t address, char *buffer, size_t size);
int engine_module_at(const void *host_address);
void engine_modules_report();
