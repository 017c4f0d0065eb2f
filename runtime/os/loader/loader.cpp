// The module loader: NSO placement with LZ4 segments, MOD0 and dynamic sections, REL relocations and
// import binding for the exefs modules (fatal on any fault) and for plugins in NRO form (skipped with a
// "[loader]" line). Also the symbol queries the dispatcher, crash traces and the plugin host make.
#include "os/loader/loader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <lz4.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/exit.h"
#include "os/loader/loader_deps.h"
#include "shell/log.h"
#include "shell/plat.h"

guest_module g_modules[LOADER_MAX_MODULES];
uint32_t g_nmodules;
uint32_t g_nexefs;

namespace {

// The exit line's label when a module of the game, or a mod's, cannot be loaded: bad input, not a crash.
const char MODULE_NOT_LOADED[] = "a module could not be loaded";

enum : uint32_t {
  IMAGE_LIMIT = 0xFFFF000,
  MOD_PLACEMENT_ALIGN = 0x40000,
  TLS_FIRST = 8,  // after the 8-byte thread control block
  TLS_LAST = 0xF000,
  HOST_STUBS = 0x3000000,
  HOST_STUBS_END = 0x3100000,
  BLAME_MOD_MODULE = 23,
};

enum : int32_t {
  DT_NULL = 0, DT_PLTRELSZ = 2, DT_HASH = 4, DT_STRTAB = 5, DT_SYMTAB = 6, DT_RELA = 7, DT_STRSZ = 10,
  DT_INIT = 12, DT_FINI = 13, DT_REL = 17, DT_RELSZ = 18, DT_PLTREL = 20, DT_JMPREL = 23,
  DT_INIT_ARRAY = 25, DT_FINI_ARRAY = 26, DT_INIT_ARRAYSZ = 27, DT_FINI_ARRAYSZ = 28,
};

enum : uint32_t {
  R_ARM_NONE = 0, R_ARM_ABS32 = 2, R_ARM_TLS_TPOFF32 = 19, R_ARM_GLOB_DAT = 21, R_ARM_JUMP_SLOT = 22,
  R_ARM_RELATIVE = 23,
};

uint32_t s_tls_next = TLS_FIRST;

uint32_t rd32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
uint32_t g32(uint32_t address) { return rd32(g_guest_base + address); }
void w32(uint32_t address, uint32_t v) { memcpy(g_guest_base + address, &v, 4); }
uint32_t round_page(uint64_t n) { return (uint32_t)((n + 0xFFF) & ~0xFFFull); }
// [offset, offset + length) lies inside a range of the given size (no wrap-around).
bool inside(uint64_t offset, uint64_t length, uint64_t size) { return offset + length <= size; }

void publish_count(uint32_t n) { __atomic_store_n(&g_nmodules, n, __ATOMIC_RELEASE); }

void commit_zeroed(uint32_t base, uint32_t size) {
  plat_commit(g_guest_base + base, size);
  memset(g_guest_base + base, 0, size);
}

// ---- Symbols ----
struct elf_sym {
  uint32_t name, value, size;
  uint8_t info, other;
  uint16_t shndx;
};
static_assert(sizeof(elf_sym) == 16);

elf_sym symbol(const guest_module *m, uint32_t i) {
  elf_sym s;
  memcpy(&s, g_guest_base + m->symtab + 16 * i, 16);
  return s;
}

const char *symbol_name(const guest_module *m, const elf_sym &s) {
  if (s.name >= m->strtab_size) return "";
  const char *p = (const char *)g_guest_base + m->strtab + s.name;
  return memchr(p, 0, m->strtab_size - s.name) ? p : "";
}

// ---- Relocation failures: one row per fault, the exefs module's fatal line and the plugin's line ----
enum reloc_fault {
  FAULT_PLT_RELA,
  FAULT_RELA,
  FAULT_TABLE,
  FAULT_OFFSET,
  FAULT_SYMBOL,
  FAULT_TLS,
  FAULT_TLS_OTHER,
  FAULT_TLS_FULL,
  FAULT_TLS_PAST,
  FAULT_TYPE,
};
struct reloc_fault_row {
  const char *fatal;   // exefs module
  const char *plugin;  // plugin
};
const reloc_fault_row k_reloc_faults[] = {
    {"FATAL: %s: PLT uses RELA\n", "[loader] %s: PLT uses RELA: not loaded\n"},
    {"FATAL: %s: RELA relocations in an AArch32 module\n",
     "[loader] %s: RELA relocations in an AArch32 module: not loaded\n"},
    {"FATAL: %s: relocation table outside the module\n",
     "[loader] %s: relocation table outside the module: not loaded\n"},
    {"FATAL: %s: relocation at %08x outside the module\n",
     "[loader] %s: relocation at %08x is outside the module: not loaded\n"},
    {"FATAL: %s: relocation of symbol %u of %u\n", "[loader] %s: relocation of symbol %u, there are %u: not loaded\n"},
    {"FATAL: %s: TLS relocation\n", nullptr},
    {nullptr, "[loader] %s: __thread data of another module (offset %08x) is not supported: not loaded\n"},
    {nullptr, "[loader] %s: no room left for its __thread data: not loaded\n"},
    {nullptr, "[loader] %s: a __thread variable at %x is past the %x bytes kept for them: not loaded\n"},
    {"FATAL: %s: reloc type %u\n", "[loader] %s: relocation type %u (offset %08x) is not supported: not loaded\n"},
};

// Logs the fault's line for the module (its name is every format's first argument; extra arguments are
// ignored by the formats that do not use them); fatal for an exefs module, false for a plugin.
template <typename... Args>
bool reloc_fail(const guest_module *m, bool plugin, reloc_fault fault, Args... args) {
  log_printf(plugin ? k_reloc_faults[fault].plugin : k_reloc_faults[fault].fatal, m->name, args...);
  if (!plugin) rt_fatal_stop(MODULE_NOT_LOADED);
  return false;
}

// ---- Reading modules ----
struct nso_segment {
  uint32_t file_offset, memory_offset, size, stored_size;
  bool compressed;
};

nso_segment nso_seg(const uint8_t *h, int i) {
  nso_segment s;
  s.file_offset = rd32(h + 0x10 + 16 * i);
  s.memory_offset = rd32(h + 0x14 + 16 * i);
  s.size = rd32(h + 0x18 + 16 * i);
  s.compressed = (rd32(h + 0x0C) >> i) & 1;
  s.stored_size = s.compressed ? rd32(h + 0x60 + 4 * i) : s.size;
  return s;
}

// The end of data plus bss of an NSO header, 64-bit so that a hostile header cannot wrap.
uint64_t nso_extent(const uint8_t *h) { return (uint64_t)rd32(h + 0x34) + rd32(h + 0x38) + rd32(h + 0x3C); }

// Size in the code region of an exefs file with a valid 64-byte NSO header, or 0.
uint32_t nso_header_size(const char *path, bool *valid) {
  *valid = false;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  uint8_t h[64];
  ssize_t got = read(fd, h, sizeof h);
  close(fd);
  if (got != (ssize_t)sizeof h || memcmp(h, "NSO0", 4) != 0) return 0;
  uint64_t extent = nso_extent(h);
  if (extent == 0 || extent > IMAGE_LIMIT) return 0;
  *valid = true;
  return round_page(extent);
}

// What decoding one LZ4 block into a segment came to.
enum lz4_outcome { LZ4_EXACT, LZ4_SHORT, LZ4_LONG, LZ4_DAMAGED };
struct lz4_result {
  lz4_outcome outcome;
  size_t produced;  // bytes written into the segment
};

// Decodes one LZ4 block into exactly `size` bytes at dst; the decoder stays inside both buffers and
// never reaches before dst.
lz4_result lz4_decode(const uint8_t *src, uint32_t stored, uint8_t *dst, uint32_t size) {
  if (stored > (uint32_t)LZ4_MAX_INPUT_SIZE || size > (uint32_t)INT32_MAX) return {LZ4_DAMAGED, 0};
  int got = LZ4_decompress_safe((const char *)src, (char *)dst, (int)stored, (int)size);
  if (got >= 0) return {(uint32_t)got == size ? LZ4_EXACT : LZ4_SHORT, (size_t)got};
  // The decoder refused the block: tell a block that goes on past the segment, or whose stored bytes end
  // early, from one that is damaged.
  int part = LZ4_decompress_safe_partial((const char *)src, (char *)dst, (int)stored, (int)size, (int)size);
  if (part == (int)size) return {LZ4_LONG, size};
  if (part >= 0) return {LZ4_SHORT, (size_t)part};
  return {LZ4_DAMAGED, 0};
}

void fill_segments(guest_module *m, uint32_t text_off, uint32_t text_size, uint32_t ro_off, uint32_t ro_size,
                   uint32_t data_off, uint32_t data_size, uint32_t bss) {
  m->text_offset = text_off;
  m->text_size = text_size;
  m->rodata_offset = ro_off;
  m->rodata_size = ro_size;
  m->data_offset = data_off;
  m->data_size = data_size + bss;
  m->bss_size = bss;
}

}  // namespace

