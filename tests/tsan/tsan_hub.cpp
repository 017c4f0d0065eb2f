// Built with ThreadSanitizer: a hosted hub's listing thread and its call answers, list requests, hub
// server checks and code look-ups run against the test hub server while a panel thread reads the hub
// status, the look-up state, the session code and the join secret, and the network is destroyed and
// created again. The sanitizer must see no data race.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/hub.h"
#include "net/hub_internal.h"
#include "net/ldn.h"
#include "net/ldn_alone.h"
#include "support/own_netns.h"

void ldn_initialize(guest_cpu *), ldn_open_ap(guest_cpu *), ldn_create(guest_cpu *), ldn_destroy(guest_cpu *),
    ldn_set_advertise(guest_cpu *), ldn_close_ap(guest_cpu *), ldn_finalize(guest_cpu *);

static uint32_t call(void (*fn)(guest_cpu *), uint32_t r0 = 0, uint32_t r1 = 0) {
  guest_cpu cpu = {};
  cpu.r[0] = r0, cpu.r[1] = r1;
  fn(&cpu);
  return cpu.r[0];
}

// The search's way of asking for the list: a request record shared with the list thread.
static void list_once(const char *server) {
  hub_scan_request *q = (hub_scan_request *)calloc(1, sizeof *q);
  snprintf(q->list.server, sizeof q->list.server, "%s", server);
  pthread_mutex_init(&q->mu, nullptr);
  pthread_cond_init(&q->cv, nullptr);
  q->refs = 2;
  scan_lists_out.fetch_add(1);
  if (!spawn(lobby_list_thread, q)) abort();
  pthread_mutex_lock(&q->mu);
  while (!q->done) pthread_cond_wait(&q->cv, &q->mu);
  int count = q->list.count;
  pthread_mutex_unlock(&q->mu);
  if (count < 0 || count > 24) abort();
  hub_scan_release(q);
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  own_loopback_namespace();
  g_alone.port = 39000 + getpid() % 20000;
  g_alone.quiet = 1;
  int hub_port = g_alone.port + 1;
  pid_t hub = fork();
  if (hub == 0) {
    freopen("/dev/null", "w", stdout);
    std::string port = std::to_string(hub_port);
    execl(argv[1], argv[1], "--port", port.c_str(), (char *)nullptr);
    _exit(127);
  }
  snprintf(g_alone.server, sizeof g_alone.server, "127.0.0.1:%d", hub_port);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  call(ldn_initialize);
  call(ldn_open_ap);
  if (call(ldn_create) != 0) return 1;
  std::atomic<bool> stop{false};
  std::atomic<int> listed{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {  // the settings panel
    while (!stop.load()) {
      int ms, hubs;
      ldn_hub_status(g_alone.server, "", &ms, &hubs);
      char text[300];
      ldn_invite_state(text, sizeof text);
      if (ldn_session_code(text, sizeof text)) listed.store(1);
      ldn_join_secret(text, sizeof text);
    }
  });
  threads.emplace_back([&] {  // checks and look-ups
    while (!stop.load()) {
      ldn_hub_check(g_alone.server, "");
      char code[16];
      if (ldn_session_code(code, sizeof code)) ldn_join_code(code, nullptr);
      else ldn_join_code("ABCD-1234", nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  threads.emplace_back([&] {  // searches
    while (!stop.load()) list_once(g_alone.server);
  });
  threads.emplace_back([&] {  // the game changes its advertise data: the listing sends updates
    while (!stop.load()) {
      call(ldn_set_advertise, 0, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    call(ldn_destroy);
    if (call(ldn_create) != 0) return 3;
  }
  stop.store(true);
  for (auto &t : threads) t.join();
  call(ldn_destroy);
  call(ldn_close_ap);
  call(ldn_finalize);
  // The look-ups and checks still out finish within their time-outs.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(hub, SIGKILL);
  waitpid(hub, nullptr, 0);
  return listed.load() ? 0 : 4;  // the hub was listed with its code at some time
}

// Finished threads in spawn's slots are joined by the next spawn, not at exit: not a leak.
extern "C" const char *__tsan_default_options() { return "report_thread_leaks=0"; }
