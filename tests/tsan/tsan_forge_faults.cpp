// The plugin host's fault warnings under ThreadSanitizer: four guest threads report faults, each in its
// own plugin and all in a shared one (with their guest context set), while a fifth opens and closes files
// in the open-file table under the plugin host's lock and a sixth lists them as the abort report does.
// The loader's table and the plugin table are filled before the threads start, as the host's start does.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/guest_cpu.h"
#include "mods/forge.h"
#include "mods/forge_api.h"
#include "os/loader/loader.h"

uint8_t *g_guest_base;
static std::vector<uint8_t> memory(0x10000);
guest_module g_modules[LOADER_MAX_MODULES];
uint32_t g_nmodules;
forge_plugin g_forge_plugins[FORGE_MAX_PLUGINS];
int g_forge_nplugins;
thread_local guest_cpu *g_ip_cpu;
static std::mutex lock;
void forge_lock() { lock.lock(); }
void forge_unlock() { lock.unlock(); }
bool kernel_mapped(uint32_t a, uint32_t n) { return (uint64_t)a + n <= memory.size(); }
bool hle_allocated(uint32_t, uint32_t) { return false; }

int main() {
  g_guest_base = memory.data();
  // main, sdk, then five plugins of 64 KiB from 0x3200000; the fifth is the one every thread faults in.
  for (int i = 0; i < 7; i++) {
    guest_module &m = g_modules[i];
    snprintf(m.name, sizeof m.name, "m%d", i);
    m.base = i < 2 ? 0x200000 * (i + 1) : 0x3200000 + 0x10000 * (i - 2);
    m.image_size = 0x10000;
    if (i >= 2) {
      forge_plugin &p = g_forge_plugins[g_forge_nplugins++];
      snprintf(p.name, sizeof p.name, "p%d.nro", i - 2);
      p.module = &m;
    }
  }
  g_nmodules = 7;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([t] {
      guest_cpu ctx{};
      g_ip_cpu = &ctx;
      for (uint32_t round = 0; round < 50; round++)
        for (uint32_t k = 0; k < 40; k++) {
          ctx.r[0] = round;
          uint32_t own = 0x3200000 + 0x10000 * t + 4 * k, shared = 0x3240000 + 4 * (k * 4 + t);
          forge_guest_fault(own, 0x10, 4, (int)(k & 1), "null page");
          forge_guest_fault(shared, 0x3F800000, 0, -1, "float bit pattern used as an address");
          if (forge_abort_context()) fprintf(stderr, "a file call that never started\n");
        }
    });
  threads.emplace_back([&] {
    for (uint32_t i = 0; !stop.load(); i++) {
      forge_lock();
      forge_open_file &f = open_files[i % FORGE_OPEN_FILES];
      if (f.path[0]) f.path[0] = 0;
      else snprintf(f.path, sizeof f.path, "app:/file%u", i);
      f.handle = i, f.mode = i % 7;
      snprintf(f.plugin, sizeof f.plugin, "p%u.nro", i % 5);
      forge_unlock();
    }
  });
  std::thread lister([&] {
    while (!stop.load()) forge_log_open_files("[abort] a Forge plugin's open file");
  });
  for (int t = 0; t < 4; t++) threads[t].join();
  stop.store(true);
  threads[4].join();
  lister.join();
  return 0;
}
