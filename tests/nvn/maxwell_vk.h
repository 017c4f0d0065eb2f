// The lavapipe harness for translated shaders: Vulkan on Mesa's software device with the Khronos
// validation layer on (any warning or error it reports fails the test). Compute programs run one
// workgroup; fragment programs draw a full-screen triangle into an R32G32B32A32_UINT target so the
// output registers come back bit for bit.
#pragma once
#include <cstdint>
#include <vector>

#include "nvn/maxwell.h"

struct mxv_binding {
  uint32_t binding;
  bool storage;
  std::vector<uint32_t> data;  // read back after the run for storage buffers
};

// The bindings a translation result asks for: CB i gets cb[i] (zero-padded to 64 KiB), GMem gets
// gmem_words zero words unless given, GMap says "no fast ranges", the small blocks hold zeros.
std::vector<mxv_binding> mxv_bindings_for(const translation_result *r, const std::vector<std::vector<uint32_t>> &cb,
                                          size_t gmem_words);
mxv_binding *mxv_find(std::vector<mxv_binding> &b, uint32_t binding);

// Both throw std::runtime_error on a Vulkan failure; validation messages become test failures.
void mxv_compute(const std::vector<uint32_t> &spirv, std::vector<mxv_binding> &bindings, uint32_t local_x = 1);
// Returns 4 words per pixel, row by row. The target is R32G32B32A32_UINT, or _SFLOAT for float_target;
// pixels the shader does not write keep 0xDEADBEEF (the float target: -1.0). The vertex stage draws a
// full-screen triangle unless a vertex shader without resources is given (three vertices, no inputs).
std::vector<uint32_t> mxv_fragment(const std::vector<uint32_t> &spirv, std::vector<mxv_binding> &bindings,
                                   uint32_t width, uint32_t height, bool float_target = false,
                                   const std::vector<uint32_t> *vertex_spirv = nullptr);
