// Every guest thread reports function entries at once while the debug channel switches modes, on an
// injected clock: trace phases (five calls, r0 filter), learning phases (1 ms) and profile phases. The
// switching thread makes one marked call in each phase, whose line must appear; the reporting threads'
// calls never pass the r0 filter, so the trace lines are exactly the marked ones; every line is whole.
// Shared by the profiler's test and its ThreadSanitizer run.
#pragma once
#include <atomic>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/contract.h"
#include "core/fnprof.h"

namespace fnprof_race {

const int PHASES = 60;  // trace, learn, profile, in turn
const uint32_t MARK_LR = 0xF00D0000, FILTER_LO = 0xA0000000, FILTER_HI = 0xB0000000;

inline std::atomic<uint64_t> s_now{1000000000000ull};
inline uint64_t clock_now() { return s_now.load(std::memory_order_relaxed); }

inline void run() {
  fnprof_set_clock(clock_now);
  // The r0 filter is set before the reporting threads start and stays the same afterwards.
  fntrace_set(0x1000, 0x1400, 5, FILTER_LO, FILTER_HI);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&, t] {
      for (uint32_t i = 0; !stop.load(std::memory_order_relaxed); i++) fnprof_hit(0x1000 + 4 * ((i + t) & 127), 0, i);
    });
  for (int p = 0; p < PHASES; p++) {
    uint32_t lr = MARK_LR + (uint32_t)p;
    switch (p % 3) {
      case 0:
        fntrace_set(0x1000, 0x1400, 5, FILTER_LO, FILTER_HI);
        fnprof_hit(0x1300, lr, FILTER_LO + (uint32_t)p);
        break;
      case 1:
        fnnew_set(0x1000, 0x1400, 1);
        s_now.fetch_add(2000000);  // past the learning period
        fnprof_hit(0x1304, lr, (uint32_t)p);
        break;
      default:
        fntrace_set(0x1000, 0x1400, -1, FILTER_LO, FILTER_HI);  // profile
        s_now.fetch_add(6000000000ull);                       // a report is due
        fnprof_hit(0x1308, lr, (uint32_t)p);
        break;
    }
  }
  stop = true;
  for (auto &t : threads) t.join();
  fnprof_set_clock(nullptr);
}

// What is wrong with the lines run() left in the log; empty when nothing is.
inline std::string check(const std::string &log) {
  static const std::regex trace(R"(\[fntrace\] t[0-9a-f]+ [0-9a-f]{8} from [0-9a-f]{8} r0=[0-9a-f]{8})");
  static const std::regex learn(R"(\[fnnew\] t[0-9a-f]+ [0-9a-f]{8} from [0-9a-f]{8} r0=[0-9a-f]{8})");
  static const std::regex profile(R"(\[fnprof\] [0-9a-f]{8} +[0-9]+ .*)");
  std::string problems, line;
  int traces = 0, reports = 0;
  std::istringstream in(log);
  while (std::getline(in, line)) {
    if (line.compare(0, 3, "[fn") != 0) continue;
    bool t = std::regex_match(line, trace);
    traces += t;
    reports += std::regex_match(line, profile);
    if (!t && !std::regex_match(line, learn) && !std::regex_match(line, profile)) problems += "torn: " + line + "\n";
  }
  int want_traces = 0, want_reports = 0;
  char mark[96];
  for (int p = 0; p < PHASES; p++) {
    if (p % 3 == 2) {
      want_reports++;
      continue;
    }
    if (p % 3 == 0) {
      want_traces++;
      snprintf(mark, sizeof mark, "[fntrace] t0 00001300 from %08x r0=%08x\n", MARK_LR + p, FILTER_LO + p);
    } else {
      snprintf(mark, sizeof mark, "[fnnew] t0 00001304 from %08x r0=%08x\n", MARK_LR + p, (unsigned)p);
    }
    if (log.find(mark) == std::string::npos) problems += std::string("missing: ") + mark;
  }
  if (traces != want_traces) problems += "trace lines: " + std::to_string(traces) + ", want " + std::to_string(want_traces) + "\n";
  if (reports < want_reports)
    problems += "profile lines: " + std::to_string(reports) + ", want at least " + std::to_string(want_reports) + "\n";
  return problems;
}

}  // namespace fnprof_race
