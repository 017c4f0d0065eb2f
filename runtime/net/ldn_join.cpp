// Joining a host: the hello on a direct connection and the host's answer, the station's uplink with its
// receive thread, and leaving again.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "net/hub_internal.h"
#include "net/ldn_internal.h"
#include "net/room_hub.h"
#include "shell/config.h"
#include "shell/log.h"

// Joins a host as a station and keeps the link until either side ends it. connect_network finds
// the target among the search results, gets a socket directly or through the hub, trades
// LINK_HELLO for LINK_JOINED, fills L and L.uplink, and only then lets the prepared thread run on
// the socket. That thread passes each frame to uplink_message and closes the socket when receiving
// fails. station_leave shuts the link down to make it fail, then joins the thread.
static std::atomic<uint8_t> s_uplink_started{0};  // the uplink thread runs and must be joined

// One message from the host on the uplink.
void uplink_message(uint8_t type, const uint8_t *p, int len, uint32_t *bye_reason) {
  if (type == LINK_GAME && len >= 16) {
    uint8_t header[16];
    memcpy(header, p, 16);
    link_received(0, header, p + 16, (unsigned)len - 16);
  } else if (type == LINK_INFO && len >= (int)INFO_SIZE) {
    // info_sane takes a writable record and p is const, so the check works on a copy; L.info is
    // replaced only by a record that passed.
    static thread_local uint8_t info[INFO_SIZE];
    memcpy(info, p, INFO_SIZE);
    if (!info_sane(info)) return;
    L_lock();
    memcpy(L.info, info, INFO_SIZE);
    L_unlock();
    signal_change();
  } else if (type == LINK_BYE && len >= 4) {
    *bye_reason = rd32(p);
  } else if (type == LINK_AUX && len >= 1) {
    aux_dispatch(p, (uint32_t)len);
  }
}

static void *uplink_thread(void *arg) {
  int sock = (int)(intptr_t)arg;
  uint8_t *buf = frame_buffer();
  // Kept when the link ends without a LINK_BYE. A LINK_BYE only replaces the value; the loop still
  // runs until frame_recv fails.
  uint32_t reason = 6;
  for (;;) {
    uint8_t type = 0;
    int len = frame_recv(sock, &type, buf);
    if (len < 0) break;
    uplink_message(type, buf, len, &reason);
  }
  station_udp_stop();
  L_lock();
  // Read before link_close clears it. station_leave clears it before joining, so a wanted leave
  // stores no ST_ERROR and sends no signal from here.
  bool was_active = L.uplink.active.load();
  link_close(&L.uplink);
  bool lost = was_active && ldn_state() == ST_CONNECTED;
  if (lost) state_store(ST_ERROR, (int)reason);
  L_unlock();
  close(sock);
  if (lost) log_printf("[ldn] connection to the host ended (reason %d)\n", (int)reason);
  if (was_active) {
    vsock_network_down();
    signal_change();
  }
  return nullptr;
}

// The uplink's thread is made while the host answers the hello (making a thread takes about as long as
// the answer), and waits for the verdict: run on the joined link, or end.
struct uplink_start {
  int sock;
  pthread_t tid;
  pthread_mutex_t mu;
  pthread_cond_t cv;
  int verdict;  // 0 not yet, 1 run, 2 end
};

static void *uplink_waiting(void *arg) {
  uplink_start *start = (uplink_start *)arg;
  pthread_mutex_lock(&start->mu);
  while (!start->verdict) pthread_cond_wait(&start->cv, &start->mu);
  // Copied out because the record is freed before the socket is used.
  int verdict = start->verdict, sock = start->sock;
  pthread_mutex_unlock(&start->mu);
  pthread_mutex_destroy(&start->mu);
  pthread_cond_destroy(&start->cv);
  free(start);
  // Told to end, the thread leaves the socket alone; connect_network closes it.
  return verdict == 1 ? uplink_thread((void *)(intptr_t)sock) : nullptr;
}

