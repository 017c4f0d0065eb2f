// Stand-in for the layered romfs's progress until the layered romfs lands: no mod layer is ever built.
#include "mods/romfs_progress.h"

bool romfs_mods_progress(uint32_t *, uint32_t *) { return false; }  // stand-in until romfs lands
