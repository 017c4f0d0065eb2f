// The draw path's feedback snapshots until the draw lands: none are kept, so there are none to mark.
#include "nvn/vulkan/copies.h"

void snapshots_stale_all() {}
