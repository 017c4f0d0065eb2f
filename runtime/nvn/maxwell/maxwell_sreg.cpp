// Special registers (S2R) and lane shuffles (SHFL). Lanes exist only where Vulkan gives the stage
// subgroups (fragment and compute); a vertex shader's shuffle returns the lane's own value.
#include "nvn/maxwell/maxwell_internal.h"

bool mx_s2r(translation_context *c, uint64_t w) {
  uint32_t sr = mx_bits(w, 20, 8);
  static const char *const ids[] = {"tid.x", "tid.y", "tid.z", nullptr, "ctaid.x", "ctaid.y", "ctaid.z"};
  mx_op v;
  if (sr == 0) v = mx_opf("0u");
  else if (sr == 18) v = mx_opf("0xbf800000u");  // the y direction: -1.0
  else if (sr >= 33 && sr <= 39 && ids[sr - 33]) v = mx_opf("%s", ids[sr - 33]);
  else v = mx_opf("0u /* sr %#x */", sr);
  mx_write_reg(c, mx_bits(w, 0, 8), v.s);
  return true;
}

bool mx_shfl(translation_context *c, uint64_t w) {
  static const char *const fns[4] = {"subgroupShuffle", "subgroupShuffleUp", "subgroupShuffleDown", "subgroupShuffleXor"};
  mx_op a = mx_reg(c, mx_bits(w, 8, 8));
  mx_op v = a;
  if (c->stage == MAXWELL_FRAGMENT || c->stage == MAXWELL_COMPUTE) {
    mx_op lane = mx_bit(w, 28) ? mx_opf("%uu", mx_bits(w, 20, 5)) : mx_reg(c, mx_bits(w, 20, 8));
    v = mx_opf("%s(%s, uint(%s))", fns[mx_bits(w, 30, 2)], a.s, lane.s);
  }
  mx_write_reg(c, mx_bits(w, 0, 8), v.s);
  uint32_t p = mx_bits(w, 48, 3);
  if (p != MX_PT) {
    mx_op pd = mx_pred(c, p, false);
    mx_putf(&c->body, "    %s = true;\n", pd.s);
  }
  return true;
}
