// Function profiler and tracer. The state is shared by every guest thread without a lock: lost counts
// and doubly claimed slots are accepted for a developer tool, and every field is a relaxed atomic so the
// races stay defined.
#include "core/fnprof.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "core/contract.h"
#include "core/owners.h"
#include "shell/log.h"
#include "shell/plat.h"

extern "C" {
// Raised and cleared only through set_flag here, whose atomic builtin lets this stay a plain word
// with C linkage.
uint32_t g_fnprof;
}

namespace {
enum : uint32_t { SLOTS = 65536, PROFILE_PROBES = 64, LEARN_PROBES = 256, TOP = 20 };
constexpr uint64_t REPORT_NS = 5000000000ull;
constexpr auto R = std::memory_order_relaxed;

// Both pairs are half-open ranges. The address pair serves trace and learning mode; the r0 pair
// filters only traces, and only when its upper end is above its lower.
std::atomic<uint32_t> trace_lo{0}, trace_hi{0}, trace_r0_lo{0}, trace_r0_hi{0};
// Selects the mode while new_mode is 0: negative profiles, 0 logs nothing more, a positive value
// is the number of calls still to trace.
std::atomic<int32_t> trace_left{-1};
std::atomic<uint8_t> new_mode{0};
std::atomic<uint64_t> new_learn_until{0};
// Open-addressed set of addresses already met in learning mode; 0 marks a free slot.
std::atomic<uint32_t> new_seen[SLOTS];
std::atomic<uint32_t> prof_keys[SLOTS];
std::atomic<uint64_t> prof_counts[SLOTS];
std::atomic<uint64_t> last_report{0};
std::atomic<uint64_t (*)()> s_clock{nullptr};
}  // namespace

static uint64_t now_ns() {
  // One load serves both the test and the call, so a clock swapped by another thread can't turn a
  // checked pointer into null.
  uint64_t (*c)() = s_clock.load(R);
  return c ? c() : plat_now_ns();
}

void fnprof_set_clock(uint64_t (*now)()) { s_clock.store(now, R); }

static void set_flag(uint32_t on) { __atomic_store_n(&g_fnprof, on, __ATOMIC_RELAXED); }

// The top 16 bits of the product give an index from 0 to 65535, exactly SLOTS values. Neighbouring
// entries land far apart: address 4 gives 0x9E37, address 8 gives 0x3C6E.
static uint32_t slot_of(uint32_t a) { return ((a >> 2) * 0x9E3779B1u) >> 16; }

void fnprof_init() {
  if (const char *t = getenv("VORN_FNTRACE")) {
    unsigned lo = 0, hi = 0;
    int count = 2000;
    int got = sscanf(t, "%x-%x:%d", &lo, &hi, &count);
    if (got >= 2 && hi > lo) {
      // "1000-2000" yields two fields and traces 2000 calls; a third field replaces that count.
      trace_lo.store(lo, R), trace_hi.store(hi, R), trace_left.store(got >= 3 ? count : 2000, R);
      set_flag(1);
    } else if (got >= 2) {
      log_printf("[fntrace] empty range %08x-%08x: not traced\n", lo, hi);
    }
  }
  if (getenv("VORN_FNPROF")) {
    // Comes after the trace setup on purpose: with both variables set, -1 replaces the count and
    // profiling wins.
    trace_left.store(-1, R);
    set_flag(1);
  }
}

void fntrace_set(uint32_t lo, uint32_t hi, int32_t count, uint32_t r0_lo, uint32_t r0_hi) {
  if (hi <= lo) {
    log_printf("[fntrace] empty range %08x-%08x: not traced\n", lo, hi);
    return;
  }
  trace_lo.store(lo, R), trace_hi.store(hi, R), trace_r0_lo.store(r0_lo, R), trace_r0_hi.store(r0_hi, R);
  trace_left.store(count, R);
  // fnprof_hit tests new_mode first, so a trace would never be reached while learning mode stayed
  // on.
  new_mode.store(0, R);
  set_flag(count > 0 ? 1 : 0);
}

