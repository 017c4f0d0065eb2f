/* Stand-in generated functions. Written the way the recompiler's output is: the context is reached only
   through byte offsets, guest memory only through g_guest_base, every function begins with the profiler
   and hook prologue, and branches to other functions or the dispatcher are tail calls (built at -O2). */
#include "standin.h"

#define R(n) (*(uint32_t *)((char *)ctx + 4 * (n)))
#define BT (*(uint32_t *)((char *)ctx + 0x40))
#define FN (*(uint32_t *)((char *)ctx + 0x44))
#define FZ (*(uint32_t *)((char *)ctx + 0x48))
#define FC (*(uint32_t *)((char *)ctx + 0x4c))
#define FV (*(uint32_t *)((char *)ctx + 0x50))
#define EXCL_ADDR (*(uint32_t *)((char *)ctx + 0x68))
#define EXCL_VALUE (*(uint64_t *)((char *)ctx + 0x70))
#define MEM32(a) (*(uint32_t *)(g_guest_base + (uint32_t)(a)))

__attribute__((noinline, cold)) static void prof_cold(uint32_t a, guest_cpu *ctx) { fnprof_hit(a, R(14), R(0)); }

#define PROLOGUE(a)                                                        \
  do {                                                                     \
    if (g_fnprof) prof_cold((a), ctx);                                     \
    if ((g_fnhook[(a) >> 5] >> (((a) >> 2) & 7)) & 1)                      \
      if (fnhook_enter(ctx, (a))) return;                                  \
  } while (0)

static void set_nzcv_sub(guest_cpu *ctx, uint32_t a, uint32_t b) {
  uint32_t r = a - b;
  FN = r >> 31;
  FZ = r == 0;
  FC = a >= b;
  FV = ((a ^ b) & (a ^ r)) >> 31;
}

void f_200000(guest_cpu *ctx) {
  PROLOGUE(0x200000);
  R(13) -= 8;
  MEM32(R(13)) = R(4);
  MEM32(R(13) + 4) = R(14);
  R(14) = 0x200008;
  f_200040(ctx);
  BT = R(2);
  R(14) = 0x20000c;
  rt_dispatch(ctx);
  R(4) = MEM32(R(13));
  BT = MEM32(R(13) + 4);
  R(13) += 8;
}

/* adds r0, r0, r1 as the body of 0x200040; shared with the inlined copy in f_200200. */
static inline void body_200040(guest_cpu *ctx) {
  uint32_t a = R(0), b = R(1), r = a + b;
  R(0) = r;
  FN = r >> 31;
  FZ = r == 0;
  FC = r < a;
  FV = (~(a ^ b) & (a ^ r)) >> 31;
}

void f_200040(guest_cpu *ctx) {
  PROLOGUE(0x200040);
  body_200040(ctx);
}

void f_200080(guest_cpu *ctx) {
  PROLOGUE(0x200080);
  set_nzcv_sub(ctx, R(0), 2);
  if (!(FC && !FZ)) { /* ls: the table entry is read from guest memory at run time */
    BT = MEM32(STANDIN_JUMP_TABLE + 4 * R(0));
    switch (BT) {
      case 0x200098: R(0) = 10; return;
      case 0x2000a0: R(0) = 11; return;
      case 0x200040: f_200040(ctx); return;
      default: rt_dispatch(ctx); return;
    }
  }
  R(0) = 0xffffffffu;
}

void f_2000c0(guest_cpu *ctx) {
  PROLOGUE(0x2000c0);
  rt_svc(ctx, 0x1e, 0x2000c0);
}

void f_200100(guest_cpu *ctx) {
  PROLOGUE(0x200100);
  rt_udf(ctx, 0x200100);
}

void f_200140(guest_cpu *ctx) {
  PROLOGUE(0x200140);
  uint64_t t = rt_ticks();
  R(0) = (uint32_t)t;
  R(1) = (uint32_t)(t >> 32);
}

void f_200180(guest_cpu *ctx) {
  PROLOGUE(0x200180);
  BT = R(0);
  rt_dispatch(ctx);
}

/* The exclusive monitor as the context records it: a store-exclusive succeeds only at the reserved
   address and only while memory still holds the value the load-exclusive read. */
void f_2001c0(guest_cpu *ctx) {
  PROLOGUE(0x2001c0);
  do {
    do {
      R(2) = __atomic_load_n(&MEM32(R(0)), __ATOMIC_SEQ_CST);
      EXCL_ADDR = R(0);
      EXCL_VALUE = R(2);
      R(2) += 1;
      uint32_t ok = 0;
      if (EXCL_ADDR == R(0)) {
        uint32_t expect = (uint32_t)EXCL_VALUE;
        ok = __atomic_compare_exchange_n(&MEM32(R(0)), &expect, R(2), 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
      }
      EXCL_ADDR = 0xffffffffu;
      R(3) = ok ? 0 : 1;
      set_nzcv_sub(ctx, R(3), 0);
    } while (!FZ);
    set_nzcv_sub(ctx, R(1), 1);
    R(1) -= 1;
  } while (!FZ);
}

void f_200200(guest_cpu *ctx) {
  PROLOGUE(0x200200);
  R(13) -= 4;
  MEM32(R(13)) = R(14);
  R(14) = 0x200208;
  do { /* f_200040 inlined: it keeps its own prologue and address */
    if (g_fnprof) prof_cold(0x200040, ctx);
    if ((g_fnhook[0x200040 >> 5] >> ((0x200040 >> 2) & 7)) & 1)
      if (fnhook_enter(ctx, 0x200040)) break;
    body_200040(ctx);
  } while (0);
  BT = MEM32(R(13));
  R(13) += 4;
}

void f_200240(guest_cpu *ctx) {
  PROLOGUE(0x200240);
  R(0) = MEM32(R(0));
}

void f_2400000(guest_cpu *ctx) {
  PROLOGUE(0x2400000);
  R(12) = STANDIN_GOT_SLOT;
  BT = MEM32(STANDIN_GOT_SLOT);
  rt_dispatch(ctx);
}

/* The shape of the 28 host-replacement branches: no prologue, one branch. */
void standin_replacement(guest_cpu *ctx) { R(0) <<= 1; }
void f_2400040(guest_cpu *ctx) { standin_replacement(ctx); }

/* A host function for dispatch chains: registered at a slot, it sends the context back to f_200180
   (bx r0, with r0 = this slot) until the count runs out; every step is a tail call. */
uint32_t standin_chain_left, standin_chain_slot;
void standin_chain_step(guest_cpu *ctx) {
  if (standin_chain_left == 0) return;
  standin_chain_left--;
  R(0) = standin_chain_slot;
  BT = 0x200180;
  rt_dispatch(ctx);
}
