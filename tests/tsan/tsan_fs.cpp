// Write tracking under ThreadSanitizer: threads open and close writable files on save mounts while
// others read fs_writing, list the open writes and run guarded commits; commits on several mounts copy
// at the same time. Guest threads are stood in for by a thread-local id.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "core/fnhook.h"
#include "core/hle.h"
#include "os/fs/fs.h"
#include "os/fs/fs_internal.h"
#include "os/kernel/kernel.h"
#include "os/loader/loader.h"
#include "shell/abort.h"

// What fs_track.cpp and fs_commit.cpp need of the kernel, loader, hooks and settings.
static thread_local guest_thread t_self;
static thread_local bool t_has_self;
guest_thread *kernel_current_thread() { return t_has_self ? &t_self : nullptr; }
guest_cpu *kernel_current_cpu() { return nullptr; }
bool kernel_mapped(uint32_t, uint32_t) { return false; }
int kernel_game_callers(uint32_t, char *out, size_t size) { return size ? (out[0] = 0) : 0; }
int forge_stack_plugins(uint32_t, char *names, size_t size) { return size ? (names[0] = 0) : 0; }
uint32_t loader_find_symbol(const char *) { return 0; }
uint32_t hle_register(const char *, host_fn) { return 0; }
int fnhook_set_outer(uint32_t, uint32_t) { return 0; }
void fnhook_call_next(guest_cpu *, uint32_t) {}
uint8_t *g_guest_base;
const char *g_save_dir;
void save_backup(const char *) {}
void bonus_fill(const char *) {}

int main() {
  char tmpl[] = "/tmp/tsan-fs-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  g_save_dir = dir.c_str();
  int saved = dup(2);
  int null = open("/dev/null", O_WRONLY);  // the mounts' and the listing's log lines
  dup2(null, 2);
  host_fs *mounts[4];  // one per thread: a mount takes requests from one thread at a time
  for (int i = 0; i < 4; i++) mounts[i] = fs_mount(("save_" + std::to_string(i)).c_str(), true);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; i++)
    threads.emplace_back([&, i] {
      t_has_self = true;
      t_self.id = 100 + (uint64_t)i;
      host_fs *fs = mounts[i];
      std::string path = std::string(fs->root) + "/f" + std::to_string(i);
      for (int k = 0; k < 200; k++) {
        open_file *f = nullptr;
        if (fs_open_file(fs, path.c_str(), 2, &f) == 0) fs_close_file(f);
        else if (fs_create_file(fs, path.c_str(), 0) == 0 && fs_commit(fs) != 0) abort();
      }
    });
  threads.emplace_back([&] {
    while (!stop) {
      (void)fs_writing();
      fs_log_open_writes("[tsan]");
    }
  });
  threads.emplace_back([&] {
    t_has_self = true;
    t_self.id = 7;
    static std::atomic<int> runs;
    while (!stop) commit_guard_run(0, [](void *) { runs++; }, nullptr);
  });
  for (int i = 0; i < 4; i++) threads[(size_t)i].join();
  stop = true;
  for (size_t i = 4; i < threads.size(); i++) threads[i].join();
  for (host_fs *fs : mounts) fs_unmount(fs);
  dup2(saved, 2);
  std::string rm = "rm -rf " + dir;
  if (system(rm.c_str()) != 0) return 1;
  if (fs_writing()) {
    fprintf(stderr, "tsan_fs: still writing after every file closed\n");
    return 1;
  }
  puts("tsan_fs: ok");
  return 0;
}
