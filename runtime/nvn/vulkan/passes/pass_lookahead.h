// The look-ahead of a pass that may be drawn multisampled: which of its targets the records right after
// the one beginning it clear whole, so that their multisampled companions need no fill from the picture.
#pragma once
#include <cstdint>

struct pass_cleared {
  uint8_t color[8];  // colour target n is cleared in all four channels under a full scissor
  uint8_t depth;     // the depth target is cleared (with its stencil when it has one)
};

// Walks at most 64 records of guest command memory from `addr` (following jumps), starting from
// `scissor` as scissor 0, against the render size; every record is range-checked before it is read.
pass_cleared pass_look_ahead(uint64_t addr, const int32_t scissor[4], bool depth_has_stencil, uint32_t render_w,
                             uint32_t render_h);
