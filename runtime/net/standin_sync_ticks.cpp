// Stand-ins for the co-operative synchronisation's ticks until it lands: they only record their calls.
#include "game/standin_record.h"
#include "net/sync_ticks.h"

void emsync_tick() { standin_record("emsync_tick"); }    // stand-in until emsync lands
void hitsync_tick() { standin_record("hitsync_tick"); }  // stand-in until hitsync lands
