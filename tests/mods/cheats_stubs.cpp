// What the cheat engine needs of the rest of the program, for the programs that build it alone (the fuzz
// target of the cheat reader, the ThreadSanitizer program): guest memory is whatever the program points
// g_guest_base at, mapped up to g_stub_mapped_end; no code is translated.
#include <cstdint>

#include "core/dispatch.h"
#include "core/interp.h"
#include "input/host_input.h"
#include "os/kernel/kernel.h"
#include "os/loader/loader.h"

extern "C" uint8_t *g_guest_base;
uint8_t *g_guest_base;
uint64_t g_present_count;
guest_module g_modules[LOADER_MAX_MODULES];
uint32_t g_nmodules, g_nexefs;
uint64_t g_stub_mapped_end;  // [0, this) counts as mapped
bool kernel_mapped(uint32_t address, uint32_t length) { return (uint64_t)address + length <= g_stub_mapped_end; }
uint32_t dispatch_function_at(uint32_t, uint32_t *next) {
  if (next) *next = 0;
  return 0;
}
int dispatch_interpret(uint32_t, uint32_t) { return -1; }
void interp_add_range(uint32_t, uint32_t) {}
void input_get(uint64_t *buttons, int32_t sticks[4]) {
  *buttons = 0;
  for (int i = 0; i < 4; i++) sticks[i] = 0;
}
