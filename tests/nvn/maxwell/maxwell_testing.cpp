/*
 * Translates Maxwell code and checks that the generated text compiles and validates, for vertex
 * programs in their capture variant too. A rejected translation is not a failure here, so callers
 * look at ok() and error() themselves.
 */
#include "nvn/maxwell/maxwell_testing.h"

#include <cstdlib>

#include "nvn/vulkan/fsr/fsr_objvel_core.h"

#include <gtest/gtest.h>

#include "vornshader_check.h"

translation_key mxt_key(int stage) {
  translation_key k{};
  k.form = 1;
  if (stage == MAXWELL_FRAGMENT) k.target_type[0] = 2;
  return k;
}

// The caller's vector is replaced only after both steps pass, so it stays empty in mxt_translate
// when the text is bad.
std::string mxt_check_text(const char *text, int stage, std::vector<uint32_t> *spirv) {
  std::vector<uint32_t> words;
  std::string err;
  if (!vornshader_compile(text, stage, &words, &err)) return err;
  if (!vornshader_validate(words, &err)) return err;
  if (spirv) *spirv = std::move(words);
  return "";
}

std::unique_ptr<mxt_result> mxt_translate(const std::vector<uint8_t> &code, int stage, const translation_key *key) {
  auto out = std::make_unique<mxt_result>();
  translation_key k = key ? *key : mxt_key(stage);
  out->r = maxwell_translate(code.data(), code.size(), stage, &k);
  if (out->ok()) {
    std::string err = mxt_check_text(out->r->text, stage, &out->spirv);
    if (!err.empty()) ADD_FAILURE() << err << "\n" << out->r->text;
    // Every vertex program's capture variant (object motion) compiles and validates too.
    if (stage == MAXWELL_VERTEX) {
      // The returned string is released with free below. A null result is reported once and skips
      // the second check.
      char *capture = objvel_capture_glsl(out->r->text);
      if (!capture) ADD_FAILURE() << "no capture variant of\n" << out->r->text;
      std::string cerr = capture ? mxt_check_text(capture, stage) : "";
      if (!cerr.empty()) ADD_FAILURE() << "capture variant: " << cerr << "\n" << capture;
      free(capture);
    }
  }
  return out;
}

std::unique_ptr<mxt_result> mxt_translate(const mxa_program &p, const translation_key *key) {
  return mxt_translate(p.bytes(), p.stage, key);
}
