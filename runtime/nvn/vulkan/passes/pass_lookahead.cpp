// The records are guest memory: each must lie whole in the window with an honest length before it is
// read, as in the executor's walk; a jump may lead anywhere, and the record count bounds the walk.
#include "nvn/vulkan/passes/pass_lookahead.h"

#include <cstring>

#include "nvn/nvn_frame.h"
#include "nvn/nvn_records.h"

enum { LOOK_AHEAD_RECORDS = 64 };

static bool full_scissor(const int32_t s[4], uint32_t w, uint32_t h) {
  return s[0] <= 0 && s[1] <= 0 && (int64_t)s[0] + s[2] >= (int64_t)w && (int64_t)s[1] + s[3] >= (int64_t)h;
}

pass_cleared pass_look_ahead(uint64_t addr, const int32_t scissor[4], bool depth_has_stencil, uint32_t render_w,
                             uint32_t render_h) {
  pass_cleared out = {};
  int32_t sc[4];
  memcpy(sc, scissor, sizeof sc);
  for (int n = 0; n < LOOK_AHEAD_RECORDS; n++) {
    if (!addr || !nvn_in_window(addr, NVN_CMD_HEADER)) break;
    nvn_cmd h;
    memcpy(&h, nvn_mem(addr), sizeof h);
    if (h.length < NVN_CMD_HEADER || h.length % 8 || !nvn_in_window(addr, h.length)) break;
    const uint8_t *payload = nvn_mem(addr) + NVN_CMD_HEADER;
    uint64_t payload_len = h.length - NVN_CMD_HEADER;
    switch (h.op) {
      case NVN_OP_JUMP: addr = h.w[0]; continue;
      case NVN_OP_SET_SCISSORS:
        if (h.w[0] == 0 && h.w[1] >= 1 && payload_len >= 16) memcpy(sc, payload, 16);
        break;
      case NVN_OP_CLEAR_COLOR:
        if ((h.w[2] & 15) == 15 && h.w[0] < 8 && full_scissor(sc, render_w, render_h)) out.color[h.w[0]] = 1;
        break;
      case NVN_OP_CLEAR_DEPTH_STENCIL:
        // A depth clear that keeps the stencil leaves stencil values a companion would not have.
        if (h.w[0] && full_scissor(sc, render_w, render_h) && (!depth_has_stencil || (h.w[2] & 0xFF) == 0xFF))
          out.depth = 1;
        break;
      case NVN_OP_UPDATE_UNIFORMS:
      case NVN_OP_REPORT_COUNTER: break;
      case NVN_OP_SET_RENDER_TARGETS: return out;
      default:
        if (h.op < NVN_OP_BIND_PROGRAM || h.op > NVN_OP_SET_DEPTH_CLAMP) return out;
        break;
    }
    addr += h.length;
  }
  return out;
}
