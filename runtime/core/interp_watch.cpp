// The interpreter's write and read watches and its per-function statistics. Watches are process-wide
// globals set by the developer control channel; the statistics table is shared under one lock, and the
// instruction counter and nesting depth are per thread.
#include "core/interp_watch.h"

#include <cstdlib>
#include <mutex>

#include "core/interp_internal.h"
#include "shell/log.h"
#include "shell/plat.h"

// ---- Watches ----

uint32_t g_interp_watch;
int32_t watch_left;
uint32_t read_lo, read_hi;
uint32_t g_interp_watching;
static uint32_t read_seen[256];
static int32_t read_nseen;
// Setters on two threads at once must not leave the combined word behind the two watches.
static std::mutex watch_lock;

static void publish_watching() {
  uint32_t on = __atomic_load_n(&g_interp_watch, __ATOMIC_RELAXED) | __atomic_load_n(&read_hi, __ATOMIC_RELAXED);
  __atomic_store_n(&g_interp_watching, on ? 1u : 0u, __ATOMIC_RELEASE);
}

void interp_watch(uint32_t address, int32_t count) {
  // A word in the null page can't be read without faulting the game on every instruction: no watch.
  if (address < 0x10000) address = 0;
  std::lock_guard<std::mutex> hold(watch_lock);
  __atomic_store_n(&watch_left, count, __ATOMIC_RELAXED);
  __atomic_store_n(&g_interp_watch, address, __ATOMIC_RELEASE);
  publish_watching();
}

void interp_read_watch(uint32_t first, uint32_t end) {
  std::lock_guard<std::mutex> hold(watch_lock);
  __atomic_store_n(&read_nseen, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&read_lo, first, __ATOMIC_RELAXED);
  __atomic_store_n(&read_hi, end, __ATOMIC_RELEASE);
  publish_watching();
}

static inline uint32_t field(uint32_t w, int hi, int lo) { return (w >> lo) & ((1u << (hi - lo + 1)) - 1); }

// Effective address of the loads the read watch knows; false for every other word.
static bool load_address(const guest_cpu *c, uint32_t address, uint32_t w, uint32_t *ea) {
  if ((w >> 28) == 15) return false;
  uint32_t offset;
  bool p = (w >> 24) & 1;
  if ((w & 0x0E100000u) == 0x04100000u) {                       // LDR, LDRB immediate
    offset = w & 0xFFF;
  } else if ((w & 0x0E100FF0u) == 0x06100000u) {                // LDR, LDRB register, unshifted
    offset = c->r[w & 15];
  } else if ((w & 0x0E5000F0u) == 0x005000B0u || (w & 0x0E5000F0u) == 0x005000F0u) {  // LDRH, LDRSH imm
    offset = field(w, 11, 8) << 4 | (w & 15);
  } else if ((w & 0x0E500F90u) == 0x00100090u && (w & 0x60)) {  // LDRH, LDRSB, LDRSH register
    offset = c->r[w & 15];
  } else if ((w & 0x0F300E00u) == 0x0D100A00u) {                // VLDR
    offset = (w & 0xFF) * 4;
  } else {
    return false;
  }
  uint32_t rn = field(w, 19, 16);
  uint32_t base = rn == 15 ? address + 8 : c->r[rn];
  *ea = !p ? base : (w >> 23) & 1 ? base + offset : base - offset;
  return true;
}

static void read_report(const guest_cpu *c, uint32_t address, uint32_t ea) {
  uint32_t lo = __atomic_load_n(&read_lo, __ATOMIC_RELAXED), hi = __atomic_load_n(&read_hi, __ATOMIC_RELAXED);
  if (ea < lo || ea >= hi) return;
  int32_t n = __atomic_load_n(&read_nseen, __ATOMIC_ACQUIRE);
  if (n > 256) n = 256;
  for (int32_t i = 0; i < n; i++)
    if (read_seen[i] == address) return;
  if (n < 256) {
    read_seen[n] = address;
    __atomic_store_n(&read_nseen, n + 1, __ATOMIC_RELEASE);
  }
  log_printf("[readwatch] %08x reads %08x (+%x) = %08x (r0 %08x lr %08x)\n", address, ea, ea - lo,
             ip_rd(ea & ~3u, 4), c->r[0], c->r[14]);
}

