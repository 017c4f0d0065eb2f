// Stand-ins of the enhancements' multiplayer calls until they land: they record their calls only.
#include "game/net_calls.h"
#include "game/standin_record.h"

// stand-in until monster HP scaling lands: ignores every message
void hpscale_aux_received(const uint8_t *, uint32_t) { standin_record("hpscale_aux_received"); }
