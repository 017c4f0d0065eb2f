// libFuzzer target for the graphics API calls on guest input: each input is a sequence of calls of the
// registered nvn host functions with arguments that are small numbers, pointers into a scratch arena of
// guest memory (holding a live memory pool, command buffer, window and sync), addresses at the top of
// the guest window, or raw words, interleaved with writes of the arena. Guest memory is the whole
// 4 GiB window; any host access outside it or outside a live record is a fault ASan reports.
#include <sys/mman.h>

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/hle.h"
#include "fuzz_seeds.h"
#include "nvn/nvn_frame.h"

// ---- The neighbours these sources call, reduced to this harness ----
uint8_t *g_guest_base;
static jmp_buf s_fatal;
void log_printf(const char *, ...) {}
[[noreturn]] void rt_fatal_trace() { longjmp(s_fatal, 1); }
void guest_call(guest_cpu *, uint32_t) {}  // a memory callback that adds nothing
void plat_commit(void *, size_t) {}
uint64_t plat_now_ns() { return 1; }
void kernel_log_guest_stack(const char *, const guest_cpu *) {}
#include "../nvn/nvn_neighbour_stubs.h"

extern "C" const hle_impl __start_hle_impls[], __stop_hle_impls[];

namespace {

enum : uint32_t { ARENA = 0x10000000, ARENA_BYTES = 0x10000, STACK = ARENA + 0xF000, STORAGE = ARENA + 0x8000 };

std::vector<host_fn> s_fns;
std::vector<uint8_t> s_arena_snapshot;
struct kept { void *record; size_t bytes; std::vector<uint8_t> copy; };
std::vector<kept> s_records;

void call(const char *name, std::vector<uint32_t> r) {
  for (const hle_impl *i = __start_hle_impls; i < __stop_hle_impls; i++)
    if (i->name && strcmp(i->name, name) == 0) {
      guest_cpu c;
      memset(&c, 0, sizeof c);
      for (size_t k = 0; k < r.size(); k++) c.r[k] = r[k];
      c.r[GUEST_SP] = STACK;
      i->fn(&c);
      return;
    }
  abort();
}

void setup() {
  g_guest_base = (uint8_t *)mmap(nullptr, 1ull << 32, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (g_guest_base == MAP_FAILED) abort();
  for (const hle_impl *i = __start_hle_impls; i < __stop_hle_impls; i++)
    if (i->name && strncmp(i->name, "nvn", 3) == 0) s_fns.push_back(i->fn);
  // A pool over STORAGE, a command buffer with its memory, a window of two textures, a sync.
  uint32_t pb = ARENA + 0x100, pool = ARENA + 0x200, cb = ARENA + 0x300, wb = ARENA + 0x400, window = ARENA + 0x500;
  uint32_t sync = ARENA + 0x600, list = ARENA + 0x700;
  call("nvnMemoryPoolBuilderSetDefaults", {pb});
  call("nvnMemoryPoolBuilderSetStorage", {pb, STORAGE, 0x6000});
  call("nvnMemoryPoolInitialize", {pool, pb});
  call("nvnCommandBufferInitialize", {cb, 0});
  call("nvnCommandBufferAddCommandMemory", {cb, pool, 0, 0x4000});
  memcpy(g_guest_base + list, "\x00\x00\x00\x10\x40\x00\x00\x10", 8);
  call("nvnWindowBuilderSetDefaults", {wb});
  call("nvnWindowBuilderSetTextures", {wb, 2, list});
  call("nvnWindowInitialize", {window, wb});
  call("nvnSyncInitialize", {sync, 0});
  for (uint32_t object : {pool, cb, window, sync}) {
    uint64_t host;
    memcpy(&host, g_guest_base + object, 8);
    size_t bytes = object == pool ? sizeof(nvn_pool) : object == cb ? sizeof(nvn_cmdbuf)
                 : object == window ? sizeof(nvn_window) : sizeof(nvn_sync);
    void *r = (void *)(uintptr_t)host;
    s_records.push_back({r, bytes, std::vector<uint8_t>((uint8_t *)r, (uint8_t *)r + bytes)});
  }
  s_arena_snapshot.assign(g_guest_base + ARENA, g_guest_base + ARENA + ARENA_BYTES);
}

// One argument from two bytes of input.
uint32_t argument(const uint8_t *p) {
  switch (p[0] & 3) {
    case 0: return p[1];                                     // a small number
    case 1: return ARENA + ((uint32_t)p[1] << 8 | (p[0] & 0xF0));  // into the arena
    case 2: return 0xFFFFFF00u + p[1];                       // the top of the window
    default: return (uint32_t)p[1] << 24 | (uint32_t)p[0] << 8; // a raw word
  }
}

}  // namespace

// Seeds: call sequences a game makes on the command buffer of the arena (begin, state and array binds,
// draws, end), and a bind of storage buffers whose array lies in the command memory itself, at each
// 16-byte step over the first records' area: the array overlaps the record it is copied into.
namespace {
int fn_index(const char *name) {
  int n = 0;
  for (const hle_impl *i = __start_hle_impls; i < __stop_hle_impls; i++)
    if (i->name && strncmp(i->name, "nvn", 3) == 0) {
      if (strcmp(i->name, name) == 0) return n;
      n++;
    }
  abort();
}
// One step: the function, four register arguments and four stack words, each as the two bytes that
// argument() reads back: kind 0 a small number, kind 1 an arena address (16-byte steps).
struct step_writer {
  std::string bytes;
  static std::string small(uint8_t v) { return {0, (char)v}; }
  static std::string arena(uint32_t address) {
    uint32_t off = address - ARENA;
    return {(char)(1 | (off & 0xF0)), (char)(off >> 8)};
  }
  step_writer &call(const char *name, std::vector<std::string> args) {
    bytes.push_back((char)fn_index(name));
    args.resize(8, small(0));
    for (const std::string &a : args) bytes += a;
    return *this;
  }
};
}  // namespace

void fuzz_write_seeds() {
  setup();
  const uint32_t cb = ARENA + 0x300;
  step_writer draw;
  draw.call("nvnCommandBufferBeginRecording", {step_writer::arena(cb)})
      .call("nvnCommandBufferBindBlendState", {step_writer::arena(cb), step_writer::arena(ARENA + 0x800)})
      .call("nvnCommandBufferSetViewports", {step_writer::arena(cb), step_writer::small(0), step_writer::small(1),
                                             step_writer::arena(ARENA + 0x900)})
      .call("nvnCommandBufferBindVertexBuffers", {step_writer::arena(cb), step_writer::small(0), step_writer::small(2),
                                                  step_writer::arena(ARENA + 0xA00)})
      .call("nvnCommandBufferDrawArrays", {step_writer::arena(cb), step_writer::small(4), step_writer::small(0),
                                           step_writer::small(3)})
      .call("nvnCommandBufferEndRecording", {step_writer::arena(cb)});
  fuzz_seed("draw", draw.bytes);
  for (uint32_t off = 0; off < 0x200; off += 0x10) {
    step_writer overlap;
    overlap.call("nvnCommandBufferBeginRecording", {step_writer::arena(cb)})
        .call("nvnCommandBufferBindStorageBuffers",
              {step_writer::arena(cb), step_writer::small(0), step_writer::small(0), step_writer::small(8),
               step_writer::arena(STORAGE + off)});
    fuzz_seed("storage_array_at_" + std::to_string(off), overlap.bytes);
  }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!g_guest_base) setup();
  // Each input starts from the same guest memory, so that a crash found after many inputs reproduces
  // from its input alone: every page an earlier input wrote is dropped (anonymous pages read back as
  // zeros), then the arena is put back as setup left it.
  if (madvise(g_guest_base, 1ull << 32, MADV_DONTNEED) != 0) abort();
  memcpy(g_guest_base + ARENA, s_arena_snapshot.data(), ARENA_BYTES);
  for (kept &k : s_records) memcpy(k.record, k.copy.data(), k.bytes);
  if (setjmp(s_fatal)) return 0;
  // Each step: 1 byte function (0xFF: write 4 arena bytes instead), 8 bytes of four register
  // arguments, 8 bytes of four stack words.
  for (size_t at = 0; at + 17 <= size; at += 17) {
    const uint8_t *p = data + at;
    if (p[0] == 0xFF) {
      uint32_t offset = ((uint32_t)p[1] << 8 | p[2]) % (ARENA_BYTES - 4);
      memcpy(g_guest_base + ARENA + offset, p + 3, 4);
      continue;
    }
    guest_cpu c;
    memset(&c, 0, sizeof c);
    for (int k = 0; k < 4; k++) c.r[k] = argument(p + 1 + 2 * k);
    for (int k = 0; k < 4; k++) {
      uint32_t w = argument(p + 9 + 2 * k);
      memcpy(g_guest_base + STACK + 4 * k, &w, 4);
    }
    for (int k = 0; k < 16; k++) cpu_set_s_bits(&c, k, 0x3F800000u + k);
    c.r[GUEST_SP] = STACK;
    s_fns[p[0] % s_fns.size()](&c);
  }
  return 0;
}
