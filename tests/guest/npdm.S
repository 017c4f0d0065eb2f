@ The test title's main.npdm: only what start-up reads, the "META" magic, the main thread's priority at
@ 0x0E and its stack size at 0x1C. Assembled and extracted as raw bytes.
  .data
  .ascii "META"
  .space 0x0E - 4
  .byte 40
  .space 0x1C - 0x0F
  .word 0x80000
  .space 0x80 - 0x20
