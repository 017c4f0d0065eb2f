// The eight fixed-function state objects. They live entirely in guest memory, in the byte layouts the
// command records copy when a state is bound, so every setter here writes those bytes directly.
#include "nvn/nvn_frame.h"

namespace {

// Stores the low 8 bits of the value; a write outside the guest window is dropped without a
// message.
void put8(uint64_t state, uint32_t offset, uint32_t v) {
  if (nvn_in_window(state + offset, 1)) nvn_mem(state + offset)[0] = (uint8_t)v;
}
// An address outside the window reads as 0, so a getter built on this returns 0 for a bad state
// pointer.
uint32_t get8(uint64_t state, uint32_t offset) {
  return nvn_in_window(state + offset, 1) ? nvn_mem(state + offset)[0] : 0;
}
void put_bytes(uint64_t state, const uint8_t *bytes, uint32_t n) { nvn_copy_out(state, bytes, n); }

// The depth-stencil state's stencil operations: a 24-bit little-endian value at bytes 5-7.
uint32_t stencil_ops(uint64_t state) { return get8(state, 5) | get8(state, 6) << 8 | get8(state, 7) << 16; }
// Splits the value over bytes 5, 6 and 7, lowest first: 0x111321 is stored as 0x21, 0x13, 0x11.
// Byte 4, which holds the stencil functions, is not touched.
void set_stencil_ops(uint64_t state, uint32_t v) {
  put8(state, 5, v);
  put8(state, 6, v >> 8);
  put8(state, 7, v >> 16);
}

}  // namespace

// One byte at a fixed position: a setter storing its argument and a getter returning it.
#define STATE_BYTE(set, get, offset)                                   \
  NVN_FN(set) { put8(cpu->r[0], offset, cpu->r[1]); }                  \
  NVN_FN(get) { nvn_ret32(cpu, get8(cpu->r[0], offset)); }
// The same pairing as STATE_BYTE for a 32-bit field, storing the argument at full width.
#define STATE_WORD(set, get, offset)                                   \
  NVN_FN(set) { nvn_wr32((uint64_t)cpu->r[0] + offset, cpu->r[1]); }   \
  NVN_FN(get) { nvn_ret32(cpu, nvn_rd32((uint64_t)cpu->r[0] + offset)); }

// ---- Blend state (8 bytes) ----
NVN_FN(nvnBlendStateSetDefaults) {
  // By position: target 0, the four blend factors 2, 1, 2, 1, the two equations 1 and 1, and
  // advanced mode 0.
  const uint8_t d[8] = {0, 2, 1, 2, 1, 1, 1, 0};
  put_bytes(cpu->r[0], d, 8);
}
// The target and advanced mode occupy the first and last bytes; the factors and equations between
// them have their own calls below.
STATE_BYTE(nvnBlendStateSetBlendTarget, nvnBlendStateGetBlendTarget, 0)
STATE_BYTE(nvnBlendStateSetAdvancedMode, nvnBlendStateGetAdvancedMode, 7)
NVN_FN(nvnBlendStateSetBlendFunc) {
  nvn_arg_record a;
  nvn_args(cpu, nullptr, &a);
  // Integer 0 is the state and integers 1 to 4 are the factors, which go to bytes 1 to 4 in the
  // same order.
  for (uint32_t k = 0; k < 4; k++) put8(a.i[0], 1 + k, (uint32_t)a.i[1 + k]);
}
NVN_FN(nvnBlendStateSetBlendEquation) {
  put8(cpu->r[0], 5, cpu->r[1]);
  put8(cpu->r[0], 6, cpu->r[2]);
}
NVN_FN(nvnBlendStateGetBlendFunc) {
  nvn_arg_record a;
  nvn_args(cpu, nullptr, &a);
  // Each stored byte is widened to a 32-bit word, so every out-pointer must have room for four
  // bytes.
  for (uint32_t k = 0; k < 4; k++) nvn_wr32(a.i[1 + k], get8(a.i[0], 1 + k));
}
NVN_FN(nvnBlendStateGetBlendEquation) {
  // The equations also go out as full words, although the state keeps a byte for each.
  nvn_wr32(cpu->r[1], get8(cpu->r[0], 5));
  nvn_wr32(cpu->r[2], get8(cpu->r[0], 6));
}
NVN_NOTHING(nvnBlendStateSetAdvancedOverlap)
NVN_NOTHING(nvnBlendStateSetAdvancedPremultipliedSrc)
NVN_NOTHING(nvnBlendStateSetAdvancedNormalizedDst)
NVN_FIXED(nvnBlendStateGetAdvancedOverlap, 0)
NVN_FIXED(nvnBlendStateGetAdvancedPremultipliedSrc, 1)
NVN_FIXED(nvnBlendStateGetAdvancedNormalizedDst, 1)

