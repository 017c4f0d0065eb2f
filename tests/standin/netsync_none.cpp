// The small-monster and hit synchronisation as the program over the controller poll alone sees it (the
// ThreadSanitizer program of input publication): their per-frame steps do nothing.
#include "net/sync_ticks.h"

void emsync_tick() {}
void hitsync_tick() {}
