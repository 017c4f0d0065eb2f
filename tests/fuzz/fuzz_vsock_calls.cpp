// libFuzzer target for the game's socket calls over fuzzed guest arguments: each record of the input
// names one of the 40 replacements and gives r0-r3 and two stack words. Words with the top bit clear
// are folded into the mapped guest range, the others are used as they stand; every byte of the window
// outside that range is inaccessible, so a write through an unchecked guest address faults. Sockets are
// kept non-blocking between calls and polls never wait, so no call blocks.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/guest_cpu.h"
#include "core/hle.h"
#include "fuzz/fuzz_seeds.h"
#include "fuzz/fuzz_vsock.h"
#include "net/ldn_internal.h"
#include "net/vsock.h"

namespace {

const char *const k_calls[] = {
    "_ZN2nn6socket10InitializeEPvjji", "_ZN2nn6socket8FinalizeEv", "_ZN2nn6socket12GetLastErrnoEv", "nnsocketGetLastErrno",
    "nnsocketSetLastErrno", "_ZN2nn6socket6SocketEiii", "nnsocketSocket", "_ZN2nn6socket5CloseEi", "nnsocketClose",
    "_ZN2nn6socket4BindEiPK8sockaddrj", "nnsocketBind", "_ZN2nn6socket6ListenEii", "_ZN2nn6socket6AcceptEiP8sockaddrPj",
    "_ZN2nn6socket7ConnectEiPK8sockaddrj", "nnsocketConnect", "_ZN2nn6socket4SendEiPKvji", "nnsocketSend",
    "_ZN2nn6socket6SendToEiPKvjiPK8sockaddrj", "_ZN2nn6socket4RecvEiPvji", "nnsocketRecv",
    "_ZN2nn6socket8RecvFromEiPvjiP8sockaddrPj", "_ZN2nn6socket8ShutdownEii", "_ZN2nn6socket4PollEP6pollfdmi",
    "nnsocketPoll", "_ZN2nn6socket5FcntlEiiz", "nnsocketFcntl", "_ZN2nn6socket10SetSockOptEiiiPKvj",
    "nnsocketSetSockOpt", "_ZN2nn6socket10GetSockOptEiiiPvPj", "nnsocketGetSockOpt",
    "_ZN2nn6socket11GetSockNameEiP8sockaddrPj", "nnsocketGetSockName", "_ZN2nn6socket11GetPeerNameEiP8sockaddrPj",
    "nnsocketGetPeerName", "_ZN2nn6socket11GetAddrInfoEPKcS2_PK8addrinfoPPS3_", "_ZN2nn6socket12FreeAddrInfoEP8addrinfo",
    "_ZN2nn6socket13GetHostByNameEPKc", "nnsocketGetHostByNameWithOptions", "nnsocketRequestCancelHandle",
    "nnsocketCancel",
};
constexpr int NCALLS = sizeof k_calls / sizeof k_calls[0];
constexpr uint32_t OWN = 0xA9FE0101, STACK = FUZZ_GUEST_LO + FUZZ_GUEST_SIZE - 0x100;
host_fn fns[NCALLS];

uint32_t fold(uint32_t w) { return w & 0x80000000u ? w : FUZZ_GUEST_LO + w % FUZZ_GUEST_SIZE; }

// One record: call index, then six words.
std::string record(int call, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t s0 = 0, uint32_t s1 = 0) {
  std::string r(25, 0);
  r[0] = (char)call;
  uint32_t w[6] = {a, b, c, d, s0, s1};
  memcpy(r.data() + 1, w, 24);
  return r;
}
extern "C" const hle_impl __start_hle_impls[] __attribute__((weak));
extern "C" const hle_impl __stop_hle_impls[] __attribute__((weak));
host_fn lookup(const char *name) {
  for (const hle_impl *r = __start_hle_impls; r && r < __stop_hle_impls; r++)
    if (r->name && strcmp(r->name, name) == 0) return r->fn;
  return nullptr;
}

int index_of(const char *name) {
  for (int i = 0; i < NCALLS; i++)
    if (strcmp(k_calls[i], name) == 0) return i;
  abort();
}

}  // namespace

void fuzz_write_seeds() {
  // Small numbers stay small (the low range of the window holds the addresses below).
  const uint32_t SA = 0x100, BUF = 0x1000;
  std::string seq = record(index_of("_ZN2nn6socket6SocketEiii"), 0x80000002, 0x80000002, 0x80000000, 0) +
                    record(index_of("_ZN2nn6socket4BindEiPK8sockaddrj"), 0x80000003, SA, 0x80000010, 0) +
                    record(index_of("_ZN2nn6socket6SendToEiPKvjiPK8sockaddrj"), 0x80000003, BUF, 0x80000010, 0, SA, 0x80000010) +
                    record(index_of("_ZN2nn6socket8RecvFromEiPvjiP8sockaddrPj"), 0x80000003, BUF, 0x80000100, 0, SA, 0x200) +
                    record(index_of("nnsocketPoll"), 0x300, 0x80000001, 0x80000000, 0) +
                    record(index_of("_ZN2nn6socket10GetSockOptEiiiPvPj"), 0x80000003, 0x8000FFFF, 0x80001007, 0x400, 0x404) +
                    record(index_of("_ZN2nn6socket5CloseEi"), 0x80000003, 0, 0, 0);
  fuzz_seed("udp", seq);
  std::string tcp = record(index_of("nnsocketSocket"), 0x80000002, 0x80000001, 0, 0) +
                    record(index_of("_ZN2nn6socket6ListenEii"), 0x80000003, 0x80000001, 0, 0) +
                    record(index_of("nnsocketConnect"), 0x80000003, SA, 0x80000010, 0) +
                    record(index_of("_ZN2nn6socket6AcceptEiP8sockaddrPj"), 0x80000003, SA, 0x200, 0) +
                    record(index_of("_ZN2nn6socket11GetAddrInfoEPKcS2_PK8addrinfoPPS3_"), BUF, 0, 0, 0x500);
  fuzz_seed("tcp", tcp);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  g_alone.quiet = 1;
  fuzz_guest_window();
  for (int i = 0; i < NCALLS; i++)
    if (!(fns[i] = lookup(k_calls[i]))) abort();
  state_store(ST_HOSTING, 0);  // the own node's address loops back through ldn_send
  L.my_ip = OWN;
  L.net_ip = OWN & 0xFFFFFF00u;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  vsock_reset_for_tests();
  memset(g_guest_base + FUZZ_GUEST_LO, 0, 0x2000);
  fuzz_sockaddr(FUZZ_GUEST_LO + 0x100, OWN, 5000);
  for (size_t off = 0; off + 25 <= size; off += 25) {
    int call = data[off] % NCALLS;
    uint32_t w[6];
    memcpy(w, data + off + 1, 24);
    guest_cpu cpu = {};
    for (int i = 0; i < 4; i++) cpu.r[i] = fold(w[i]);
    if (strstr(k_calls[call], "Poll")) cpu.r[2] = 0;  // never wait
    cpu.r[GUEST_SP] = STACK;
    uint32_t stack[2] = {fold(w[4]), fold(w[5])};
    memcpy(g_guest_base + STACK, stack, 8);
    fns[call](&cpu);
    for (int s = VSOCK_FIRST; s < VSOCK_FIRST + VSOCK_MAX; s++) x_fcntl(s, 4, 0x800);
  }
  return 0;
}