uint8_t *read_file(const char *path, size_t *length) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  size_t size = (size_t)st.st_size;
  uint8_t *buf = (uint8_t *)malloc(size ? size : 1);
  size_t done = 0;
  while (buf && done < size) {
    ssize_t n = read(fd, buf + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += (size_t)n;
  }
  close(fd);
  if (!buf || done != size) {
    free(buf);
    return nullptr;
  }
  *length = size;
  return buf;
}

// ---- Dynamic section ----
bool parse_dynamic(guest_module *m, uint32_t mod0) {
  const uint32_t base = m->base, size = m->image_size;
  if (!inside(mod0, 8, size)) return false;
  // The offset is unsigned (the format gives it no sign): one that would wrap past 4 GiB is outside.
  uint64_t dyn = (uint64_t)mod0 + g32(base + mod0 + 4);
  if (!inside(dyn, 8, size)) return false;
  m->dynamic = base + (uint32_t)dyn;
  for (uint64_t at = dyn; inside(at, 8, size); at += 8) {
    int32_t tag = (int32_t)g32(base + (uint32_t)at);
    uint32_t value = g32(base + (uint32_t)at + 4);
    switch (tag) {
      case DT_HASH:
        if (!inside(value, 8, size)) return false;
        m->nsyms = g32(base + value + 4);
        break;
      case DT_STRTAB: case DT_SYMTAB: case DT_INIT: case DT_FINI: case DT_INIT_ARRAY: case DT_FINI_ARRAY: {
        if (!inside(value, 4, size)) return false;
        uint32_t address = base + value;
        if (tag == DT_STRTAB) m->strtab = address;
        else if (tag == DT_SYMTAB) m->symtab = address;
        else if (value == 0) break;
        else if (tag == DT_INIT) m->init = address;
        else if (tag == DT_FINI) m->fini = address;
        else if (tag == DT_INIT_ARRAY) m->init_array = address;
        else m->fini_array = address;
        break;
      }
      case DT_STRSZ: m->strtab_size = value; break;
      case DT_INIT_ARRAYSZ: m->init_array_size = value; break;
      case DT_FINI_ARRAYSZ: m->fini_array_size = value; break;
      case DT_NULL: {
        if (m->nsyms) {
          if (!m->symtab || !inside(m->symtab - base, 16ull * m->nsyms, size)) return false;
          if (!m->strtab || !m->strtab_size || !inside(m->strtab - base, m->strtab_size, size)) return false;
        }
        if (m->init_array_size && (!m->init_array || !inside(m->init_array - base, m->init_array_size, size)))
          return false;
        if (m->fini_array_size && (!m->fini_array || !inside(m->fini_array - base, m->fini_array_size, size)))
          return false;
        return true;
      }
      default: break;
    }
  }
  return false;
}

