// Rich presence through the desktop chat client's local IPC socket: the game hands over an activity
// record; a detached thread connects, subscribes to join requests, answers pings and sends the activity
// when it changed, at most every 4 s. Join secrets go to the multiplayer layer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

struct discord_activity {
  char details[128];
  char state[128];
  char large_image[64];
  char large_text[128];
  char small_image[64];
  char small_text[128];
  int64_t start;  // Unix seconds; 0 leaves it out
  int32_t party_size;
  int32_t party_max;
  char party_id[64];
  char join_secret[160];
};

// Starts the IPC thread (once, at start-up).
void discord_init();
// Hands over the activity (null clears it). Called from a game thread; never waits for the socket.
void discord_set_activity(const discord_activity *activity);

// The activity's JSON as discord_set_activity builds it (null record: "null"); returns its length.
size_t discord_activity_json(const discord_activity *activity, char *out, size_t size);

// One pass of the IPC thread with its own state; the thread runs passes for ever. Tests drive passes.
struct discord_ipc {
  char sent[2048];     // activity text last sent; empty after every connect or switch-off
  uint64_t sent_ns;    // time of the last send
  uint64_t retry_ns;   // no connection attempt before this time
  unsigned counter;    // the nonce of the last send
};
void discord_pass(discord_ipc *st);

// Frames: u32 opcode, u32 length (little-endian), then the text. frame_recv copies the payload into buf
// cut to size (NUL-terminated); the whole payload stays in discord_rx() until the next receive.
bool discord_frame_send(int fd, uint32_t op, const char *text, size_t len);
bool discord_frame_recv(int fd, uint32_t *op, char *buf, size_t size);
const char *discord_rx();
// Accepts the server on fd only when it runs as user me.
bool discord_peer_accepted(int fd, uid_t me);
// The incoming frames of a connection on fd: answers pings, hands on join secrets, logs errors. False:
// the connection is over (closed by the client, or a bad frame).
bool discord_drain(int fd);

// Tests: the clock (monotonic ns; the handshake's sleeps; called after every one-second wait, which then
// does not block) and the base folders (null: the environment's and the fixed last one). Null resets.
struct discord_clock {
  uint64_t (*now_ns)();
  void (*sleep_ns)(uint64_t ns);
  void (*waited)();
};
void discord_test_setup(const discord_clock *clock, const char *const *bases, int nbases);
// Tests: closes the socket and forgets the wanted activity.
void discord_test_reset();
// Tests: the activity text last handed over ("null" before any), cut to size.
void discord_wanted(char *out, size_t size);
// Tests: the socket is connected (handshake done).
bool discord_connected();
