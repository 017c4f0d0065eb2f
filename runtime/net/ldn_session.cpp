// The local-play session: the record L with its state machine, the 24 replacements of the game's
// local-communication calls, the status queries other subsystems ask, and the state report.
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dispatch.h"
#include "core/hle.h"
#include "net/ldn.h"
#include "net/ldn_internal.h"
#include "net/room.h"
#include "net/room_hub.h"
#include "net/ryuldn_client.h"
#include "net/ryuldn_server.h"
#include "os/kernel/kernel.h"
#include "shell/config.h"
#include "shell/log.h"

// Holds the local-play session and answers the game's local-communication calls on it. Each
// replacement reads guest registers, checks the state, hands the work to the RyuLDN, room or
// direct-link code according to L.on_ryu and L.in_room, then stores the new state and signals the
// change. State and reason share one atomic word, so they can be read without the lock; most other
// fields of L are guarded by L_lock. The lock must be released before anything that signals, takes
// the kernel lock or leaves a network.
ldn_session L;
std::atomic<uint64_t> g_ldn_signals{0};
std::atomic<int64_t> g_net_left_ns{0};
// Times in net_now nanoseconds of the last game packet sent and received, 0 for none yet;
// ldn_disconnect reads slot 0 as the host's.
std::atomic<int64_t> gap_tx{0};
std::atomic<int64_t> gap_rx[8];

// Each thread knows only whether it holds L itself, which is what the asserts need to catch a
// thread about to lock itself out.
static thread_local bool t_holds_L;
// Initializers in one source file run from top to bottom, so L is already constructed here.
// Sockets start at -1 because 0 is a valid descriptor.
static int s_init = [] {
  pthread_mutex_init(&L.lock, nullptr);
  for (ldn_link &link : L.links) pthread_mutex_init(&link.mu, nullptr), link.sock = -1;
  pthread_mutex_init(&L.uplink.mu, nullptr);
  L.uplink.sock = -1;
  L.listen_sock = L.host_udp = -1;
  return 0;
}();

void L_lock() {
  pthread_mutex_lock(&L.lock);
  t_holds_L = true;
}
void L_unlock() {
  // Cleared while the lock is still held, so the flag is never true on a thread that has already
  // given L up.
  t_holds_L = false;
  pthread_mutex_unlock(&L.lock);
}
bool L_held() { return t_holds_L; }
void assert_L_free() { assert(!t_holds_L && "a leave routine runs with the session lock held"); }

// The low 32 bits hold the state and the high 32 bits the reason. Two separate calls may see
// different moments, as each loads the word anew.
int ldn_state() { return (int)(uint32_t)L.state_reason.load(); }
int ldn_reason() { return (int)(uint32_t)(L.state_reason.load() >> 32); }

// Replaces the state and, unless reason is negative, the reason in one atomic step. With an old
// word of 0x0000000400000002, state 1 and reason -1 give 0x0000000400000001. A failed exchange
// reloads old, so a kept reason is always the latest one.
void state_store(int state, int reason) {
  uint64_t old = L.state_reason.load(), want;
  do {
    uint32_t r = reason < 0 ? (uint32_t)(old >> 32) : (uint32_t)reason;
    want = (uint64_t)r << 32 | (uint32_t)state;
  } while (!L.state_reason.compare_exchange_weak(old, want));
}

static pthread_mutex_t s_event_mu = PTHREAD_MUTEX_INITIALIZER;
static std::atomic<kernel_event *> s_event{nullptr};

// The event is made outside L: making it takes the kernel lock, which is never taken under L.
static void event_make() {
  pthread_mutex_lock(&s_event_mu);
  // The mutex lets only one of several first callers make the event pair. s_event is published
  // last, after L has the handle, and later calls find it set and do nothing.
  if (!s_event.load()) {
    uint32_t writable = 0, readable = 0;
    kernel_event *e = kernel_create_event_pair(&writable, &readable);
    L_lock();
    L.state_event = e;
    L.state_handle = readable;
    L_unlock();
    s_event.store(e);
  }
  pthread_mutex_unlock(&s_event_mu);
}

