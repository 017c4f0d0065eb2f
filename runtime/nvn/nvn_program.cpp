// Shader programs: a host record listing the program's stages. Setting the shaders hands the record
// to the renderer, which translates and compiles them.
#include "nvn/nvn_program.h"

#include "nvn/nvn_frame.h"

uint32_t nvn_shader_stage(uint64_t code) {
  if (nvn_rd32(code) != NVN_SHADER_MAGIC) return NVN_STAGE_COMPUTE;
  static const uint32_t k_by_kind[16] = {NVN_STAGE_COMPUTE,      NVN_STAGE_VERTEX,        NVN_STAGE_TESS_CONTROL,
                                         NVN_STAGE_TESS_EVALUATION, NVN_STAGE_GEOMETRY, NVN_STAGE_FRAGMENT,
                                         NVN_STAGE_COMPUTE, NVN_STAGE_COMPUTE, NVN_STAGE_COMPUTE, NVN_STAGE_COMPUTE,
                                         NVN_STAGE_COMPUTE, NVN_STAGE_COMPUTE, NVN_STAGE_COMPUTE, NVN_STAGE_COMPUTE,
                                         NVN_STAGE_COMPUTE, NVN_STAGE_COMPUTE};
  return k_by_kind[(nvn_rd32(code + NVN_SHADER_HEADER_AT) >> 10) & 15];
}

namespace {

void set_shaders(guest_cpu *cpu, uint32_t entry_bytes, const char *function, std::atomic<bool> *told) {
  auto *p = (nvn_program *)nvn_object_record(cpu->r[0], NVN_KIND_PROGRAM, function, told);
  if (!p) {
    nvn_ret32(cpu, 0);
    return;
  }
  int32_t count = (int32_t)cpu->r[1];
  uint64_t shaders = cpu->r[2];
  memset(p, 0, sizeof *p);
  for (int32_t i = 0; i < count; i++) {
    uint64_t entry = shaders + (uint64_t)i * entry_bytes;
    if (!nvn_in_window(entry, 12)) break;  // the array runs out of guest memory
    uint64_t code = nvn_rd64(entry);
    uint32_t control = nvn_rd32(entry + 8);
    nvn_program_stage &s = p->stages[nvn_shader_stage(code)];
    s = {};
    s.stage = nvn_shader_stage(code);
    s.code = code;
    // The renderer reads the control section through its host address: only a section that lies
    // wholly in the window is handed on.
    if (control && nvn_in_window(control, NVN_CONTROL_BYTES)) {
      s.control = (uint64_t)(uintptr_t)nvn_mem(control);
      s.code_size = nvn_rd32((uint64_t)control + NVN_CONTROL_CODE_SIZE_AT);
      s.word_1788 = nvn_rd32((uint64_t)control + NVN_CONTROL_WORD_1788);
    }
    p->stage_mask |= 1u << s.stage;
  }
  g_nvn_world.backend_program_created(p);
  nvn_ret32(cpu, 1);
}

}  // namespace

NVN_FN(nvnProgramInitialize) {
  uint32_t object = cpu->r[0];
  void *p = object && nvn_in_window(object, 8) ? nvn_live_alloc(NVN_KIND_PROGRAM) : nullptr;
  if (p) nvn_object_bind(object, p);
  nvn_ret32(cpu, p != nullptr);
}
NVN_FN(nvnProgramFinalize) {
  uint32_t object = cpu->r[0];
  if (void *p = NVN_RECORD(NVN_KIND_PROGRAM, object)) {
    nvn_live_free(NVN_KIND_PROGRAM, p);
    nvn_wr64(object, 0);
  }
}
NVN_FN(nvnProgramSetShaders) {
  static std::atomic<bool> told;
  set_shaders(cpu, 16, NVN_FUNCTION_NAME, &told);
}
NVN_FN(nvnProgramSetShadersExt) {
  static std::atomic<bool> told;
  set_shaders(cpu, 24, NVN_FUNCTION_NAME, &told);
}
NVN_FIXED(nvnProgramSetSubroutineLinkage, 1)
NVN_NOTHING(nvnProgramSetDebugLabel)
NVN_NOTHING(nvnProgramSetSampleShading)
