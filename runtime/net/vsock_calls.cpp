// The game's socket calls: 40 replacements of its socket library, run on the calling guest thread.
// None touches a host socket: each forwards to the virtual sockets of the local-play network, and name
// look-ups always fail, so the game reaches nothing beyond the players of its session.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/guest_cpu.h"
#include "core/hle.h"
#include "net/vsock.h"
#include "os/kernel/kernel.h"
#include "shell/log.h"

namespace {

// SOCK_CALL makes one of these as a static inside each wrapped function, so every call name has
// its own count. Guest threads share it, which is why both numbers are atomic.
struct call_site {
  const char *name;
  std::atomic<int> level;  // VORN_LOG_NET's value, -1 until read
  std::atomic<int> count;
};

// The trace of one call: with VORN_LOG_NET above 1, its first 40 calls and then every 1,000th.
void trace(call_site *t, const guest_cpu *cpu) {
  // Threads that race through the first read each fetch the same variable and store the same
  // value, so relaxed order is enough. An unset variable is stored as 0, and getenv is then not
  // asked again.
  int level = t->level.load(std::memory_order_relaxed);
  if (level < 0) {
    const char *v = getenv("VORN_LOG_NET");
    t->level.store(level = v ? atoi(v) : 0, std::memory_order_relaxed);
  }
  if (level <= 1) return;
  // Counting starts only once tracing is on. The atomic increment hands each caller its own
  // number, so no line is printed twice: calls 1 to 40 are logged, 41 to 999 are silent, then
  // 1000, 2000 and so on.
  int n = ++t->count;
  if (n <= 40 || n % 1000 == 0) log_printf("[net] %s #%d (%x, %x, %x)\n", t->name, n, cpu->r[0], cpu->r[1], cpu->r[2]);
}

// Makes fn, which traces and then runs fn_body. The macro ends with the header of fn_body, so the
// braces written after SOCK_CALL(...) become that body. The trace comes first because the body
// overwrites r[0], which is still the first argument at that point.
#define SOCK_CALL(fn)                          \
  static void fn##_body(guest_cpu *cpu);       \
  void fn(guest_cpu *cpu) {                    \
    static call_site site_ = {#fn, {-1}, {0}}; \
    trace(&site_, cpu);                        \
    fn##_body(cpu);                            \
  }                                            \
  static void fn##_body(guest_cpu *cpu)

// The n-th word on the guest stack (the fifth argument is word 0); 0 when the stack is not mapped.
uint32_t stack_word(const guest_cpu *cpu, int n) {
  // Word 1 is at the stack pointer + 4. A mapped word may itself hold 0, so the result cannot tell
  // a missing argument from a zero one; callers ask stack_ok first.
  uint32_t at = cpu->r[GUEST_SP] + 4u * (uint32_t)n, v = 0;
  if (kernel_mapped(at, 4)) memcpy(&v, g_guest_base + at, 4);
  return v;
}
bool stack_ok(const guest_cpu *cpu, int words) { return kernel_mapped(cpu->r[GUEST_SP], 4u * (uint32_t)words); }

// r[0] carries both the first argument and the result, so this must come after the arguments have
// been read. A -1 reaches the game as 0xFFFFFFFF.
void ret(guest_cpu *cpu, int v) { cpu->r[0] = (uint32_t)v; }
int i(uint32_t v) { return (int)v; }

}  // namespace

SOCK_CALL(sock_initialize) {
  // exchange returns the old value, so just one caller sees false and the line is logged once,
  // even when two threads initialize together.
  static std::atomic<bool> told{false};
  if (!told.exchange(true)) log_printf("[net] sockets: local play network only\n");
  ret(cpu, 0);
}
// Reports success without touching the socket table; sockets the game left open stay open.
SOCK_CALL(sock_finalize) { ret(cpu, 0); }
SOCK_CALL(sock_errno) { ret(cpu, vsock_errno()); }
SOCK_CALL(sock_errno_c) { ret(cpu, vsock_errno()); }
// Sets no result: r[0] still holds the error number that was passed in.
SOCK_CALL(sock_set_errno_c) { vsock_set_errno(i(cpu->r[0])); }
SOCK_CALL(sock_socket) { ret(cpu, x_socket(i(cpu->r[0]), i(cpu->r[1]), i(cpu->r[2]))); }
// The _c variants do the same work as their twins but are functions of their own, so the trace
// counts and names the two entry points apart.
SOCK_CALL(sock_socket_c) { ret(cpu, x_socket(i(cpu->r[0]), i(cpu->r[1]), i(cpu->r[2]))); }
SOCK_CALL(sock_close) { ret(cpu, x_close(i(cpu->r[0]))); }
SOCK_CALL(sock_close_c) { ret(cpu, x_close(i(cpu->r[0]))); }
SOCK_CALL(sock_bind) { ret(cpu, x_bind(i(cpu->r[0]), cpu->r[1], cpu->r[2])); }
SOCK_CALL(sock_bind_c) { ret(cpu, x_bind(i(cpu->r[0]), cpu->r[1], cpu->r[2])); }
SOCK_CALL(sock_listen) { ret(cpu, x_listen(i(cpu->r[0]), i(cpu->r[1]))); }
SOCK_CALL(sock_accept) { ret(cpu, x_accept(i(cpu->r[0]), cpu->r[1], cpu->r[2])); }
SOCK_CALL(sock_connect) { ret(cpu, x_connect(i(cpu->r[0]), cpu->r[1], cpu->r[2])); }
SOCK_CALL(sock_connect_c) { ret(cpu, x_connect(i(cpu->r[0]), cpu->r[1], cpu->r[2])); }
// The two zeros mean that no destination was given. The flags the game passes in r[3] are not
// forwarded; do_send has no parameter for them.
SOCK_CALL(sock_send) { ret(cpu, do_send(i(cpu->r[0]), cpu->r[1], cpu->r[2], 0, 0)); }
SOCK_CALL(sock_send_c) { ret(cpu, do_send(i(cpu->r[0]), cpu->r[1], cpu->r[2], 0, 0)); }
SOCK_CALL(sock_sendto) {
  // Only four arguments fit in registers; the destination address and its length are the fifth and
  // sixth, on the stack. If those 8 bytes are not mapped, the call fails with error number 14
  // before any socket is touched.
  if (!stack_ok(cpu, 2)) {
    vsock_set_errno(14);
    return ret(cpu, -1);
  }
  ret(cpu, do_send(i(cpu->r[0]), cpu->r[1], cpu->r[2], stack_word(cpu, 0), stack_word(cpu, 1)));
}
SOCK_CALL(sock_recv) { ret(cpu, do_recv(i(cpu->r[0]), cpu->r[1], cpu->r[2], i(cpu->r[3]), 0, 0)); }
SOCK_CALL(sock_recv_c) { ret(cpu, do_recv(i(cpu->r[0]), cpu->r[1], cpu->r[2], i(cpu->r[3]), 0, 0)); }
SOCK_CALL(sock_recvfrom) {
  // The two stack words are guest addresses: where to write the sender's address, and where its
  // length is kept.
  if (!stack_ok(cpu, 2)) {
    vsock_set_errno(14);
    return ret(cpu, -1);
  }
  ret(cpu, do_recv(i(cpu->r[0]), cpu->r[1], cpu->r[2], i(cpu->r[3]), stack_word(cpu, 0), stack_word(cpu, 1)));
}
SOCK_CALL(sock_shutdown) { ret(cpu, x_shutdown(i(cpu->r[0]), i(cpu->r[1]))); }
SOCK_CALL(sock_poll) { ret(cpu, x_poll(cpu->r[0], cpu->r[1], i(cpu->r[2]))); }
SOCK_CALL(sock_poll_c) { ret(cpu, x_poll(cpu->r[0], cpu->r[1], i(cpu->r[2]))); }
SOCK_CALL(sock_fcntl) { ret(cpu, x_fcntl(i(cpu->r[0]), i(cpu->r[1]), cpu->r[2])); }
SOCK_CALL(sock_fcntl_c) { ret(cpu, x_fcntl(i(cpu->r[0]), i(cpu->r[1]), cpu->r[2])); }
SOCK_CALL(sock_setsockopt) {
  // Only the fifth argument, the length of the value, is on the stack here, so one word is
  // checked.
  if (!stack_ok(cpu, 1)) {
    vsock_set_errno(14);
    return ret(cpu, -1);
  }
  ret(cpu, x_setsockopt(i(cpu->r[0]), i(cpu->r[1]), i(cpu->r[2]), cpu->r[3], stack_word(cpu, 0)));
}
// Calls the body rather than the wrapped function, so the call is traced once, under the _c name.
SOCK_CALL(sock_setsockopt_c) { sock_setsockopt_body(cpu); }
SOCK_CALL(sock_getsockopt) {
  if (!stack_ok(cpu, 1)) {
    vsock_set_errno(14);
    return ret(cpu, -1);
  }
  ret(cpu, x_getsockopt(i(cpu->r[0]), i(cpu->r[1]), i(cpu->r[2]), cpu->r[3], stack_word(cpu, 0)));
}
SOCK_CALL(sock_getsockopt_c) { sock_getsockopt_body(cpu); }
SOCK_CALL(sock_getsockname) { ret(cpu, x_getsockname(i(cpu->r[0]), cpu->r[1], cpu->r[2])); }
SOCK_CALL(sock_getsockname_c) { ret(cpu, x_getsockname(i(cpu->r[0]), cpu->r[1], cpu->r[2])); }
SOCK_CALL(sock_getpeername) { ret(cpu, x_getpeername(i(cpu->r[0]), cpu->r[1], cpu->r[2])); }
SOCK_CALL(sock_getpeername_c) { ret(cpu, x_getpeername(i(cpu->r[0]), cpu->r[1], cpu->r[2])); }
SOCK_CALL(sock_getaddrinfo) {
  uint32_t none = 0;
  // Clears the game's result pointer, when it gave a mapped one, so that it does not follow a
  // stale list after the failure. The nonzero return value is what reports the failure.
  if (cpu->r[3] && kernel_mapped(cpu->r[3], 4)) memcpy(g_guest_base + cpu->r[3], &none, 4);
  ret(cpu, 8);
}
// Nothing to free, since sock_getaddrinfo never hands out a list.
SOCK_CALL(sock_freeaddrinfo) {}
// 0 is the null pointer with which a host look-up reports failure.
SOCK_CALL(sock_gethostbyname) { ret(cpu, 0); }
SOCK_CALL(sock_gethostbyname_opt) { ret(cpu, 0); }
// Every request gets the same handle, 1. sock_cancel ignores the handle it is given and wakes
// nothing.
SOCK_CALL(sock_cancel_handle) { ret(cpu, 1); }
SOCK_CALL(sock_cancel) { ret(cpu, 0); }

// The C++ entry points are registered under their mangled names, whose tail lists the parameter
// types and so shows where a body finds its arguments: SendTo ends in iPKvjiPK8sockaddrj, six
// parameters, so the last two come from the stack.
HLE_IMPL_NAMED("_ZN2nn6socket10InitializeEPvjji", sock_initialize);
HLE_IMPL_NAMED("_ZN2nn6socket8FinalizeEv", sock_finalize);
HLE_IMPL_NAMED("_ZN2nn6socket12GetLastErrnoEv", sock_errno);
HLE_IMPL_NAMED("nnsocketGetLastErrno", sock_errno_c);
HLE_IMPL_NAMED("nnsocketSetLastErrno", sock_set_errno_c);
HLE_IMPL_NAMED("_ZN2nn6socket6SocketEiii", sock_socket);
HLE_IMPL_NAMED("nnsocketSocket", sock_socket_c);
HLE_IMPL_NAMED("_ZN2nn6socket5CloseEi", sock_close);
HLE_IMPL_NAMED("nnsocketClose", sock_close_c);
HLE_IMPL_NAMED("_ZN2nn6socket4BindEiPK8sockaddrj", sock_bind);
HLE_IMPL_NAMED("nnsocketBind", sock_bind_c);
HLE_IMPL_NAMED("_ZN2nn6socket6ListenEii", sock_listen);
HLE_IMPL_NAMED("_ZN2nn6socket6AcceptEiP8sockaddrPj", sock_accept);
HLE_IMPL_NAMED("_ZN2nn6socket7ConnectEiPK8sockaddrj", sock_connect);
HLE_IMPL_NAMED("nnsocketConnect", sock_connect_c);
HLE_IMPL_NAMED("_ZN2nn6socket4SendEiPKvji", sock_send);
HLE_IMPL_NAMED("nnsocketSend", sock_send_c);
HLE_IMPL_NAMED("_ZN2nn6socket6SendToEiPKvjiPK8sockaddrj", sock_sendto);
HLE_IMPL_NAMED("_ZN2nn6socket4RecvEiPvji", sock_recv);
HLE_IMPL_NAMED("nnsocketRecv", sock_recv_c);
HLE_IMPL_NAMED("_ZN2nn6socket8RecvFromEiPvjiP8sockaddrPj", sock_recvfrom);
HLE_IMPL_NAMED("_ZN2nn6socket8ShutdownEii", sock_shutdown);
HLE_IMPL_NAMED("_ZN2nn6socket4PollEP6pollfdmi", sock_poll);
HLE_IMPL_NAMED("nnsocketPoll", sock_poll_c);
HLE_IMPL_NAMED("_ZN2nn6socket5FcntlEiiz", sock_fcntl);
HLE_IMPL_NAMED("nnsocketFcntl", sock_fcntl_c);
HLE_IMPL_NAMED("_ZN2nn6socket10SetSockOptEiiiPKvj", sock_setsockopt);
HLE_IMPL_NAMED("nnsocketSetSockOpt", sock_setsockopt_c);
HLE_IMPL_NAMED("_ZN2nn6socket10GetSockOptEiiiPvPj", sock_getsockopt);
HLE_IMPL_NAMED("nnsocketGetSockOpt", sock_getsockopt_c);
HLE_IMPL_NAMED("_ZN2nn6socket11GetSockNameEiP8sockaddrPj", sock_getsockname);
HLE_IMPL_NAMED("nnsocketGetSockName", sock_getsockname_c);
HLE_IMPL_NAMED("_ZN2nn6socket11GetPeerNameEiP8sockaddrPj", sock_getpeername);
HLE_IMPL_NAMED("nnsocketGetPeerName", sock_getpeername_c);
HLE_IMPL_NAMED("_ZN2nn6socket11GetAddrInfoEPKcS2_PK8addrinfoPPS3_", sock_getaddrinfo);
HLE_IMPL_NAMED("_ZN2nn6socket12FreeAddrInfoEP8addrinfo", sock_freeaddrinfo);
HLE_IMPL_NAMED("_ZN2nn6socket13GetHostByNameEPKc", sock_gethostbyname);
HLE_IMPL_NAMED("nnsocketGetHostByNameWithOptions", sock_gethostbyname_opt);
HLE_IMPL_NAMED("nnsocketRequestCancelHandle", sock_cancel_handle);
HLE_IMPL_NAMED("nnsocketCancel", sock_cancel);
