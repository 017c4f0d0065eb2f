// The game's Scan with one host found on the LAN and one by its Join address, beside a plain 400 ms
// select wait (the LAN search's own wait) in the same namespace. Needs root: it makes a bridge of three
// namespaces, runs the two hosts as child processes and searches from the third.
#include <benchmark/benchmark.h>
#include <sys/select.h>

#include "net/ldn_fixture.h"
#include "support/child.h"
#include "support/netns.h"

static void BM_ScanLanAndJoin(benchmark::State &state) {
  for (auto _ : state) {
    uint32_t r0 = call(ldn_scan, G_ARRAY, G_COUNT, 8, G_FILTER);
    if (r0 != 0 || rd32(g_guest_base + G_COUNT) != 2) state.SkipWithError("the scan did not find both hosts");
  }
}
BENCHMARK(BM_ScanLanAndJoin)->Unit(benchmark::kMillisecond)->Iterations(5);

static void BM_PlainSelect400ms(benchmark::State &state) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  for (auto _ : state) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv = {0, 400000};
    select(s + 1, &set, nullptr, nullptr, &tv);
  }
  close(s);
}
BENCHMARK(BM_PlainSelect400ms)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char **argv) {
  netns_bridge net(3);
  if (!net.ok) {
    fprintf(stderr, "bench_ldn: %s\n", net.error.c_str());
    return 1;
  }
  temp_dir dir;
  copy_proc hosts[2];
  for (int i = 0; i < 2; i++)
    hosts[i] = host_copy(net, i, dir / ("host" + std::to_string(i)), dir / ("up" + std::to_string(i)));
  if (!net.enter(2)) return 1;
  guest_window();
  net_settings(39500, netns_bridge::address(1).c_str());
  call(ldn_initialize);
  call(ldn_open_station);
  memset(g_guest_base + G_FILTER, 0, 96);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  for (copy_proc &h : hosts) copy_finish(h);
  return 0;
}
