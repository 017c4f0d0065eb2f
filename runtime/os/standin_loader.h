// The module table and symbol query the kernel reads, until the module loader lands (its header then
// replaces this one).
#pragma once
#include <cstdint>

struct guest_module {
  char name[64];
  uint32_t base;
  uint32_t image_size;
  uint32_t text_offset, text_size;
  uint32_t rodata_offset, rodata_size;
  uint32_t data_offset;
  uint32_t data_size;
  uint32_t dynamic;
  uint32_t init, fini;
  uint32_t init_array, init_array_size;
  uint32_t fini_array, fini_array_size;
  uint32_t symtab;
  uint32_t strtab, strtab_size;
  uint32_t nsyms;
  uint32_t tls_offset, tls_size;
  uint32_t bss_size;
  uint32_t moved_from;
  char mod_name[64];
};

extern guest_module g_modules[128];
extern uint32_t g_nmodules;

const char *loader_symbol_at(uint32_t address, uint32_t *offset);
