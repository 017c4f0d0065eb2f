// The plugin hooks under ThreadSanitizer, over the hook API, the trampoline and stub areas and the
// runtime's hook table: two threads hook the same sixteen recompiled functions (each with a trampoline)
// while a third keeps calling them as their generated prologues do; three threads run a context stub's
// steps (its slot read, the setter, the detour's getContext) while a fourth updates the context; and
// threads that come and go take thread-pointer blocks, which are reused zeroed. Each part runs until enough
// work is done. The dispatcher, the kernel and the host-function registry are reduced to stubs.
#include <array>
#include <algorithm>
#include <atomic>
#include <utility>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "core/contract.h"
#include "core/dispatch.h"
#include "core/fnhook.h"
#include "core/guest_cpu.h"
#include "core/hle.h"
#include "mods/forge.h"
#include "os/loader/loader.h"

// ---- Stubs ----
uint8_t *g_guest_base;
static std::vector<uint8_t> memory(0x4000000);
guest_module g_modules[LOADER_MAX_MODULES];
uint32_t g_nmodules = 1;
uint32_t g_forge_main_text = 0x200000;
bool kernel_mapped(uint32_t a, uint32_t n) { return (uint64_t)a + n <= memory.size() && a >= 0x1000; }
void kernel_map_region(uint32_t, uint32_t, uint32_t, uint32_t) {}
void interp_add_range(uint32_t, uint32_t) {}
bool hle_allocated(uint32_t, uint32_t) { return false; }
uint32_t loader_tls_block_size() { return 100; }
bool forge_in_game_code(uint32_t a) { return a - 0x200000 < 0x10000; }
bool contract_is_hle_branch(uint32_t) { return false; }
thread_local uint32_t g_ip_last;

// Sixteen functions for the hooks' race, a seventeenth for the context hook.
enum : uint32_t { kTargets = 0x200000, kNtargets = 16, kCtxTarget = kTargets + 0x40 * kNtargets, kSlots = 4096 };
static std::atomic<uint32_t> alloc_next{0x1000000};
uint32_t hle_alloc(uint32_t size) { return alloc_next.fetch_add((size + 63) & ~63u); }

// The registry: host functions at 0x3000000 + 16 x slot.
static host_fn slot_fn[kSlots];
static std::atomic<uint32_t> nslots;
uint32_t hle_register(const char *, host_fn fn) {
  static std::mutex mu;
  std::lock_guard<std::mutex> g(mu);
  uint32_t n = nslots.load(std::memory_order_relaxed);
  slot_fn[n] = fn;
  nslots.store(n + 1, std::memory_order_release);
  return 0x3000000 + 16 * n;
}
extern const hle_impl __start_hle_impls[], __stop_hle_impls[];
host_fn hle_lookup_impl(const char *symbol) {
  for (const hle_impl *i = __start_hle_impls; i < __stop_hle_impls; i++)
    if (!strcmp(i->name, symbol)) return i->fn;
  return nullptr;
}

