// Stand-in for the send-rate tracer until the developer tracers land: it counts nothing.
#include "game/net_calls.h"

void netrate_udp(uint32_t) {}  // stand-in until the send-rate tracer lands
