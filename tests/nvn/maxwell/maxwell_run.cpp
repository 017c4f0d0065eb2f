/*
 * Builds small register and store instructions and runs finished programs through translation,
 * compilation and Vulkan. Both runners return an empty vector when translation or compilation
 * fails, with the test failure already recorded.
 */
#include "nvn/maxwell/maxwell_run.h"

#include <gtest/gtest.h>

#include "nvn/maxwell/maxwell_testing.h"
#include "nvn/maxwell/maxwell_vk.h"

void mxr_li(mxa_program &p, int reg, uint32_t value) { p.op("MOV32I", {{"rd", reg}, {"imm32", value}}); }

void mxr_store(mxa_program &p, int reg, int word) { p.op("STG", {{"rd", reg}, {"ra", 255}, {"off", word * 4}}); }

// Null (with a test failure) when the program does not translate or its text does not compile.
static std::unique_ptr<mxt_result> translate_to_run(const mxa_program &p, std::string *text) {
  auto t = mxt_translate(p);
  if (!t->ok()) {
    ADD_FAILURE() << "translation failed: " << t->error();
    return nullptr;
  }
  if (text) *text = t->text();
  // The text is handed out first, so a caller can still read it when compilation failed.
  if (t->spirv.empty()) return nullptr;
  return t;
}

std::vector<uint32_t> mxr_compute(const mxa_program &p, const std::vector<uint32_t> &cb0, size_t out_words,
                                  std::string *text, uint32_t local_x) {
  // The window is global state, set before translating, and matches the buffer size given to
  // mxv_bindings_for.
  maxwell_gmem_base = 0;
  maxwell_gmem_size = out_words * 4;
  auto t = translate_to_run(p, text);
  if (!t) return {};
  auto b = mxv_bindings_for(t->r, {cb0}, out_words);
  mxv_compute(t->spirv, b, local_x);
  // A program that does not use global memory has no binding 17; it returns zeros, which keeps it
  // distinct from a failed run.
  mxv_binding *g = mxv_find(b, 17);
  return g ? g->data : std::vector<uint32_t>(out_words, 0);
}

std::vector<uint32_t> mxr_fragment(mxa_program p, const std::vector<uint32_t> &cb0, std::string *text) {
  p.stage = MAXWELL_FRAGMENT;
  p.output_map = 0xF;
  auto t = translate_to_run(p, text);
  if (!t) return {};
  auto b = mxv_bindings_for(t->r, {cb0}, 0);
  auto px = mxv_fragment(t->spirv, b, 4, 4);
  // Every pixel runs the same program on the same inputs.
  for (size_t i = 4; i < px.size(); i++) EXPECT_EQ(px[i], px[i % 4]) << "pixel word " << i;
  return std::vector<uint32_t>(px.begin(), px.begin() + 4);
}
