// libFuzzer target for the IPC layer on outside input: any 512-byte message buffer, sent on a plain or a
// domain session to a service whose handler reads the input and the buffers and answers with sizes, handles
// and objects taken from the input. The reply must stay inside the message buffer (guard pages follow it)
// and every guest access inside the window.
#include <cstring>
#include <vector>
#include <sys/mman.h>

#include "../os/ipc/ipc_message.h"
#include "fuzz_seeds.h"
#include "os/ipc/ipc.h"
#include "os/kernel/kernel.h"
#include "shell/plat.h"

// ---- What the IPC layer calls, reduced to this harness ----
uint8_t *g_guest_base;
static kernel_object *s_handles[4096];
static uint32_t s_nhandles;

kernel_object *handle_get_kind(uint32_t handle, uint32_t kind) {
  if (handle < 256 || handle >= 256 + s_nhandles) return nullptr;
  kernel_object *o = s_handles[handle - 256];
  return o && o->kind == kind ? o : nullptr;
}
uint32_t kernel_new_handle(kernel_object *object) {
  if (s_nhandles == 4096) return 0;
  s_handles[s_nhandles] = object;
  return 256 + s_nhandles++;
}
kernel_event *kernel_create_event_pair(uint32_t *first, uint32_t *second) {
  *first = *second = 0;
  return nullptr;
}
// Only the message page and the scratch pages are real: a commit elsewhere is a parser fault.
static const uint32_t k_msg = 0x10000 - 512;  // the buffer ends at a PROT_NONE page
void plat_commit(void *address, size_t length) {
  uint8_t *p = (uint8_t *)address;
  if (p < g_guest_base || p + length > g_guest_base + (1ull << 32)) __builtin_trap();
}

// The layer drops a service when its count falls to 0 (a request may still be running on it on another
// thread, so it is never freed): the harness's services keep themselves reachable, as the program's
// close callbacks keep what they hold.
// (The lists are never destroyed: the leak check runs after the static destructors.)
static std::vector<service *> *s_closed = new std::vector<service *>;
static void keep_closed(service *s) { s_closed->push_back(s); }
static service *fuzz_service(service *s) {
  s->close = keep_closed;
  return s;
}

static void fuzz_handler(service *, const ipc_request *rq, ipc_response *rs) {
  uint32_t a = ipc_in_u32(rq, 0), b = ipc_in_u32(rq, 4);
  uint8_t scratch[64];
  ipc_in_bytes(rq, a & 0x3FF, scratch, b & 63);
  ipc_buffer out = ipc_output_buffer(rq), in = ipc_input_buffer(rq);
  // Only buffers wholly inside the scratch pages are touched: the rest of this window is not mapped (in the
  // program the whole window commits on first touch).
  auto in_scratch = [](ipc_buffer x) { return x.address >= 0x20000 && x.address + x.size <= 0x30000; };
  if (in_scratch(out)) ipc_buffer_write(out, a & 0xFF, scratch, b & 63);
  if (in_scratch(in)) ipc_buffer_read(in, b & 0xFF, scratch, a & 63);
  rs->result = a;
  rs->output_size = b & 0xFFFF;
  rs->copy_count = a >> 28;
  rs->move_count = (a >> 24) & 15;
  for (uint32_t i = 0; i < ((b >> 16) & 15); i++) ipc_return_object(rs, fuzz_service(service_new("fuzz:sub", fuzz_handler, nullptr)));
}

// Seeds: messages as the tests' writer lays them out, on both sessions: requests whose handler answers
// with output, handles and objects, requests with pointer, send and receive buffers in the scratch pages,
// the control messages, a close, and domain messages to the session's own object and to sub-objects,
// with input ids, and a domain close of an object.
void fuzz_write_seeds() {
  auto seed = [](const char *name, bool on_domain, const ipc_msg &m) {
    std::vector<uint32_t> w = m.words();
    std::string b(1, (char)(on_domain ? 1 : 0));
    b.append((const char *)w.data(), 4 * w.size());
    fuzz_seed(name, b);
  };
  auto request = [](uint32_t a, uint32_t b) {
    ipc_msg m;
    m.command = 1;
    m.u32(a).u32(b);
    return m;
  };
  seed("plain_output", false, request(0, 16));
  seed("plain_objects", false, request(0, 3u << 16 | 8));
  seed("plain_handles", false, request(0x12000000, 0));
  seed("plain_error", false, request(0xE401, 4));
  ipc_msg buffers = request(0x10, 0x20);
  buffers.x = {{0x20000, 64}};
  buffers.a = {{0x21000, 64}};
  buffers.b = {{0x22000, 64}};
  seed("plain_buffers", false, buffers);
  ipc_msg pointer_out = request(8, 8);
  pointer_out.c = {{0x23000, 128}};
  seed("plain_receive_list", false, pointer_out);
  for (uint32_t command : {0u, 2u, 3u, 4u}) {
    ipc_msg control;
    control.type = 5;
    control.command = command;
    seed(("control_" + std::to_string(command)).c_str(), command == 2, control);
  }
  ipc_msg close;
  close.type = 2;
  seed("close", false, close);
  ipc_msg with_context = request(0, 4);
  with_context.type = 6;
  seed("request_with_context", false, with_context);
  ipc_msg own = request(0, 2u << 16 | 4);
  own.domain = true;
  seed("domain_objects", true, own);
  ipc_msg sub = request(0, 8);
  sub.domain = true;
  sub.object = 2;
  sub.in_ids = {1, 3};
  seed("domain_sub_object", true, sub);
  ipc_msg close_object;
  close_object.domain = true;
  close_object.domain_command = 2;
  close_object.object = 2;
  seed("domain_close_object", true, close_object);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static uint32_t plain, domain;
  if (!g_guest_base) {
    g_guest_base = (uint8_t *)mmap(nullptr, 1ull << 32, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    mprotect(g_guest_base + 0x10000 - 4096, 4096, PROT_READ | PROT_WRITE);
    mprotect(g_guest_base + 0x20000, 0x10000, PROT_READ | PROT_WRITE);
    plain = session_new(fuzz_service(service_new("fuzz", fuzz_handler, nullptr)));
    domain = session_new(fuzz_service(service_new("fuzz", fuzz_handler, nullptr)));
    // Convert the second session to a domain through its own control message.
    uint32_t convert[16] = {5, 12, 0, 0, IPC_SFCI, 0, 0, 0};
    memcpy(g_guest_base + k_msg, convert, sizeof convert);
    guest_cpu c{};
    c.tpidruro = k_msg;
    ipc_handle_request(&c, domain);
  }
  if (size < 1) return 0;
  memset(g_guest_base + k_msg, 0, 512);
  memcpy(g_guest_base + k_msg, data + 1, size - 1 < 512 ? size - 1 : 512);
  guest_cpu c{};
  c.tpidruro = k_msg;
  ipc_handle_request(&c, data[0] & 1 ? domain : plain);
  if (s_nhandles > 3000) {
    // Keep the two sessions and reuse the other handles; their sessions stay reachable, as the
    // kernel's do (sessions, services and domain tables are never freed), so that the leak check
    // reports only what the IPC layer itself loses.
    static std::vector<kernel_object *> *retired = new std::vector<kernel_object *>;
    retired->insert(retired->end(), s_handles + 2, s_handles + s_nhandles);
    s_nhandles = 2;
  }
  return 0;
}