void signal_change() {
  // Callers must have released L, because the kernel lock below is never taken under it. The
  // counter rises even when no event exists yet, so those who watch the counter still see the
  // change.
  assert(!t_holds_L && "signal with the session lock held");
  g_ldn_signals.fetch_add(1);
  kernel_event *e = s_event.load();
  if (!e) return;
  pthread_mutex_lock(&g_klock);
  kernel_signal((kernel_object *)e);
  pthread_mutex_unlock(&g_klock);
}

// ---- Call trace and bookkeeping ----
namespace {
struct trace_site {
  const char *name;
  const char *env;
  bool read;
  std::atomic<int> count;
};
// Read by the state report from another thread: relaxed atomics, nothing depends on their order.
std::atomic<const char *> ldn_call{"none"};
std::atomic<uint64_t> ldn_call_ns{0};
std::atomic<int> ldn_call_done{1};

void trace(trace_site *t, const guest_cpu *cpu) {
  // The environment is read once per call site and the pointer kept; only values above 1 turn the
  // trace on.
  if (!t->read) t->env = getenv("VORN_LOG_NET"), t->read = true;  // one thread per function in practice
  if (!t->env || atoi(t->env) <= 1) return;
  int n = ++t->count;
  // Logs calls 1 to 40, then only 1000, 2000 and so on, so that a status call polled every frame
  // doesn't flood the log.
  if (n <= 40 || n % 1000 == 0) log_printf("[net] %s #%d (%x, %x, %x)\n", t->name, n, cpu->r[0], cpu->r[1], cpu->r[2]);
}

void call_begin(const char *name) {
  ldn_call.store(name, std::memory_order_relaxed);
  ldn_call_ns.store(net_now(), std::memory_order_relaxed);
  // Until call_end sets this back to 1, the state report shows the call as not returned, so every
  // early return of a bracketed replacement needs its own call_end.
  ldn_call_done.store(0);
}
void call_end() { ldn_call_done.store(1); }

// Each use makes its own static site, so calls are counted per function. It needs a variable named
// cpu in scope.
#define TRACE(name)                             \
  static trace_site site_ = {name, nullptr, false, {0}}; \
  trace(&site_, cpu)

bool net_up_state(int s) { return s == ST_HOSTING || s == ST_CONNECTED; }

// Leaving a network, whatever kind it was; never with L held.
void to_initialized() {
  assert_L_free();
  // The state tells which side to stop, so callers must store the new state only after this
  // routine. It leaves the state itself alone.
  int s = ldn_state();
  // Only states past ST_INIT count as having left something; ldn_offline measures its waiting time
  // from here.
  if (s > ST_INIT) g_net_left_ns.store((int64_t)net_now());
  if (L.on_ryu.load()) {
    ryu_network_leave();
    vsock_network_down();
  } else if (L.in_room.load()) {
    room_stop();
  } else {
    if (s == ST_AP || s == ST_HOSTING) host_stop();
    else if (s == ST_STATION || s == ST_CONNECTED || s == ST_ERROR) station_leave();
    if (s == ST_HOSTING) vsock_network_down();
  }
  L.my_ip = L.net_ip = 0;  // atomics: Finalize takes no lock
}
}  // namespace

