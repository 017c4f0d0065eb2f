/* The test title's sockets on the local-play network: once joined, the host and the station exchange a
   UDP broadcast each way and the station sends 100 KiB over TCP that the host echoes back, all through
   the SDK's nn::socket functions, which the runtime replaces (their names come from the ARM C++
   compiler, socket_imports.h). Called by the local-play cases; each step is reported through `report`.
   Where the title was built with the plugin host's case and the local-play test's plugin runs
   (forge_sock.c), each side then plays one more frame, in which its plugin talks through the plugin API
   with the other side's title, and the title talks with the other side's plugin. */
#include "socket_imports.h"
#include "title.h"

int sock_socket(int domain, int type, int protocol) __asm__(SYM_socket_Socket);
int sock_close(int s) __asm__(SYM_socket_Close);
int sock_bind(int s, const void *address, unsigned length) __asm__(SYM_socket_Bind);
int sock_listen(int s, int backlog) __asm__(SYM_socket_Listen);
int sock_accept(int s, void *address, unsigned *length) __asm__(SYM_socket_Accept);
int sock_connect(int s, const void *address, unsigned length) __asm__(SYM_socket_Connect);
int sock_send(int s, const void *data, unsigned length, int flags) __asm__(SYM_socket_Send);
int sock_send_to(int s, const void *data, unsigned length, int flags, const void *to, unsigned to_length)
    __asm__(SYM_socket_SendTo);
int sock_recv(int s, void *buffer, unsigned length, int flags) __asm__(SYM_socket_Recv);
int sock_recv_from(int s, void *buffer, unsigned length, int flags, void *from, unsigned *from_length)
    __asm__(SYM_socket_RecvFrom);
int sock_set_opt(int s, int level, int name, const void *value, unsigned length) __asm__(SYM_socket_SetSockOpt);

enum { UDP_PORT = 5000, REPLY_PORT = 5001, TCP_PORT = 7000, STREAM = 100 * 1024 };
/* The plugin's part: the host's title serves the station's plugin on PLUGIN_UDP and PLUGIN_TCP, the
   station's title answers the host's plugin on PLUGIN_REPLY and sends to its listener on PLUGIN_LISTEN. */
enum { PLUGIN_UDP = 5003, PLUGIN_TCP = 7100, PLUGIN_LISTEN = 7200, PLUGIN_REPLY = 5007, PLUGIN_STREAM = 48 * 1024 };

/* What the plugin saw (forge_sock.c reads and writes these); the frame it plays in (forge_cases.c, only
   in the title built with the plugin host's case). */
unsigned title_ldn_plugin[8], title_ldn_plugin_role, title_ldn_plugin_peer;
void forge_ldn_frame(void) __attribute__((weak));

static unsigned char s_stream[STREAM], s_back[STREAM], s_buf[256];

/* A guest socket address: length, family, big-endian port and address. */
static void address(unsigned char *a, unsigned ip, unsigned port) {
  a[0] = 16, a[1] = 2, a[2] = (unsigned char)(port >> 8), a[3] = (unsigned char)port;
  a[4] = (unsigned char)(ip >> 24), a[5] = (unsigned char)(ip >> 16), a[6] = (unsigned char)(ip >> 8), a[7] = (unsigned char)ip;
  for (int i = 8; i < 16; i++) a[i] = 0;
}

static void receive_timeout(int s, int seconds) {
  int tv[2] = {seconds, 0};
  sock_set_opt(s, 0xFFFF, 0x1006, tv, 8);
}

static int udp_on(unsigned port) {
  unsigned char a[16];
  int s = sock_socket(2, 2, 0);
  address(a, 0, port);
  sock_bind(s, a, 16);
  return s;
}

static unsigned is(const unsigned char *b, const char *word) {
  for (int i = 0; i < 4; i++)
    if (b[i] != (unsigned char)word[i]) return 0;
  return 1;
}

static unsigned address_ip(const unsigned char *a) {
  return (unsigned)a[4] << 24 | (unsigned)a[5] << 16 | (unsigned)a[6] << 8 | a[7];
}

