// The romfs storage of fsp-srv opened by eight threads at once under ThreadSanitizer: the layered romfs
// is built once, and every opener gets its storage after the build. The romfs and the IPC layer are
// stand-ins that count.
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "core/exit.h"
#include "os/fs/fs_deps.h"
#include "os/fs/fs_host.h"
#include "os/fs/fs_internal.h"
#include "os/ipc/ipc.h"
#include "shell/startup.h"

// Three tallies shared by all the threads: openers about to call the handler, builds begun and
// storages handed out. They are atomic so that the test's own bookkeeping adds no race to the
// sanitizer's report.
static std::atomic<int> s_builds, s_storages, s_started;
static std::atomic<bool> s_built_done;

// Runs on the thread of whichever opener starts the build. A second build, at the same time or
// later, still raises the count, which main checks at the end.
bool romfs_open(const char *, char **, int) {
  s_builds.fetch_add(1);
  // Long enough for the other openers to arrive while the image is being built.
  while (s_started.load() < 8) std::this_thread::yield();
  // An opener counts itself just before it calls the handler, so the eighth may not be inside yet
  // when the count reaches 8. These yields give it time to get there.
  for (int i = 0; i < 1000; i++) std::this_thread::yield();
  // Set last, so a storage handed out at any earlier point of the build finds it false and aborts.
  s_built_done.store(true);
  return true;
}
int mods_romfs_layers(char **, int) { return 0; }
uint64_t romfs_size() { return 0; }
uint64_t romfs_read(void *, uint64_t, uint64_t) { return 0; }
const char *romfs_file_at(uint64_t) { return nullptr; }
const char *romfs_host_path(const char *) { return nullptr; }
// The handler's way of handing out a storage: each call counts as one, and the null service stands
// for it.
service *ipc_return_new(ipc_response *, const char *, service_handler, void *) {
  if (!s_built_done.load()) fprintf(stderr, "a storage before the build ended\n"), abort();
  s_storages.fetch_add(1);
  return nullptr;
}

// What the rest of the service needs, never reached here.
void log_printf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
}
int64_t fs_read_at(int, void *, size_t, int64_t) { return -1; }
bool fs_write_at(int, const void *, size_t, int64_t) { return false; }
void fs_unmount(host_fs *) {}
uint32_t ipc_in_u32(const ipc_request *, uint32_t) { return 0; }
uint64_t ipc_in_u64(const ipc_request *, uint32_t) { return 0; }
void ipc_out_u32(ipc_response *, uint32_t) {}
void ipc_out_u64(ipc_response *, uint64_t) {}
void ipc_out_zeros(ipc_response *, uint32_t) {}
bool ipc_in_bytes(const ipc_request *, uint32_t, void *, uint32_t) { return false; }
uint32_t errno_result(int) { return 1; }
uint32_t fs_host_path(const host_fs *, const char *, char *, size_t) { return 1; }
uint32_t fs_open_file(host_fs *, const char *, uint32_t, open_file **) { return 1; }
void fs_close_file(open_file *) {}
uint32_t fs_entry_type(host_fs *, const char *, uint32_t *) { return 1; }
void fs_flush_file(open_file *) {}
uint32_t fs_create_file(host_fs *, const char *, int64_t) { return 1; }
uint32_t fs_delete_file(host_fs *, const char *) { return 1; }
host_fs *fs_mount(const char *, bool) { return nullptr; }
uint32_t fs_commit(host_fs *) { return 1; }
void rt_fatal_trace() { abort(); }
void rt_blame(uint32_t) {}
bool ipc_buffer_read(ipc_buffer, uint64_t, void *, uint64_t) { return false; }
bool ipc_buffer_write(ipc_buffer, uint64_t, const void *, uint64_t) { return false; }
ipc_buffer ipc_input_buffer(const ipc_request *) { return {0, 0}; }
ipc_buffer ipc_output_buffer(const ipc_request *) { return {0, 0}; }
bool ipc_run_command(const ipc_command *, size_t, service *, const ipc_request *, ipc_response *) { return false; }
const fs_host_ops *g_fs_host;
const char *g_game_dir = "/nonexistent";
uint8_t *g_guest_base;

// The linker sets these two symbols at the ends of the section that holds the service records, so
// the loop in main sees each service linked into the test.
extern const service_def __start_vorn_services[], __stop_vorn_services[];

int main() {
  service_handler fsp = nullptr;
  for (const service_def *d = __start_vorn_services; d < __stop_vorn_services; d++)
    if (strcmp(d->name, "fsp-srv") == 0) fsp = d->handler;
  if (!fsp) return 2;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++)
    threads.emplace_back([fsp] {
      ipc_request rq = {};
      rq.command = 200;  // OpenDataStorageByCurrentProcess
      // One response per thread, zeroed as static storage is, so the openers never write to each
      // other's.
      static thread_local ipc_response rs;
      // Must come before the call: the building thread waits inside it for a count of 8 that
      // includes its own, and would otherwise wait forever.
      s_started.fetch_add(1);
      fsp(nullptr, &rq, &rs);
    });
  for (auto &t : threads) t.join();
  // Read after the joins, so the counts are final. If each opener built for itself, this would
  // print 8 builds, 8 storages.
  if (s_builds.load() != 1 || s_storages.load() != 8) {
    fprintf(stderr, "%d builds, %d storages\n", s_builds.load(), s_storages.load());
    return 1;
  }
  return 0;
}
