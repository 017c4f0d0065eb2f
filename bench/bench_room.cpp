// The room client and the room server of our own on loopback (a namespace of the program's own): a
// proxy packet's round trip from this program's room client through the room server to a member that
// echoes it and back, at 1 KB and 8 KiB, compressed and raw, and the packets a second with 32 in flight;
// beside a plain ENet relay of our own with the same host settings, 5 ms service waits and the same
// queue-and-service-thread clients, without room messages or compression. And Zstandard level 3 on the
// same samples per packet, compressing and decompressing (compare `zstd -b3` on the files the program
// writes with --write_samples).
#include <benchmark/benchmark.h>
#include <enet/enet.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "net/room.h"
#include "net/room_probe.h"
#include "shell/plat.h"
#include "support/own_netns.h"

namespace {

constexpr int k_room_port = 24872, k_plain_port = 24990;
constexpr size_t k_max = 0x20000;

// A game-like sample: repeated records with a few changing bytes in each.
bytes sample(size_t n) {
  bytes b(n);
  uint32_t x = 12345;
  for (size_t i = 0; i < n; i++) {
    x = x * 1103515245u + 12345u;
    b[i] = i % 16 < 4 ? (uint8_t)(x >> 16) : (uint8_t)("monster part hp "[i % 16]);
  }
  return b;
}

// A client in the room client's shape: a service thread with 5 ms waits that sends a queue in one batch.
struct plain_client {
  ENetHost *host = nullptr;
  ENetPeer *peer = nullptr;
  std::thread thread;
  std::atomic<bool> run{false};
  std::mutex mu;
  std::deque<bytes> queue;
  std::function<void(plain_client &, const uint8_t *, size_t)> on_packet;

