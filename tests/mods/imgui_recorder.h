// The recorder of the ImGui bridge's calling-convention tests: ARM code whose functions (declared with
// REC name, id) each store their id, sp, r0-r3 and 64 words from sp, then return 0; _start calls the C
// function `cases` and writes the records to stdout under qemu-arm. The test appends its REC lines and
// the data section (cur, records, stack_top).
#pragma once
#include <cstdint>

inline const char *const kImguiRecorder = R"(
  .syntax unified
  .arm
  .text
  .global _start
_start:
  ldr sp, =stack_top
  bl cases
  ldr r1, =records
  ldr r2, =cur
  ldr r2, [r2]
  sub r2, r2, r1
  mov r0, #1
  mov r7, #4
  svc #0
  mov r0, #0
  mov r7, #1
  svc #0
record:
  push {r4, r5, r6}
  ldr r4, =cur
  ldr r5, [r4]
  str r12, [r5], #4
  add r6, sp, #12
  str r6, [r5], #4
  stmia r5!, {r0-r3}
  mov r4, #64
1:
  ldr r0, [r6], #4
  str r0, [r5], #4
  subs r4, r4, #1
  bne 1b
  ldr r4, =cur
  str r5, [r4]
  pop {r4, r5, r6}
  mov r0, #0
  mov r1, #0
  bx lr
  .ltorg
.macro REC name, id
  .global \name
\name:
  movw r12, #\id
  b record
.endm
)";

struct imgui_record {
  uint32_t id, sp, r[4], stack[64];
};
