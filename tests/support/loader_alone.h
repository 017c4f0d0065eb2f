// What the module loader calls in other subsystems, reduced for the programs that build the loader on its
// own (the fuzz target and the ThreadSanitizer run). The guest window is reserved here and committed with
// mprotect; host functions all get the first stub address; a fatal stop returns to loader_alone_fatal;
// a mod may supply exefs/subsdk0 from loader_alone_mod_file; a program may act as imports are bound.
// Include it in exactly one file.
#pragma once
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

#include "core/exit.h"
#include "os/loader/loader.h"
#include "os/loader/loader_deps.h"
#include "shell/log.h"
#include "shell/plat.h"

uint8_t *g_guest_base;
inline jmp_buf loader_alone_fatal;
inline void (*loader_alone_log)(const char *line);  // null: lines are dropped
inline const char *loader_alone_mod_file;           // the file a mod supplies as exefs/subsdk0, or null
// What has been committed since the last reset.
struct alone_range {
  uintptr_t lo, hi;
};
inline alone_range s_alone_committed[64];
inline size_t s_alone_ncommitted;
inline bool s_alone_unlisted;  // more commits than the list holds: the window cannot be reset

// Reserves the 4 GiB window the first time; later, zeroes everything committed since and takes the access
// back, so that each run starts from the same window (the pages stay, so the next commit costs no faults).
inline void loader_alone_window() {
  if (!g_guest_base) {
    g_guest_base = (uint8_t *)mmap(nullptr, 1ull << 32, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (g_guest_base == MAP_FAILED) abort();
  }
  if (s_alone_unlisted) abort();
  for (size_t i = 0; i < s_alone_ncommitted; i++) {
    const alone_range &r = s_alone_committed[i];
    memset((void *)r.lo, 0, r.hi - r.lo);
  }
  for (size_t i = 0; i < s_alone_ncommitted; i++) {
    const alone_range &r = s_alone_committed[i];
    if (mprotect((void *)r.lo, r.hi - r.lo, PROT_NONE) != 0) abort();
  }
  s_alone_ncommitted = 0;
}

void plat_commit(void *address, size_t length) {
  uintptr_t lo = (uintptr_t)address & ~(uintptr_t)0xFFF, hi = ((uintptr_t)address + length + 0xFFF) & ~(uintptr_t)0xFFF;
  if (lo >= hi) return;
  if (mprotect((void *)lo, hi - lo, PROT_READ | PROT_WRITE) != 0) abort();
  if (s_alone_ncommitted == sizeof s_alone_committed / sizeof s_alone_committed[0]) s_alone_unlisted = true;
  else s_alone_committed[s_alone_ncommitted++] = {lo, hi};
}

void log_printf(const char *fmt, ...) {
  if (!loader_alone_log) return;
  char line[2048];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  loader_alone_log(line);
}

void rt_blame(uint32_t) {}
void rt_fatal_trace() { longjmp(loader_alone_fatal, 1); }
void rt_fatal_stop(const char *) { longjmp(loader_alone_fatal, 1); }
inline void (*loader_alone_on_lookup)(const char *symbol);  // called as each import is looked up
host_fn hle_lookup_impl(const char *symbol) {
  if (loader_alone_on_lookup) loader_alone_on_lookup(symbol);
  return nullptr;
}
uint32_t hle_register(const char *, host_fn) { return 0x3000000; }
void interp_add_range(uint32_t, uint32_t) {}
void mods_patch_module(guest_module *, const uint8_t *) {}

const char *mods_exefs_file(const char *name, char *path, size_t size, bool (*filter)(const char *, const char *)) {
  if (!loader_alone_mod_file || strcmp(name, "subsdk0") != 0) return nullptr;
  snprintf(path, size, "%s", loader_alone_mod_file);
  return filter(path, "fuzzmod") ? nullptr : "fuzzmod";
}
