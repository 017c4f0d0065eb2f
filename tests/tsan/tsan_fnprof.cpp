// Built with ThreadSanitizer: the profiler's reporting threads and its mode changes (the scenario of
// Fnprof.ConcurrentReportsWhileModesChange) over the profiler alone; its log lines are checked the same.
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "core/fnprof_race.h"
#include "core/owners.h"
#include "os/loader/loader.h"
#include "shell/log.h"
#include "shell/plat.h"

static std::mutex s_log_lock;
static std::string s_log;

void log_printf(const char *fmt, ...) {
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  std::lock_guard<std::mutex> hold(s_log_lock);
  s_log += line;
}
uint32_t kernel_current_thread_handle() { return 0; }
const char *loader_symbol_at(uint32_t address, uint32_t *offset) {
  if (offset) *offset = address;
  return nullptr;
}
uint64_t plat_now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

int main() {
  fnprof_race::run();
  std::string problems = fnprof_race::check(s_log);
  if (!problems.empty()) {
    fputs(problems.c_str(), stderr);
    return 1;
  }
  puts("every mode reported its marked call; no line tore");
  return 0;
}
