// Stand-ins for start-up's calls into the module loader, until it lands.
#include "shell/log.h"
#include "shell/startup_deps.h"

void loader_load(const char *) { log_standin("loader_load"); }        // stand-in until the loader lands
void inflate_init() { log_standin("inflate_init"); }                  // stand-in until the host inflate lands
void rtld_init_sdk(guest_cpu *) { log_standin("rtld_init_sdk"); }     // needs the loader's module table
void rtld_init_main(guest_cpu *) { log_standin("rtld_init_main"); }   // needs the loader's module table