// ---- The replacements ----
void ldn_initialize(guest_cpu *cpu) {
  TRACE("ldn_initialize");
  call_begin("ldn_initialize");
  event_make();
  L_lock();
  ryu_register_hooks();
  // The servers, the room keeper and a new MAC belong to the first Initialize. A repeated call
  // finds another state and only reports success; after Finalize the block runs again.
  if (ldn_state() == ST_NONE) {
    if (g_config.RyuServe && !ryusrv_running()) {
      int port = g_config.RyuServePort < 1 ? 30456 : g_config.RyuServePort;
      char error[96] = "";
      if (ryusrv_start(port, error, sizeof error)) {
        char self[40];
        // This PC reaches its own server over loopback, and the address is handed on only once the
        // server has started. A failed start is logged and initialization goes on.
        snprintf(self, sizeof self, "127.0.0.1:%d", port);
        ryu_set_self(self);
        log_printf("[ldn] Ryujinx players can use this PC as their LDN server (port %d); hubs you create are made on it\n",
                   port);
      } else {
        log_printf("[ldn] can't run the Ryujinx LDN server on port %d: %s\n", port, error);
      }
    }
    if (g_config.RoomServe && !roomsrv_running()) {
      int port = g_config.RoomServePort < 1 ? 24872 : g_config.RoomServePort;
      char error[96] = "";
      if (roomsrv_start(port, "VORN", g_config.RoomPassword, "VORN Host", error, sizeof error)) {
        char self[40];
        snprintf(self, sizeof self, "127.0.0.1:%d", port);
        room_set_self(self);
        log_printf("[ldn] suyu-family players can join this PC's room (port %d); hubs you create are shared with it\n",
                   port);
      } else {
        log_printf("[ldn] can't run the room on port %d: %s\n", port, error);
      }
    }
    if (room_enabled()) room_keep_start();
    state_store(ST_INIT, 0);
    net_random_bytes(L.mac, 6);
    // Sets the locally administered bit and clears the multicast bit, as a made-up station address
    // needs: 0x5D becomes 0x5F, then 0x5E.
    L.mac[0] = (uint8_t)((L.mac[0] | 2) & ~1);
  }
  uint32_t handle = L.state_handle;
  L_unlock();
  char join[256];
  config_live_ldn_join(join, sizeof join);
  static std::atomic<bool> told{false};
  // The exchange returns the former value, so only the first Initialize of the process prints this
  // line.
  if (!told.exchange(true))
    log_printf("[ldn] local play over IP: host port %d, join %s (state event %x)\n", config_live_ldn_port(),
               join[0] ? join : "(LAN search only)", handle);
  cpu->r[0] = 0;
  call_end();
}

void ldn_finalize(guest_cpu *cpu) {
  TRACE("ldn_finalize");
  call_begin("ldn_finalize");
  // The network is left while this PC's own servers still run, since the session may be hosted on
  // one of them. Each server's own address is withdrawn before that server stops.
  to_initialized();
  room_keep_end();
  room_stop();
  if (roomsrv_running()) {
    room_set_self(nullptr);
    roomsrv_stop();
  }
  if (ryusrv_running()) {
    ryu_set_self(nullptr);
    ryusrv_stop();
  }
  state_store(ST_NONE, -1);
  call_end();
}

void ldn_get_state(guest_cpu *cpu) {
  TRACE("ldn_get_state");
  cpu->r[0] = (uint32_t)ldn_state();
}

void ldn_get_reason(guest_cpu *cpu) {
  TRACE("ldn_get_reason");
  cpu->r[0] = (uint32_t)ldn_reason();
}

void ldn_attach_event(guest_cpu *cpu) {
  TRACE("ldn_attach_event");
  event_make();
  L_lock();
  uint32_t handle = L.state_handle;
  L_unlock();
  // r0 still holds the game's event object, the first argument of the guest function. The others
  // follow its signature: the readable handle, a false flag and clear mode 1.
  cpu->r[1] = handle;
  cpu->r[2] = 0;
  cpu->r[3] = 1;
  guest_call(cpu, guest_sym("_ZN2nn2os33AttachReadableHandleToSystemEventEPNS0_15SystemEventTypeEjbNS0_14EventClearModeE"));
}

void ldn_get_network_info(guest_cpu *cpu) {
  TRACE("ldn_get_network_info");
  if (!net_up_state(ldn_state())) {
    cpu->r[0] = LDN_BAD_STATE;
    return;
  }
  // Copied under L so that the game never gets a record half changed by a lobby update.
  L_lock();
  guest_write(cpu->r[0], L.info, INFO_SIZE);
  L_unlock();
  cpu->r[0] = 0;
}

