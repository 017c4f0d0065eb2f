// The module loader: places the exefs modules (main, sdk, mods' subsdk0-9) and plugins in the guest
// window, relocates them, binds their imports, and answers symbol queries over the loaded modules.
#pragma once
#include <cstddef>
#include <cstdint>

struct guest_cpu;

struct guest_module {
  char name[64];  // "main", "sdk", "subsdk%d" or the plugin's name
  uint32_t base;
  uint32_t image_size;  // a multiple of 4 KiB
  uint32_t text_offset, text_size;
  uint32_t rodata_offset, rodata_size;
  uint32_t data_offset;
  uint32_t data_size;  // data plus bss
  uint32_t dynamic;    // guest address
  uint32_t init, fini;
  uint32_t init_array, init_array_size;
  uint32_t fini_array, fini_array_size;
  uint32_t symtab;  // 16-byte ELF32 symbols
  uint32_t strtab, strtab_size;
  uint32_t nsyms;  // nchain of the DT_HASH table
  uint32_t tls_offset, tls_size;
  uint32_t bss_size;
  uint32_t moved_from;  // a mod's module placed away from the game's layout: where the layout puts it
  char mod_name[64];
};

enum : uint32_t {
  LOADER_MAX_MODULES = 128,
  LOADER_MAIN_BASE = 0x200000,
  LOADER_SDK_BASE = 0x2400000,
  LOADER_CODE_END = 0x3000000,
  LOADER_TLS_BLOCK = 4096,
};

// Entries are complete before the count includes them: readers take the count with loader_count().
extern guest_module g_modules[LOADER_MAX_MODULES];
extern uint32_t g_nmodules;
extern uint32_t g_nexefs;
inline uint32_t loader_count() { return __atomic_load_n(&g_nmodules, __ATOMIC_ACQUIRE); }

void loader_load(const char *exefs);
void load_nso(guest_module *m, const char *path, uint32_t base);
guest_module *loader_load_nro(const char *name, const uint8_t *image, size_t length, uint32_t address);
bool relocate(guest_module *m, bool plugin);
bool parse_dynamic(guest_module *m, uint32_t mod0);
uint32_t resolve(guest_module *m, uint32_t symbol, bool log);

uint32_t loader_find_symbol(const char *name);
uint32_t loader_module_symbol(const guest_module *m, const char *name);
const char *loader_symbol_at(uint32_t address, uint32_t *offset);
bool loader_moved(uint32_t address, uint32_t slack, uint32_t *displacement);
uint32_t loader_tls_block_size();

// The module initialisers handed to nn::init::Start (registered as "<rtld_init_sdk>" and "<rtld_init_main>").
void rtld_init_sdk(guest_cpu *cpu);
void rtld_init_main(guest_cpu *cpu);

bool forge_module(const char *path, const char *mod);
// The whole file, malloc'd; null when it cannot be opened or fully read.
uint8_t *read_file(const char *path, size_t *length);
