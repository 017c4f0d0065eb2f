// Stand-ins for start-up's calls into the module initialisers, until they are built.
#include "shell/log.h"
#include "shell/startup_deps.h"

void rtld_init_sdk(guest_cpu *) { log_standin("rtld_init_sdk"); }     // needs the loader's module table
void rtld_init_main(guest_cpu *) { log_standin("rtld_init_main"); }   // needs the loader's module table