// ---- Channel mask state (u32: a nibble per colour target) ----
// There are 8 colour targets; a target past them names no nibble and is ignored (a shift by 32 or
// more would be undefined).
NVN_FN(nvnChannelMaskStateSetDefaults) { nvn_wr32(cpu->r[0], 0xFFFFFFFF); }
NVN_FN(nvnChannelMaskStateSetChannelMask) {
  nvn_arg_record a;
  nvn_args(cpu, nullptr, &a);
  uint32_t target = (uint32_t)a.i[1];
  if (target >= 8) return;
  // Arguments 2 to 5 become bits 0 to 3. Comparing with zero first makes any nonzero argument
  // count as one set bit.
  uint32_t nibble = ((uint32_t)a.i[2] != 0) | ((uint32_t)a.i[3] != 0) << 1 | ((uint32_t)a.i[4] != 0) << 2 |
                    ((uint32_t)a.i[5] != 0) << 3;
  uint32_t mask = nvn_rd32(a.i[0]);
  // Clears the target's four bits and puts the new ones in, leaving the other seven targets alone.
  // With all bits set, target 2 and arguments 1, 0, 1, 1 the nibble is 0xD, and 0xFFFFFFFF becomes
  // 0xFFFFFDFF.
  nvn_wr32(a.i[0], (mask & ~(15u << 4 * target)) | nibble << 4 * target);
}
NVN_FN(nvnChannelMaskStateGetChannelMask) {
  nvn_arg_record a;
  nvn_args(cpu, nullptr, &a);
  uint32_t target = (uint32_t)a.i[1];
  // The shift leaves the higher targets' bits above the nibble; the loop masks one bit at a time,
  // so they do no harm. A target of 8 or more reports four zeros.
  uint32_t nibble = target < 8 ? nvn_rd32(a.i[0]) >> 4 * target : 0;
  for (uint32_t c = 0; c < 4; c++) put8(a.i[2 + c], 0, nibble >> c & 1);
}

// ---- Colour state (4 bytes, 3 of them set) ----
NVN_FN(nvnColorStateSetDefaults) {
  // Only three bytes are written, so the fourth keeps what guest memory held, although a bind
  // copies four.
  const uint8_t d[3] = {0, 3, 8};
  put_bytes(cpu->r[0], d, 3);
}
NVN_FN(nvnColorStateSetBlendEnable) {
  uint32_t target = cpu->r[1];
  if (target >= 8) return;  // one bit per colour target
  uint32_t bits = get8(cpu->r[0], 0);
  // Enabling target 2 on 0x01 gives 0x05, and disabling it again gives 0x01; the other targets'
  // bits survive.
  put8(cpu->r[0], 0, cpu->r[2] ? bits | 1u << target : bits & ~(1u << target));
}
NVN_FN(nvnColorStateGetBlendEnable) {
  uint32_t target = cpu->r[1];
  nvn_ret32(cpu, target < 8 ? get8(cpu->r[0], 0) >> target & 1 : 0);
}
STATE_BYTE(nvnColorStateSetLogicOp, nvnColorStateGetLogicOp, 1)
STATE_BYTE(nvnColorStateSetAlphaTest, nvnColorStateGetAlphaTest, 2)

