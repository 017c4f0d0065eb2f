// Test-side helpers for the local-play session: a guest window with the game's records, calls of the
// replacements through a guest_cpu, the settings a copy runs with, a station peer's bytes written from
// the protocol's tables, and copies of the session run in child processes in their own namespaces.
#pragma once
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/contract.h"
#include "core/guest_cpu.h"
#include "core/hle.h"
#include "net/ldn_internal.h"
#include "shell/config.h"
#include "support/child.h"
#include "support/netns.h"
#include "shell/plat.h"

// Replacements, by their host names.
void ldn_initialize(guest_cpu *), ldn_finalize(guest_cpu *), ldn_get_state(guest_cpu *), ldn_get_reason(guest_cpu *),
    ldn_get_network_info(guest_cpu *), ldn_get_ipv4(guest_cpu *), ldn_get_sec_param(guest_cpu *),
    ldn_get_net_config(guest_cpu *), ldn_open_ap(guest_cpu *), ldn_close_ap(guest_cpu *), ldn_create(guest_cpu *),
    ldn_create_private(guest_cpu *), ldn_destroy(guest_cpu *), ldn_set_advertise(guest_cpu *),
    ldn_set_accept(guest_cpu *), ldn_reject(guest_cpu *), ldn_open_station(guest_cpu *),
    ldn_close_station(guest_cpu *), ldn_scan(guest_cpu *), ldn_connect(guest_cpu *), ldn_connect2(guest_cpu *),
    ldn_connect_private(guest_cpu *), ldn_disconnect(guest_cpu *);

// Guest addresses of the records the tests hand to the calls.
enum : uint32_t {
  G_BASE = 0x8000000,
  G_CONFIG = G_BASE,           // NetworkConfig
  G_SECURITY = G_BASE + 0x40,  // SecurityConfig
  G_PARAM = G_BASE + 0x80,     // SecurityParameter
  G_USER = G_BASE + 0xC0,      // UserConfig
  G_FILTER = G_BASE + 0x100,   // ScanFilter
  G_COUNT = G_BASE + 0x180,
  G_ADV = G_BASE + 0x200,
  G_OUT = G_BASE + 0x800,      // one NetworkInfo out
  G_ARRAY = G_BASE + 0x1000,   // NetworkInfo array
  G_STACK = G_BASE + 0xF0000,
};

inline void guest_window() {
  if (!g_guest_base) plat_reserve_guest(nullptr, 1ull << 32);
  plat_commit(g_guest_base + G_BASE, 1 << 20);
}

inline uint32_t call(void (*fn)(guest_cpu *), uint32_t r0 = 0, uint32_t r1 = 0, uint32_t r2 = 0, uint32_t r3 = 0) {
  guest_cpu cpu = {};
  cpu.r[0] = r0, cpu.r[1] = r1, cpu.r[2] = r2, cpu.r[3] = r3;
  cpu.r[GUEST_SP] = G_STACK;
  fn(&cpu);
  return cpu.r[0];
}

// The settings of one copy: its Port and Join list, no hub server.
inline void net_settings(int port, const char *join = "") {
  Config c = config_defaults();
  c.Port = port;
  snprintf(c.Join, sizeof c.Join, "%s", join);
  snprintf(c.Server, sizeof c.Server, "off");
  config_store_loaded(&c);
}

// A NetworkConfig for up to max players with the given version, and a user name.
inline void guest_records(int max, uint16_t version, const char *name = "host") {
  uint8_t *g = g_guest_base;
  memset(g + G_CONFIG, 0, 32);
  memcpy(g + G_CONFIG, "\x11\x22\x33\x44\x55\x66\x77\x88", 8);
  g[G_CONFIG + 18] = (uint8_t)max;
  memcpy(g + G_CONFIG + 20, &version, 2);
  memset(g + G_USER, 0, 48);
  snprintf((char *)g + G_USER, 33, "%s", name);
  memset(g + G_SECURITY, 0, 4);
}

// Initialize, OpenAccessPoint, CreateNetwork: a hosting copy.
inline uint32_t host_up(int max, uint16_t version) {
  guest_records(max, version);
  call(ldn_initialize);
  call(ldn_open_ap);
  return call(ldn_create, G_CONFIG, G_SECURITY, G_USER);
}

// A listening TCP socket on port (loopback only, or every address of the namespace), -1 on failure.
inline int listen_tcp(int port, bool loopback_only) {
  int l = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(loopback_only ? INADDR_LOOPBACK : INADDR_ANY);
  if (bind(l, (sockaddr *)&a, sizeof a) != 0 || listen(l, 16) != 0) {
    close(l);
    return -1;
  }
  return l;
}

// ---- A station peer, its bytes written from the link protocol's tables ----
inline int peer_connect(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, (sockaddr *)&a, sizeof a) != 0) {
    close(s);
    return -1;
  }
  timeval tv = {20, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return s;
}

