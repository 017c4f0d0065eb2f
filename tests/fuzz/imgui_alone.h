// What the ImGui bridge needs from the rest of the runtime, for the programs built from the bridge alone
// (its fuzz target and ThreadSanitizer program): a guest window whose host-allocated area is the mapped
// part, and no guest code (a guest call returns at once).
#pragma once
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/guest_cpu.h"

uint8_t *g_guest_base;
static uint32_t g_next = 0x4000000;
// the host-allocated area (mapped) from 0x4000000 to kAloneAreaEnd; the bridge's blocks below kAloneAllocEnd
constexpr uint32_t kAloneAreaEnd = 0x8000000, kAloneAllocEnd = 0x7000000;

uint32_t hle_alloc(uint32_t length) {
  uint32_t a = g_next;
  g_next += (length + 63) & ~63u;
  if (g_next > kAloneAllocEnd) abort();
  return a;
}
bool kernel_mapped(uint32_t address, uint32_t length) {
  return address >= 0x4000000 && (uint64_t)address + length <= kAloneAreaEnd;
}
uint32_t hle_register(const char *, void (*)(guest_cpu *)) { return 0x3000000; }
uint32_t guest_sym(const char *) { return 0; }
void guest_call(guest_cpu *, uint32_t) {}
char *forge_format(char *out, size_t size, const char *format, const uint32_t *, int, uint32_t) {
  snprintf(out, size, "%s", format);
  return out;
}
void forge_plugins_imgui(guest_cpu *, int, uint32_t, uint32_t, uint32_t) {}
const char *romfs_host_path(const char *) { return nullptr; }
char *plat_utf8_path(const char *path, char *out, size_t size) {
  snprintf(out, size, "%s", path);
  return out;
}
// No plugin is loaded: ImGui files go to the folder of code that is no plugin's.
#include "mods/forge.h"
forge_plugin g_forge_plugins[FORGE_MAX_PLUGINS];
int g_forge_nplugins;


// The guest window: the whole 4 GiB readable and writable (texts and plain data are used in place, wherever
// a plugin points), with a guard after it so that a write past the window's end faults.
inline void alone_window() {
  void *w = mmap(nullptr, (1ull << 32) + (2u << 20), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (w == MAP_FAILED) abort();
  g_guest_base = (uint8_t *)w;
  if (mprotect(g_guest_base, 1ull << 32, PROT_READ | PROT_WRITE)) abort();
}
