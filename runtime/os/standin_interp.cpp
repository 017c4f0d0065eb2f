// The interpreter's code ranges as the loader adds them, until the interpreter lands.
#include "os/loader_deps.h"
#include "shell/log.h"

// stand-in until interp lands
void interp_add_range(uint32_t first, uint32_t end) { log_printf("[interp] range %08x-%08x\n", first, end); }