uint32_t step_watched(guest_cpu *ctx, uint32_t address, int *call) {
  g_ip_last = g_ip_pc = address;
  uint32_t watched = __atomic_load_n(&g_interp_watch, __ATOMIC_ACQUIRE), old = 0;
  if (watched) old = ip_rd(watched, 4);
  uint32_t word = code_word(address);
  uint32_t ea;
  if (__atomic_load_n(&read_hi, __ATOMIC_ACQUIRE) && load_address(ctx, address, word, &ea)) read_report(ctx, address, ea);
  uint32_t next = interp_exec(ctx, address, word, call);
  if (watched) {
    uint32_t now = ip_rd(watched, 4);
    if (now != old && __atomic_load_n(&watch_left, __ATOMIC_RELAXED) > 0) {
      __atomic_fetch_sub(&watch_left, 1, __ATOMIC_RELAXED);
      log_printf("[watch] %08x: %08x -> %08x by %08x (r0 %08x lr %08x)\n", watched, old, now, address,
                 ctx->r[0], ctx->r[14]);
    }
  }
  return next;
}

// ---- Statistics ----

int32_t stats_on = -1;
thread_local uint64_t t_ip_instructions;
static thread_local uint32_t t_depth;
uint64_t (*interp_stats_clock)() = plat_now_ns;

enum { STATS_SLOTS = 512, STATS_TOP = 12 };
struct stats_entry {
  uint32_t address;  // 0 = free
  uint64_t instructions;
  uint64_t calls;
};
static stats_entry stats[STATS_SLOTS];
static uint64_t stats_total, stats_ns, stats_since;
static std::mutex stats_lock;

int32_t interp_stats_decide() {
  int32_t on = getenv("VORN_INTERP_STATS") ? 1 : 0;
  int32_t unknown = -1;
  __atomic_compare_exchange_n(&stats_on, &unknown, on, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
  return __atomic_load_n(&stats_on, __ATOMIC_RELAXED);
}

void interp_stats_reset() {
  std::lock_guard<std::mutex> hold(stats_lock);
  memset(stats, 0, sizeof stats);
  stats_total = stats_ns = stats_since = 0;
}

// Logs the period's summary and starts a new one; called under stats_lock.
static void stats_report(uint64_t now) {
  double s = (double)(now - stats_since) / 1e9;
  log_printf("[interp] %.1f M instructions/s, %.1f ms/s in the interpreter\n", (double)stats_total / s / 1e6,
             (double)stats_ns / s / 1e6);
  for (int line = 0; line < STATS_TOP; line++) {
    stats_entry *top = nullptr;
    for (stats_entry &e : stats)
      if (e.address && e.instructions && (!top || e.instructions > top->instructions)) top = &e;
    if (!top) break;
    log_printf("[interp]   %08x %8.0f calls/s %10.0f instructions/s\n", top->address, (double)top->calls / s,
               (double)top->instructions / s);
    top->instructions = 0;
  }
  memset(stats, 0, sizeof stats);
  stats_total = stats_ns = 0;
  stats_since = 0;
}

// No object with a destructor lives across inner(): it may leave the thread through the dispatcher.
void interp_stats_run(guest_cpu *ctx, void (*inner)(guest_cpu *)) {
  uint32_t entry = ctx->target, key = entry;
  if (code_word(entry) == 0xE51FF004u) key = ip_rd(entry + 4, 4);  // the jump stub of a moved function
  uint64_t i0 = t_ip_instructions, n0 = interp_stats_clock();
  t_depth++;
  inner(ctx);
  t_depth--;
  uint64_t i1 = t_ip_instructions, n1 = interp_stats_clock();
  stats_lock.lock();
  uint32_t slot = (key >> 2) & (STATS_SLOTS - 1);
  for (int probe = 0; probe < STATS_SLOTS; probe++, slot = (slot + 1) & (STATS_SLOTS - 1)) {
    stats_entry &e = stats[slot];
    if (e.address != key && e.address != 0) continue;
    e.address = key;
    e.instructions += i1 - i0;
    e.calls++;
    break;
  }
  if (t_depth == 0) {
    stats_total += i1 - i0;
    stats_ns += n1 - n0;
  }
  if (!stats_since) stats_since = n1;
  else if (n1 - stats_since >= 5000000000ull) stats_report(n1);
  stats_lock.unlock();
}
