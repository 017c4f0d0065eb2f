// The end-to-end form of the generated code: tables without a single function, so that every guest
// function of the test title runs in the interpreter when vornrecomp loads this library. Asked for its
// tables, it marks the modules' address range as interpreted (binding to the runtime's exported
// interp_add_range).
#include <cstddef>

#include "core/interp.h"
#include "standin.h"

namespace {
const uint32_t no_count = 0;
const game_tables tables = {1, VORN_RUNTIME_HASH, nullptr, nullptr, nullptr, nullptr, &no_count, &no_count};
}  // namespace

extern "C" const game_tables *vorngame_tables(void) {
  // main from 0x200000 and sdk from 0x2400000, up to the host-function stubs at 0x3000000
  interp_add_range(0x200000, 0x3000000);
  return &tables;
}

extern "C" const uint8_t vorngame_cpu_needs[16] = {0};
