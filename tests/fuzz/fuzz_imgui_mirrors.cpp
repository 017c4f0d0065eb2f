// push and pull over random guest bytes for every described type: the bridge's mirrors of host objects and
// of the plugin's own objects, with random copies written between the copy directions. Nothing may be
// written outside the host objects or the guest window.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mods/imgui_bridge.h"

uint8_t *g_guest_base;
static uint32_t g_next = 0x4000000;

uint32_t hle_alloc(uint32_t length) {
  uint32_t a = g_next;
  g_next += (length + 63) & ~63u;
  if (g_next > 0x8000000) abort();
  return a;
}
bool kernel_mapped(uint32_t address, uint32_t length) {
  return address >= 0x4000000 && (uint64_t)address + length <= 0x8000000;
}
uint32_t hle_register(const char *, void (*)(guest_cpu *)) { return 0x3000000; }
uint32_t guest_sym(const char *) { return 0; }
void guest_call(guest_cpu *, uint32_t) {}

// The host object as its constructor left it, and its end: that object destroyed, then freed.
alignas(16) static uint8_t as_made[1 << 16];
static void free_host(void *host, uint32_t type) {
  memcpy(host, as_made, mtypes[type].host_size);
  if (mtype_dtor[type]) mtype_dtor[type](host);
  free(host);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!g_guest_base) {
    // the window with only the host-allocated area committed: a stray guest access outside it faults
    void *w = mmap(nullptr, 1ull << 32, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (w == MAP_FAILED) abort();
    g_guest_base = (uint8_t *)w;
    if (mprotect(g_guest_base + 0x4000000, 0x4000000, PROT_READ | PROT_WRITE)) abort();
    ig_install_allocator();
  }
  if (size < 2) return 0;
  mirrors_reset();
  g_next = 0x4000000;
  uint32_t type = data[0] % MTYPE_COUNT;
  bool own = data[1] & 1;
  data += 2, size -= 2;
  const bridge_type &t = mtypes[type];
  if (!t.fields || !t.host_size || t.host_size > sizeof as_made) return 0;
  for (int round = 0; round < 3 && size; round++) {
    uint32_t g;
    void *host = nullptr;
    if (own) {
      g = hle_alloc(t.guest_size);
      size_t n = size < t.guest_size ? size : t.guest_size;
      memcpy(g_guest_base + g, data, n);
      host = m_in(g, type);
      if (!host) return 0;
    } else {
      host = calloc(1, t.host_size);
      if (mtype_ctor[type]) mtype_ctor[type](host);
      // the guest's pushes replace the object's pointers: its own storage is freed from the bytes it began with
      memcpy(as_made, host, t.host_size);
      g = mirror_of(host, type, true);
      if (!g) {
        free_host(host, type);
        return 0;
      }
      size_t n = size < t.guest_size ? size : t.guest_size;
      memcpy(g_guest_base + g, data, n);
    }
    mirror *m = mirror_find_guest(g);
    push(m);
    pull(m);
    // the guest's view of its own pointers stays inside the window
    push(m);
    if (!own) {
      mirror_drop(m);
      free_host(host, type);  // the harness's own host object, as ImGui frees one it made
    }
    size_t used = size < t.guest_size ? size : t.guest_size;
    data += used, size -= used;
  }
  return 0;
}