// ---- Depth-stencil state (8 bytes) ----
NVN_FN(nvnDepthStencilStateSetDefaults) {
  // Depth test off, depth write on, depth function 2, stencil test off. Byte 4 gives both faces
  // function 8, and the last three bytes give each of the six stencil operations the value 1.
  const uint8_t d[8] = {0, 1, 2, 0, 0x88, 0x11, 0x11, 0x11};
  put_bytes(cpu->r[0], d, 8);
}
STATE_BYTE(nvnDepthStencilStateSetDepthTestEnable, nvnDepthStencilStateGetDepthTestEnable, 0)
STATE_BYTE(nvnDepthStencilStateSetDepthWriteEnable, nvnDepthStencilStateGetDepthWriteEnable, 1)
STATE_BYTE(nvnDepthStencilStateSetDepthFunc, nvnDepthStencilStateGetDepthFunc, 2)
STATE_BYTE(nvnDepthStencilStateSetStencilTestEnable, nvnDepthStencilStateGetStencilTestEnable, 3)
NVN_FN(nvnDepthStencilStateSetStencilFunc) {
  // Byte 4 holds one function per face: face bit 0 selects the low nibble, bit 1 the high one.
  // Setting function 3 with faces = 2 turns 0x88 into 0x38; faces = 3 changes both, and 0 changes
  // neither.
  uint32_t faces = cpu->r[1], func = cpu->r[2] & 15, v = get8(cpu->r[0], 4);
  if (faces & 1) v = (v & 0xF0) | func;
  if (faces & 2) v = (v & 0x0F) | func << 4;
  put8(cpu->r[0], 4, v);
}
NVN_FN(nvnDepthStencilStateGetStencilFunc) {
  uint32_t v = get8(cpu->r[0], 4);
  // One value is returned even if both face bits are given; bit 1 then wins and the high nibble is
  // reported.
  nvn_ret32(cpu, cpu->r[1] & 2 ? v >> 4 : v & 15);
}
NVN_FN(nvnDepthStencilStateSetStencilOp) {
  nvn_arg_record a;
  nvn_args(cpu, nullptr, &a);
  uint32_t faces = (uint32_t)a.i[1];
  // Three 4-bit operations make a 12-bit group, the first in the lowest bits: 1, 2, 3 gives 0x321.
  uint32_t ops = ((uint32_t)a.i[2] & 15) | ((uint32_t)a.i[3] & 15) << 4 | ((uint32_t)a.i[4] & 15) << 8;
  uint32_t v = stencil_ops(a.i[0]);
  // Face bit 0 replaces the low 12 bits and bit 1 the high 12. With faces = 1, group 0x321 turns
  // 0x111111 into 0x111321.
  if (faces & 1) v = (v & ~0xFFFu) | ops;
  if (faces & 2) v = (v & 0xFFFu) | ops << 12;
  set_stencil_ops(a.i[0], v);
}
NVN_FN(nvnDepthStencilStateGetStencilOp) {
  nvn_arg_record a;
  nvn_args(cpu, nullptr, &a);
  // The shift brings the chosen face's group down to bit 0, with bit 1 taking precedence as in the
  // function getter. The loop then peels off one nibble per out-pointer.
  uint32_t v = stencil_ops(a.i[0]) >> ((uint32_t)a.i[1] & 2 ? 12 : 0);
  for (uint32_t k = 0; k < 3; k++) nvn_wr32(a.i[2 + k], v >> 4 * k & 15);
}

