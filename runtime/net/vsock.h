// The game's sockets on the local-play network: a table of virtual sockets, their small TCP and the
// receive queues. Guest-side operations take guest addresses and answer 0, a count, or -1 with the
// calling thread's error number set; the network side takes the virtual packets that arrive.
#pragma once
#include <cstdint>

enum : int {
  VSOCK_MAX = 128,
  VSOCK_FIRST = 3,  // guest socket numbers are slot + 3
  VSOCK_HITSYNC_PORT = 47318,
};

// The 16-byte virtual packet header in front of every virtual packet (integers little-endian).
enum : unsigned { VH_SRC = 0, VH_DST = 4, VH_SPORT = 8, VH_DPORT = 10, VH_PROTO = 12, VH_KIND = 13, VH_SIZE = 16 };
enum : uint8_t { VP_UDP = 0, VP_TCP = 1 };
enum : uint8_t { TK_DATA = 0, TK_OPEN, TK_ACCEPT, TK_FINISH, TK_RESET };

// The calling thread's error number (what the game reads back).
int vsock_errno();
void vsock_set_errno(int e);

int x_socket(int domain, int type, int protocol);
int x_close(int s);
int x_bind(int s, uint32_t addr, uint32_t addr_len);
int x_listen(int s, int backlog);
int x_accept(int s, uint32_t addr_out, uint32_t len_io);
int x_connect(int s, uint32_t addr, uint32_t addr_len);
int do_send(int s, uint32_t data, uint32_t len, uint32_t dest, uint32_t dest_len);
int do_recv(int s, uint32_t buf, uint32_t len, int flags, uint32_t src_out, uint32_t len_io);
int x_shutdown(int s, int how);
int x_fcntl(int s, int cmd, uint32_t arg);
int x_poll(uint32_t fds, uint32_t count, int timeout_ms);
int x_setsockopt(int s, int level, int name, uint32_t value, uint32_t len);
int x_getsockopt(int s, int level, int name, uint32_t value_out, uint32_t len_io);
int x_getsockname(int s, uint32_t addr_out, uint32_t len_io);
int x_getpeername(int s, uint32_t addr_out, uint32_t len_io);

// One virtual packet for this node (header of VH_SIZE bytes, then len bytes of payload).
void vsock_deliver(const uint8_t *header, const uint8_t *payload, unsigned len);
// A player left: connections to that address read the reset error from now on.
void vsock_peer_gone(uint32_t ip);
// The local-play network ended: every connection is broken and every datagram queue emptied.
void vsock_network_down();

// The node's own datagram socket, read by a guest thread that is about to wait on the table (one at a
// time) instead of by the thread that otherwise reads it, so that a packet for that guest needs no
// second thread to wake it. `ready` says whether the socket may be read that way now; `pump` waits at
// most ms for datagrams and hands on what came (or returns early when `kick` is called or it may no
// longer read). Set once; vsock_pumping says whether a guest thread is reading the socket.
void vsock_set_pump(bool (*ready)(), void (*pump)(int ms), void (*kick)());
bool vsock_pumping();

// Tests: frees every socket and puts the port counter back to its start.
void vsock_reset_for_tests();
// Tests: bytes the table holds for the game (datagrams and stream data).
uint64_t vsock_bytes_held();
