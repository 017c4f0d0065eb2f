// ldn_friends(64), which the Friends tab calls every frame, uncontended and while another thread applies a
// 64-friend hub server answer every 5 ms (a thousand times the friends thread's fastest pace), with the
// 99th percentile of each call.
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

void run(benchmark::State &state, bool contended) {
  setup_list();
  std::atomic<bool> stop{false};
  std::thread applier;
  if (contended)
    applier = std::thread([&] {
      while (!stop.load()) {
        ldn_friends_test_answer((const uint8_t *)g_answer.data(), g_answer.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  static LdnFriend out[64];
  std::vector<double> ns;
  ns.reserve(1 << 20);
  for (auto _ : state) {
    uint64_t t0 = plat_now_ns();
    int n = ldn_friends(out, 64, nullptr);
    ns.push_back((double)(plat_now_ns() - t0));
    benchmark::DoNotOptimize(n);
  }
  stop.store(true);
  if (applier.joinable()) applier.join();
  std::sort(ns.begin(), ns.end());
  state.counters["p50_ns"] = ns[ns.size() / 2];
  state.counters["p99_ns"] = ns[ns.size() * 99 / 100];
}

void BM_FriendsUncontended(benchmark::State &state) { run(state, false); }
void BM_FriendsWhileAnswersApply(benchmark::State &state) { run(state, true); }
BENCHMARK(BM_FriendsUncontended)->Iterations(200000);
BENCHMARK(BM_FriendsWhileAnswersApply)->Iterations(200000);

}  // namespace

BENCHMARK_MAIN();
