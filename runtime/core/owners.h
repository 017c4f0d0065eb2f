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
struct guest_module {
  char name[64];
  uint32_t base, image_size;
  uint32_t text_offset, text_size, ro_offset, ro_size, data_offset, data_size;
  uint32_t dynamic, init, fini, init_array, init_array_size, fini_array, fini_array_size;
  uint32_t symtab, strtab, strtab_size, nsyms, tls_offset, tls_size, bss_size, moved_from;
  char mod_name[64];
};
enum { LOADER_MAX_MODULES = 128 };
extern guest_module g_modules[LOADER_MAX_MODULES];
extern uint32_t g_nmodules;  // in load order: main, sdk, mods' modules, plugins
extern uint32_t g_nexefs;    // modules that came from the exefs folder
const char *loader_symbol_at(uint32_t address, uint32_t *offset);
uint32_t loader_find_symbol(const char *name);

// ---- Interpreter: g_ip_pc, interp_owns, interp_run, interp_add_range, dispatch_interpret ----
#include "core/interp.h"

// ---- Mods and engine modules ----
int mods_jump_note(uint32_t address, char *buffer, size_t size);
int engine_module_at(const void *host_address);
void engine_modules_report();
