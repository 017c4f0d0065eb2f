// The hub server client beside what it waits for anyway, in a namespace of its own on loopback (needs
// root): a scan that takes a 24-hub list from the test hub server beside a scan of the LAN alone (its
// fixed 400 ms window), and a join through the test hub server beside a direct join to the same host.
#include <benchmark/benchmark.h>

#include "ldn_bench.h"
#include "net/hub_fixture.h"

namespace {

constexpr int k_hub_port = 39510, k_host_port = 39600, k_station_port = 39700;
std::string g_server = "127.0.0.1:" + std::to_string(k_hub_port);

// 23 more hubs listed by plain connections (the hosting copy is the 24th); they stay open for the run.
void list_more_hubs(std::vector<int> *keep) {
  uint8_t hdr[LOBBY_HDR_SIZE];
  lobby_header(hdr, "");
  sockaddr_in a;
  resolve_host(g_server.c_str(), HUB_PORT, &a);
  for (int i = 0; i < 23; i++) {
    int s = connect_to(&a, 3000);
    std::string p = std::string((char *)hdr, sizeof hdr) + sane_info((uint8_t)(i + 1));
    peer_send(s, LOBBY_HOST, p.data(), (uint32_t)p.size());
    std::string f;
    peer_frame(s, &f);
    keep->push_back(s);
  }
}

void scan() {
  memset(g_guest_base + G_FILTER, 0, 96);
  call(ldn_scan, G_ARRAY, G_COUNT, 32, G_FILTER);
}

void BM_ScanWithHubList(benchmark::State &state) {
  hub_settings(k_station_port, g_server);
  for (auto _ : state) {
    scan();
    if (rd32(g_guest_base + G_COUNT) != 24) state.SkipWithError("the list did not hold 24 hubs");
  }
}
void BM_ScanLanOnly(benchmark::State &state) {
  hub_settings(k_station_port, "off");
  for (auto _ : state) scan();
}
BENCHMARK(BM_ScanWithHubList)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanLanOnly)->Iterations(20)->Unit(benchmark::kMillisecond);

void join(benchmark::State &state, const std::string &server, const std::string &join_list) {
  hub_settings(k_station_port, server, "", join_list.c_str());
  scan();
  timed_connects(state);
}
void BM_JoinThroughHubServer(benchmark::State &state) { join(state, g_server, ""); }
void BM_JoinDirect(benchmark::State &state) { join(state, "off", "127.0.0.1:" + std::to_string(k_host_port)); }
BENCHMARK(BM_JoinThroughHubServer)->Iterations(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JoinDirect)->Iterations(100)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  child_result r = run_child(
      [&] {
        if (!netns_alone()) return 99;
        temp_dir dir;
        guest_window();
        test_hub hub = hub_start(k_hub_port, dir / "hub.log");
        // The hosting copy first: nothing is forked from a copy that ran the session.
        copy_proc host = copy_start(dir / "host.log", [&](int stop) {
          hub_settings(k_host_port, g_server);
          if (host_up(8, 1) != 0) return 1;
          wait_stop(stop);
          call(ldn_destroy);
          return 0;
        });
        if (!wait_until([&] { return read_file(dir / "host.log").find("hub listed") != std::string::npos; })) return 1;
        std::vector<int> keep;
        list_more_hubs(&keep);
        guest_records(8, 1, "station");
        call(ldn_initialize);
        call(ldn_open_station);
        int rc = 0;
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        call(ldn_finalize);
        for (int s : keep) close(s);
        copy_finish(host);
        hub_kill(hub);
        return rc;
      },
      3600);
  fputs(r.output.c_str(), stdout);
  return r.exit_code;
}