inline bool peer_send(int s, uint8_t type, const void *p, uint32_t n) {
  uint8_t head[5];
  uint32_t len = n + 1;
  memcpy(head, &len, 4);
  head[4] = type;
  return send(s, head, 5, MSG_NOSIGNAL) == 5 && (n == 0 || send(s, p, n, MSG_NOSIGNAL) == (ssize_t)n);
}

inline bool peer_read(int s, void *p, size_t n) {
  uint8_t *b = (uint8_t *)p;
  while (n) {
    ssize_t r = recv(s, b, n, 0);
    if (r <= 0) return false;
    b += r, n -= (size_t)r;
  }
  return true;
}

// One frame: the type, or -1 when the connection ended; payload into out (at most cap bytes kept).
inline int peer_frame(int s, std::string *out) {
  uint32_t len;
  uint8_t type;
  if (!peer_read(s, &len, 4) || !peer_read(s, &type, 1)) return -1;
  out->assign(len - 1, 0);
  if (len > 1 && !peer_read(s, out->data(), len - 1)) return -1;
  return type;
}

inline std::string hello(uint8_t kind, uint16_t version, const char *name = "peer", const char *magic = "VRNL",
                         uint16_t link_version = 3) {
  std::string h(52, 0);
  memcpy(h.data(), magic, 4);
  memcpy(h.data() + 4, &link_version, 2);
  h[6] = (char)kind;
  memcpy(h.data() + 8, &version, 2);
  memcpy(h.data() + 10, "\x02\xAA\xBB\xCC\xDD\xEE", 6);
  snprintf(h.data() + 16, 33, "%s", name);
  return h;
}

// ---- Copies in child processes ----
// A child running fn; its output goes to a file the parent reads back.
struct copy_proc {
  pid_t pid = -1;
  int stop_fd = -1;  // closing it tells the copy to finish
  std::string log_path;
};

inline copy_proc copy_start(const std::string &log_path, const std::function<int(int stop_fd)> &fn) {
  int p[2];
  if (pipe(p) != 0) return {};
  copy_proc c;
  c.log_path = log_path;
  c.pid = fork();
  if (c.pid == 0) {
    // Only this copy's end of its own pipe stays open (earlier copies' pipes must end when the test
    // closes them).
    for (int fd = 3; fd < 1024; fd++)
      if (fd != p[0]) close(fd);
    FILE *f = freopen(log_path.c_str(), "w", stderr);
    (void)f;
    dup2(2, 1);
    setvbuf(stderr, nullptr, _IONBF, 0);
    int rc = fn(p[0]);
    fflush(stdout);
    _exit(rc);
  }
  close(p[0]);
  c.stop_fd = p[1];
  return c;
}

