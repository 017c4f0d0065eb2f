// Programs for renderer tests, made with the translator tests' assembler and placed in a small guest
// memory of their own.
#pragma once
#include <cstring>
#include <vector>

#include "core/contract.h"
#include "nvn/maxwell/maxwell.h"
#include "nvn/maxwell/maxwell_asm.h"
#include "nvn/nvn_program.h"

// A vertex program that writes nothing and a fragment program writing c0 from constant buffer 0.
inline void place_programs(uint8_t *guest, nvn_program &po) {
  mxa_program v;
  v.stage = MAXWELL_VERTEX;
  mxa_program f;
  f.stage = MAXWELL_FRAGMENT;
  f.output_map = 0xF;
  f.op("LDC", {{"rd", 0}, {"off", 0}, {"size", 5}});
  f.op("LDC", {{"rd", 2}, {"off", 8}, {"size", 5}});
  std::vector<uint8_t> vb = v.bytes(), fb = f.bytes();
  memcpy(guest + 0x1000, vb.data(), vb.size());
  memcpy(guest + 0x3000, fb.data(), fb.size());
  po = {};
  po.stage_mask = 3;
  po.stages[NVN_STAGE_VERTEX].code = 0x1000;
  po.stages[NVN_STAGE_VERTEX].code_size = (uint32_t)vb.size();
  po.stages[NVN_STAGE_FRAGMENT].code = 0x3000;
  po.stages[NVN_STAGE_FRAGMENT].code_size = (uint32_t)fb.size();
}


// Points the guest memory at a buffer of this process and places the two programs there.
inline nvn_program test_program() {
  static uint8_t guest[0x10000];
  g_guest_base = guest;
  nvn_program po;
  place_programs(guest, po);
  return po;
}