// ---- Import binding ----
uint32_t resolve(guest_module *m, uint32_t index, bool log) {
  elf_sym s = symbol(m, index);
  if (s.shndx != 0) return m->base + s.value;
  const char *name = symbol_name(m, s);
  if (hle_fn fn = hle_lookup_impl(name)) return hle_register(name, fn);
  uint32_t n = loader_count();
  for (uint32_t i = 0; i < n; i++)
    if (uint32_t address = loader_module_symbol(&g_modules[i], name)) return address;
  if ((s.info >> 4) == 2) return 0;  // weak
  if (log) log_printf("[forge] [WARN] %s: import %s is not provided (calls return 0)\n", m->name, name);
  return hle_register(name, nullptr);
}

// ---- Relocation ----
namespace {

struct reloc_tables {
  uint32_t rel = 0, relsz = 0, jmprel = 0, pltrelsz = 0;
};

// Applies one REL table; false (after the plugin's line) on a fault.
bool apply_table(guest_module *m, bool plugin, uint32_t table, uint32_t bytes, int *host_bound, bool *tls_given) {
  if (bytes < 8) return true;
  uint32_t length = bytes & ~7u;
  if (table < m->base || !inside(table - m->base, length, m->image_size)) return reloc_fail(m, plugin, FAULT_TABLE);
  for (uint64_t end = (uint64_t)table + length, at = table; at < end; at += 8) {
    uint32_t offset = g32((uint32_t)at), info = g32((uint32_t)at + 4);
    uint32_t type = info & 0xFF, sym = info >> 8;
    if (type == R_ARM_NONE) continue;
    if (!inside(offset, 4, m->image_size)) return reloc_fail(m, plugin, FAULT_OFFSET, offset);
    bool needs_symbol = type == R_ARM_ABS32 || type == R_ARM_GLOB_DAT || type == R_ARM_JUMP_SLOT ||
                        (type == R_ARM_TLS_TPOFF32 && sym != 0);
    if (needs_symbol && sym >= m->nsyms) return reloc_fail(m, plugin, FAULT_SYMBOL, sym, m->nsyms);
    uint32_t where = m->base + offset, word = g32(where), bound = 0;
    switch (type) {
      case R_ARM_ABS32:
        bound = resolve(m, sym, plugin);
        w32(where, bound ? bound + word : 0);
        break;
      case R_ARM_GLOB_DAT:
      case R_ARM_JUMP_SLOT:
        bound = resolve(m, sym, plugin);
        w32(where, bound);
        break;
      case R_ARM_RELATIVE:
        w32(where, (m->moved_from && word > m->image_size ? m->moved_from : m->base) + word);
        break;
      case R_ARM_TLS_TPOFF32: {
        if (!plugin) return reloc_fail(m, plugin, FAULT_TLS);
        uint32_t value = 0;
        if (sym) {
          elf_sym s = symbol(m, sym);
          if (s.shndx == 0) return reloc_fail(m, plugin, FAULT_TLS_OTHER, offset);
          value = s.value;
        }
        uint64_t at_block = (uint64_t)value + word;  // the variable's place in the block, as the message reports it
        if (at_block >= LOADER_TLS_BLOCK) return reloc_fail(m, plugin, FAULT_TLS_PAST, (uint32_t)at_block, LOADER_TLS_BLOCK);
        if (!*tls_given) {
          if (s_tls_next > TLS_LAST) return reloc_fail(m, plugin, FAULT_TLS_FULL);
          m->tls_offset = s_tls_next;
          m->tls_size = LOADER_TLS_BLOCK;
          s_tls_next += LOADER_TLS_BLOCK;
          *tls_given = true;
        }
        w32(where, m->tls_offset + (uint32_t)at_block);
        break;
      }
      default:
        return reloc_fail(m, plugin, FAULT_TYPE, type, offset);
    }
    if (bound >= HOST_STUBS && bound < HOST_STUBS_END) ++*host_bound;
  }
  return true;
}

}  // namespace

