// Shared steps of the translator's tests: translate a program and, when the translation succeeds, compile
// its text with shaderc and validate the SPIR-V (a text that does not compile is a test failure).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "nvn/maxwell/maxwell.h"
#include "nvn/maxwell/maxwell_asm.h"

struct mxt_result {
  translation_result *r = nullptr;
  std::vector<uint32_t> spirv;
  ~mxt_result() { maxwell_free(r); }
  bool ok() const { return r && r->text; }
  const char *text() const { return r && r->text ? r->text : ""; }
  const char *error() const { return r ? r->error : ""; }
};

translation_key mxt_key(int stage);  // zero with the form byte set; fragment target 0 is unsigned
std::unique_ptr<mxt_result> mxt_translate(const std::vector<uint8_t> &code, int stage, const translation_key *key = nullptr);
std::unique_ptr<mxt_result> mxt_translate(const mxa_program &p, const translation_key *key = nullptr);
// Compiles and validates text of the stage; empty string on success, else the reason.
std::string mxt_check_text(const char *text, int stage, std::vector<uint32_t> *spirv = nullptr);
