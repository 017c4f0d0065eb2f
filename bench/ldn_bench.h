// What the local-play benchmarks share: connections to the scanned host timed one by one, each left
// again outside the timing.
#pragma once
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "net/ldn_fixture.h"

// Connect to the first network of the last scan, timed; disconnect, untimed.
inline void timed_connects(benchmark::State &state) {
  for (auto _ : state) {
    if (call(ldn_connect, G_ARRAY, G_SECURITY, G_USER, 1) != 0) state.SkipWithError("Connect failed");
    state.PauseTiming();
    call(ldn_disconnect);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the host ends the old link meanwhile
    state.ResumeTiming();
  }
}
