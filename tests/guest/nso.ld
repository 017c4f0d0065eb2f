PHDRS {
  text PT_LOAD FLAGS(5);
  ro PT_LOAD FLAGS(4);
  data PT_LOAD FLAGS(6);
  dyn PT_DYNAMIC;
  tls PT_TLS;
}
SECTIONS {
  . = 0;
  .text : { KEEP(*(.text.crt0)) *(.text .text.*) } :text
  .plt : { *(.plt) } :text
  INCLUDE game_fns.ld
  . = ALIGN(0x1000);
  .rodata : { KEEP(*(.rodata.modpath)) *(.rodata .rodata.*) } :ro
  .dynsym : { *(.dynsym) } :ro
  .dynstr : { *(.dynstr) } :ro
  .hash : { *(.hash) } :ro
  .rel.dyn : { *(.rel.dyn) } :ro
  .rel.plt : { *(.rel.plt) } :ro
  .ARM.exidx : { *(.ARM.exidx*) } :ro
  . = ALIGN(0x1000);
  .data : { *(.data .data.*) } :data
  .tdata : { *(.tdata .tdata.*) } :data :tls
  .tbss : { *(.tbss .tbss.*) } :data :tls
  .init_array : {
    HIDDEN(__init_array_start = .);
    KEEP(*(SORT(.init_array.*))) KEEP(*(.init_array))
    HIDDEN(__init_array_end = .);
  } :data
  .fini_array : { KEEP(*(SORT(.fini_array.*))) KEEP(*(.fini_array)) } :data
  .dynamic : { *(.dynamic) } :data :dyn
  .got : { *(.got.plt) *(.got) } :data
  .bss : { HIDDEN(__bss_start = .); *(.bss .bss.*) *(COMMON); . = ALIGN(4); HIDDEN(__bss_end = .); } :data
  /* the game's flag byte that the plugin host reads, after everything else (main_forge only) */
  .game.save_flag 0x212041C : { KEEP(*(.game.save_flag)) } :data
  /DISCARD/ : { *(.comment) *(.note*) *(.ARM.attributes) }
}
