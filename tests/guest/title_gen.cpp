// The test title's "generated" code in the contract form: a host function for title_patch_target (at the
// address the linked main puts it, title_addrs.h) that returns 1 as the ARM code does, and the four game
// functions the plugin host hooks (forge_cases.c); everything else runs in the interpreter. A mod's patch
// of title_patch_target takes effect only once start-up's deferred code patcher has moved it to the
// interpreter.
#include <cstddef>
#include <utility>

#include "core/interp.h"
#include "gen_contract.h"
#include "title_addrs.h"

extern "C" void TITLE_FN_PATCH_TARGET(guest_cpu *ctx);
extern "C" void TITLE_FN_FRAME_UPDATE(guest_cpu *ctx);
extern "C" void TITLE_FN_SYSTEM_CTOR(guest_cpu *ctx);
extern "C" void TITLE_FN_SYSTEM_DTOR(guest_cpu *ctx);
extern "C" void TITLE_FN_APP_RUN(guest_cpu *ctx);
extern "C" void TITLE_FN_HOOK_TWICE(guest_cpu *ctx);
extern "C" void TITLE_FN_HOOK_INNER(guest_cpu *ctx);
extern "C" void TITLE_FN_CTX_TARGET(guest_cpu *ctx);
extern "C" void TITLE_FN_FORGE_PATCHED(guest_cpu *ctx);

/* mov r0, #1; bx lr */
extern "C" void TITLE_FN_PATCH_TARGET(guest_cpu *ctx) {
  PROLOGUE(TITLE_PATCH_TARGET);
  R(0) = 1;
}

/* ldr r1, [r0, #0x6c]; add r1, r1, #1; str r1, [r0, #0x6c]; mov r0, r1; bx lr */
extern "C" void TITLE_FN_FRAME_UPDATE(guest_cpu *ctx) {
  PROLOGUE(TITLE_FRAME_UPDATE);
  R(1) = MEM32(R(0) + 0x6c) + 1;
  MEM32(R(0) + 0x6c) = R(1);
  R(0) = R(1);
}

/* mov r1, #1; str r1, [r0, #4]; bx lr */
extern "C" void TITLE_FN_SYSTEM_CTOR(guest_cpu *ctx) {
  PROLOGUE(TITLE_SYSTEM_CTOR);
  R(1) = 1;
  MEM32(R(0) + 4) = R(1);
}

/* mov r1, #0; str r1, [r0, #4]; bx lr */
extern "C" void TITLE_FN_SYSTEM_DTOR(guest_cpu *ctx) {
  PROLOGUE(TITLE_SYSTEM_DTOR);
  R(1) = 0;
  MEM32(R(0) + 4) = R(1);
}

/* push {r4, lr}; ldr r1, [r0]; blx r1; pop {r4, pc} */
extern "C" void TITLE_FN_APP_RUN(guest_cpu *ctx) {
  PROLOGUE(TITLE_APP_RUN);
  R(13) -= 8;
  MEM32(R(13)) = R(4);
  MEM32(R(13) + 4) = R(14);
  R(1) = MEM32(R(0));
  BT = R(1);
  R(14) = TITLE_APP_RUN + 12;
  rt_dispatch(ctx);
  R(4) = MEM32(R(13));
  BT = MEM32(R(13) + 4);
  R(13) += 8;
}

/* The functions the hooking plugin hooks and patches. */
/* mov r1, #10; mul r0, r0, r1; add r0, r0, #9; bx lr */
extern "C" void TITLE_FN_HOOK_TWICE(guest_cpu *ctx) {
  PROLOGUE(TITLE_HOOK_TWICE);
  R(1) = 10;
  R(0) = R(0) * 10 + 9;
}

/* add r0, r0, #1; add r0, r0, #2; add r0, r0, #4; bx lr */
extern "C" void TITLE_FN_HOOK_INNER(guest_cpu *ctx) {
  PROLOGUE(TITLE_HOOK_INNER);
  R(0) += 7;
}

/* mov r0, #0; bx lr */
extern "C" void TITLE_FN_CTX_TARGET(guest_cpu *ctx) {
  PROLOGUE(TITLE_CTX_TARGET);
  R(0) = 0;
}

/* mov r0, #1; bx lr */
extern "C" void TITLE_FN_FORGE_PATCHED(guest_cpu *ctx) {
  PROLOGUE(TITLE_FORGE_PATCHED);
  R(0) = 1;
}

namespace {
// Sorted by address below, each with the bytes of its ARM.
uint32_t main_addrs[] = {TITLE_PATCH_TARGET, TITLE_FRAME_UPDATE, TITLE_SYSTEM_CTOR, TITLE_SYSTEM_DTOR, TITLE_APP_RUN,
                         TITLE_HOOK_TWICE,   TITLE_HOOK_INNER,   TITLE_CTX_TARGET,  TITLE_FORGE_PATCHED};
uint32_t main_sizes[] = {8, 20, 12, 12, 16, 16, 16, 8, 8};
host_fn main_fns[] = {TITLE_FN_PATCH_TARGET, TITLE_FN_FRAME_UPDATE, TITLE_FN_SYSTEM_CTOR, TITLE_FN_SYSTEM_DTOR,
                      TITLE_FN_APP_RUN,      TITLE_FN_HOOK_TWICE,   TITLE_FN_HOOK_INNER,  TITLE_FN_CTX_TARGET,
                      TITLE_FN_FORGE_PATCHED};
const uint32_t main_count = sizeof main_addrs / sizeof main_addrs[0], sdk_count = 0;
const game_tables tables = {1, VORN_RUNTIME_HASH, main_addrs, nullptr, main_fns, nullptr, &main_count, &sdk_count};
}  // namespace

extern "C" const game_tables *vorngame_tables(void) {
  // main and sdk up to the host-function stubs, but the generated functions' bytes: a branch there
  // leaves the interpreter for the host function.
  for (uint32_t i = 1; i < main_count; i++)
    for (uint32_t j = i; j > 0 && main_addrs[j - 1] > main_addrs[j]; j--) {
      std::swap(main_addrs[j - 1], main_addrs[j]);
      std::swap(main_sizes[j - 1], main_sizes[j]);
      std::swap(main_fns[j - 1], main_fns[j]);
    }
  uint32_t from = 0x200000;
  for (uint32_t i = 0; i < main_count; i++) {
    if (from < main_addrs[i]) interp_add_range(from, main_addrs[i]);
    from = main_addrs[i] + main_sizes[i];
  }
  interp_add_range(from, 0x3000000);
  return &tables;
}

extern "C" const uint8_t vorngame_cpu_needs[16] = {0};
