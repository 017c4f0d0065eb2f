/* The road title's "generated" code: one host function per guest function of road_main.S and
   road_sdk.S, at the addresses the linked modules put them (road_addrs.h), written as the recompiler
   writes them, and the tables record the runtime loads from VORN_GAME_LIB. */
#include <stddef.h>

#include "gen_contract.h"
#include "road_addrs.h"

void ROAD_FN_START(guest_cpu *ctx);
void ROAD_FN_SDK_INIT(guest_cpu *ctx);
void ROAD_FN_MARK(guest_cpu *ctx);
void ROAD_FN_MAIN_INIT(guest_cpu *ctx);
void ROAD_FN_MAIN_DTINIT(guest_cpu *ctx);

/* nn::init::Start */
void ROAD_FN_START(guest_cpu *ctx) {
  PROLOGUE(ROAD_START);
  R(13) -= 8; /* push {r4, lr} */
  MEM32(R(13)) = R(4);
  MEM32(R(13) + 4) = R(14);
  R(4) = R(3);
  R(14) = ROAD_START_AFTER_SDK; /* blx r2 */
  BT = R(2);
  rt_dispatch(ctx);
  R(14) = ROAD_START_AFTER_MAIN; /* blx r4 */
  BT = R(4);
  rt_dispatch(ctx);
  R(0) = MEM32(ROAD_START_LIT);
  R(0) = ROAD_START_PC + 8 + R(0);
  R(1) = MEM32(R(0)); /* ldr r1, [r0], #4 */
  R(0) += 4;
  R(1) += ROAD_MARKS - ROAD_TEXT;
  rt_svc(ctx, 0x27, ROAD_START_PRINT);
  rt_svc(ctx, 0x07, ROAD_START_EXIT);
  rt_udf(ctx, ROAD_START_TRAP);
}

void ROAD_FN_SDK_INIT(guest_cpu *ctx) {
  PROLOGUE(ROAD_SDK_INIT);
  R(0) = MEM32(ROAD_SDK_INIT_LIT);
  R(0) = ROAD_SDK_INIT_PC + 8 + R(0);
  R(1) = 'S';
  ROAD_FN_MARK(ctx); /* b road_mark */
}

void ROAD_FN_MARK(guest_cpu *ctx) {
  PROLOGUE(ROAD_MARK);
  R(2) = MEM32(R(0));
  R(3) = R(0) + (ROAD_MARKS - ROAD_STATE);
  MEM8(R(3) + R(2)) = (uint8_t)R(1);
  R(2) += 1;
  MEM32(R(0)) = R(2);
}

/* The two initialisers of main differ only in their addresses and the marker byte. */
static inline void main_marker(guest_cpu *ctx, uint32_t lit, uint32_t pc, uint8_t byte) {
  R(2) = MEM32(lit);
  R(2) = pc + 8 + R(2);
  R(0) = MEM32(R(2));
  R(3) = MEM32(R(2) + 4);
  R(1) = byte;
  BT = R(3); /* bx r3 */
  rt_dispatch(ctx);
}

void ROAD_FN_MAIN_INIT(guest_cpu *ctx) {
  PROLOGUE(ROAD_MAIN_INIT);
  main_marker(ctx, ROAD_MAIN_INIT_LIT, ROAD_MAIN_INIT_PC, 'M');
}

void ROAD_FN_MAIN_DTINIT(guest_cpu *ctx) {
  PROLOGUE(ROAD_MAIN_DTINIT);
  main_marker(ctx, ROAD_MAIN_DTINIT_LIT, ROAD_MAIN_DTINIT_PC, 'D');
}

_Static_assert(ROAD_MAIN_INIT < ROAD_MAIN_DTINIT, "the main table must ascend");
_Static_assert(ROAD_START < ROAD_SDK_INIT && ROAD_SDK_INIT < ROAD_MARK, "the sdk table must ascend");

static const uint32_t main_addrs[] = {ROAD_MAIN_INIT, ROAD_MAIN_DTINIT};
static const host_fn main_fns[] = {ROAD_FN_MAIN_INIT, ROAD_FN_MAIN_DTINIT};
static const uint32_t sdk_addrs[] = {ROAD_START, ROAD_SDK_INIT, ROAD_MARK};
static const host_fn sdk_fns[] = {ROAD_FN_START, ROAD_FN_SDK_INIT, ROAD_FN_MARK};
static const uint32_t main_count = sizeof main_addrs / sizeof main_addrs[0];
static const uint32_t sdk_count = sizeof sdk_addrs / sizeof sdk_addrs[0];

static const game_tables tables = {1, VORN_RUNTIME_HASH, main_addrs, sdk_addrs, main_fns, sdk_fns, &main_count, &sdk_count};

const game_tables *vorngame_tables(void) { return &tables; }