// The recompiled functions: every 64 bytes from kTargets; their bodies count the calls that reach them.
static thread_local uint32_t t_originals;
static bool hook_bit(uint32_t a) { return (__atomic_load_n(&g_fnhook[a >> 5], __ATOMIC_ACQUIRE) >> ((a >> 2) & 7)) & 1; }
template <uint32_t I> void original(guest_cpu *ctx) {
  const uint32_t a = kTargets + 0x40 * I;
  if (hook_bit(a) && fnhook_enter(ctx, a)) return;  // the generated prologue
  t_originals++;
}
template <uint32_t... I> constexpr std::array<host_fn, sizeof...(I)> originals(std::integer_sequence<uint32_t, I...>) {
  return {original<I>...};
}
static const std::array<host_fn, kNtargets + 1> k_originals = originals(std::make_integer_sequence<uint32_t, kNtargets + 1>());
static bool recompiled(uint32_t a) { return a - kTargets <= 0x40 * kNtargets && a % 0x40 == 0; }
host_fn dispatch_lookup(uint32_t a) { return recompiled(a) ? k_originals[(a - kTargets) / 0x40] : nullptr; }
host_fn dispatch_entry_fn(uint32_t a) { return dispatch_lookup(a); }
uint32_t dispatch_function_at(uint32_t a, uint32_t *next) {
  if (a - kTargets >= 0x1000) return 0;
  if (next) *next = (a & ~0x3Fu) + 0x40;
  return a & ~0x3Fu;
}
int dispatch_interpret(uint32_t, uint32_t) { return 0; }
bool dispatch_is_interpreted(uint32_t) { return false; }
void interp_run(guest_cpu *) { abort(); }
extern "C" void rt_dispatch(guest_cpu *ctx) {
  uint32_t a = ctx->target;
  if (a - FORGE_TRAMP_AREA < FORGE_AREA_SIZE) return trampoline(ctx);
  if (a - 0x3000000 < 16 * kSlots) return slot_fn[(a - 0x3000000) / 16](ctx);
  if (host_fn fn = dispatch_lookup(a)) return fn(ctx);
  fprintf(stderr, "no function at %x\n", a);
  abort();
}
[[noreturn]] void rt_fatal_trace() { abort(); }

// ---- Hooks made on two threads while a third calls ----
// A detour counts itself and calls its trampoline, which the hooking thread stores once it has it.
static std::atomic<uint32_t> tramp_of[kSlots];
static thread_local uint32_t t_detours;
static void detour(guest_cpu *ctx) {
  uint32_t slot = (ctx->target - 0x3000000) / 16, t;
  while (!(t = tramp_of[slot].load(std::memory_order_acquire))) std::this_thread::yield();
  t_detours++;
  ctx->target = t;
  rt_dispatch(ctx);
}

static void hooks_race() {
  std::atomic<int> hookers_done{0};
  std::atomic<bool> calling{false};
  std::vector<std::thread> hookers;
  for (int h = 0; h < 2; h++)
    hookers.emplace_back([&] {
      while (!calling.load()) std::this_thread::yield();
      for (uint32_t i = 0; i < kNtargets; i++) {
        uint32_t d = hle_register("detour", detour), t = 0;
        if (!hook_install(kTargets + 0x40 * i, d, true, &t)) abort();
        tramp_of[(d - 0x3000000) / 16].store(t, std::memory_order_release);
      }
      hookers_done.fetch_add(1);
    });
  std::thread caller([&] {
    guest_cpu ctx{};
    uint64_t calls = 0, after = 0;
    while (after < 200) {
      bool done = hookers_done.load() == 2;
      for (uint32_t i = 0; i < kNtargets; i++) {
        t_detours = t_originals = 0;
        k_originals[i](&ctx);
        if (t_originals != 1 || t_detours > 2) abort();
        if (done && t_detours != 2) {
          fprintf(stderr, "%08x ran %u detours: a hook was lost\n", kTargets + 0x40 * i, t_detours);
          abort();
        }
        calls++;
      }
      calling.store(true);
      if (done) after++;
    }
    printf("hooked calls %llu\n", (unsigned long long)calls);
  });
  for (auto &t : hookers) t.join();
  caller.join();
}

