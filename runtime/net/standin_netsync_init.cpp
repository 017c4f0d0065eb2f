// The hit and part-break synchronisation's start-up calls, until they are built. Each logs that it is not
// built yet, so the start-up order can be read from the log.
#include "shell/log.h"
#include "shell/startup_deps.h"

void hitsync_init() { log_standin("hitsync_init"); }
void partsync_init() { log_standin("partsync_init"); }