// Tells the copy to finish and waits for it; its exit code, -1 when it had to be killed.
inline int copy_finish(copy_proc &c, double timeout_s = 30) {
  if (c.stop_fd >= 0) close(c.stop_fd), c.stop_fd = -1;
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  int status = 0;
  while (waitpid(c.pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(c.pid, SIGKILL);
      waitpid(c.pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Inside a copy: blocks until the parent closes the pipe.
inline void wait_stop(int stop_fd) {
  char b;
  while (read(stop_fd, &b, 1) > 0) {
  }
}

// Waits until pred holds, with a generous deadline.
inline bool wait_until(const std::function<bool()> &pred, double seconds = 30);

// A hosting copy in namespace i of net (any record with enter(i)), on Port 39500: it writes "1" to
// up_path once its network is up and destroys it when told to finish.
template <typename Net>
inline copy_proc host_copy(const Net &net, int i, const std::string &log_path, const std::string &up_path) {
  copy_proc c = copy_start(log_path, [&net, i, up_path](int stop) {
    if (!net.enter(i)) return 99;
    guest_window();
    net_settings(39500);
    if (host_up(8, 1) != 0) return 1;
    FILE *f = fopen(up_path.c_str(), "w");
    if (!f) return 2;
    fputs("1", f);
    fclose(f);
    wait_stop(stop);
    call(ldn_destroy);
    return 0;
  });
  wait_until([&] {
    FILE *f = fopen(up_path.c_str(), "r");
    bool up = f && fgetc(f) == '1';
    if (f) fclose(f);
    return up;
  });
  return c;
}

inline bool wait_until(const std::function<bool()> &pred, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Host i's address on a bridge, with a port.
inline sockaddr_in bridge_sockaddr(int i, int port) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  inet_pton(AF_INET, netns_bridge::address(i).c_str(), &a.sin_addr);
  return a;
}

// Marks between copies: files in a shared folder.
inline void mark(const std::string &dir, const std::string &name) {
  FILE *f = fopen((dir + "/" + name).c_str(), "w");
  if (f) fclose(f);
}
inline bool wait_mark(const std::string &dir, const std::string &name, double seconds = 30) {
  return wait_until([&] { return access((dir + "/" + name).c_str(), F_OK) == 0; }, seconds);
}

// A station copy's way in: Initialize, OpenStation, a scan; then Connect to the first network found.
inline uint32_t station_join(uint16_t version, const char *name = "station") {
  guest_records(8, version, name);
  call(ldn_initialize);
  call(ldn_open_station);
  memset(g_guest_base + G_FILTER, 0, 96);
  call(ldn_scan, G_ARRAY, G_COUNT, 4, G_FILTER);
  if (rd32(g_guest_base + G_COUNT) < 1) return 0xFFFFFFFF;
  return call(ldn_connect, G_ARRAY, G_SECURITY, G_USER, version);
}

// Checks inside a child process: a failure prints its line and counts; the child's exit code tells.
inline int g_failures;
#define CHECK(cond)                                                                     \
  do {                                                                                  \
    if (!(cond)) printf("FAILED %s:%d: %s\n", __FILE__, __LINE__, #cond), g_failures++; \
  } while (0)
#define CHECK_EQ(a, b)                                                                                       \
  do {                                                                                                       \
    long long va_ = (long long)(a), vb_ = (long long)(b);                                                    \
    if (va_ != vb_) printf("FAILED %s:%d: %s = %#llx, want %#llx\n", __FILE__, __LINE__, #a, va_, vb_), g_failures++; \
  } while (0)

// Runs body in a child in a namespace of its own with a Port of its own; its exit code is 0 when no
// CHECK failed.
inline child_result isolated_run(const std::function<void()> &body, double timeout = 60) {
  return run_child(
      [&] {
        if (!netns_alone()) return 99;
        guest_window();
        net_settings(39500 + (getpid() % 20000));
        g_failures = 0;
        body();
        fflush(stdout);
        return g_failures ? 1 : 0;
      },
      timeout);
}

// ---- Copies on a bridge ----
inline int g_stop = -1;  // a copy's end of its stop pipe
inline void idle() { wait_stop(g_stop); }

// Copies of the session on a bridge of namespaces, each a child with its own log file in dir.
struct bridge_run {
  netns_bridge net;
  temp_dir dir;
  std::vector<copy_proc> copies;
  explicit bridge_run(int n) : net(n) {}
  ~bridge_run() {
    for (copy_proc &c : copies)
      if (c.pid > 0) copy_finish(c, 5);
  }
  std::string d() const { return dir.path; }
  // Starts a copy in namespace ns; its index in copies.
  size_t start(int ns, const std::string &name, const char *join, const std::function<void()> &body) {
    std::string path = dir / name;
    const netns_bridge *n = &net;
    std::string join_text = join;
    copies.push_back(copy_start(path, [n, ns, join_text, body](int stop) {
      g_stop = stop;
      if (!n->enter(ns)) return 99;
      guest_window();
      net_settings(39500, join_text.c_str());
      g_failures = 0;
      body();
      fflush(stdout);
      return g_failures ? 1 : 0;
    }));
    return copies.size() - 1;
  }
  void kill9(size_t i) {
    kill(copies[i].pid, SIGKILL);
    copy_finish(copies[i], 10);
    copies[i].pid = -1;
  }
};

// ---- Registered names against the ARM compiler's ----
extern const hle_impl __start_hle_impls[] __attribute__((weak));
extern const hle_impl __stop_hle_impls[] __attribute__((weak));

inline bool has_prefix(const std::string &name, const std::vector<std::string> &prefixes) {
  for (const std::string &p : prefixes)
    if (name.rfind(p, 0) == 0) return true;
  return false;
}

#ifdef VORN_SOURCE_DIR
// The undefined names of tests/guest/ldn/<uses> compiled by the ARM compiler, those with one of the
// prefixes; empty (with a failure) when the compiler or nm fails.
inline std::set<std::string> arm_compiled_names(const std::string &uses, const std::vector<std::string> &prefixes) {
  temp_dir dir;
  std::string decls = std::string(VORN_SOURCE_DIR) + "/tests/guest/ldn";
  child_result cc = run_program({"arm-none-eabi-g++", "-marm", "-c", "-I", decls, decls + "/" + uses, "-o", dir / "uses.o"});
  EXPECT_EQ(cc.exit_code, 0) << cc.output;
  child_result nm = run_program({"sh", "-c", "arm-none-eabi-nm -u '" + dir / "uses.o" + "' | awk '{print $2}'"});
  EXPECT_EQ(nm.exit_code, 0) << nm.output;
  std::set<std::string> names;
  size_t pos = 0;
  while (pos < nm.output.size()) {
    size_t end = nm.output.find('\n', pos);
    std::string name = nm.output.substr(pos, end - pos);
    if (has_prefix(name, prefixes)) names.insert(name);
    pos = end == std::string::npos ? nm.output.size() : end + 1;
  }
  return names;
}
#endif

// The names of the hle_impls table with one of the prefixes.
inline std::set<std::string> registered_names(const std::vector<std::string> &prefixes) {
  std::set<std::string> names;
  for (const hle_impl *r = __start_hle_impls; r && r < __stop_hle_impls; r++)
    if (r->name && has_prefix(r->name, prefixes)) names.insert(r->name);
  return names;
}
