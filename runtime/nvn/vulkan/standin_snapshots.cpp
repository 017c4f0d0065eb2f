// What the copies use of stages not built yet: the draw path's feedback snapshots (none kept until the
// draw lands, so none to mark) and the pass dump's running flag (never set until the dump lands).
#include "nvn/vulkan/copies.h"

void snapshots_stale_all() {}
int g_dump_active;
