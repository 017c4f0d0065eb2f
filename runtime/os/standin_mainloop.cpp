// Minimal pause clock: the monotonic clock, as it reads while no pause has ever happened.
#include "os/standin_mainloop.h"

#include "shell/plat.h"

// stand-in until pause lands
uint64_t pause_clock_ns() { return plat_now_ns(); }
