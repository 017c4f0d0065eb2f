// Eight threads ask for the HID and the time shared memory at once, many times over: every answer must be
// the same handle and the kernel must have made exactly one object of each, with no data race.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "os/ipc/ipc.h"
#include "os/kernel/kernel.h"
#include "os/services/time_service.h"

// Eight threads spin on a shared flag, then each ask both services for their handle 100 times and
// compare every answer with the first one any thread stored. The creation stub numbers its objects
// from a shared counter, so a duplicate creation shows up in the final count even if every thread
// got the same handle.
uint32_t hid_shared_memory();

// ---- What the two services call, reduced to this program ----
uint8_t *g_guest_base;
pthread_mutex_t g_klock = PTHREAD_MUTEX_INITIALIZER;
static std::atomic<uint32_t> s_made{0};
// Handles follow creation order: the first two objects get 0x100 and 0x101, and a duplicate would
// get 0x102.
kernel_shmem *kernel_create_shared_memory(uint32_t size, void (*on_map)(kernel_shmem *), uint32_t *handle) {
  kernel_shmem *shm = new kernel_shmem{};
  shm->size = size;
  shm->on_map = on_map;
  std::this_thread::yield();  // widen the window a second creator would use
  *handle = 0x100 + s_made.fetch_add(1);
  return shm;
}
kernel_event *kernel_create_event_pair(uint32_t *a, uint32_t *b) { *a = *b = 0; return nullptr; }
uint32_t kernel_new_handle(kernel_object *) { return 0; }
void input_set_rumble(uint32_t, uint32_t) {}
uint64_t rt_ticks() { return 0; }
void log_printf(const char *, ...) {}
void ipc_out(ipc_response *, uint32_t, const void *, uint32_t) {}
void ipc_out_u8(ipc_response *, uint8_t) {}
void ipc_out_u32(ipc_response *, uint32_t) {}
void ipc_out_u64(ipc_response *, uint64_t) {}
void ipc_out_zeros(ipc_response *, uint32_t) {}
void ipc_copy_handle(ipc_response *, uint32_t) {}
void ipc_unsignalled_event(ipc_response *) {}
bool ipc_first_time(uint8_t *, uint32_t, uint32_t) { return false; }
bool ipc_run_command(const ipc_command *, size_t, service *, const ipc_request *, ipc_response *) { return false; }
service *ipc_return_new(ipc_response *, const char *, service_handler, void *) { return nullptr; }
uint64_t ipc_in_u64(const ipc_request *, uint32_t) { return 0; }
bool ipc_in_bytes(const ipc_request *, uint32_t, void *, uint32_t) { return false; }
ipc_buffer ipc_output_buffer(const ipc_request *) { return {0, 0}; }
bool ipc_buffer_read(ipc_buffer, uint64_t, void *, uint64_t) { return false; }
bool ipc_buffer_write(ipc_buffer, uint64_t, const void *, uint64_t) { return false; }

int main() {
  std::atomic<bool> go{false};
  std::atomic<uint32_t> hid_bad{0}, time_bad{0};
  uint32_t hid_first = 0, time_first = 0;
  std::vector<std::thread> threads;
  // Zero means no answer stored yet, which works because the stub's handles start at 0x100.
  std::atomic<uint32_t> hid_seen{0}, time_seen{0};
  for (int i = 0; i < 8; i++)
    threads.emplace_back([&] {
      // Holding the threads here makes their first calls overlap; otherwise an early thread could
      // finish creating before the others start.
      while (!go.load()) {
      }
      for (int k = 0; k < 100; k++) {
        uint32_t h = hid_shared_memory(), t = time_shared_memory();
        uint32_t expect = 0;
        // The first thread swaps 0 for its handle. Later swaps fail and load the stored handle
        // into expect, so 0x100 against 0x100 counts nothing.
        if (!hid_seen.compare_exchange_strong(expect, h) && expect != h) hid_bad++;
        // A failed swap left the HID handle in expect; with that, the first time swap would fail
        // against 0 and count a false mismatch.
        expect = 0;
        if (!time_seen.compare_exchange_strong(expect, t) && expect != t) time_bad++;
      }
    });
  go = true;
  for (std::thread &t : threads) t.join();
  hid_first = hid_seen.load();
  time_first = time_seen.load();
  // Two objects means one per service, and equal handles would mean both services answered with
  // the same one.
  if (s_made.load() != 2 || hid_bad || time_bad || hid_first == time_first) {
    fprintf(stderr, "made %u objects, %u/%u differing handles\n", s_made.load(), hid_bad.load(), time_bad.load());
    return 1;
  }
  return 0;
}