/* Echoes what arrives on c until the other end closes; the bytes echoed. */
static unsigned echo(int c) {
  unsigned echoed = 0;
  while (c >= 3) {
    int got = sock_recv(c, s_back, STREAM, 0);
    if (got <= 0) break;
    for (int off = 0; off < got;) {
      int sent = sock_send(c, s_back + off, (unsigned)(got - off), 0);
      if (sent <= 0) return echoed;
      off += sent;
    }
    echoed += (unsigned)got;
  }
  return echoed;
}

/* Sends the first n bytes of the test stream on c; the bytes sent. */
static unsigned stream_out(int c, unsigned n) {
  for (unsigned i = 0; i < n; i++) s_stream[i] = (unsigned char)(i * 7 + (i >> 10));
  unsigned sent = 0;
  while (sent < n) {
    int k = sock_send(c, s_stream + sent, n - sent, 0);
    if (k <= 0) break;
    sent += (unsigned)k;
  }
  return sent;
}

/* Whether the n bytes sent on c come back whole and in order (within 30 s). */
static unsigned stream_back(int c, unsigned n) {
  receive_timeout(c, 30);
  unsigned back = 0;
  while (back < n) {
    int k = sock_recv(c, s_back + back, n - back, 0);
    if (k <= 0) break;
    back += (unsigned)k;
  }
  unsigned same = back == n;
  for (unsigned i = 0; same && i < n; i++) same = s_back[i] == s_stream[i];
  return same;
}

/* Whether the 4-byte word arrives on u within 30 s (other datagrams before it are passed over). */
static unsigned wait_word(int u, const char *word) {
  receive_timeout(u, 30);
  unsigned char a[16];
  for (int i = 0; i < 16; i++) {
    unsigned length = 16;
    int n = sock_recv_from(u, s_buf, sizeof s_buf, 0, a, &length);
    if (n < 0) return 0;
    if (n == 4 && is(s_buf, word)) return 1;
  }
  return 0;
}

/* The host's title with the station's plugin, then the host's plugin with the station's title. */
static void plugin_cases_host(void (*report)(const char *name, unsigned got, unsigned want)) {
  unsigned char a[16];
  int u = udp_on(PLUGIN_UDP), l = sock_socket(2, 1, 0);
  address(a, 0, PLUGIN_TCP);
  report("sock_host_plugin_listen", sock_bind(l, a, 16) == 0 && sock_listen(l, 1) == 0, 1);
  receive_timeout(u, 60);
  unsigned length = 16;
  int n = sock_recv_from(u, s_buf, sizeof s_buf, 0, a, &length);
  report("sock_host_from_plugin_udp", n == 4 && is(s_buf, "plug"), 1);
  unsigned station = address_ip(a);
  report("sock_host_to_plugin_udp", sock_send_to(u, "gulp", 4, 0, a, 16), 4);
  int c = sock_accept(l, 0, 0);
  report("sock_host_plugin_accept", c >= 3, 1);
  receive_timeout(c, 30);
  report("sock_host_plugin_echoed", echo(c), PLUGIN_STREAM);
  sock_close(c), sock_close(l);
  title_ldn_plugin_peer = station;
  title_ldn_plugin_role = 1;
  forge_ldn_frame();
  report("sock_host_plugin_listened", title_ldn_plugin[1], 1);
  report("sock_host_plugin_answered", title_ldn_plugin[2], 1);
  report("sock_host_plugin_accepted", title_ldn_plugin[3], 1);
  report("sock_host_plugin_echoed_title", title_ldn_plugin[4], PLUGIN_STREAM);
  /* the station's title waits for this before it leaves the network */
  address(a, station, PLUGIN_REPLY);
  sock_send_to(u, "over", 4, 0, a, 16);
  sock_close(u);
}

