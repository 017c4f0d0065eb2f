@ The road title's main module: only an initialiser, which marks the line in sdk through two imported
@ words (the loader binds them to sdk's road_state and road_mark) and a branch through a register.
  .text
  .arm
  .align 2
  .type road_main_init, %function
road_main_init:
  ldr r2, road_main_init_lit
road_main_init_pc:
  add r2, pc, r2              @ r2 = road_imports
  ldr r0, [r2]                @ road_state
  ldr r3, [r2, #4]            @ road_mark
  mov r1, #'M'
  bx r3
road_main_init_lit:
  .word road_imports - (road_main_init_pc + 8)
  .size road_main_init, . - road_main_init

  .data
  .align 2
road_imports:
  .word road_state
  .word road_mark

  .section .init_array, "aw", %init_array
  .align 2
  .word road_main_init
