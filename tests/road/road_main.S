@ The road title's main module: two initialisers that mark the line in sdk through two imported words
@ (the loader binds them to sdk's road_state and road_mark) and a branch through a register. The
@ init_array holds road_main_init; the build linked with -init=road_main_dtinit also has a DT_INIT, which
@ must then be the only one that runs.
  .macro main_marker name, byte
  .type \name, %function
\name:
  ldr r2, \name\()_lit
\name\()_pc:
  add r2, pc, r2              @ r2 = road_imports
  ldr r0, [r2]                @ road_state
  ldr r3, [r2, #4]            @ road_mark
  mov r1, #\byte
  bx r3
\name\()_lit:
  .word road_imports - (\name\()_pc + 8)
  .size \name, . - \name
  .endm

  .text
  .arm
  .align 2
  main_marker road_main_init, 'M'
  .global road_main_dtinit
  .hidden road_main_dtinit
  main_marker road_main_dtinit, 'D'

  .data
  .align 2
road_imports:
  .word road_state
  .word road_mark

  .section .init_array, "aw", %init_array
  .align 2
  .word road_main_init