// ---- A context stub's steps against updates ----
static void contexts_race() {
  const uint32_t rec = 0x800000, sp = 0x810000;
  guest_cpu ctx{};
  ctx.r[0] = rec, ctx.r[1] = kCtxTarget, ctx.r[2] = hle_register("detour", detour), ctx.r[3] = 0;
  ctx.r[GUEST_SP] = sp;
  uint32_t first = 1;
  memcpy(g_guest_base + sp, &first, 4);
  hle_lookup_impl("forge_hook_createWithContext")(&ctx);
  uint32_t slot, setter_at;
  memcpy(&slot, g_guest_base + rec + 16, 4);
  if (!slot) abort();
  memcpy(&setter_at, g_guest_base + slot - 8, 4);
  host_fn setter = slot_fn[(setter_at - 0x3000000) / 16], get = hle_lookup_impl("forge_hook_getContext");
  // The readers run until the updater has moved the context on 2,000 times; the updater until they stop.
  std::atomic<uint32_t> latest{1};
  std::atomic<int> readers_done{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; r++)
    readers.emplace_back([&] {
      guest_cpu c{};
      uint32_t seen = 0;
      for (int k = 0; k < 2000 || latest.load() < 2000; k++) {
        // the stub: ldr r0, [slot]; blx setter; ... the detour: forge_hook_getContext
        c.r[0] = __atomic_load_n((uint32_t *)(g_guest_base + slot), __ATOMIC_RELAXED);
        setter(&c);
        uint32_t value = c.r[0];
        get(&c);
        if (c.r[0] != value || value < seen || value > latest.load()) abort();
        seen = value;
      }
      readers_done.fetch_add(1);
    });
  std::thread updater([&] {
    guest_cpu c{};
    for (uint32_t v = 2; readers_done.load() < 3; v++) {
      c.r[0] = rec, c.r[1] = v;
      latest.store(v);
      hle_lookup_impl("forge_hook_updateContext")(&c);
      if (c.r[0] != 0) abort();
    }
  });
  for (auto &t : readers) t.join();
  updater.join();
  printf("context updates raced %u\n", latest.load());
}

// ---- Thread-pointer blocks from threads that come and go ----
// Waves of four live threads that each take a block twice (the same one, another than the others'), find
// it zeroed and fill it; a wave's blocks go back at its threads' exit and the next wave takes them again.
static void thread_blocks() {
  host_fn read_tp = hle_lookup_impl("__aeabi_read_tp");
  std::mutex mu;
  std::vector<uint32_t> blocks, in_wave;
  std::atomic<int> taken{0};
  int threads = 0;
  for (int wave = 0; wave < 100; wave++) {
    std::vector<std::thread> wave_threads;
    in_wave.clear();
    for (int k = 0; k < 4; k++, threads++)
      wave_threads.emplace_back([&, wave] {
        guest_cpu c{};
        read_tp(&c);
        uint32_t block = c.r[0];
        for (uint32_t i = 0; i < 128; i += 4)
          if (__atomic_load_n((uint32_t *)(g_guest_base + block + i), __ATOMIC_RELAXED)) abort();  // zeroed
        for (uint32_t i = 4; i < 128; i += 4) memcpy(g_guest_base + block + i, &block, 4);
        read_tp(&c);
        if (c.r[0] != block) abort();
        {
          std::lock_guard<std::mutex> g(mu);
          if (std::find(in_wave.begin(), in_wave.end(), block) != in_wave.end()) abort();  // two live threads, one block
          in_wave.push_back(block);
          if (std::find(blocks.begin(), blocks.end(), block) == blocks.end()) blocks.push_back(block);
        }
        // the wave's threads all hold their blocks before any leaves
        taken.fetch_add(1);
        while (taken.load() < 4 * (wave + 1)) std::this_thread::yield();
      });
    for (auto &t : wave_threads) t.join();
  }
  printf("thread blocks: %zu for %d threads\n", blocks.size(), threads);
  if (blocks.size() != 4) abort();  // the first wave's four, reused by every later wave
}

int main() {
  g_guest_base = memory.data();
  guest_module &m = g_modules[0];
  strcpy(m.name, "main");
  m.base = 0x200000, m.text_size = 0x10000, m.image_size = 0x10000, m.rodata_offset = 0x10000, m.data_offset = 0x10000;
  forge_set_level(FORGE_ERROR);
  hooks_race();
  contexts_race();
  thread_blocks();
  return 0;
}
