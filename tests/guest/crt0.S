@ Start of every guest test module: a branch at image offset 0, the MOD0 header's offset at 4, and room
@ up to 0x80 for an NRO header. The read-only segment begins with the module-path record, then MOD0.
#ifndef MODULE_PATH
#define MODULE_PATH "vorn_test"
#endif
  .section .text.crt0, "ax"
  .arm
  .global _start
_start:
  b _start
  .word __mod0 - _start
  .space 0x78

  .section .rodata.modpath, "a"
  .align 2
  .word 0
  .word 2f - 1f
1: .ascii MODULE_PATH
2: .byte 0
  .align 2
__mod0:
  .ascii "MOD0"
  .word _DYNAMIC - __mod0
  .word __bss_start - __mod0
  .word __bss_end - __mod0
