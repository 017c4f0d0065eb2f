@ The road title's sdk module: nn::init::Start runs both modules' initialisers through the two host
@ functions it gets in r2 and r3, writes the line of markers they left through the debug-string call and
@ ends the process. sdk's own initialiser and the marking routine main's initialiser reaches by pointer.
@ Built with ROAD_NO_START, the start function is not exported.
  .text
  .arm
  .align 2
#ifndef ROAD_NO_START
  .global _ZN2nn4init5StartEjjPFvvES2_
#endif
  .type _ZN2nn4init5StartEjjPFvvES2_, %function
_ZN2nn4init5StartEjjPFvvES2_:
road_start:
  push {r4, lr}
  mov r4, r3
  blx r2                      @ "<rtld_init_sdk>"
road_start_after_sdk:
  blx r4                      @ "<rtld_init_main>"
road_start_after_main:
  ldr r0, road_start_lit
road_start_pc:
  add r0, pc, r0              @ r0 = road_state
  ldr r1, [r0], #4            @ r1 = marks so far, r0 = the line
  add r1, r1, #(road_marks - road_text)
road_start_print:
  svc #0x27                   @ OutputDebugString(line, length)
road_start_exit:
  svc #0x07                   @ ExitProcess
road_start_trap:
  udf #0
road_start_lit:
  .word road_state_local - (road_start_pc + 8)
  .size _ZN2nn4init5StartEjjPFvvES2_, . - _ZN2nn4init5StartEjjPFvvES2_

  .type road_sdk_init, %function
road_sdk_init:
  ldr r0, road_sdk_init_lit
road_sdk_init_pc:
  add r0, pc, r0              @ r0 = road_state
  mov r1, #'S'
  b road_mark_local
road_sdk_init_lit:
  .word road_state_local - (road_sdk_init_pc + 8)
  .size road_sdk_init, . - road_sdk_init

@ road_mark(state, byte): appends the byte to the line's markers.
  .global road_mark
  .type road_mark, %function
road_mark:
road_mark_local:
  ldr r2, [r0]
  add r3, r0, #(road_marks - road_state_local)
  strb r1, [r3, r2]
  add r2, r2, #1
  str r2, [r0]
  bx lr
  .size road_mark, . - road_mark

  .data
  .align 2
  .global road_state
  .type road_state, %object
road_state:
road_state_local:
  .word 0                     @ markers written so far
road_text:
  .ascii "road markers: "
road_marks:
  .space 12
  .size road_state, . - road_state

  .section .init_array, "aw", %init_array
  .align 2
  .word road_sdk_init
