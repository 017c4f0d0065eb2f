// Stand-ins for the parts of the multiplayer layer that land later: direct paths. Each records its call.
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