void ldn_get_ipv4(guest_cpu *cpu) {
  TRACE("ldn_get_ipv4");
  if (!net_up_state(ldn_state())) {
    cpu->r[0] = LDN_BAD_STATE;
    return;
  }
  L_lock();
  // Outside a RyuLDN network, or when the server gave no mask, the subnet is a /24. Either output
  // pointer may be null and is then skipped.
  uint32_t ip = L.my_ip, mask = L.on_ryu && L.ryu_mask ? L.ryu_mask : 0xFFFFFF00u;
  L_unlock();
  if (cpu->r[0]) guest_write(cpu->r[0], &ip, 4);
  if (cpu->r[1]) guest_write(cpu->r[1], &mask, 4);
  cpu->r[0] = 0;
}

void ldn_get_sec_param(guest_cpu *cpu) {
  TRACE("ldn_get_sec_param");
  if (!net_up_state(ldn_state())) {
    cpu->r[0] = LDN_BAD_STATE;
    return;
  }
  uint8_t out[32];
  L_lock();
  // The security data fills the first half and the session id the second; ldn_connect_private
  // looks for the session id in that same second half.
  memcpy(out, L.info + NI_SEC_DATA, 16);
  memcpy(out + 16, L.info + NI_SESSION, 16);
  L_unlock();
  guest_write(cpu->r[0], out, 32);
  cpu->r[0] = 0;
}

void ldn_get_net_config(guest_cpu *cpu) {
  TRACE("ldn_get_net_config");
  if (!net_up_state(ldn_state())) {
    cpu->r[0] = LDN_BAD_STATE;
    return;
  }
  uint8_t out[32] = {};
  L_lock();
  // The configuration is put together from the current NetworkInfo and the version kept in L;
  // bytes not filled here stay zero.
  memcpy(out, L.info + NI_INTENT, 16);
  memcpy(out + NC_CHANNEL, L.info + NI_CHANNEL, 2);
  out[NC_NODE_MAX] = L.info[NI_NODE_MAX];
  wr16(out + NC_VERSION, L.version);
  L_unlock();
  guest_write(cpu->r[0], out, 32);
  cpu->r[0] = 0;
}

// The simple transitions: from one state to another with a signal, else 0x40CB.
static void simple_move(guest_cpu *cpu, int from, int to) {
  if (ldn_state() != from) {
    cpu->r[0] = LDN_BAD_STATE;
    return;
  }
  // The -1 keeps the last disconnect reason readable after the move.
  state_store(to, -1);
  signal_change();
  cpu->r[0] = 0;
}

// Closing the access point or the station: from the states in the mask, leave and go back to 1.
static void leave_to_init(guest_cpu *cpu, unsigned states) {
  // Bit n of the mask allows state n. With ST_AP as 2 and ST_HOSTING as 3, the mask is 12: state 3
  // gives 12 >> 3 & 1 = 1 and passes, state 1 gives 0 and is refused.
  if (!(states >> ldn_state() & 1)) {
    cpu->r[0] = LDN_BAD_STATE;
    return;
  }
  to_initialized();
  state_store(ST_INIT, -1);
  signal_change();
  cpu->r[0] = 0;
}

void ldn_open_ap(guest_cpu *cpu) {
  TRACE("ldn_open_ap");
  call_begin("ldn_open_ap");
  simple_move(cpu, ST_INIT, ST_AP);
  call_end();
}

void ldn_close_ap(guest_cpu *cpu) {
  TRACE("ldn_close_ap");
  call_begin("ldn_close_ap");
  leave_to_init(cpu, 1 << ST_AP | 1 << ST_HOSTING);
  call_end();
}

void ldn_create(guest_cpu *cpu) {
  TRACE("ldn_create");
  call_begin("ldn_create");
  cpu->r[0] = create_network(cpu->r[0], cpu->r[1], 0, cpu->r[2]);
  call_end();
}

