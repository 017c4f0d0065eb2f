// The small-monster synchronisation as the program over the controller poll alone sees it (the
// ThreadSanitizer program of input publication): its per-frame step does nothing.
#include "net/sync_ticks.h"

void emsync_tick() {}
