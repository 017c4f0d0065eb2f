// ldn_friends(64), which the Friends tab calls every frame, uncontended and while another thread applies a
// 64-friend hub server answer every 5 ms (a thousand times the friends thread's fastest pace). The two
// alternate in 20 ms spells within one run, so that the load of a shared machine falls on both alike: p50_ns
// and p99_ns are the calls' median and 99th percentile in the quiet spells, applying_p50_ns and
// applying_p99_ns in the applying ones, apply_ns how long one answer takes to apply (friends_mu held).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "net/friends_internal.h"
#include "shell/plat.h"
#include "support/child.h"

namespace {

std::string g_answer;

void setup_list() {
  static temp_dir save;
  setenv("VORN_SAVE_DIR", save.path.c_str(), 1);
  std::string file;
  g_answer = std::string(1, 64);
  for (int i = 0; i < 64; i++) {
    uint8_t id[10] = {(uint8_t)i, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    char code[17];
    friend_code(id, code);
    file += std::string(code) + " Friend" + std::to_string(i) + "\n";
    g_answer += std::string((const char *)id, 10) + (char)(i % 3) + "ABCD1234";
  }
  g_answer += std::string(2, 0);
  write_file(save / "friends.txt", file);
  friends_test_reset();
  ldn_friends_test_answer((const uint8_t *)g_answer.data(), g_answer.size());
}

void BM_FriendsBesideAnswers(benchmark::State &state) {
  setup_list();
  const uint64_t spell = 20000000, settle = 500000;
  std::atomic<bool> stop{false}, applying{false};
  uint64_t applied = 0, apply_ns = 0;
  std::thread applier([&] {
    while (!stop.load()) {
      if (!applying.load()) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      uint64_t t0 = plat_now_ns();
      ldn_friends_test_answer((const uint8_t *)g_answer.data(), g_answer.size());
      apply_ns += plat_now_ns() - t0;
      applied++;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  static LdnFriend out[64];
  std::vector<double> quiet, busy;
  quiet.reserve(1 << 22);
  busy.reserve(1 << 22);
  uint64_t start = plat_now_ns();
  for (auto _ : state) {
    uint64_t t0 = plat_now_ns();
    int n = ldn_friends(out, 64, nullptr);
    uint64_t t1 = plat_now_ns();
    benchmark::DoNotOptimize(n);
    uint64_t in_spell = (t0 - start) % spell;
    bool on = (t0 - start) / spell % 2 == 1;
    if (on != applying.load()) applying.store(on);
    // An answer begun at the end of an applying spell may still run at the start of a quiet one.
    if (in_spell >= settle) (on ? busy : quiet).push_back((double)(t1 - t0));
  }
  stop.store(true);
  applier.join();
  std::sort(quiet.begin(), quiet.end());
  std::sort(busy.begin(), busy.end());
  if (quiet.empty() || busy.empty()) return;
  state.counters["p50_ns"] = quiet[quiet.size() / 2];
  state.counters["p99_ns"] = quiet[quiet.size() * 99 / 100];
  state.counters["applying_p50_ns"] = busy[busy.size() / 2];
  state.counters["applying_p99_ns"] = busy[busy.size() * 99 / 100];
  state.counters["answers"] = (double)applied;
  if (applied) state.counters["apply_ns"] = (double)apply_ns / (double)applied;
}
BENCHMARK(BM_FriendsBesideAnswers)->Iterations(4000000);

}  // namespace

BENCHMARK_MAIN();
