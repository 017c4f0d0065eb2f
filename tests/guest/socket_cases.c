/* The test title's sockets on the local-play network: once joined, the host and the station exchange a
   UDP broadcast each way and the station sends 100 KiB over TCP that the host echoes back, all through
   the SDK's nn::socket functions, which the runtime replaces (their names come from the ARM C++
   compiler, socket_imports.h). Called by the local-play cases; each step is reported through `report`. */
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
  /* The station closes first; the host's receive then ends. */
  report("sock_host_end", c >= 3 && sock_recv(c, s_back, 16, 0) == 0, 1);
  sock_close(c), sock_close(u), sock_close(l);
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
  for (unsigned i = 0; i < STREAM; i++) s_stream[i] = (unsigned char)(i * 7 + (i >> 10));
  unsigned sent = 0;
  while (sent < STREAM) {
    int n = sock_send(c, s_stream + sent, STREAM - sent, 0);
    if (n <= 0) break;
    sent += (unsigned)n;
  }
  report("sock_station_sent", sent, STREAM);
  receive_timeout(c, 30);
  unsigned back = 0;
  while (back < STREAM) {
    int n = sock_recv(c, s_back + back, STREAM - back, 0);
    if (n <= 0) break;
    back += (unsigned)n;
  }
  unsigned same = back == STREAM;
  for (unsigned i = 0; same && i < STREAM; i++) same = s_back[i] == s_stream[i];
  report("sock_station_echo", same, 1);
  sock_close(c), sock_close(u);
}