// ---- Multisample state (24 bytes) ----
NVN_FN(nvnMultisampleStateSetDefaults) {
  // The array starts as zeros, so fields not named here, including both sample counts, default to
  // 0.
  uint8_t d[NVN_MULTISAMPLE_BYTES] = {};
  d[0] = 1;   // multisample enable
  d[13] = 1;  // alpha-to-coverage dither
  put_bytes(cpu->r[0], d, sizeof d);
}
STATE_BYTE(nvnMultisampleStateSetMultisampleEnable, nvnMultisampleStateGetMultisampleEnable, 0)
STATE_WORD(nvnMultisampleStateSetSamples, nvnMultisampleStateGetSamples, 4)
STATE_WORD(nvnMultisampleStateSetRasterSamples, nvnMultisampleStateGetRasterSamples, 8)
STATE_BYTE(nvnMultisampleStateSetAlphaToCoverageEnable, nvnMultisampleStateGetAlphaToCoverageEnable, 12)
STATE_BYTE(nvnMultisampleStateSetAlphaToCoverageDither, nvnMultisampleStateGetAlphaToCoverageDither, 13)
STATE_BYTE(nvnMultisampleStateSetCoverageToColorEnable, nvnMultisampleStateGetCoverageToColorEnable, 14)
STATE_BYTE(nvnMultisampleStateSetCoverageToColorOutput, nvnMultisampleStateGetCoverageToColorOutput, 15)
STATE_BYTE(nvnMultisampleStateSetCoverageModulationMode, nvnMultisampleStateGetCoverageModulationMode, 16)
NVN_NOTHING(nvnMultisampleStateSetSampleLocations)
NVN_NOTHING(nvnMultisampleStateSetSampleLocationsEnable)
NVN_NOTHING(nvnMultisampleStateSetSampleLocationsGridEnable)
NVN_FIXED(nvnMultisampleStateGetSampleLocationsEnable, 0)
NVN_FIXED(nvnMultisampleStateGetSampleLocationsGridEnable, 0)
NVN_NOTHING(nvnMultisampleStateGetSampleLocationsGrid)

// ---- Polygon state (4 bytes) ----
NVN_FN(nvnPolygonStateSetDefaults) {
  // In order: cull face 0, front face 1, polygon mode 2 and no polygon offset enables.
  const uint8_t d[4] = {0, 1, 2, 0};
  put_bytes(cpu->r[0], d, 4);
}
STATE_BYTE(nvnPolygonStateSetCullFace, nvnPolygonStateGetCullFace, 0)
STATE_BYTE(nvnPolygonStateSetFrontFace, nvnPolygonStateGetFrontFace, 1)
STATE_BYTE(nvnPolygonStateSetPolygonMode, nvnPolygonStateGetPolygonMode, 2)
STATE_BYTE(nvnPolygonStateSetPolygonOffsetEnables, nvnPolygonStateGetPolygonOffsetEnables, 3)

// ---- Vertex attribute state (u32: format bits 0-7, stream 8-12, relative offset 13-31) ----
NVN_FN(nvnVertexAttribStateSetDefaults) { nvn_wr32(cpu->r[0], 0); }
NVN_FN(nvnVertexAttribStateSetFormat) {
  uint32_t v = nvn_rd32(cpu->r[0]);
  // Only the stream bits survive from the old word; format and offset are replaced together.
  // Format 0x25 and offset 16 on stream 3 give 0x20325. The offset has 19 bits, and higher ones
  // are shifted out.
  nvn_wr32(cpu->r[0], (v & 0x1F00u) | (cpu->r[1] & 0xFF) | cpu->r[2] << 13);
}
NVN_FN(nvnVertexAttribStateSetStreamIndex) {
  uint32_t v = nvn_rd32(cpu->r[0]);
  // The index is cut to 5 bits, so it cannot spill into the offset field above it.
  nvn_wr32(cpu->r[0], (v & ~0x1F00u) | (cpu->r[1] & 31) << 8);
}
NVN_FN(nvnVertexAttribStateGetFormat) {
  uint32_t v = nvn_rd32(cpu->r[0]);
  nvn_wr32(cpu->r[1], v & 0xFF);
  // The offset occupies the top of the word, so the shift alone isolates it and no mask is needed.
  nvn_wr32(cpu->r[2], v >> 13);
}
NVN_FN(nvnVertexAttribStateGetStreamIndex) { nvn_ret32(cpu, nvn_rd32(cpu->r[0]) >> 8 & 31); }

// ---- Vertex stream state (8 bytes) ----
NVN_FN(nvnVertexStreamStateSetDefaults) { nvn_wr64(cpu->r[0], 0); }
// Stride and divisor are separate words, so either can be set without reading the other; the
// 64-bit zero above clears both.
STATE_WORD(nvnVertexStreamStateSetStride, nvnVertexStreamStateGetStride, 0)
STATE_WORD(nvnVertexStreamStateSetDivisor, nvnVertexStreamStateGetDivisor, 4)
