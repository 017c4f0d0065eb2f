// Developer aids of the interpreter: the write watch and the read watch (every instruction runs singly
// through step_watched while either is set), and the per-function statistics of VORN_INTERP_STATS.
#pragma once
#include <cstdint>

#include "core/guest_cpu.h"

// Write watch: the guest word, 0 for none, and the reports it may still print.
extern uint32_t g_interp_watch;
extern int32_t watch_left;
// Read watch over [read_lo, read_hi); read_hi 0 for none.
extern uint32_t read_lo, read_hi;
// Nonzero while either watch is set: the one word the run loop tests whenever it changes blocks
// (hidden: the runtime's own, read with one instruction).
extern uint32_t g_interp_watching __attribute__((visibility("hidden")));

void interp_watch(uint32_t address, int32_t count);
void interp_read_watch(uint32_t first, uint32_t end);
inline bool interp_watching() { return __atomic_load_n(&g_interp_watching, __ATOMIC_RELAXED) != 0; }
// Executes one instruction with the watches reporting; returns the next address, *call as the executor's.
uint32_t step_watched(guest_cpu *ctx, uint32_t address, int *call);

// Statistics: -1 until the first run reads the environment, then 1 or 0.
extern int32_t stats_on;
// Instructions this thread executed in the interpreter (kept while statistics are on).
extern thread_local uint64_t t_ip_instructions;
// The clock of the statistics (monotonic nanoseconds); tests replace it.
extern uint64_t (*interp_stats_clock)();
// Runs inner(ctx) as one sample of the function at the context's branch-target word.
void interp_stats_run(guest_cpu *ctx, void (*inner)(guest_cpu *));
// Empties the table and the totals (tests start from a clean period).
void interp_stats_reset();

int32_t interp_stats_decide();
inline bool interp_stats_enabled() {
  int32_t on = __atomic_load_n(&stats_on, __ATOMIC_RELAXED);
  return (on < 0 ? interp_stats_decide() : on) == 1;
}