void ldn_create_private(guest_cpu *cpu) {
  call_begin("ldn_create_private");
  uint32_t param = cpu->r[2];
  // A private network's parameter at guest address 0 would read as "none": read it as zeros instead.
  cpu->r[0] = guest_ok(param, 32) ? create_network(cpu->r[0], cpu->r[1], param, cpu->r[3])
                                  : create_network(cpu->r[0], cpu->r[1], 0, cpu->r[3]);
  call_end();
}

void ldn_destroy(guest_cpu *cpu) {
  TRACE("ldn_destroy");
  call_begin("ldn_destroy");
  if (ldn_state() != ST_HOSTING) {
    cpu->r[0] = LDN_BAD_STATE;
    call_end();
    return;
  }
  if (L.on_ryu.load()) ryu_network_leave();
  else if (L.in_room.load()) room_stop();
  else host_stop();
  vsock_network_down();
  // Destroying goes back only to the open access point, so the game can create another network
  // without opening it again.
  state_store(ST_AP, -1);
  L_lock();
  L.my_ip = L.net_ip = 0;
  L_unlock();
  log_printf("[ldn] network destroyed\n");
  signal_change();
  cpu->r[0] = 0;
  call_end();
}

// A changed NetworkInfo of a hosted network goes to its players: in a room after L is released.
static bool s_room_dirty;
static void publish_locked() {
  if (L.on_ryu.load()) return;  // the RyuLDN server is told after L is released
  if (L.in_room.load()) s_room_dirty = true;
  else push_info_locked(0);
}
static void room_publish() {
  L_lock();
  bool dirty = s_room_dirty;
  s_room_dirty = false;
  L_unlock();
  if (dirty) room_sync_all();
}

void ldn_set_advertise(guest_cpu *cpu) {
  TRACE("ldn_set_advertise");
  // Longer data is cut to ADV_MAX, which also bounds the stack buffer. The guest memory is read
  // before L is taken.
  uint32_t size = cpu->r[1] < ADV_MAX ? cpu->r[1] : ADV_MAX;
  uint8_t data[ADV_MAX];
  guest_read(cpu->r[0], data, size);
  L_lock();
  memcpy(L.adv, data, size);
  L.adv_len = size;
  if (ldn_state() == ST_HOSTING) {
    // The whole field is zeroed first, so a shorter advertisement leaves no tail of the longer one
    // before it.
    memset(L.info + NI_ADV, 0, ADV_MAX);
    wr16(L.info + NI_ADV_SIZE, (uint16_t)size);
    memcpy(L.info + NI_ADV, data, size);
    publish_locked();
  }
  // Decided under L together with the change, acted on after the release, because the client call
  // must not run with the lock held.
  bool ryu = L.on_ryu.load() && ldn_state() == ST_HOSTING;
  L_unlock();
  if (ryu) ryu_set_advertise(data, size);
  room_publish();
  cpu->r[0] = 0;
}

void ldn_set_accept(guest_cpu *cpu) {
  TRACE("ldn_set_accept");
  L_lock();
  // Kept in every state, while the NetworkInfo and the players are updated only when a network is
  // being hosted.
  L.accept_policy = cpu->r[0];
  if (ldn_state() == ST_HOSTING) {
    L.info[NI_POLICY] = (uint8_t)cpu->r[0];
    publish_locked();
  }
  bool ryu = L.on_ryu.load() && ldn_state() == ST_HOSTING;
  L_unlock();
  if (ryu) ryu_set_accept_policy(cpu->r[0]);
  room_publish();
  cpu->r[0] = 0;
}

