// The co-operative synchronisation's per-frame ticks, run by the game's controller poll.
#pragma once

void emsync_tick();
void hitsync_tick();
