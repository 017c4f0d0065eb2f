// The host record of a shader program: one entry per stage, handed to the renderer, which translates
// and compiles the stages' console GPU code.
#pragma once
#include <cstddef>
#include <cstdint>

#include "nvn/nvn_records.h"

enum : uint32_t {
  NVN_STAGE_VERTEX = 0,
  NVN_STAGE_FRAGMENT = 1,
  NVN_STAGE_GEOMETRY = 2,
  NVN_STAGE_TESS_CONTROL = 3,
  NVN_STAGE_TESS_EVALUATION = 4,
  NVN_STAGE_COMPUTE = 5,
  NVN_STAGES = 6,
  NVN_SHADER_MAGIC = 0x12345678,      // first word of a graphics shader's code header
  NVN_SHADER_HEADER_AT = 48,          // the program header follows the 48-byte code header
  NVN_CONTROL_CODE_SIZE_AT = 1792,    // control-section word: the code size (0 meaning 65,536)
  NVN_CONTROL_WORD_1788 = 1788,
  NVN_CONTROL_BYTES = 1796,           // the part of a control section read here and by the renderer
};

struct nvn_program_stage {
  uint32_t stage;
  uint32_t zero;
  uint64_t code;        // guest address of the shader code
  uint64_t control;     // host address of the control section
  uint32_t code_size;   // the control section's word at byte 1792
  uint32_t word_1788;   // and at byte 1788
  uint64_t tail;        // zero
};
static_assert(sizeof(nvn_program_stage) == 40);
static_assert(offsetof(nvn_program_stage, code) == 8);
static_assert(offsetof(nvn_program_stage, control) == 16);
static_assert(offsetof(nvn_program_stage, code_size) == 24);
static_assert(offsetof(nvn_program_stage, word_1788) == 28);

struct nvn_program {
  nvn_program_stage stages[NVN_STAGES];
  uint32_t stage_mask;  // bit s: stage s has a shader
  uint32_t zero;
  uint64_t reserved;
};
static_assert(sizeof(nvn_program) == NVN_PROGRAM_RECORD_BYTES);
static_assert(offsetof(nvn_program, stage_mask) == 240);
static_assert(offsetof(nvn_program, reserved) == 248);

// The stage a shader's code belongs to: by its program header's kind, compute without the magic word.
uint32_t nvn_shader_stage(uint64_t code);