/* The station's plugin with the host's title, then the station's title with the host's plugin. */
static void plugin_cases_station(unsigned host_ip, void (*report)(const char *name, unsigned got, unsigned want)) {
  int u = udp_on(PLUGIN_REPLY);
  title_ldn_plugin_peer = host_ip;
  title_ldn_plugin_role = 2;
  forge_ldn_frame();
  report("sock_station_plugin_udp", title_ldn_plugin[1], 1);
  report("sock_station_plugin_connect", title_ldn_plugin[2], 1);
  report("sock_station_plugin_echo", title_ldn_plugin[3], 1);
  receive_timeout(u, 60);
  unsigned char a[16];
  unsigned length = 16;
  int n = sock_recv_from(u, s_buf, sizeof s_buf, 0, a, &length);
  report("sock_station_from_plugin_udp", n == 4 && is(s_buf, "hplg"), 1);
  report("sock_station_to_plugin_udp", sock_send_to(u, "tack", 4, 0, a, 16), 4);
  int c = sock_socket(2, 1, 0);
  address(a, host_ip, PLUGIN_LISTEN);
  report("sock_station_plugin_connected", sock_connect(c, a, 16), 0);
  report("sock_station_plugin_echo_title", stream_out(c, PLUGIN_STREAM) == PLUGIN_STREAM && stream_back(c, PLUGIN_STREAM), 1);
  sock_close(c);
  report("sock_station_plugin_end", wait_word(u, "over"), 1);
  sock_close(u);
}

void socket_cases_host(void (*report)(const char *name, unsigned got, unsigned want)) {
  unsigned char a[16];
  int l = sock_socket(2, 1, 0);
  address(a, 0, TCP_PORT);
  report("sock_host_listen", sock_bind(l, a, 16) == 0 && sock_listen(l, 1) == 0, 1);
  int u = udp_on(UDP_PORT);
  receive_timeout(u, 60);
  unsigned length = 16;
  int n = sock_recv_from(u, s_buf, sizeof s_buf, 0, a, &length);
  report("sock_host_broadcast", n == 4 && s_buf[0] == 'p' && s_buf[1] == 'i', 1);
  unsigned char all[16];
  address(all, 0xFFFFFFFFu, REPLY_PORT);
  report("sock_host_reply", sock_send_to(u, "pong", 4, 0, all, 16), 4);
  int c = sock_accept(l, 0, 0);
  report("sock_host_accept", c >= 3, 1);
  receive_timeout(c, 30);
  unsigned echoed = 0;
  while (c >= 3 && echoed < STREAM) {
    int got = sock_recv(c, s_back, STREAM - echoed, 0);
    if (got <= 0) break;
    for (int off = 0; off < got;) {
      int sent = sock_send(c, s_back + off, (unsigned)(got - off), 0);
      if (sent <= 0) break;
      off += sent;
    }
    echoed += (unsigned)got;
  }
  report("sock_host_echoed", echoed, STREAM);
  /* The station closes first; the host's receive then ends. The station stays in the network until the
     host says so: a player leaving the network breaks the sockets to it. */
  report("sock_host_end", c >= 3 && sock_recv(c, s_back, 16, 0) == 0, 1);
  sock_send_to(u, "done", 4, 0, all, 16);
  sock_close(c), sock_close(u), sock_close(l);
  if (forge_ldn_frame && title_ldn_plugin[0]) plugin_cases_host(report);
}

void socket_cases_station(unsigned host_ip, void (*report)(const char *name, unsigned got, unsigned want)) {
  int u = udp_on(REPLY_PORT);
  receive_timeout(u, 1);
  unsigned char all[16], a[16];
  address(all, 0xFFFFFFFFu, UDP_PORT);
  int pong = 0;
  for (int i = 0; i < 60 && !pong; i++) {
    sock_send_to(u, "ping", 4, 0, all, 16);
    unsigned length = 16;
    pong = sock_recv_from(u, s_buf, sizeof s_buf, 0, a, &length) == 4 && s_buf[0] == 'p' && s_buf[1] == 'o';
  }
  report("sock_station_pong", pong, 1);
  int c = sock_socket(2, 1, 0);
  address(a, host_ip, TCP_PORT);
  report("sock_station_connect", sock_connect(c, a, 16), 0);
  report("sock_station_sent", stream_out(c, STREAM), STREAM);
  report("sock_station_echo", stream_back(c, STREAM), 1);
  sock_close(c);
  report("sock_station_end_seen", wait_word(u, "done"), 1);
  sock_close(u);
  if (forge_ldn_frame && title_ldn_plugin[0]) plugin_cases_station(host_ip, report);
}
