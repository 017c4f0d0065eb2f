// Rich presence's hand-over from the game thread: discord_set_activity with every field filled (two
// records in turn, so every call builds, compares and copies), beside snprintf of the same fields; and the
// same call while the IPC thread is stuck in a send to a server that stopped reading.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "game/discord.h"
#include "shell/config.h"

static discord_activity full(const char *state) {
  discord_activity a{};
  snprintf(a.details, sizeof a.details, "Hunting a large monster in the northern forest");
  snprintf(a.state, sizeof a.state, "%s", state);
  snprintf(a.large_image, sizeof a.large_image, "logo");
  snprintf(a.large_text, sizeof a.large_text, "the game");
  snprintf(a.small_image, sizeof a.small_image, "rank");
  snprintf(a.small_text, sizeof a.small_text, "Hunter rank 7");
  a.start = 1700000000;
  a.party_size = 2;
  a.party_max = 4;
  snprintf(a.party_id, sizeof a.party_id, "0123456789abcdef0123456789abcdef");
  snprintf(a.join_secret, sizeof a.join_secret, "ABCD1234|hub.example:39500");
  return a;
}

static void BM_SnprintfAnchor(benchmark::State &s) {
  discord_activity a = full("In a hub, 2 of 4");
  char out[2048];
  for (auto _ : s) {
    int n = snprintf(out, sizeof out,
                     "{\"details\":\"%s\",\"state\":\"%s\",\"timestamps\":{\"start\":%lld},\"assets\":{\"large_image\":\"%s\","
                     "\"large_text\":\"%s\",\"small_image\":\"%s\",\"small_text\":\"%s\"},\"party\":{\"id\":\"%s\","
                     "\"size\":[%d,%d]},\"secrets\":{\"join\":\"%s\"}}",
                     a.details, a.state, (long long)a.start, a.large_image, a.large_text, a.small_image, a.small_text,
                     a.party_id, a.party_size, a.party_max, a.join_secret);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SnprintfAnchor);

static void BM_SetActivity(benchmark::State &s) {
  discord_activity a = full("In a hub, 2 of 4"), b = full("In a hub, 3 of 4");
  bool flip = false;
  for (auto _ : s) {
    discord_set_activity((flip = !flip) ? &a : &b);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SetActivity);

// The stuck thread: the IPC thread on a clock that moves 5 s at every one-second wait (so each pass may
// send), connected to a server that answers the handshake and then never reads. Changing activities fill
// the socket until the thread blocks in its send, where it stays for the rest of the run.
namespace stuck {

std::atomic<uint64_t> fake_ns{100000000000ull};
std::atomic<long> passes{0};
uint64_t now() { return fake_ns.load(); }
void sleep_ns(uint64_t ns) {
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  fake_ns += ns;
}
void waited() {
  passes++;
  fake_ns += 5000000000ull;
}
const discord_clock k_clock = {now, sleep_ns, waited};
char dir[] = "/tmp/vorn_bench_discord_XXXXXX";
const char *bases[1];

// Reads the handshake, answers READY, then reads nothing more (the accepted socket stays open).
void serve(int lfd) {
  int c = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return;
  unsigned char h[8];
  if (recv(c, h, 8, MSG_WAITALL) != 8) return;
  uint32_t len = h[4] | h[5] << 8 | h[6] << 16 | (uint32_t)h[7] << 24;
  char buf[512];
  for (uint32_t got = 0; got < len;) {
    ssize_t r = recv(c, buf, len - got < sizeof buf ? len - got : sizeof buf, 0);
    if (r <= 0) return;
    got += (uint32_t)r;
  }
  const char ready[] = "{\"cmd\":\"DISPATCH\",\"evt\":\"READY\",\"data\":{}}";
  unsigned char out[8 + sizeof ready];
  uint32_t n = sizeof ready - 1;
  memset(out, 0, 8);
  out[0] = 1, out[4] = (unsigned char)n;
  memcpy(out + 8, ready, n);
  (void)!write(c, out, 8 + n);
}

// Starts the server and the thread and waits until the thread no longer passes: stuck in its send.
bool start() {
  if (!mkdtemp(dir)) return false;
  bases[0] = dir;
  std::string path = std::string(dir) + "/discord-ipc-0";
  int lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  if (lfd < 0 || bind(lfd, (sockaddr *)&a, sizeof a) != 0 || listen(lfd, 1) != 0) return false;
  atexit([] {
    unlink((std::string(dir) + "/discord-ipc-0").c_str());
    rmdir(dir);
  });
  std::thread(serve, lfd).detach();
  Config c = config_defaults();
  c.RichPresence = 1;
  config_store_loaded(&c);
  config_runtime_init(&c);
  discord_test_setup(&k_clock, bases, 1);
  discord_init();
  discord_activity x = full("x");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  long last = -1;
  auto still_since = std::chrono::steady_clock::now();
  for (int i = 0; std::chrono::steady_clock::now() < deadline; i++) {
    snprintf(x.state, sizeof x.state, "In a hub, change %d", i);
    discord_set_activity(&x);
    long p = passes.load();
    auto t = std::chrono::steady_clock::now();
    if (p != last) last = p, still_since = t;
    if (discord_connected() && p > 10 && t - still_since > std::chrono::milliseconds(500)) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

}  // namespace stuck

static void BM_SetActivityWhileTheThreadIsStuckInASend(benchmark::State &s) {
  static bool stuck_now = stuck::start();
  if (!stuck_now) {
    s.SkipWithError("the IPC thread did not get stuck in a send");
    return;
  }
  discord_activity a = full("In a hub, 2 of 4"), b = full("In a hub, 3 of 4");
  bool flip = false;
  long before = stuck::passes.load();
  for (auto _ : s) {
    discord_set_activity((flip = !flip) ? &a : &b);
    benchmark::ClobberMemory();
  }
  if (stuck::passes.load() != before) s.SkipWithError("the IPC thread was not stuck throughout");
}
BENCHMARK(BM_SetActivityWhileTheThreadIsStuckInASend);

BENCHMARK_MAIN();