bool relocate(guest_module *m, bool plugin) {
  reloc_tables t;
  for (uint32_t at = m->dynamic; inside(at - m->base, 8, m->image_size); at += 8) {
    int32_t tag = (int32_t)g32(at);
    uint32_t value = g32(at + 4);
    if (tag == DT_NULL) break;
    switch (tag) {
      case DT_REL: t.rel = m->base + value; break;
      case DT_RELSZ: t.relsz = value; break;
      case DT_JMPREL: t.jmprel = m->base + value; break;
      case DT_PLTRELSZ: t.pltrelsz = value; break;
      case DT_PLTREL:
        if (value != (uint32_t)DT_REL) return reloc_fail(m, plugin, FAULT_PLT_RELA);
        break;
      case DT_RELA: return reloc_fail(m, plugin, FAULT_RELA);
      default: break;
    }
  }
  int host_bound = 0;
  bool tls_given = m->tls_size != 0;
  if (!apply_table(m, plugin, t.rel, t.relsz, &host_bound, &tls_given)) return false;
  if (!apply_table(m, plugin, t.jmprel, t.pltrelsz, &host_bound, &tls_given)) return false;
  log_printf("relocated %-5s (%d imports bound to host functions)\n", m->name, host_bound);
  return true;
}

// ---- Exefs modules ----
namespace {

// Where a module placed at base must end: main before sdk, sdk and mods' modules before the host stubs,
// so that no exefs module covers another or the kernel's fixed regions after them.
uint64_t module_limit(uint32_t base) {
  if (base < LOADER_SDK_BASE) return LOADER_SDK_BASE;
  if (base < LOADER_CODE_END) return LOADER_CODE_END;
  return 1ull << 32;
}

// Logs the fatal line and stops; the file buffer goes first, for callers whose fatal stop returns.
template <typename... Args>
[[noreturn]] void load_fatal(uint8_t *file, const char *fmt, Args... args) {
  free(file);
  log_printf(fmt, args...);
  rt_fatal_stop(MODULE_NOT_LOADED);
}

}  // namespace

