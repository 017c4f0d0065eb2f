// Stand-ins for the parts of the multiplayer layer that land later: the receivers of auxiliary
// messages. Each records its call (and the bytes).
#include "game/standin_record.h"
#include "net/ldn.h"
#include "net/ldn_internal.h"

#include <cstdio>
#include <cstring>
#include <mutex>

static std::mutex s_aux_lock;
static uint8_t s_aux[64][64];
static uint32_t s_aux_len[64];
static int s_naux;

// stand-in until small-monster sync lands: records the message
void emsync_aux_received(const uint8_t *msg, uint32_t len) {
  standin_record("emsync_aux_received");
  std::lock_guard<std::mutex> hold(s_aux_lock);
  if (s_naux >= 64) return;
  memcpy(s_aux[s_naux], msg, len < 64 ? len : 64);
  s_aux_len[s_naux++] = len;
}
void hitsync_aux_received(const uint8_t *, uint32_t) { standin_record("hitsync_aux_received"); }    // stand-in until hitsync lands
void partsync_aux_received(const uint8_t *, uint32_t) { standin_record("partsync_aux_received"); }  // stand-in until hitsync lands

int ldn_standin_aux(uint8_t (*msgs)[64], uint32_t *lens, int capacity) {
  std::lock_guard<std::mutex> hold(s_aux_lock);
  int n = s_naux < capacity ? s_naux : capacity;
  memcpy(msgs, s_aux, (size_t)n * 64);
  memcpy(lens, s_aux_len, (size_t)n * 4);
  return n;
}
