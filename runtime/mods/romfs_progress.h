// The layered romfs's progress, for the loading box: true while it is being built (total 0 while files
// are still counted). Either output may be null.
#pragma once
#include <cstdint>

bool romfs_mods_progress(uint32_t *done, uint32_t *total);
