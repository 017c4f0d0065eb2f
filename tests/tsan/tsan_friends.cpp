// Built with ThreadSanitizer: the friends thread exchanges with the test hub server and steps through a
// hosted hub while a panel thread adds, removes and lists friends, requests and hub hunters, and link
// threads deliver friend shares. The sanitizer must see no data race.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/friends_internal.h"
#include "net/ldn_alone.h"
#include "net/ldn_internal.h"
#include "support/own_netns.h"

void ldn_initialize(guest_cpu *), ldn_open_ap(guest_cpu *), ldn_create(guest_cpu *), ldn_destroy(guest_cpu *);

static uint32_t call(void (*fn)(guest_cpu *)) {
  guest_cpu cpu = {};
  fn(&cpu);
  return cpu.r[0];
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  own_loopback_namespace();
  g_alone.port = 39000 + getpid() % 20000;
  g_alone.quiet = 1;
  g_alone.friend_requests = 1;
  char dir[] = "/tmp/vorn-tsan-friends-XXXXXX";
  if (!mkdtemp(dir)) return 2;
  snprintf(g_alone.save_dir, sizeof g_alone.save_dir, "%s", dir);
  int hub_port = g_alone.port + 1;
  pid_t hub = fork();
  if (hub == 0) {
    if (!freopen("/dev/null", "w", stdout)) _exit(126);
    std::string port = std::to_string(hub_port);
    execl(argv[1], argv[1], "--port", port.c_str(), (char *)nullptr);
    _exit(127);
  }
  snprintf(g_alone.server, sizeof g_alone.server, "127.0.0.1:%d", hub_port);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  call(ldn_initialize);
  call(ldn_open_ap);
  if (call(ldn_create) != 0) return 1;
  ldn_friends_start();
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {  // the Friends tab
    uint8_t id[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0};
    char code[17];
    int i = 0;
    while (!stop.load()) {
      id[9] = (uint8_t)(i++ % 16);
      friend_code(id, code);
      ldn_friend_add(code);
      LdnFriend f[64];
      ldn_friends(f, 64, nullptr);
      ldn_hub_hunter h[8];
      ldn_hub_hunters(h, 8);
      ldn_friend_request r[8];
      ldn_friend_requests(r, 8);
      if (i % 3 == 0) ldn_friend_remove(code);
      friends_poke();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (int t = 0; t < 2; t++)
    threads.emplace_back([&, t] {  // link threads delivering shares
      uint8_t m[18 + 4] = {0xE9, 1, 4, 0};
      int i = 0;
      while (!stop.load()) {
        wr32(m + 4, 0xA9FE0002u + (uint32_t)(i++ % 9));
        memset(m + 8, t + 1, 10);
        memcpy(m + 18, "Name", 4);
        friends_aux_received(m, sizeof m);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  std::this_thread::sleep_for(std::chrono::seconds(3));
  stop.store(true);
  for (auto &t : threads) t.join();
  call(ldn_destroy);
  kill(hub, SIGKILL);
  waitpid(hub, nullptr, 0);
  std::string rm = std::string("rm -rf ") + dir;
  return system(rm.c_str()) == 0 ? 0 : 3;
}

// Finished threads in spawn's slots are joined by the next spawn, not at exit; the friends thread runs
// until the program ends: not leaks.
extern "C" const char *__tsan_default_options() { return "report_thread_leaks=0"; }
