// Function profiler and tracer, fed by the entry report of every generated function while g_fnprof is
// set: call counts with a top-20 report every five seconds, a trace of calls in a range, or first calls
// after a learning period.
#pragma once
#include <cstdint>

// Reads VORN_FNTRACE ("lo-hi:count", hexadecimal addresses) and VORN_FNPROF (profile mode).
void fnprof_init();
// Trace mode over [lo, hi), up to count calls, only r0 in [r0_lo, r0_hi) when r0_hi > r0_lo. An empty or
// reversed address range is refused.
void fntrace_set(uint32_t lo, uint32_t hi, int32_t count, uint32_t r0_lo, uint32_t r0_hi);
// Learning mode over [lo, hi) for period_ms (3000 when not above 0); hi <= lo turns it off.
void fnnew_set(uint32_t lo, uint32_t hi, int32_t period_ms);
// The clock the profiler reads (monotonic ns); tests inject their own. Null restores the platform's.
void fnprof_set_clock(uint64_t (*now_ns)());