void load_nso(guest_module *m, const char *path, uint32_t base) {
  size_t length = 0;
  uint8_t *file = read_file(path, &length);
  if (!file || length < 256 || memcmp(file, "NSO0", 4) != 0) load_fatal(file, "FATAL: cannot load %s\n", path);
  uint64_t image = round_page(nso_extent(file));
  // A header whose image would reach the next module, or pass the end of the window, cannot be placed.
  if (nso_extent(file) > IMAGE_LIMIT || base + image > module_limit(base))
    load_fatal(file, "FATAL: cannot load %s\n", path);
  m->base = base;
  m->image_size = (uint32_t)image;
  commit_zeroed(base, m->image_size);
  for (int i = 0; i < 3; i++) {
    nso_segment s = nso_seg(file, i);
    if (!inside(s.file_offset, s.stored_size, length) || !inside(s.memory_offset, s.size, m->image_size))
      load_fatal(file, "FATAL: %s: segment %d is outside the file or the image\n", path, i);
    uint8_t *dst = g_guest_base + base + s.memory_offset;
    if (!s.compressed) {
      memcpy(dst, file + s.file_offset, s.size);
      continue;
    }
    lz4_result got = lz4_decode(file + s.file_offset, s.stored_size, dst, s.size);
    if (got.outcome == LZ4_SHORT)
      load_fatal(file, "FATAL: lz4 %s seg %d: %zu != %u\n", path, i, got.produced, s.size);
    if (got.outcome == LZ4_LONG)
      load_fatal(file, "FATAL: lz4 %s seg %d: the block goes on past the segment's %u bytes\n", path, i, s.size);
    if (got.outcome == LZ4_DAMAGED)
      load_fatal(file, "FATAL: lz4 %s seg %d: the block is damaged\n", path, i);
  }
  nso_segment text = nso_seg(file, 0), ro = nso_seg(file, 1), data = nso_seg(file, 2);
  fill_segments(m, text.memory_offset, text.size, ro.memory_offset, ro.size, data.memory_offset, data.size,
                rd32(file + 0x3C));
  // An image too small to hold the MOD0 offset word has no MOD0 either.
  uint32_t mod0 = m->image_size >= 8 ? g32(base + 4) : UINT32_MAX;
  if (!parse_dynamic(m, mod0)) load_fatal(file, "FATAL: %s: MOD0 or the dynamic section is outside the image\n", path);
  log_printf("loaded %-5s at %08x size %08x syms %u\n", m->name, m->base, m->image_size, m->nsyms);
  mods_patch_module(m, file + 0x40);
  free(file);
}

