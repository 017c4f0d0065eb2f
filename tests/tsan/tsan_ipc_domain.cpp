// Eight threads share one domain session (and a clone of it): each asks for sub-objects, sends to them and
// closes them again, with its own message buffer. The domain table and service counts must stay
// consistent with no data race, and every reply must name a slot the thread may use.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <thread>
#include <vector>

#include "os/ipc/ipc.h"
#include "os/kernel/kernel.h"

// ---- What the IPC layer calls, reduced to this program ----
uint8_t *g_guest_base;
static std::mutex s_handles_lock;
static std::atomic<kernel_object *> s_handles[4096];
static uint32_t s_nhandles;
kernel_object *handle_get_kind(uint32_t handle, uint32_t kind) {
  if (handle < 256 || handle >= 256 + 4096) return nullptr;
  kernel_object *o = s_handles[handle - 256].load(std::memory_order_acquire);
  return o && o->kind == kind ? o : nullptr;
}
uint32_t kernel_new_handle(kernel_object *object) {
  std::lock_guard<std::mutex> hold(s_handles_lock);
  if (s_nhandles == 4096) return 0;
  s_handles[s_nhandles].store(object, std::memory_order_release);
  return 256 + s_nhandles++;
}
kernel_event *kernel_create_event_pair(uint32_t *a, uint32_t *b) { *a = *b = 0; return nullptr; }
void plat_commit(void *, size_t) {}

static void sub_handler(service *, const ipc_request *rq, ipc_response *rs) { ipc_out_u32(rs, rq->domain_object); }
static void root_handler(service *, const ipc_request *rq, ipc_response *rs) {
  if (rq->command == 1) ipc_return_new(rs, "tsan:sub", sub_handler, nullptr);
}

// A domain request at buffer: object, domain command, command id.
static void put(uint32_t *m, uint32_t object, uint32_t dcmd, uint32_t command) {
  memset(m, 0, 512);
  m[0] = 4;
  m[1] = 4 + 8;
  m[4] = dcmd | 16u << 16;
  m[5] = object;
  m[8] = IPC_SFCI;
  m[10] = command;
}

int main() {
  g_guest_base = (uint8_t *)mmap(nullptr, 1ull << 32, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  mprotect(g_guest_base + 0x10000, 0x10000, PROT_READ | PROT_WRITE);
  uint32_t h = session_new(service_new("tsan", root_handler, nullptr));
  uint32_t *m0 = (uint32_t *)(g_guest_base + 0x10000);
  memset(m0, 0, 512);
  m0[0] = 5, m0[1] = 12, m0[4] = IPC_SFCI;  // control 0: convert to a domain
  ipc_handle_request_in(h, 0x10000, 512);
  memset(m0, 0, 512);
  m0[0] = 5, m0[1] = 12, m0[4] = IPC_SFCI, m0[6] = 2;  // control 2: clone
  ipc_handle_request_in(h, 0x10000, 512);
  uint32_t clone = m0[3];
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 8; t++)
    threads.emplace_back([&, t] {
      uint32_t base = 0x11000 + 512 * t, session = t & 1 ? clone : h;
      uint32_t *m = (uint32_t *)(g_guest_base + base);
      for (int k = 0; k < 300; k++) {
        put(m, 1, 1, 1);
        if (ipc_handle_request_in(session, base, 512) != 0) bad++;
        uint32_t id = m[12];  // after the domain header and the response header (no output)
        if (m[4] != 1 || id < 2 || id > 255) { bad++; continue; }
        put(m, id, 1, 0);
        if (ipc_handle_request_in(session, base, 512) != 0 || m[12] != id) bad++;
        put(m, id, 2, 0);
        ipc_handle_request_in(session, base, 512);
      }
    });
  for (std::thread &t : threads) t.join();
  kernel_session *s = (kernel_session *)handle_get_kind(h, KOBJ_SESSION);
  int left = 0;
  for (int i = 2; i < 256; i++) left += s->domain[i] != nullptr;
  if (bad || left) {
    fprintf(stderr, "%d bad replies, %d objects left\n", bad.load(), left);
    return 1;
  }
  return 0;
}
