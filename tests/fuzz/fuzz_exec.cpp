// libFuzzer target for the command-list walk and the pass look-ahead over the same records: the input is laid into guest memory as a command list
// (at a fixed address and, its second half, near the top of the window, so jumps and calls can reach
// both) and walked. Guest memory is the whole 4 GiB window; any host access outside it is a fault ASan
// reports. The record limit is lowered so that endless lists stay quick, and fills and moves are bounded
// (the pages of each input are given back after it) so that memory stays small.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#define VORN_EXEC_RECORD_LIMIT 20000
#define VORN_EXEC_MAX_GUEST_BYTES (1ull << 20)
#include "nvn/vulkan/draw/exec.cpp"
#include "nvn/vulkan/passes/pass_lookahead.h"
#include "../fuzz/fuzz_seeds.h"

// ---- The neighbours the walk calls, reduced to this harness ----
uint8_t *g_guest_base;
uint64_t gcopy_gen;
void log_printf(const char *, ...) {}
uint64_t plat_now_ns() { return 1; }
uint64_t renderer_fence_seq() { return 1; }
void nvn_sync_set_seq(uint32_t object, uint64_t seq) {
  if (object > 0xFFFFFFF8u) abort();  // the walk checks the window before naming the object
  memcpy(g_guest_base + object, &seq, 8);  // where the API reads the object's record address
}
// The clears reach the pass stage with whatever the list holds; here they check what they are given and,
// as a pass begun by a clear does, look ahead over the records from the one being executed.
void clear(int index, uint32_t, const uint32_t *value, uint32_t, bool, bool, uint32_t, uint32_t, float) {
  if (index > 7 || index < -1 || (index >= 0 && !value)) abort();
  pass_cleared c = pass_look_ahead(cur_rec, st.scissors[0], index < 0, 1280, 720);
  if (c.depth > 1) abort();
}
void clear_texture(const uint8_t *payload, uint64_t payload_len, uint32_t, uint32_t) {
  if (payload_len && (payload < g_guest_base || payload + payload_len > g_guest_base + (1ull << 32))) abort();
}
// The copy records hand their texture references over by value; what the copies do with them has its
// own target (fuzz_copy_regions). Each reference is read whole here so that ASan sees a short copy.
static uint64_t s_copy_sum;
static void take_ref(const nvn_tex_ref &ref) {
  uint8_t bytes[sizeof ref];
  memcpy(bytes, &ref, sizeof ref);
  for (uint8_t b : bytes) s_copy_sum += b;
}
void copy_buffer_to_texture(uint64_t source, const nvn_tex_ref &dst) { s_copy_sum += source, take_ref(dst); }
void copy_texture_to_buffer(const nvn_tex_ref &src, uint64_t dest) { s_copy_sum += dest, take_ref(src); }
void copy_texture(const nvn_tex_ref &src, const nvn_tex_ref &dst, bool linear) {
  take_ref(src), take_ref(dst), s_copy_sum += linear;
}
void vk_lock() {}
void vk_unlock() {}
void vk_end_pass() {}
void vk_submit_extra(VkSemaphore, VkSemaphore) {}
// The draw is handed the record's header as the walk copied it: all 80 bytes must be readable.
void draw(const uint8_t *record, bool) {
  volatile uint8_t last = record[79];
  (void)last;
}
void draw_snapshots_stale() {}
std::atomic<uint64_t> stat_exec_ns;
uint64_t vk_frame_counter() { return 0; }
void vk_stats_after_execute(uint64_t, uint64_t) {}
void dispatch_compute(uint64_t, uint64_t, uint64_t) {}
void plist_drain_matches() {}

enum : uint32_t { LIST = 0x10000000, HIGH = 0xFFFFF000 };

// Seeds: the test title's command lists (the build's seed script); none of its own.
void fuzz_write_seeds() {}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool up = [] {
    g_guest_base = (uint8_t *)mmap(nullptr, 1ull << 32, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return g_guest_base != MAP_FAILED;
  }();
  if (!up) abort();
  memset(g_guest_base + LIST, 0, 0x10000);
  memset(g_guest_base + HIGH, 0, 0x1000);
  size_t low = size > 0x10000 ? 0x10000 : size / 2 + size % 2, high = size - low > 0x1000 ? 0x1000 : size - low;
  memcpy(g_guest_base + LIST, data, low);
  memcpy(g_guest_base + HIGH, data + low, high);
  vk_exec_init();
  exec_list(LIST, 0);
  madvise(g_guest_base, 1ull << 32, MADV_DONTNEED);
  return 0;
}
