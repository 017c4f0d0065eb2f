// Stand-in for the hit synchronisation's tick until it lands: it only records its calls.
#include "game/standin_record.h"
#include "net/sync_ticks.h"

void hitsync_tick() { standin_record("hitsync_tick"); }  // stand-in until hitsync lands
