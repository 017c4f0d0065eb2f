// Test-side helpers for the hub server client: the test hub server started as a program of its own, a
// copy's log read back from a file, a clock that runs faster than real time for the long timers, and
// hub list payloads written from the protocol's tables.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "net/hub_internal.h"
#include "net/ldn_fixture.h"
#include "support/child.h"

// The test hub server on 127.0.0.1:port with extra switches (or where --bind says, in the namespace
// `enter` moves it to); its log lines go to log_path.
struct test_hub {
  pid_t pid = -1;
  std::string log_path;
  int port = 0;
};

inline test_hub hub_start(int port, const std::string &log_path, const std::vector<std::string> &args = {},
                          const std::function<bool()> &enter = nullptr) {
  test_hub h;
  h.port = port;
  h.log_path = log_path;
  h.pid = fork();
  if (h.pid == 0) {
    if (enter && !enter()) _exit(126);
    FILE *f = freopen(log_path.c_str(), "a", stdout);
    (void)f;
    // Nothing of the test's own (the copies' stop pipes above all) stays open in the server.
    for (int fd = 3; fd < 1024; fd++) close(fd);
    std::vector<std::string> argv = {VORN_TEST_HUB, "--port", std::to_string(port)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> p;
    for (auto &a : argv) p.push_back(a.data());
    p.push_back(nullptr);
    execv(p[0], p.data());
    _exit(127);
  }
  wait_until([&] { return read_file(log_path).find("listening on") != std::string::npos; });
  return h;
}

inline void hub_kill(test_hub &h) {
  if (h.pid <= 0) return;
  kill(h.pid, SIGKILL);
  waitpid(h.pid, nullptr, 0);
  h.pid = -1;
}

inline size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// A copy's own log: stderr goes to a file the copy reads back.
inline std::string g_log_path;
inline void log_to_file(const std::string &path) {
  g_log_path = path;
  FILE *f = freopen(path.c_str(), "w", stderr);
  (void)f;
  setvbuf(stderr, nullptr, _IONBF, 0);
}
inline std::string own_log() { return read_file(g_log_path); }
inline bool wait_log(const std::string &text, size_t times = 1, double seconds = 30) {
  return wait_until([&] { return count_of(own_log(), text) >= times; }, seconds);
}

// Time runs `factor` times faster than real time for the session's timers.
inline uint64_t g_clock_base, g_clock_offset;  // the offset moves the clock on at once
inline int g_clock_factor = 1;
inline uint64_t fast_now() {
  return g_clock_base + g_clock_offset + (plat_now_ns() - g_clock_base) * (uint64_t)g_clock_factor;
}
inline void fast_sleep(uint64_t t) {
  uint64_t n = fast_now();
  if (t > n) plat_sleep_until_ns(plat_now_ns() + (t - n) / (uint64_t)g_clock_factor);
}
inline void fast_clock(int factor) {
  g_clock_base = plat_now_ns();
  g_clock_factor = factor;
  net_set_clock(fast_now, fast_sleep);
}

// The settings of one copy with a hub server and key.
inline void hub_settings(int port, const std::string &server, const char *key = "", const char *join = "") {
  Config c = config_defaults();
  c.Port = port;
  snprintf(c.Join, sizeof c.Join, "%s", join);
  snprintf(c.Server, sizeof c.Server, "%s", server.c_str());
  snprintf(c.Key, sizeof c.Key, "%s", key);
  config_store_loaded(&c);
}

// A NetworkInfo that passes the sanity check, told apart by its BSSID's last byte.
inline std::string sane_info(uint8_t tag) {
  std::string info(INFO_SIZE, 0);
  uint8_t *p = (uint8_t *)info.data();
  memcpy(p + NI_BSSID, "\x02\x10\x20\x30\x40", 5);
  p[NI_BSSID + 5] = tag;
  p[NI_NODE_MAX] = 8;
  p[NI_NODE_COUNT] = 1;
  p[NI_NODES + ND_CONNECTED] = 1;
  return info;
}

inline std::string le32(uint32_t v) { return std::string((const char *)&v, 4); }
inline std::string le64(uint64_t v) { return std::string((const char *)&v, 8); }

// One LOBBY_HUBS_CODED entry.
inline std::string coded_entry(uint64_t id, uint16_t version, const char *code8, const std::string &info) {
  std::string e = le64(id) + std::string((const char *)&version, 2);
  std::string code(8, 0);
  memcpy(code.data(), code8, strnlen(code8, 8));
  return e + code + info;
}