namespace {

guest_module *new_record(const char *name, const char *mod) {
  guest_module *m = &g_modules[loader_count()];
  memset(m, 0, sizeof *m);
  snprintf(m->name, sizeof m->name, "%s", name);
  if (mod) snprintf(m->mod_name, sizeof m->mod_name, "%s", mod);
  return m;
}

void load_exefs_file(const char *exefs, const char *name, uint32_t base) {
  char path[1100];
  snprintf(path, sizeof path, "%s/%s", exefs, name);
  guest_module *m = new_record(name, nullptr);
  load_nso(m, path, base);
  publish_count(loader_count() + 1);
}

// Places a mod's subsdk after the placement cursor; answers its size in the code region.
uint32_t place_mod_module(const char *name, const char *mod, const char *path, uint32_t layout, uint32_t *placement) {
  rt_blame(BLAME_MOD_MODULE);
  bool valid;
  uint32_t size = nso_header_size(path, &valid);
  if (!valid) {
    log_printf("FATAL: mod %s: exefs/%s is not an NSO (remove the mod, or turn it off in the Mods tab)\n", mod, name);
    rt_fatal_stop(MODULE_NOT_LOADED);
  }
  uint32_t gap = *placement > layout ? *placement - layout : 0;
  uint64_t address = (uint64_t)layout + ((gap + MOD_PLACEMENT_ALIGN - 1) & ~(uint64_t)(MOD_PLACEMENT_ALIGN - 1));
  if (address + size > LOADER_CODE_END || loader_count() >= LOADER_MAX_MODULES) {
    log_printf("FATAL: mod %s: no room for exefs/%s (%#x bytes) in the code region\n", mod, name, size);
    rt_fatal_stop(MODULE_NOT_LOADED);
  }
  guest_module *m = new_record(name, mod);
  if (address == layout) {
    log_printf("[mods] %s: %s at %08x\n", mod, name, (uint32_t)address);
  } else {
    m->moved_from = layout;
    log_printf("[mods] %s: %s at %08x (the game's layout puts it at %08x, where this port has sdk: its addresses "
               "outside itself are relocated for %08x)\n",
               mod, name, (uint32_t)address, layout, layout);
  }
  load_nso(m, path, (uint32_t)address);
  publish_count(loader_count() + 1);
  *placement = (uint32_t)address + size;
  rt_blame(0);
  return size;
}

}  // namespace

void loader_load(const char *exefs) {
  load_exefs_file(exefs, "main", LOADER_MAIN_BASE);
  load_exefs_file(exefs, "sdk", LOADER_SDK_BASE);
  uint32_t layout = LOADER_MAIN_BASE + g_modules[0].image_size;
  uint32_t placement = LOADER_SDK_BASE + g_modules[1].image_size;
  for (int n = 0; n <= 9; n++) {
    char name[16], path[1100];
    snprintf(name, sizeof name, "subsdk%d", n);
    if (const char *mod = mods_exefs_file(name, path, sizeof path, forge_module)) {
      layout += place_mod_module(name, mod, path, layout, &placement);
    } else {
      char own[1100];
      snprintf(own, sizeof own, "%s/%s", exefs, name);
      bool valid;
      layout += nso_header_size(own, &valid);
    }
  }
  g_nexefs = loader_count();
  rt_blame(0);
  for (uint32_t i = 0; i < g_nexefs; i++) {
    rt_blame(i >= 2 ? (uint32_t)BLAME_MOD_MODULE : 0u);
    relocate(&g_modules[i], false);
  }
  rt_blame(0);
  for (uint32_t i = 2; i < g_nexefs; i++) {
    const guest_module &m = g_modules[i];
    interp_add_range(m.base + m.text_offset, m.base + m.text_offset + m.text_size);
  }
}

// ---- Plugins ----
guest_module *loader_load_nro(const char *name, const uint8_t *image, size_t length, uint32_t address) {
  uint32_t n = loader_count();
  if (length < 128 || n >= LOADER_MAX_MODULES || memcmp(image + 0x10, "NRO0", 4) != 0) return nullptr;
  uint64_t mod0 = rd32(image + 4);
  uint64_t text_off = rd32(image + 0x20), text_end = text_off + rd32(image + 0x24);
  uint64_t ro_off = rd32(image + 0x28), ro_end = ro_off + rd32(image + 0x2C);
  uint64_t data_off = rd32(image + 0x30), data_end = data_off + rd32(image + 0x34);
  uint64_t bss = rd32(image + 0x38);
  bool ok = data_end <= length && data_end + bss <= IMAGE_LIMIT && mod0 + 8 <= data_end && text_off % 4096 == 0 &&
            ro_off % 4096 == 0 && text_end <= data_end && ro_end <= data_end && ro_off >= text_end &&
            data_off % 4096 == 0 && data_off >= ro_end && memcmp(image + mod0, "MOD0", 4) == 0;
  if (!ok) {
    log_printf("[loader] %s: segment table or MOD0 is not valid: not loaded\n", name);
    return nullptr;
  }
  guest_module *m = new_record(name, nullptr);
  m->base = address;
  m->image_size = round_page(data_end + bss);
  commit_zeroed(address, m->image_size);
  memcpy(g_guest_base + address, image, data_end);
  fill_segments(m, (uint32_t)text_off, (uint32_t)(text_end - text_off), (uint32_t)ro_off, (uint32_t)(ro_end - ro_off),
                (uint32_t)data_off, (uint32_t)(data_end - data_off), (uint32_t)bss);
  if (!parse_dynamic(m, (uint32_t)mod0)) {
    log_printf("[loader] %s: MOD0 or the dynamic section is outside the image: not loaded\n", name);
    return nullptr;
  }
  log_printf("loaded %s at %08x size %08x syms %u\n", m->name, m->base, m->image_size, m->nsyms);
  uint32_t tls_before = s_tls_next;
  // Counted only once relocated: the symbol queries read the table without a lock, so a record they may
  // have seen must never be written again, and a plugin that fails is never seen (the next one reuses
  // its record). Its own imports bind to its own symbols first, counted or not.
  if (!relocate(m, true)) {
    s_tls_next = tls_before;
    return nullptr;
  }
  publish_count(n + 1);
  return m;
}

