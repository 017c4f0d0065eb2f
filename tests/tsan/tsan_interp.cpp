// The interpreter under ThreadSanitizer: guest threads run a chained loop from their own block caches
// while another thread sets and clears the watches, moves the code generation on and adds code ranges,
// all of which the running threads read as they change blocks. What the interpreter calls outside
// itself is reduced to stubs; guest memory is a reserved window with the code and stacks committed.
#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "core/contract.h"
#include "core/exit.h"
#include "core/fnhook.h"
#include "core/interp.h"
#include "core/interp_deps.h"
#include "core/interp_watch.h"
#include "os/kernel/kernel.h"
#include "shell/plat.h"

// ---- Stubs ----

uint8_t *g_guest_base;
uint8_t g_fnhook[FNHOOK_BYTES];
uint32_t g_code_gen;
static std::atomic<int> s_faults;

int fnhook_entry_word(uint32_t, uint32_t *) { return 0; }
size_t g_mods_moved;  // no mod patches: the fetch never asks
int mods_code_word_lookup(uint32_t, uint32_t *) { return 0; }
void forge_guest_fault(uint32_t, uint32_t, int, int, const char *) { s_faults++; }
uint32_t kernel_heap_size() { return 0; }
bool kernel_mapped(uint32_t, uint32_t) { return false; }
uint64_t plat_now_ns() { return 0; }
[[noreturn]] void rt_fatal_trace() { abort(); }
[[noreturn]] void rt_thumb(guest_cpu *, uint32_t) { abort(); }
extern "C" {
void rt_dispatch(guest_cpu *) { abort(); }
void rt_svc(guest_cpu *, uint32_t, uint32_t) { abort(); }
void rt_udf(guest_cpu *, uint32_t) { abort(); }
void rt_bkpt(guest_cpu *, uint32_t, uint32_t) { abort(); }
uint64_t rt_ticks(void) { return 0; }
}

// ---- The program ----

namespace {

const uint32_t CODE = 0x100000, STACKS = 0x200000, EXIT_LR = 0x180000;
// r0 = 0; loop: r0 += 1; r2 ^= r0 (in a second block, reached through a chain link); until r0 == r1.
const uint32_t loop_words[] = {
    0xE3A00000,  // mov r0, #0
    0xE2800001,  // 1: add r0, r0, #1
    0xEA000000,  // b 2f
    0xE1A00000,  // nop
    0xE0222000,  // 2: eor r2, r2, r0
    0xE1500001,  // cmp r0, r1
    0x1AFFFFF9,  // bne 1b
    0xE12FFF1E,  // bx lr
};

void commit(uint32_t at, uint32_t size) {
  if (mprotect(g_guest_base + at, size, PROT_READ | PROT_WRITE) != 0) abort();
}

}  // namespace

int main() {
  void *window = mmap(nullptr, 1ull << 32, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (window == MAP_FAILED) return 2;
  g_guest_base = (uint8_t *)window;
  commit(CODE, 0x1000);
  commit(STACKS, 0x10000);
  memcpy(g_guest_base + CODE, loop_words, sizeof loop_words);
  interp_add_range(CODE, CODE + sizeof loop_words);

  const int threads = 4;
  const uint32_t rounds = 20, count = 3000;
  std::atomic<int> running{threads};
  std::vector<std::thread> guests;
  std::vector<uint32_t> results(threads);
  for (int t = 0; t < threads; t++) {
    guests.emplace_back([&, t] {
      uint32_t x = 0;
      for (uint32_t k = 0; k < rounds; k++) {
        guest_cpu ctx;
        memset(&ctx, 0, sizeof ctx);
        ctx.r[1] = count;
        ctx.r[13] = STACKS + 0x1000 * (uint32_t)(t + 1);
        ctx.r[14] = EXIT_LR;
        ctx.target = CODE;
        interp_run(&ctx);
        x |= ctx.r[0] ^ count;
      }
      results[t] = x;
      interp_thread_end();
      running--;
    });
  }
  // The developer channel's side: watches on and off, new code generations, more code ranges.
  std::thread changer([&] {
    for (uint32_t k = 0; running.load() > 0; k++) {
      switch (k % 4) {
        case 0: interp_watch(STACKS + 0xF000, 1); break;
        case 1: interp_watch(0, 0); break;
        case 2: __atomic_fetch_add(&g_code_gen, 1, __ATOMIC_ACQ_REL); break;
        default:
          interp_read_watch(STACKS, STACKS + 4);
          interp_read_watch(0, 0);
          if (k < 400) interp_add_range(0x10000000 + 0x100 * k, 0x10000000 + 0x100 * k + 0x10);
          break;
      }
      std::this_thread::yield();
    }
  });
  for (auto &g : guests) g.join();
  changer.join();
  for (int t = 0; t < threads; t++) {
    if (results[t] != 0) {
      fprintf(stderr, "thread %d ended its loop at the wrong count\n", t);
      return 1;
    }
  }
  if (s_faults.load() != 0) return 1;
  printf("1 passed, 0 failed\n");
  return 0;
}
