/* The contract stand-in: a small "generated" module written from the generated code's side of the
   contract, and the real ARM code each of its functions stands for, at the same guest addresses. */
#ifndef VORN_TESTS_STANDIN_H
#define VORN_TESTS_STANDIN_H
#include <stdint.h>

#include "core/contract.h"

#ifdef __cplusplus
extern "C" {
#endif

void f_200000(guest_cpu *ctx); /* push {r4,lr}; bl f_200040; blx r2; pop {r4,pc} */
void f_200040(guest_cpu *ctx); /* adds r0, r0, r1; bx lr */
void f_200080(guest_cpu *ctx); /* jump table through guest memory, default case */
void f_2000c0(guest_cpu *ctx); /* svc #0x1e; bx lr */
void f_200100(guest_cpu *ctx); /* udf #0 */
void f_200140(guest_cpu *ctx); /* mrrc p15, 0, r0, r1, c14; bx lr */
void f_200180(guest_cpu *ctx); /* bx r0 */
void f_2001c0(guest_cpu *ctx); /* ldrex/strex increment of [r0], r1 times */
void f_200200(guest_cpu *ctx); /* calls f_200040, inlined with its own prologue */
void f_200240(guest_cpu *ctx); /* ldr r0, [r0]; bx lr */
void f_2400000(guest_cpu *ctx); /* PLT entry through the GOT slot at 0x2400100 */
void f_2400040(guest_cpu *ctx); /* one branch to a host replacement, no prologue */
void standin_replacement(guest_cpu *ctx); /* r0 <<= 1 */

/* Dispatch chains: f_200180 and this slot function bounce until standin_chain_left reaches 0. */
extern uint32_t standin_chain_left, standin_chain_slot;
void standin_chain_step(guest_cpu *ctx);

enum {
  STANDIN_MAIN_COUNT = 11, /* 0x2002c0 is listed with a null host function */
  STANDIN_SDK_COUNT = 2,
  STANDIN_GOT_SLOT = 0x2400100,
  STANDIN_JUMP_TABLE = 0x20008c,
  STANDIN_NULL_ENTRY = 0x2002c0,
};

/* One word of real ARM code at its guest address, with its assembly text. */
typedef struct standin_word {
  uint32_t address;
  uint32_t word;
  const char *text; /* empty for data words */
} standin_word;
extern const standin_word standin_arm[];
extern const unsigned standin_arm_count;
/* Writes the ARM code (and the jump table's data) into the guest window. */
void standin_load_arm(void);

#ifdef __cplusplus
}
#endif
#endif
