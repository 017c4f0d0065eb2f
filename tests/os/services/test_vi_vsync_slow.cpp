// Vsync on the monotonic clock: the intervals at frame rates of 30, 60 and 120 (mean and jitter), and a
// process stopped for one second by SIGSTOP that gets one signal on waking instead of the missed backlog.
// Timing-sensitive: the slow label keeps it apart from the parallel unit tests.
#include <algorithm>
#include <cmath>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "os/kernel/kernel_fixture.h"
#include "support/child.h"
#include "os/services/vi.h"
#include "shell/config.h"

namespace {

struct tick {
  uint64_t ns;
  uint64_t count;
};

// Polls g_vsync_count for `ns`, recording each change with its time.
std::vector<tick> watch(uint64_t ns) {
  std::vector<tick> ticks;
  uint64_t end = plat_now_ns() + ns, last = g_vsync_count.load();
  while (plat_now_ns() < end) {
    uint64_t now = g_vsync_count.load();
    if (now != last) ticks.push_back({plat_now_ns(), now}), last = now;
    usleep(100);
  }
  return ticks;
}

// The mean interval, its deviation, the median and the spread of the middle half of the intervals. A loaded
// machine delays a few wake-ups by milliseconds, and a late vsync thread gives one signal, not the ones it
// missed (the mean and the deviation grow with those); a vsync at the wrong rate moves the median, and one
// that alternates short and long periods spreads the middle half over half a period and more.
void interval_stats(const std::vector<tick> &t, double *mean, double *sigma, double *median, double *iqr) {
  std::vector<double> d;
  for (size_t i = 1; i < t.size(); i++) d.push_back((double)(t[i].ns - t[i - 1].ns) / (double)(t[i].count - t[i - 1].count));
  double sum = 0, sq = 0;
  for (double v : d) sum += v;
  *mean = sum / d.size();
  for (double v : d) sq += (v - *mean) * (v - *mean);
  *sigma = std::sqrt(sq / d.size());
  std::sort(d.begin(), d.end());
  *median = d[d.size() / 2];
  *iqr = d[d.size() * 3 / 4] - d[d.size() / 4];
}

// The vsync thread is made once per process, so each test runs it in a child of its own.
TEST(ViVsync, IntervalsFollowMaxOfRateAndSixty) {
  kernel_boot();
  child_result r = run_child([] {
    config_set_live_fps(30);
    vi_vsync_start();
    if (vi_vsync_handle() == 0) return 3;
    struct row {
      float fps;
      double period_ms;
    } rows[] = {{30, 16.667}, {120, 8.333}, {60, 16.667}};
    int bad = 0;
    for (const row &r : rows) {
      config_set_live_fps(r.fps);
      watch(50000000);  // let the new rate take over
      std::vector<tick> t = watch(600000000);
      double mean = 0, sigma = 0, median = 0, iqr = 0;
      if (t.size() > 20) interval_stats(t, &mean, &sigma, &median, &iqr);
      printf("fps %.0f: %zu signals, mean %.3f ms, sigma %.3f ms, median %.3f ms, middle half within %.3f ms\n",
             r.fps, t.size(), mean / 1e6, sigma / 1e6, median / 1e6, iqr / 1e6);
      if (t.size() <= 20 || std::fabs(median / 1e6 - r.period_ms) > 0.3 || iqr / 1e6 > r.period_ms / 2) bad++;
    }
    fflush(stdout);
    return bad;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  printf("%s", r.output.c_str());
}

TEST(ViVsync, StoppedProcessGetsOneSignalNotABurst) {
  kernel_boot();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    config_set_live_fps(60);
    vi_vsync_start();
    std::vector<tick> t = watch(3000000000ull);
    size_t n = t.size();
    if (write(fds[1], &n, sizeof n) != sizeof n || write(fds[1], t.data(), n * sizeof(tick)) != (ssize_t)(n * sizeof(tick)))
      _exit(2);
    _exit(0);
  }
  close(fds[1]);
  usleep(1000000);
  kill(pid, SIGSTOP);
  usleep(1000000);
  kill(pid, SIGCONT);
  size_t n = 0;
  ASSERT_EQ(read(fds[0], &n, sizeof n), (ssize_t)sizeof n);
  std::vector<tick> t(n);
  size_t got = 0;
  while (got < n * sizeof(tick)) {
    ssize_t k = read(fds[0], (char *)t.data() + got, n * sizeof(tick) - got);
    ASSERT_GT(k, 0);
    got += (size_t)k;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(fds[0]);
  // The stop shows as the one long gap; right after it the count moved by one, and the next 100 ms bring
  // signals at the normal pace only.
  size_t gap = 0;
  for (size_t i = 1; i < t.size(); i++)
    if (t[i].ns - t[i - 1].ns > 500000000ull) gap = i;
  ASSERT_GT(gap, 0u);
  EXPECT_LE(t[gap].count - t[gap - 1].count, 2u);
  uint64_t within = 0;
  for (size_t i = gap + 1; i < t.size() && t[i].ns < t[gap].ns + 100000000ull; i++) within = t[i].count - t[gap].count;
  EXPECT_LE(within, 8u);
  EXPECT_GE(within, 4u);
}

}  // namespace
