// shaderc compiles for Vulkan 1.1 (SPIR-V 1.3, which the subgroup operations need); the validator runs
// with the same target environment as `spirv-val --target-env vulkan1.1`.
#include "vornshader_check.h"

#include <shaderc/shaderc.h>
#include <spirv-tools/libspirv.h>

// Trailing line feeds and spaces go first, so they do not turn into blanks at the end: "a\nb\n"
// becomes "a b". A null message gives an empty string.
static std::string one_line(const char *s) {
  std::string out(s ? s : "");
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  for (char &ch : out)
    if (ch == '\n') ch = ' ';
  return out;
}

bool vornshader_compile(const char *glsl, int stage, std::vector<uint32_t> *spirv, std::string *error) {
  // Made on the first call and kept for the life of the process; only the options and the result
  // are released on each call.
  static shaderc_compiler_t compiler = shaderc_compiler_initialize();
  shaderc_compile_options_t opts = shaderc_compile_options_initialize();
  shaderc_compile_options_set_target_env(opts, shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_1);
  shaderc_compile_options_set_target_spirv(opts, shaderc_spirv_version_1_3);
  // Any stage other than 0 and 1 compiles as compute, so callers must pass a valid stage.
  shaderc_shader_kind kind = stage == 0   ? shaderc_vertex_shader
                             : stage == 1 ? shaderc_fragment_shader
                                          : shaderc_compute_shader;
  std::string src(glsl ? glsl : "");
  shaderc_compilation_result_t r =
      shaderc_compile_into_spv(compiler, src.data(), src.size(), kind, "translated", "main", opts);
  bool ok = shaderc_result_get_compilation_status(r) == shaderc_compilation_status_success;
  if (ok) {
    const uint32_t *words = (const uint32_t *)shaderc_result_get_bytes(r);
    // The length is in bytes, hence the division by 4. The words are copied because releasing the
    // result frees them.
    spirv->assign(words, words + shaderc_result_get_length(r) / 4);
  } else {
    *error = "compile: " + one_line(shaderc_result_get_error_message(r));
  }
  shaderc_result_release(r);
  shaderc_compile_options_release(opts);
  return ok;
}

// The binary struct only points into `spirv`, which must stay unchanged during the call.
bool vornshader_validate(const std::vector<uint32_t> &spirv, std::string *error) {
  spv_context ctx = spvContextCreate(SPV_ENV_VULKAN_1_1);
  spv_const_binary_t bin = {spirv.data(), spirv.size()};
  spv_diagnostic diag = nullptr;
  spv_result_t r = spvValidate(ctx, &bin, &diag);
  // The diagnostic's text is copied into `error` before the diagnostic is destroyed below.
  if (r != SPV_SUCCESS) *error = "spirv-val: " + one_line(diag && diag->error ? diag->error : "invalid module");
  spvDiagnosticDestroy(diag);
  spvContextDestroy(ctx);
  return r == SPV_SUCCESS;
}
