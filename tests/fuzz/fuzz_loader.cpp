// libFuzzer target for the module loader on outside input: the first byte picks a plugin image for
// loader_load_nro (which must skip malformed plugins without any fault) or an exefs NSO for load_nso and
// relocate, whose LZ4 segments must decode inside their bounds; their fatal stops return here.
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "core/exit.h"
#include "os/loader.h"
#include "os/loader_deps.h"
#include "shell/log.h"
#include "shell/plat.h"

// ---- What the loader calls, reduced to this harness ----
uint8_t *g_guest_base;
static jmp_buf s_fatal;
static bool s_verbose = getenv("FUZZ_LOADER_LOG") != nullptr;

void plat_commit(void *address, size_t length) {
  uintptr_t lo = (uintptr_t)address & ~(uintptr_t)0xFFF, hi = ((uintptr_t)address + length + 0xFFF) & ~(uintptr_t)0xFFF;
  if (mprotect((void *)lo, hi - lo, PROT_READ | PROT_WRITE) != 0) abort();
}
void log_printf(const char *fmt, ...) {
  if (!s_verbose) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
}
void rt_blame(uint32_t) {}
void rt_fatal_trace() { longjmp(s_fatal, 1); }
host_fn hle_lookup_impl(const char *) { return nullptr; }
uint32_t hle_register(const char *, host_fn) { return 0x3000000; }
void interp_add_range(uint32_t, uint32_t) {}
const char *mods_exefs_file(const char *, char *, size_t, bool (*)(const char *, const char *)) { return nullptr; }
void mods_patch_module(guest_module *, const uint8_t *) {}

static uint32_t rd32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!g_guest_base) {
    g_guest_base = (uint8_t *)mmap(nullptr, 1ull << 32, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (g_guest_base == MAP_FAILED) abort();
  }
  if (size < 1) return 0;
  const uint8_t *body = data + 1;
  size_t length = size - 1;
  __atomic_store_n(&g_nmodules, 0, __ATOMIC_RELEASE);
  if (data[0] & 1) {
    // Images that ask for more than 16 MiB only cost time here: the checks they reach are the same.
    if (length >= 0x40 && (uint64_t)rd32(body + 0x30) + rd32(body + 0x34) + rd32(body + 0x38) > (16u << 20)) return 0;
    guest_module *m = loader_load_nro("fuzz", body, length, 0x9000000);
    if (m && (m->base != 0x9000000 || loader_count() != 1)) abort();
    return 0;
  }
  if (length >= 0x40 && (uint64_t)rd32(body + 0x34) + rd32(body + 0x38) + rd32(body + 0x3C) > (16u << 20)) return 0;
  char path[64];
  int fd = memfd_create("nso", 0);
  if (fd < 0 || write(fd, body, length) != (ssize_t)length) abort();
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  static guest_module module;
  memset(&module, 0, sizeof module);
  strcpy(module.name, "main");
  if (setjmp(s_fatal) == 0) {
    load_nso(&module, path, 0x200000);
    g_modules[0] = module;
    __atomic_store_n(&g_nmodules, 1, __ATOMIC_RELEASE);
    relocate(&g_modules[0], false);
    uint32_t offset;
    loader_symbol_at(0x200010, &offset);
  }
  close(fd);
  return 0;
}
