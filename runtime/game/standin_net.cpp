// Stand-ins for what the multiplayer layer asks of the game enhancements that land later: the hunter's
// name comes with rich presence's reading of the game's records.
#include <cstdio>

#include "game/net_calls.h"
#include "game/standin_record.h"

// stand-in until rich presence reads the hunter's name
bool presence_hunter_name(char *buffer, size_t size) {
  standin_record("presence_hunter_name");
  if (buffer && size) buffer[0] = 0;
  return false;
}
