// Game enhancements and developer tools: their initialisers, until each enhancement is built.
// Each logs that it is not built yet, so the start-up order can be read from the log.
#include "shell/log.h"
#include "shell/startup_deps.h"

void equipcheck_init() { log_standin("equipcheck_init"); }
void rewardbox_init() { log_standin("rewardbox_init"); }
void urgentcredit_init() { log_standin("urgentcredit_init"); }
void fastload_init() { log_standin("fastload_init"); }
void movelog_init() { log_standin("movelog_init"); }
void quickhunt_init() { log_standin("quickhunt_init"); }
void title_exit_init() { log_standin("title_exit_init"); }
void emtrace_init() { log_standin("emtrace_init"); }
void camtrace_init() { log_standin("camtrace_init"); }
void kotrace_init() { log_standin("kotrace_init"); }
void dummy_init() { log_standin("dummy_init"); }
void netrate_init() { log_standin("netrate_init"); }
