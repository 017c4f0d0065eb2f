// The network send-rate counter, a developer tool (VORN_NETRATE): the game's network sends counted by
// their send site (the caller's return address) and the multiplayer layer's UDP datagrams, reported every
// 5 s against the presented frame rate. The site table is under its mutex; the datagram counters are
// atomics because network threads add to them.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/fnhook.h"
#include "core/hle.h"
#include "game/enhance.h"
#include "game/net_calls.h"
#include "shell/log.h"
#include "shell/startup_deps.h"

namespace {
constexpr uint32_t SEND = 0xBFC3D8, SITES = 64;
constexpr uint64_t REPORT_NS = 5000000000ull;
constexpr size_t LIST_SIZE = 1024, LIST_FULL = 984;

struct site {
  uint32_t address, count;
};
std::atomic<bool> g_on{false};
std::atomic<uint64_t> g_datagrams{0}, g_bytes{0};
std::mutex g_lock;
site g_sites[SITES];  // under g_lock, with the noted time and frame count
uint64_t g_since_ns, g_since_frames;
bool g_noted;

void report(uint64_t now) {
  double seconds = (double)(now - g_since_ns) / 1e9;
  uint32_t order[SITES], n = 0;
  for (uint32_t i = 0; i < SITES; i++)
    if (g_sites[i].address && g_sites[i].count) order[n++] = i;
  for (uint32_t i = 1; i < n; i++)  // descending by count; equal counts keep table order
    for (uint32_t j = i; j > 0 && g_sites[order[j]].count > g_sites[order[j - 1]].count; j--) {
      uint32_t t = order[j];
      order[j] = order[j - 1], order[j - 1] = t;
    }
  char list[LIST_SIZE] = "";
  size_t at = 0;
  for (uint32_t k = 0; k < n && at < LIST_FULL; k++) {
    const site &s = g_sites[order[k]];
    int w = snprintf(list + at, sizeof list - at, " %06x:%.1f", s.address - 4, (double)s.count / seconds);
    if (w > 0) at += (size_t)w < sizeof list - at ? (size_t)w : sizeof list - at - 1;
  }
  for (site &s : g_sites) s.count = 0;
  uint64_t datagrams = g_datagrams.exchange(0), bytes = g_bytes.exchange(0), frames = enh_present_count();
  log_printf("[netrate] %.1f fps, udp %.1f/s %.0f B/s, rpc/s (send site:rate)%s\n", (double)(frames - g_since_frames) / seconds,
             (double)datagrams / seconds, (double)bytes / seconds, list);
  g_since_ns = now;
  g_since_frames = frames;
}

void count_send(uint32_t address) {
  std::lock_guard<std::mutex> hold(g_lock);
  uint64_t now = enh_now_ns();
  if (!g_noted) {
    g_noted = true;
    g_since_ns = now;
    g_since_frames = enh_present_count();
  }
  for (site &s : g_sites) {
    if (s.address == address) {
      s.count++;
      break;
    }
    if (!s.address) {
      s = {address, 1};
      break;
    }
  }
  if (now - g_since_ns > REPORT_NS) report(now);
}

void send(guest_cpu *ctx) {
  count_send(ctx->r[GUEST_LR]);
  fnhook_call_original(ctx, SEND);
}

// A switch of this tool: set, and its leading decimal number is not 0.
bool switched_on(const char *value) { return value && strtol(value, nullptr, 10) != 0; }
}  // namespace

void netrate_udp(uint32_t length) {
  if (!g_on.load(std::memory_order_relaxed)) return;
  g_datagrams.fetch_add(1, std::memory_order_relaxed);
  g_bytes.fetch_add(length, std::memory_order_relaxed);
}

void netrate_init() {
  if (!switched_on(getenv("VORN_NETRATE"))) return;
  g_on.store(true);
  log_printf("[netrate] counting network sends against the frame rate\n");
  fnhook_set(SEND, hle_register("netrate:send", send));
}

void netrate_reset() {
  std::lock_guard<std::mutex> hold(g_lock);
  memset(g_sites, 0, sizeof g_sites);
  g_noted = false;
  g_datagrams.store(0);
  g_bytes.store(0);
}
