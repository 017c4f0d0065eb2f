// The RyuLDN client's datagram path: a 1 KB ProxyData sent to its own lobby address through the local
// RyuLDN server and handed back to the client's data hook, beside a plain loopback TCP echo of the same
// framed bytes with the same reader thread and wake-up; both in a network namespace of the benchmark's own
// when it may make one. And the bridge's translation of a payload through 2, 16 and 64 substitution
// entries beside the same number of memmem passes over it, for 1 KB and 64 KiB.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "net/ryuldn_client.h"
#include "net/ryuldn_server.h"
#include "net/xbridge.h"
#include "shell/config.h"
#include "support/own_netns.h"

namespace {

constexpr uint32_t k_size = 1024;

std::mutex s_mu;
std::condition_variable s_cv;
uint64_t s_got;

void arrived() {
  std::lock_guard<std::mutex> hold(s_mu);
  s_got++;
  s_cv.notify_one();
}
void wait_for(uint64_t n) {
  std::unique_lock<std::mutex> hold(s_mu);
  s_cv.wait(hold, [n] { return s_got >= n; });
}
void on_data(const uint8_t *, const uint8_t *, uint32_t) { arrived(); }

void BM_RyuProxyDataRoundTrip(benchmark::State &state) {
  static bool once = [] {
    own_loopback_namespace();
    return true;
  }();
  (void)once;
  char error[96];
  if (!ryusrv_start(30456, error, sizeof error)) {
    state.SkipWithError(error);
    return;
  }
  snprintf(g_config.RyuHost, sizeof g_config.RyuHost, "127.0.0.1:30456");
  ryu_set_hooks(nullptr, on_data);
  uint8_t config[32] = {}, security[68] = {}, user[48] = "bench", info[1152];
  config[18] = 8, config[20] = 1;
  uint32_t ip = 0, mask = 0;
  if (ryu_create(-1, config, security, user, nullptr, 0, info, &ip, &mask) != 0) {
    state.SkipWithError("no lobby");
    ryusrv_stop();
    return;
  }
  uint8_t address[16] = {};
  for (int i = 0; i < 4; i++) address[i] = address[4 + i] = (uint8_t)(ip >> 8 * i);
  address[8] = address[10] = 0x10, address[12] = 17;
  uint8_t data[k_size] = {};
  s_got = 0;
  uint64_t sent = 0;
  for (auto _ : state) {
    ryu_send(address, data, k_size);
    wait_for(++sent);
  }
  ryu_leave();
  ryusrv_stop();
  state.SetBytesProcessed((int64_t)state.iterations() * k_size);
}

bool read_all(int s, uint8_t *p, size_t n) {
  while (n) {
    ssize_t r = recv(s, p, n, 0);
    if (r <= 0) return false;
    p += r, n -= (size_t)r;
  }
  return true;
}

void BM_PlainTcpEcho(benchmark::State &state) {
  static bool once = [] {
    own_loopback_namespace();
    return true;
  }();
  (void)once;
  int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t al = sizeof a;
  bind(l, (sockaddr *)&a, sizeof a);
  listen(l, 1);
  getsockname(l, (sockaddr *)&a, &al);
  int c = socket(AF_INET, SOCK_STREAM, 0);
  connect(c, (sockaddr *)&a, sizeof a);
  int e = accept(l, nullptr, nullptr);
  int one = 1;
  setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(e, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The echo side and the client's reader: whole frames of a 12-byte header and the datagram's 20-byte
  // address part and data, as ProxyData travels.
  constexpr size_t frame = 12 + 20 + k_size;
  std::thread echo([e] {
    uint8_t buf[frame];
    while (read_all(e, buf, frame))
      if (send(e, buf, frame, MSG_NOSIGNAL) != (ssize_t)frame) break;
  });
  std::thread reader([c] {
    uint8_t buf[frame];
    while (read_all(c, buf, frame)) arrived();
  });
  uint8_t out[frame] = {};
  s_got = 0;
  uint64_t sent = 0;
  for (auto _ : state) {
    send(c, out, frame, MSG_NOSIGNAL);
    wait_for(++sent);
  }
  shutdown(c, SHUT_RDWR);
  shutdown(e, SHUT_RDWR);
  echo.join();
  reader.join();
  close(c), close(e), close(l);
  state.SetBytesProcessed((int64_t)state.iterations() * k_size);
}

// n entries of 4 and 6 bytes that never match the payload (the worst case: every entry scans it whole).
int bench_subs(xb_sub *subs, int n) {
  for (int i = 0; i < n; i++) {
    memset(&subs[i], 0, sizeof subs[i]);
    subs[i].len = i % 3 == 2 ? 6 : 4;
    for (int k = 0; k < 6; k++) subs[i].room[k] = (uint8_t)(0xF0 + i), subs[i].hub[k] = (uint8_t)(0xE0 + i);
  }
  return n;
}
std::vector<uint8_t> bench_payload(size_t n) {
  std::vector<uint8_t> p(n);
  for (size_t i = 0; i < n; i++) p[i] = (uint8_t)(i * 7 % 0xD0);
  return p;
}

void BM_BridgeTranslate(benchmark::State &state) {
  xb_sub subs[XB_SUBS_MAX];
  int n = bench_subs(subs, (int)state.range(0));
  std::vector<uint8_t> p = bench_payload((size_t)state.range(1));
  for (auto _ : state) {
    xb_translate(p.data(), p.size(), subs, n, false);
    benchmark::DoNotOptimize(p.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)p.size());
}

void BM_MemmemPasses(benchmark::State &state) {
  xb_sub subs[XB_SUBS_MAX];
  int n = bench_subs(subs, (int)state.range(0));
  std::vector<uint8_t> p = bench_payload((size_t)state.range(1));
  for (auto _ : state) {
    for (int i = 0; i < n; i++) benchmark::DoNotOptimize(memmem(p.data(), p.size(), subs[i].hub, subs[i].len));
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)p.size());
}

}  // namespace

BENCHMARK(BM_BridgeTranslate)->ArgsProduct({{2, 16, 64}, {1024, 65536}});
BENCHMARK(BM_MemmemPasses)->ArgsProduct({{2, 16, 64}, {1024, 65536}});
BENCHMARK(BM_RyuProxyDataRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PlainTcpEcho)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_MAIN();
