// The fake game without its enhancement half, for the ThreadSanitizer programs of the input hooks, which
// are built from sources and link none of the enhancements the other half's functions call.
#include "fakegame.h"

const fakegame_fn *const fakegame_enh_fns = nullptr;
const uint32_t fakegame_enh_count = 0;
