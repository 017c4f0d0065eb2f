// The test title's "generated" code in the contract form: a host function for title_patch_target (at the
// address the linked main puts it, title_addrs.h) that returns 1 as the ARM code does; everything else
// runs in the interpreter. A mod's patch of that function takes effect only once start-up's deferred
// code patcher has moved it to the interpreter.
#include <cstddef>

#include "core/interp.h"
#include "gen_contract.h"
#include "title_addrs.h"

extern "C" void TITLE_FN_PATCH_TARGET(guest_cpu *ctx);

/* mov r0, #1; bx lr */
extern "C" void TITLE_FN_PATCH_TARGET(guest_cpu *ctx) {
  PROLOGUE(TITLE_PATCH_TARGET);
  R(0) = 1;
}

namespace {
const uint32_t main_addrs[] = {TITLE_PATCH_TARGET};
const host_fn main_fns[] = {TITLE_FN_PATCH_TARGET};
const uint32_t main_count = 1, sdk_count = 0;
const game_tables tables = {1, VORN_RUNTIME_HASH, main_addrs, nullptr, main_fns, nullptr, &main_count, &sdk_count};
}  // namespace

extern "C" const game_tables *vorngame_tables(void) {
  // main and sdk up to the host-function stubs, but the generated function's 8 bytes: a branch there
  // leaves the interpreter for the host function.
  interp_add_range(0x200000, TITLE_PATCH_TARGET);
  interp_add_range(TITLE_PATCH_TARGET + 8, 0x3000000);
  return &tables;
}

extern "C" const uint8_t vorngame_cpu_needs[16] = {0};
