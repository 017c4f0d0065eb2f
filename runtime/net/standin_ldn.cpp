// Stand-ins for the parts of the multiplayer layer that land later: direct paths and the receivers of
// auxiliary messages. Each records its call (the receivers also the bytes).
#include "game/standin_record.h"
#include "net/ldn.h"
#include "net/ldn_internal.h"

// stand-in until direct paths land: a link starts without any direct path
void direct_reset(ldn_link *link, bool) {
  standin_record("direct_reset");
  pthread_mutex_lock(&link->mu);
  link->direct_on = link->peer_known = link->direct_up = 0;
  link->direct_ns = 0;
  link->acks = 0;
  link->was_up = link->told_no_offer = link->told_no_punch = 0;
  link->start_ns = link->query_base_ns = link->learned_ns = link->next_query_ns = link->next_hello_ns = 0;
  pthread_mutex_unlock(&link->mu);
}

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
