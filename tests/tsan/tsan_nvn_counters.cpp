// Several game threads record their own command buffers at once: the process-wide copy strides, the
// ignored-call and ResetCounter log-once words, the debug id counter, the refusal flags and the
// registry of live records are shared between them and must not race.
#include <sys/mman.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "core/hle.h"
#include "nvn/nvn_cmdbuf.h"
#include "nvn/nvn_frame.h"

// ---- The neighbours these sources call, as plain stand-ins ----
extern "C" uint8_t *g_guest_base;
uint8_t *g_guest_base;
void log_printf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
}
[[noreturn]] void rt_fatal_trace() { abort(); }
void guest_call(guest_cpu *, uint32_t) { abort(); }  // no memory callback is set here
#include "../nvn/nvn_neighbour_stubs.h"

#include "tsan/nvn_calls.h"

int main() {
  void *w = mmap(nullptr, 1ull << 32, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (w == MAP_FAILED) return 1;
  g_guest_base = static_cast<uint8_t *>(w);
  setenv("VORN_NVN_NOOP_LOG", "1", 1);
  host_fn init = lookup("nvnCommandBufferInitialize"), add = lookup("nvnCommandBufferAddCommandMemory"),
          begin = lookup("nvnCommandBufferBeginRecording"), end = lookup("nvnCommandBufferEndRecording"),
          row = lookup("nvnCommandBufferSetCopyRowStride"), image = lookup("nvnCommandBufferSetCopyImageStride"),
          label = lookup("nvnCommandBufferSetDebugLabel"), reset = lookup("nvnCommandBufferResetCounter"),
          draw = lookup("nvnCommandBufferDrawArrays"), get_row = lookup("nvnCommandBufferGetCopyRowStride");
  const int threads = 4;
  std::vector<std::thread> pool;
  std::atomic<int> bad{0};
  for (int t = 0; t < threads; t++) {
    pool.emplace_back([&, t] {
      uint32_t object = 0x20000000 + 0x100000 * t, storage = object + 0x1000;
      uint32_t mem_pool = object + 0x100;
      nvn_pool *p = (nvn_pool *)nvn_live_alloc(NVN_KIND_POOL);
      p->storage = storage;
      p->size = 0x80000;
      memcpy(g_guest_base + mem_pool, &p, 8);
      call(init, {object, 0});
      for (int round = 0; round < 200; round++) {
        call(add, {object, mem_pool, 0, 0x80000});
        call(begin, {object});
        call(row, {object, (uint32_t)(t * 16 + round)});
        call(image, {object, (uint32_t)round});
        call(label, {object, 0});
        call(reset, {object, (uint32_t)(round & 31)});
        call(draw, {object, 4, 0, 3});
        call(get_row, {object});
        call(end, {object});
        nvn_next_debug_id();
        void *r = nvn_live_alloc(NVN_KIND_TEXTURE);
        if (!nvn_live_find(NVN_KIND_TEXTURE, (uint64_t)(uintptr_t)r)) bad++;
        nvn_live_free(NVN_KIND_TEXTURE, r);
        call(draw, {0, 4, 0, 3});  // refused: the refusal's log-once flag is shared
      }
    });
  }
  for (std::thread &t : pool) t.join();
  if (bad) return 2;
  if (nvn_next_debug_id() != 1 + threads * 200) return 3;
  return 0;
}
