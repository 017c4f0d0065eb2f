// The auxiliary channel: small messages of the program's own features between the players of a network,
// sent on the TCP links, handed to each feature's receiver in a fixed order, and passed on by the host.
#include <cstring>

#include "game/net_calls.h"
#include "net/ldn.h"
#include "net/ldn_internal.h"

void ldn_send_aux(const void *msg, int len) {
  if (len < 1 || L.on_ryu.load() || L.in_room.load()) return;
  int s = ldn_state();
  if (s == ST_CONNECTED) {
    link_send(&L.uplink, LINK_AUX, msg, (unsigned)len, nullptr, 0);
  } else if (s == ST_HOSTING) {
    for (int n = 1; n < 8; n++) link_send(&L.links[n], LINK_AUX, msg, (unsigned)len, nullptr, 0);
  }
}

void (*g_aux_observer)(const char *receiver, const uint8_t *msg, uint32_t len);

#define RECEIVE(receiver)                                          \
  do {                                                             \
    if (g_aux_observer) g_aux_observer(#receiver, msg, len);       \
    receiver(msg, len);                                            \
  } while (0)

void aux_dispatch(const uint8_t *msg, uint32_t len) {
  RECEIVE(emsync_aux_received);
  RECEIVE(hpscale_aux_received);
  RECEIVE(hitsync_aux_received);
  RECEIVE(partsync_aux_received);
  RECEIVE(friends_aux_received);
}

void aux_from_station(int node, const uint8_t *msg, uint32_t len) {
  if (len < 1) return;
  aux_dispatch(msg, len);
  // Only the host itself speaks for the hub's HP settings: a station's 0xE6 goes no further.
  if (msg[0] == 0xE6) return;
  for (int n = 1; n < 8; n++)
    if (n != node) link_send(&L.links[n], LINK_AUX, msg, len, nullptr, 0);
}
