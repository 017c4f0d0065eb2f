// The kernel's thread dump, as the main loop calls it when the window is closed.
#pragma once

void kernel_dump_threads(const char *reason, bool all);