void ldn_reject(guest_cpu *cpu) {
  TRACE("ldn_reject");
  call_begin("ldn_reject");
  uint32_t address = cpu->r[0];
  if (L.on_ryu.load() || L.in_room.load()) {
    if (L.on_ryu.load()) ryu_reject_address(address);
    else room_reject(address);
    cpu->r[0] = 0;
    call_end();
    return;
  }
  uint8_t bye[4];
  wr32(bye, 5);
  // Starts at 1, as slot 0 is the host's own. The player is matched and told goodbye under the
  // link's mutex, and the link is closed only after that mutex is released.
  for (int n = 1; n < 8; n++) {
    ldn_link *link = &L.links[n];
    pthread_mutex_lock(&link->mu);
    bool match = link->active && link->ip == address;
    if (match) frame_send(link->sock, LINK_BYE, bye, 4, nullptr, 0);
    pthread_mutex_unlock(&link->mu);
    if (match) link_close(link);
  }
  cpu->r[0] = 0;
  call_end();
}

void ldn_open_station(guest_cpu *cpu) {
  TRACE("ldn_open_station");
  call_begin("ldn_open_station");
  simple_move(cpu, ST_INIT, ST_STATION);
  call_end();
}

void ldn_close_station(guest_cpu *cpu) {
  TRACE("ldn_close_station");
  call_begin("ldn_close_station");
  leave_to_init(cpu, 1 << ST_STATION | 1 << ST_CONNECTED | 1 << ST_ERROR);
  call_end();
}

void ldn_scan(guest_cpu *cpu) {
  TRACE("ldn_scan");
  call_begin("ldn_scan");
  int s = ldn_state();
  if (s == ST_AP || s == ST_STATION) ldn_search(cpu);
  else cpu->r[0] = LDN_BAD_STATE;
  call_end();
}

static uint32_t connect_from(guest_cpu *cpu) {
  uint8_t info[INFO_SIZE];
  // r0 points to the chosen NetworkInfo, r2 to the user data, and r3 holds the version. The
  // security configuration in r1 is not read.
  guest_read(cpu->r[0], info, INFO_SIZE);
  return connect_network(info, cpu->r[2], (uint16_t)cpu->r[3]);
}

void ldn_connect(guest_cpu *cpu) {
  TRACE("ldn_connect");
  call_begin("ldn_connect");
  cpu->r[0] = connect_from(cpu);
  call_end();
}

void ldn_connect2(guest_cpu *cpu) {
  TRACE("ldn_connect2");
  call_begin("ldn_connect2");
  cpu->r[0] = connect_from(cpu);
  call_end();
}

void ldn_connect_private(guest_cpu *cpu) {
  call_begin("ldn_connect_private");
  uint8_t param[32];
  guest_read(cpu->r[2], param, sizeof param);
  uint16_t version = 0;
  // The first four arguments fill r0 to r3, so the fifth, the version, lies on the guest's stack.
  guest_read(cpu->r[GUEST_SP], &version, 2);
  const ldn_found *hit = nullptr;
  // Searches the networks already found by scanning; the first one with the same session id wins.
  for (int i = 0; i < nfound && !hit; i++)
    if (memcmp(found[i].session, param + 16, 16) == 0) hit = &found[i];
  if (!hit) {
    log_printf("[ldn] ConnectPrivate: no scanned network has that session\n");
    cpu->r[0] = LDN_NO_MATCH;
  } else {
    uint8_t info[INFO_SIZE] = {};
    // A RyuLDN entry passes on its whole NetworkInfo. Any other gives only the BSSID, with the
    // rest left zero.
    if (hit->ryu_source) memcpy(info, hit->info, INFO_SIZE);
    memcpy(info + NI_BSSID, hit->bssid, 6);
    cpu->r[0] = connect_network(info, cpu->r[3], version);
  }
  call_end();
}

