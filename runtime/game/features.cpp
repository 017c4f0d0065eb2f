// Game enhancements and developer tools: their initialisers, until each enhancement is built.
// Each logs that it is not built yet, so the start-up order can be read from the log.
#include "shell/log.h"
#include "shell/startup_deps.h"

void movelog_init() { log_standin("movelog_init"); }
void quickhunt_init() { log_standin("quickhunt_init"); }