// The thread, waiting; null when it can't be made.
static uplink_start *uplink_prepare(int sock) {
  uplink_start *start = (uplink_start *)calloc(1, sizeof *start);
  if (!start) return nullptr;
  start->sock = sock;
  pthread_mutex_init(&start->mu, nullptr);
  pthread_cond_init(&start->cv, nullptr);
  if (pthread_create(&start->tid, nullptr, uplink_waiting, start) != 0) {
    pthread_mutex_destroy(&start->mu);
    pthread_cond_destroy(&start->cv);
    free(start);
    return nullptr;
  }
  return start;
}

// Gives the verdict; the record belongs to the thread from then on. A thread told to end is not joined.
static pthread_t uplink_verdict(uplink_start *start, bool run) {
  // Taken first, since the thread may free the record as soon as mu is released.
  pthread_t tid = start->tid;
  if (!run) pthread_detach(tid);
  pthread_mutex_lock(&start->mu);
  start->verdict = run ? 1 : 2;
  pthread_cond_signal(&start->cv);
  pthread_mutex_unlock(&start->mu);
  return tid;
}

uint32_t connect_network(const uint8_t *target, uint32_t user_at, uint16_t version) {
  if (ldn_state() != ST_STATION) return LDN_BAD_STATE;
  const ldn_found *entry = nullptr;
  for (int i = 0; i < nfound && !entry; i++)
    if (memcmp(found[i].bssid, target + NI_BSSID, 6) == 0) entry = &found[i];
  if (!entry) return LDN_NO_MATCH;
  // Entries of a RyuLDN server or a room are handed over whole; the rest deals with direct and hub
  // connections.
  if (entry->ryu_source) return ryu_network_connect(entry, user_at, version);
  if (entry->room) return room_connect(entry->info, user_at, version);
  bool via_hub = entry->hub_id != 0;
  uint32_t relay_id = 0;
  uint8_t relay_token[8] = {};
  int sock = -1;
  uint32_t host_ip = ntohl(entry->addr.sin_addr.s_addr);
  if (via_hub) {
    uint32_t r = hub_join(entry, &sock, &relay_id, relay_token);
    if (r != LDN_OK) return r;
  } else {
    sock = connect_to(&entry->addr, 3000);
  }
  if (sock < 0) {
    log_printf("[ldn] can't reach the host at %s\n", ipstr(host_ip));
    return LDN_UNREACHABLE;
  }
  // Layout: tag at 0, link version at 4 (3 if the entry has none), game version at 8, MAC at 10,
  // 32 bytes of the user record at 16; the other bytes stay zero.
  uint8_t hello[HELLO_SIZE] = {'V', 'R', 'N', 'L'};
  wr16(hello + 4, entry->link_version ? entry->link_version : 3);
  wr16(hello + 8, version);
  L_lock();
  L.version = version;
  memcpy(hello + 10, L.mac, 6);
  L_unlock();
  guest_read(user_at, hello + 16, 32);
  // Limits each wait for the host's answer to 5 seconds.
  timeval tv = {5, 0};
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  uint8_t *buf = frame_buffer();
  uint8_t type = 0;
  uplink_start *start = nullptr;
  int len = -1;
  if (frame_send(sock, LINK_HELLO, hello, sizeof hello, nullptr, 0)) {
    start = uplink_prepare(sock);
    len = frame_recv(sock, &type, buf);
  }
  int n = len > 0 ? buf[0] : 0;
  uint8_t *info = buf + 8;
  uint32_t refused = 0;
  // Covers a failed send, a timeout and an answer too short for rd32. A join must hold 8 bytes
  // plus the 1152 of NetworkInfo, and name a node from 1 to 7 marked connected: for node 2 that
  // flag is at 104 + 128 + 11 = 243.
  if (len <= 3) refused = LDN_UNREACHABLE;
  else if (type == LINK_REFUSED) refused = rd32(buf);
  else if (type != LINK_JOINED || len < (int)JOINED_SIZE || n < 1 || n > 7 || !info_sane(info) ||
           !info[NI_NODES + NODE_SIZE * n + ND_CONNECTED])
    refused = LDN_NOT_JOINABLE;
  if (refused) {
    if (start) uplink_verdict(start, false);
    close(sock);
    if (len <= 3 || type != LINK_REFUSED) return refused;
    log_printf("[ldn] the host refused (result %#x)\n", refused);
    // Passes on only codes whose low nine bits are 0xCB: 0x120CB goes to the game as it is, 0x85CB
    // (low bits 0x1CB) becomes LDN_REFUSED.
    return (refused & 0x1FF) == 0xCB ? refused : LDN_REFUSED;
  }
  // Zero removes the timeout, as a quiet host must not end the uplink thread's receive.
  tv = {0, 0};
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  L_lock();
  memcpy(L.info, info, INFO_SIZE);
  L.my_ip = rd32(info + NI_NODES + NODE_SIZE * n + ND_IP);
  // The host is taken to be address 1 of the /24: my_ip 0x0A000003 gives net_ip 0x0A000000 and
  // up->ip 0x0A000001.
  L.net_ip = L.my_ip & 0xFFFFFF00u;
  ldn_link *up = &L.uplink;
  pthread_mutex_lock(&up->mu);
  up->sock = sock;
  up->active = 1;
  up->ip = L.net_ip | 1;
  up->link_id = rd32(buf + 4);
  up->udp_ok = 0;
  up->udp_ns = 0;
  up->relay_id = relay_id;
  memcpy(up->relay_token, relay_token, 8);
  up->addr = entry->addr;
  pthread_mutex_unlock(&up->mu);
  memcpy(L.joined_code, via_hub ? entry->code : "", via_hub ? 9 : 1);
  direct_reset(up, config_live_ldn_direct() != 0);
  pthread_mutex_lock(&up->mu);
  bool direct_on = up->direct_on;
  pthread_mutex_unlock(&up->mu);
  state_store(ST_CONNECTED, 0);
  uint32_t my_ip = L.my_ip;
  L_unlock();
  if (start) {
    // Given after ST_CONNECTED is stored and L released: the thread takes L, and reports a lost
    // link only in that state.
    L.uplink.tid = uplink_verdict(start, true);
    L.uplink.busy = 1;
    s_uplink_started.store(1);
  } else {
    link_close(&L.uplink);
    close(sock);
  }
  // Without a datagram socket game packets go by the link only.
  station_udp_open();
  if (via_hub) {
    log_printf("[ldn] joined a hub through the hub server as %s (node %d)%s\n", ipstr(my_ip), n,
               direct_on ? "" : " (Direct = Off: game packets only through the server)");
    invite_joined(entry->hub_id);
  } else {
    log_printf("[ldn] joined %s's network as %s (node %d)\n", ipstr(host_ip), ipstr(my_ip), n);
  }
  friends_poke();
  signal_change();
  return LDN_OK;
}

// L must be free because the uplink thread takes it on its way out, so joining with L held would
// deadlock.
void station_leave() {
  assert_L_free();
  // The exchange lets only one call join the thread; a repeated leave skips this.
  if (s_uplink_started.exchange(0)) {
    link_close(&L.uplink);
    pthread_join(L.uplink.tid, nullptr);
    L.uplink.busy = 0;
  }
  station_udp_close();
  L_lock();
  pthread_mutex_lock(&L.uplink.mu);
  L.uplink.udp_ok = 0;
  L.uplink.peer_known = 0;
  L.uplink.direct_up = 0;
  pthread_mutex_unlock(&L.uplink.mu);
  L.joined_code[0] = 0;
  L_unlock();
  // Zero means no packet yet, so the next session doesn't start with this one's times.
  gap_tx.store(0);
  gap_rx[0].store(0);
  vsock_network_down();
  friends_poke();
}