void fnnew_set(uint32_t lo, uint32_t hi, int32_t period_ms) {
  // Forgets earlier learning, so a function met in a previous run counts as new again.
  for (auto &s : new_seen) s.store(0, R);
  trace_lo.store(lo, R), trace_hi.store(hi, R);
  // Neither profiling nor an old trace resumes once learning mode is turned off.
  trace_left.store(0, R);
  uint8_t on = hi > lo ? 1 : 0;
  uint64_t period = period_ms > 0 ? (uint64_t)period_ms : 3000;
  new_learn_until.store(now_ns() + period * 1000000ull, R);
  new_mode.store(on, R);
  set_flag(on);
}

static void profile_report(uint64_t now) {
  last_report.store(now, R);
  // Each pass finds the largest remaining count, prints it and zeroes it, so the next pass finds
  // the runner-up. Counts outside the top 20 are kept and add to later reports.
  for (uint32_t n = 0; n < TOP; n++) {
    uint32_t best = 0;
    uint64_t best_count = 0;
    for (uint32_t i = 0; i < SLOTS; i++) {
      uint64_t c = prof_counts[i].load(R);
      if (c > best_count) best = i, best_count = c;
    }
    if (!best_count) break;
    uint32_t a = prof_keys[best].load(R), off = 0;
    const char *sym = loader_symbol_at(a, &off);
    log_printf("[fnprof] %08x %10llu %s\n", a, (unsigned long long)best_count, sym ? sym : "");
    prof_counts[best].store(0, R);
  }
}

extern "C" void fnprof_hit(uint32_t a, uint32_t lr, uint32_t r0) {
  if (new_mode.load(R)) {
    if (a < trace_lo.load(R) || a >= trace_hi.load(R)) return;
    uint32_t h = slot_of(a);
    for (uint32_t p = 0;; p++) {
      // A crowded neighbourhood drops the address silently instead of searching the whole table.
      if (p == LEARN_PROBES) return;
      std::atomic<uint32_t> &s = new_seen[(h + p) & (SLOTS - 1)];
      uint32_t v = s.load(R);
      if (v == a) return;
      if (v == 0) {
        s.store(a, R);
        break;
      }
    }
    // The address was stored before this test, so functions first met while learning stay silent
    // for good, and later ones are logged once.
    if (now_ns() < new_learn_until.load(R)) return;
    log_printf("[fnnew] t%x %08x from %08x r0=%08x\n", kernel_current_thread_handle(), a, lr, r0);
    return;
  }
  int32_t left = trace_left.load(R);
  if (left < 0) {
    uint32_t h = slot_of(a);
    // A function that finds neither its key nor a free slot within 64 probes goes uncounted.
    for (uint32_t p = 0; p < PROFILE_PROBES; p++) {
      uint32_t i = (h + p) & (SLOTS - 1);
      uint32_t k = prof_keys[i].load(R);
      if (k == a || k == 0) {
        if (k == 0) prof_keys[i].store(a, R);
        prof_counts[i].fetch_add(1, R);
        break;
      }
    }
    uint64_t now = now_ns();
    if (now - last_report.load(R) < REPORT_NS + 1) return;
    profile_report(now);
    return;
  }
  if (a < trace_lo.load(R) || a >= trace_hi.load(R) || left == 0) return;
  uint32_t r0_lo = trace_r0_lo.load(R), r0_hi = trace_r0_hi.load(R);
  // Filtered calls return before the decrement, so they don't use up the trace count.
  if (r0_hi > r0_lo && (r0 < r0_lo || r0 >= r0_hi)) return;
  trace_left.fetch_sub(1, R);
  log_printf("[fntrace] t%x %08x from %08x r0=%08x\n", kernel_current_thread_handle(), a, lr, r0);
}
