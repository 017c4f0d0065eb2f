// Costs of the main loop's module: a pause-clock read against a raw clock_gettime at 1 and 8 threads
// (read on every guest counter read, from every guest thread), and the CPU the idle main loop burns
// with its 4 ms event wait (needs an X display: run under xvfb-run).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "shell/pause.h"
#include "shell/ui.h"

static void BM_ClockGettime(benchmark::State &state) {
  for (auto _ : state) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    benchmark::DoNotOptimize(ts);
  }
}
BENCHMARK(BM_ClockGettime)->Threads(1)->Threads(8);

// The clock after a pause has happened, so that the sequence count is in use as it is in play.
static void BM_PauseClock(benchmark::State &state) {
  static bool paused_once = [] {
    pause_toggle();
    pause_frame(nullptr, [](void *) { pause_resume(); }, nullptr);
    return true;
  }();
  benchmark::DoNotOptimize(paused_once);
  for (auto _ : state) benchmark::DoNotOptimize(pause_clock_ns());
}
BENCHMARK(BM_PauseClock)->Threads(1)->Threads(8);

// Runs the real main loop with a hidden window for a while in a child and reports the share of one core
// it used.
static void BM_MainLoopIdleCpu(benchmark::State &state) {
  if (!getenv("DISPLAY")) {
    state.SkipWithError("needs an X display");
    return;
  }
  double cpu_share = 0;
  for (auto _ : state) {
    char dir[] = "/tmp/vorn-bench-XXXXXX";
    if (!mkdtemp(dir)) abort();
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir) != 0) _exit(1);
      setenv("VORN_HIDDEN", "1", 1);
      FILE *ini = fopen("vornrecomp.ini", "w");
      if (ini) fputs("[Display]\nMode = Windowed\nResolution = 640x360\n", ini), fclose(ini);
      if (!freopen("/dev/null", "w", stderr)) _exit(1);
      ui_init();
      std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past start-up
        struct rusage before;
        getrusage(RUSAGE_SELF, &before);
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        struct rusage after;
        getrusage(RUSAGE_SELF, &after);
        auto us = [](const rusage &r) {
          return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000.0 + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
        };
        FILE *out = fopen("cpu.txt", "w");
        if (out) fprintf(out, "%f\n", (us(after) - us(before)) / 2e6), fclose(out);
        ui_request_action(false);
      }).detach();
      ui_run();
    }
    int status;
    waitpid(pid, &status, 0);
    char path[64];
    snprintf(path, sizeof path, "%s/cpu.txt", dir);
    FILE *in = fopen(path, "r");
    if (!in || fscanf(in, "%lf", &cpu_share) != 1) state.SkipWithError("the loop did not report");
    if (in) fclose(in);
    std::string cleanup = std::string("rm -rf ") + dir;
    if (system(cleanup.c_str()) != 0) {}
  }
  state.counters["core_share_percent"] = cpu_share * 100;
}
BENCHMARK(BM_MainLoopIdleCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
