// Stand-in for the kernel's thread dump: there are no guest threads to dump.
#include "os/standin_kernel.h"

void kernel_dump_threads(const char *, bool) {}  // stand-in until kernel lands
