/* How the recompiler's output reaches the context and guest memory: byte offsets into the context, plain
   loads through g_guest_base, and the entry prologue (profiler flag, then the hook bitmap) that every
   generated function except the host-replacement branches begins with. */
#ifndef VORN_TESTS_GEN_CONTRACT_H
#define VORN_TESTS_GEN_CONTRACT_H
#include "core/contract.h"

#define R(n) (*(uint32_t *)((char *)ctx + 4 * (n)))
#define BT (*(uint32_t *)((char *)ctx + 0x40))
#define FN (*(uint32_t *)((char *)ctx + 0x44))
#define FZ (*(uint32_t *)((char *)ctx + 0x48))
#define FC (*(uint32_t *)((char *)ctx + 0x4c))
#define FV (*(uint32_t *)((char *)ctx + 0x50))
#define EXCL_ADDR (*(uint32_t *)((char *)ctx + 0x68))
#define EXCL_VALUE (*(uint64_t *)((char *)ctx + 0x70))
#define MEM32(a) (*(uint32_t *)(g_guest_base + (uint32_t)(a)))
#define MEM8(a) (*(uint8_t *)(g_guest_base + (uint32_t)(a)))

__attribute__((noinline, cold)) static void prof_cold(uint32_t a, guest_cpu *ctx) { fnprof_hit(a, R(14), R(0)); }

#define PROLOGUE(a)                                                        \
  do {                                                                     \
    if (g_fnprof) prof_cold((a), ctx);                                     \
    if ((g_fnhook[(a) >> 5] >> (((a) >> 2) & 7)) & 1)                      \
      if (fnhook_enter(ctx, (a))) return;                                  \
  } while (0)
#endif