// ---- Symbol queries ----
uint32_t loader_module_symbol(const guest_module *m, const char *name) {
  for (uint32_t i = 0; i < m->nsyms; i++) {
    elf_sym s = symbol(m, i);
    if (s.shndx != 0 && strcmp(symbol_name(m, s), name) == 0) return m->base + s.value;
  }
  return 0;
}

uint32_t loader_find_symbol(const char *name) {
  uint32_t n = loader_count();
  for (uint32_t i = 0; i < n; i++)
    if (uint32_t address = loader_module_symbol(&g_modules[i], name)) return address;
  return 0;
}

const char *loader_symbol_at(uint32_t address, uint32_t *offset) {
  if (offset) *offset = address;
  uint32_t n = loader_count();
  for (uint32_t i = 0; i < n; i++) {
    const guest_module *m = &g_modules[i];
    if (address < m->base || address - m->base >= m->image_size) continue;
    const char *best = nullptr;
    uint32_t best_at = 0;
    for (uint32_t k = 0; k < m->nsyms; k++) {
      elf_sym s = symbol(m, k);
      uint32_t at = m->base + s.value;
      if (s.shndx == 0 || (s.info & 0xF) != 2 || at > address || (best && at <= best_at)) continue;
      best = symbol_name(m, s);
      best_at = at;
    }
    if (best && offset) *offset = address - best_at;
    return best;
  }
  return nullptr;
}

bool loader_moved(uint32_t address, uint32_t slack, uint32_t *displacement) {
  for (uint32_t i = 2; i < g_nexefs; i++) {
    const guest_module &m = g_modules[i];
    uint64_t c = m.moved_from;
    if (!c) continue;
    if (c <= (uint64_t)address + slack && address < c + m.image_size + slack) {
      *displacement = m.base - (uint32_t)c;
      return true;
    }
  }
  return false;
}

uint32_t loader_tls_block_size() { return s_tls_next > TLS_FIRST ? s_tls_next : 0; }

// ---- The plugin framework's own module, which mods may carry but the port replaces ----
bool forge_module(const char *path, const char *mod) {
  size_t length = 0;
  uint8_t *file = read_file(path, &length);
  if (!file) return false;
  bool forge = false;
  if (length >= 256 && memcmp(file, "NSO0", 4) == 0) {
    nso_segment ro = nso_seg(file, 1);
    uint8_t *seg = nullptr;
    bool have = false;
    if (ro.size >= 16 && ro.size < (256u << 20) && inside(ro.file_offset, ro.stored_size, length)) {
      if (ro.compressed) {
        seg = (uint8_t *)malloc(ro.size);
        have = seg && lz4_decode(file + ro.file_offset, ro.stored_size, seg, ro.size).outcome == LZ4_EXACT;
      } else if (ro.stored_size >= ro.size) {
        have = true;
      }
    }
    const uint8_t *p = seg ? seg : file + ro.file_offset;
    if (have) {
      uint32_t path_length = rd32(p + 4);
      if (path_length > 4 && inside(8, path_length, ro.size)) {
        char kept[64];
        size_t keep = path_length < 63 ? path_length : 63;
        memcpy(kept, p + 8, keep);
        kept[keep] = 0;
        forge = strcasecmp(kept, "vornForge") == 0;
      }
    }
    free(seg);
  }
  free(file);
  if (forge) {
    const char *base = strrchr(path, '/');
    log_printf("[mods] %s: exefs/%s is Forge's own module: not loaded (the port runs Forge plugins itself)\n", mod,
               base ? base + 1 : path);
  }
  return forge;
}