void ldn_disconnect(guest_cpu *cpu) {
  TRACE("ldn_disconnect");
  call_begin("ldn_disconnect");
  int s = ldn_state();
  if (s != ST_CONNECTED && s != ST_ERROR) {
    cpu->r[0] = LDN_BAD_STATE;
    call_end();
    return;
  }
  // Only direct links keep these times, hence the two exclusions. A gap of 2,500,000,000 ns prints
  // as 2.5, and -1.0 means that no such packet was seen.
  if (s == ST_CONNECTED && !L.on_ryu && !L.in_room) {
    int64_t now = (int64_t)net_now(), tx = gap_tx.load(), rx = gap_rx[0].load();
    log_printf("[ldn] the game ended its connection to the host: its last game packet sent %.1f s ago, received %.1f "
               "s ago\n",
               tx ? (double)(now - tx) / 1e9 : -1.0, rx ? (double)(now - rx) / 1e9 : -1.0);
  }
  if (L.on_ryu.load()) {
    ryu_network_leave();
    vsock_network_down();
  } else if (L.in_room.load()) {
    room_stop();
  } else {
    station_leave();
  }
  // Back to an open station, from which the game can scan again without reopening it.
  state_store(ST_STATION, 1);
  L_lock();
  L.my_ip = L.net_ip = 0;
  L_unlock();
  signal_change();
  cpu->r[0] = 0;
  call_end();
}

HLE_IMPL_NAMED("_ZN2nn3ldn10InitializeEv", ldn_initialize);
HLE_IMPL_NAMED("_ZN2nn3ldn8FinalizeEv", ldn_finalize);
HLE_IMPL_NAMED("_ZN2nn3ldn8GetStateEv", ldn_get_state);
HLE_IMPL_NAMED("_ZN2nn3ldn19GetDisconnectReasonEv", ldn_get_reason);
HLE_IMPL_NAMED("_ZN2nn3ldn22AttachStateChangeEventEPNS_2os15SystemEventTypeE", ldn_attach_event);
HLE_IMPL_NAMED("_ZN2nn3ldn14GetNetworkInfoEPNS0_11NetworkInfoE", ldn_get_network_info);
HLE_IMPL_NAMED("_ZN2nn3ldn14GetIpv4AddressEPNS0_11Ipv4AddressEPNS0_10SubnetMaskE", ldn_get_ipv4);
HLE_IMPL_NAMED("_ZN2nn3ldn20GetSecurityParameterEPNS0_17SecurityParameterE", ldn_get_sec_param);
HLE_IMPL_NAMED("_ZN2nn3ldn16GetNetworkConfigEPNS0_13NetworkConfigE", ldn_get_net_config);
HLE_IMPL_NAMED("_ZN2nn3ldn15OpenAccessPointEv", ldn_open_ap);
HLE_IMPL_NAMED("_ZN2nn3ldn16CloseAccessPointEv", ldn_close_ap);
HLE_IMPL_NAMED("_ZN2nn3ldn13CreateNetworkERKNS0_13NetworkConfigERKNS0_14SecurityConfigERKNS0_10UserConfigE",
               ldn_create);
HLE_IMPL_NAMED("_ZN2nn3ldn20CreateNetworkPrivateERKNS0_13NetworkConfigERKNS0_14SecurityConfigERKNS0_17SecurityParameter"
               "ERKNS0_10UserConfigEiPKNS0_12AddressEntryE",
               ldn_create_private);
HLE_IMPL_NAMED("_ZN2nn3ldn14DestroyNetworkEv", ldn_destroy);
HLE_IMPL_NAMED("_ZN2nn3ldn16SetAdvertiseDataEPKvj", ldn_set_advertise);
HLE_IMPL_NAMED("_ZN2nn3ldn22SetStationAcceptPolicyENS0_12AcceptPolicyE", ldn_set_accept);
HLE_IMPL_NAMED("_ZN2nn3ldn6RejectENS0_11Ipv4AddressE", ldn_reject);
HLE_IMPL_NAMED("_ZN2nn3ldn11OpenStationEv", ldn_open_station);
HLE_IMPL_NAMED("_ZN2nn3ldn12CloseStationEv", ldn_close_station);
HLE_IMPL_NAMED("_ZN2nn3ldn4ScanEPNS0_11NetworkInfoEPiiRKNS0_10ScanFilterEi", ldn_scan);
HLE_IMPL_NAMED("_ZN2nn3ldn7ConnectERKNS0_11NetworkInfoERKNS0_14SecurityConfigERKNS0_10UserConfigEiNS0_13ConnectOptionE",
               ldn_connect);