  bool open(int port) {
    host = enet_host_create(nullptr, 1, 1, 0, 0);
    host->maximumPacketSize = k_max;
    host->maximumWaitingData = 0x80000;
    ENetAddress a = {};
    enet_address_set_host_ip(&a, "127.0.0.1");
    a.port = (uint16_t)port;
    peer = enet_host_connect(host, &a, 1, 0);
    ENetEvent e;
    return enet_host_service(host, &e, 5000) > 0 && e.type == ENET_EVENT_TYPE_CONNECT;
  }
  void start() {
    run = true;
    thread = std::thread([this] {
      while (run) {
        ENetEvent e;
        if (enet_host_service(host, &e, 5) > 0 && e.type == ENET_EVENT_TYPE_RECEIVE) {
          if (on_packet) on_packet(*this, e.packet->data, e.packet->dataLength);
          enet_packet_destroy(e.packet);
        }
        std::deque<bytes> out;
        {
          std::lock_guard<std::mutex> hold(mu);
          out.swap(queue);
        }
        for (const bytes &b : out)
          enet_peer_send(peer, 0, enet_packet_create(b.data(), b.size(), ENET_PACKET_FLAG_RELIABLE));
        if (!out.empty()) enet_host_flush(host);
      }
    });
  }
  void send(bytes b) {
    std::lock_guard<std::mutex> hold(mu);
    queue.push_back(std::move(b));
  }
  void stop() {
    run = false;
    if (thread.joinable()) thread.join();
    if (host) enet_host_destroy(host);
    host = nullptr;
  }
};

// The plain relay: every packet from one peer goes to every other.
struct plain_relay {
  ENetHost *host = nullptr;
  std::thread thread;
  std::atomic<bool> run{false};
  void start(int port) {
    ENetAddress a = {};
    a.host = ENET_HOST_ANY;
    a.port = (uint16_t)port;
    host = enet_host_create(&a, 17, 1, 0, 0);
    host->maximumPacketSize = k_max;
    host->maximumWaitingData = 0x80000;
    run = true;
    thread = std::thread([this] {
      while (run) {
        ENetEvent e;
        while (enet_host_service(host, &e, 5) > 0) {
          if (e.type != ENET_EVENT_TYPE_RECEIVE) continue;
          for (size_t i = 0; i < host->peerCount; i++) {
            ENetPeer *p = &host->peers[i];
            if (p == e.peer || p->state != ENET_PEER_STATE_CONNECTED) continue;
            enet_peer_send(p, 0, enet_packet_create(e.packet->data, e.packet->dataLength, ENET_PACKET_FLAG_RELIABLE));
          }
          enet_packet_destroy(e.packet);
        }
      }
    });
  }
  void stop() {
    run = false;
    thread.join();
    enet_host_destroy(host);
  }
};

// What came back to the measuring side.
std::mutex g_mu;
std::condition_variable g_cv;
uint64_t g_back;
void note_back() {
  std::lock_guard<std::mutex> hold(g_mu);
  g_back++;
  g_cv.notify_all();
}
bool wait_back(uint64_t want) {
  std::unique_lock<std::mutex> hold(g_mu);
  return g_cv.wait_for(hold, std::chrono::seconds(5), [&] { return g_back >= want; });
}
uint64_t back() {
  std::lock_guard<std::mutex> hold(g_mu);
  return g_back;
}

// ---- The room ----
uint8_t g_a[4], g_b[4];
plain_client g_echo;  // the member that echoes, in the room
std::atomic<bool> g_echo_raw{false};

void room_back(const uint8_t *, uint16_t, const uint8_t *, uint16_t, uint8_t, uint8_t, const uint8_t *, uint32_t) {
  note_back();
}

// The echoing member: message 5 goes back with source and destination swapped, its data raw in raw mode
// (so the room client sends raw to it), else as a frame (so the room client compresses for it).
void echo_packet(plain_client &c, const uint8_t *d, size_t n) {
  if (n < 21 || d[0] != 5) return;
  bytes out(d, d + n);
  memcpy(&out[2], d + 9, 4), memcpy(&out[9], d + 2, 4);
  std::swap(out[6], out[13]), std::swap(out[7], out[14]);
  bool frame = n >= 25 && d[21] == 0x28 && d[22] == 0xB5 && d[23] == 0x2F && d[24] == 0xFD;
  static bytes body(k_max + 1024);
  size_t got = 0;
  if (g_echo_raw && frame) got = ZSTD_decompress(body.data(), k_max, d + 21, n - 21);
  else if (!g_echo_raw && !frame) got = ZSTD_compress(body.data(), body.size(), d + 21, n - 21, 3);
  else return c.send(std::move(out));
  if (ZSTD_isError(got)) return;
  out.resize(21 + got);
  memcpy(&out[21], body.data(), got);
  out[17] = (uint8_t)(got >> 24), out[18] = (uint8_t)(got >> 16), out[19] = (uint8_t)(got >> 8), out[20] = (uint8_t)got;
  c.send(std::move(out));
}

bool g_room_up;
bool room_up() {
  if (g_room_up) return true;
  enet_initialize();
  char error[96];
  if (!roomsrv_start(k_room_port, nullptr, "", "", error, sizeof error)) return false;
  room_hooks h = {nullptr, room_back, nullptr, nullptr};
  room_set_hooks(&h);
  if (!room_join("127.0.0.1", "a", "", g_a, error, sizeof error)) return false;
  if (!g_echo.open(k_room_port)) return false;
  bytes join = join_request("b", k_any_ip, 1, "");
  enet_peer_send(g_echo.peer, 0, enet_packet_create(join.data(), join.size(), ENET_PACKET_FLAG_RELIABLE));
  enet_host_flush(g_echo.host);
  for (int i = 0; i < 500; i++) {
    ENetEvent e;
    if (enet_host_service(g_echo.host, &e, 10) > 0 && e.type == ENET_EVENT_TYPE_RECEIVE) {
      bool joined = e.packet->data[0] == 2;
      if (joined) memcpy(g_b, e.packet->data + 1, 4);
      enet_packet_destroy(e.packet);
      if (joined) break;
    }
  }
  g_echo.on_packet = echo_packet;
  g_echo.start();
  return g_room_up = true;
}

// Sets the room client's view of b: raw (b sent raw data) or compressing.
bool room_mode(bool raw, const bytes &data) {
  g_echo_raw = raw;
  uint64_t n = back();
  room_send_proxy(g_a, 5000, g_b, 5000, 4, 0, data.data(), (uint32_t)data.size());
  return wait_back(n + 1);
}

// ---- The plain relay ----
plain_relay g_relay;
plain_client g_plain_a, g_plain_b;
bool g_plain_up;
bool plain_up() {
  if (g_plain_up) return true;
  enet_initialize();
  g_relay.start(k_plain_port);
  if (!g_plain_a.open(k_plain_port) || !g_plain_b.open(k_plain_port)) return false;
  g_plain_a.on_packet = [](plain_client &, const uint8_t *, size_t) { note_back(); };
  g_plain_b.on_packet = [](plain_client &c, const uint8_t *d, size_t n) { c.send(bytes(d, d + n)); };
  g_plain_a.start(), g_plain_b.start();
  return g_plain_up = true;
}

void report(benchmark::State &state, std::vector<double> &us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
}

// Round trips: arg 0 the size, arg 1 raw (room only).
void BM_RoomRoundTrip(benchmark::State &state) {
  bytes data = sample((size_t)state.range(0));
  if (!room_up() || !room_mode(state.range(1) != 0, data)) return state.SkipWithError("no room");
  std::vector<double> us;
  for (auto _ : state) {
    uint64_t n = back(), t0 = plat_now_ns();
    room_send_proxy(g_a, 5000, g_b, 5000, 4, 0, data.data(), (uint32_t)data.size());
    if (!wait_back(n + 1)) return state.SkipWithError("no echo");
    us.push_back((double)(plat_now_ns() - t0) / 1000.0);
  }
  report(state, us);
}
BENCHMARK(BM_RoomRoundTrip)->ArgsProduct({{1024, 8192}, {0, 1}})->Iterations(400)->UseRealTime();

void BM_PlainRoundTrip(benchmark::State &state) {
  bytes data = sample((size_t)state.range(0));
  if (!plain_up()) return state.SkipWithError("no relay");
  std::vector<double> us;
  for (auto _ : state) {
    uint64_t n = back(), t0 = plat_now_ns();
    g_plain_a.send(data);
    if (!wait_back(n + 1)) return state.SkipWithError("no echo");
    us.push_back((double)(plat_now_ns() - t0) / 1000.0);
  }
  report(state, us);
}
BENCHMARK(BM_PlainRoundTrip)->Arg(1024)->Arg(8192)->Iterations(400)->UseRealTime();

// Packets a second with 32 in flight, for 2 s.
template <typename Send>
void saturate(benchmark::State &state, Send send) {
  for (auto _ : state) {
    uint64_t start = back(), sent = 0;
    uint64_t t0 = plat_now_ns(), end = t0 + 2000000000ull;
    while (plat_now_ns() < end) {
      while (sent - (back() - start) < 32) send(), sent++;
      std::unique_lock<std::mutex> hold(g_mu);
      g_cv.wait_for(hold, std::chrono::milliseconds(1));
    }
    uint64_t got = back() - start;
    state.counters["packets_per_s"] = (double)got / ((double)(plat_now_ns() - t0) / 1e9);
    wait_back(start + sent);  // let the last ones come home before the next case
  }
}
void BM_RoomRate(benchmark::State &state) {
  bytes data = sample((size_t)state.range(0));
  if (!room_up() || !room_mode(state.range(1) != 0, data)) return state.SkipWithError("no room");
  saturate(state, [&] { room_send_proxy(g_a, 5000, g_b, 5000, 4, 0, data.data(), (uint32_t)data.size()); });
}
BENCHMARK(BM_RoomRate)->ArgsProduct({{1024, 8192}, {0, 1}})->Iterations(1)->UseRealTime();
void BM_PlainRate(benchmark::State &state) {
  bytes data = sample((size_t)state.range(0));
  if (!plain_up()) return state.SkipWithError("no relay");
  saturate(state, [&] { g_plain_a.send(data); });
}
BENCHMARK(BM_PlainRate)->Arg(1024)->Arg(8192)->Iterations(1)->UseRealTime();

// ---- Zstandard per packet on the same samples ----
void BM_Compress(benchmark::State &state) {
  bytes data = sample((size_t)state.range(0)), out(ZSTD_compressBound(data.size()));
  size_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
  state.counters["ratio"] = (double)data.size() / (double)n;
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}
BENCHMARK(BM_Compress)->Arg(1024)->Arg(8192);
void BM_Decompress(benchmark::State &state) {
  bytes data = sample((size_t)state.range(0)), frame(ZSTD_compressBound(data.size())), out(data.size());
  frame.resize(ZSTD_compress(frame.data(), frame.size(), data.data(), data.size(), 3));
  for (auto _ : state) benchmark::DoNotOptimize(ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size()));
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}
BENCHMARK(BM_Decompress)->Arg(1024)->Arg(8192);

}  // namespace

int main(int argc, char **argv) {
  // --write_samples=<folder>: the samples as files for `zstd -b3`, then exit.
  for (int i = 1; i < argc; i++)
    if (strncmp(argv[i], "--write_samples=", 16) == 0) {
      for (size_t n : {1024, 8192}) {
        std::string path = std::string(argv[i] + 16) + "/sample_" + std::to_string(n);
        FILE *f = fopen(path.c_str(), "wb");
        bytes b = sample(n);
        if (!f || fwrite(b.data(), 1, b.size(), f) != b.size() || fclose(f) != 0) return 1;
      }
      return 0;
    }
  own_loopback_namespace();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (g_room_up) g_echo.stop(), room_leave(), roomsrv_stop();
  if (g_plain_up) g_plain_a.stop(), g_plain_b.stop(), g_relay.stop();
  return 0;
}