// This overload lacks the trailing ConnectOption; both end in connect_from, which doesn't use that
// option.
HLE_IMPL_NAMED("_ZN2nn3ldn7ConnectERKNS0_11NetworkInfoERKNS0_14SecurityConfigERKNS0_10UserConfigEi", ldn_connect2);
HLE_IMPL_NAMED("_ZN2nn3ldn14ConnectPrivateERKNS0_13NetworkConfigERKNS0_14SecurityConfigERKNS0_17SecurityParameterERKNS0_"
               "10UserConfigEi",
               ldn_connect_private);
HLE_IMPL_NAMED("_ZN2nn3ldn10DisconnectEv", ldn_disconnect);

// ---- Status queries ----
uint32_t ldn_own_ip() { return L.my_ip.load(); }

uint32_t ldn_broadcast_ip() {
  uint32_t net = L.net_ip.load();
  return !net ? 0xFFFFFFFFu : net | (L.on_ryu.load() ? ~L.ryu_mask : 0xFFu);
}

bool ldn_net_up() { return net_up_state(ldn_state()); }
bool ldn_hosting() { return ldn_state() == ST_HOSTING; }

bool ldn_offline() {
  int s = ldn_state();
  if (s != ST_NONE && s != ST_INIT) return false;
  int64_t left = g_net_left_ns.load();
  // Having left a network less than about 15 seconds ago still counts as online; 0 means that none
  // was ever left.
  return left == 0 || (int64_t)net_now() - left > 14999999999ll;
}

bool ldn_crossplay() { return (L.on_ryu.load() || L.in_room.load()) && net_up_state(ldn_state()); }

bool ldn_party(int *players, int *max, char *buf, size_t size) {
  L_lock();
  if (!net_up_state(ldn_state())) {
    L_unlock();
    return false;
  }
  *players = L.info[NI_NODE_COUNT];
  *max = L.info[NI_NODE_MAX];
  // The party id is a hash of a fixed label and the session id, so players of one session get the
  // same text without the session id being shown. It keeps 32 of the 64 hex digits, so a full id
  // needs a buffer of 33 bytes.
  sha256_state s;
  sha256_init(&s);
  sha256_update(&s, "vorn-party", 10);
  sha256_update(&s, L.info + NI_SESSION, 16);
  L_unlock();
  char hex[65];
  sha256_hex(&s, hex);
  if (size) snprintf(buf, size, "%.32s", hex);
  return true;
}

void ldn_log_state() {
  static const char *const states[] = {"none", "initialized", "access point", "network created", "station",
                                       "connected", "error"};
  // Works from atomics alone and never takes L, so the report still comes out when a stuck call
  // holds the lock.
  int s = ldn_state();
  int links = 0;
  // Counts direct links only, from slot 1 on; players in a room or on a RyuLDN server have none
  // here.
  for (int n = 1; n < 8; n++) links += L.links[n].active.load() ? 1 : 0;
  uint64_t since = ldn_call_ns.load(std::memory_order_relaxed);
  double ago = since ? (double)(net_now() - since) / 1e9 : 0.0;
  log_printf("[ldn] state: %s%s%s, %d player(s) joined; last call %s, %.1f s ago, %s; hub server list requests out: "
             "%d\n",
             s >= 0 && s <= 6 ? states[s] : "?", L.hosting.load() ? ", hosting" : "",
             L.on_ryu.load() ? ", Ryujinx server" : L.in_room.load() ? ", room" : "", links,
             ldn_call.load(std::memory_order_relaxed), ago,
             ldn_call_done.load() ? "returned" : "NOT RETURNED", scan_lists_out.load());
}
