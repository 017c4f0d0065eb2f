// The lavapipe harness for translated shaders: Vulkan on Mesa's software device with the Khronos
// validation layer on (any warning or error it reports fails the test). Compute programs run one
// workgroup; fragment programs draw a full-screen triangle into an R32G32B32A32_UINT target so the
// output registers come back bit for bit.
#pragma once
#include <cstdint>
#include <vector>

#include "nvn/maxwell/maxwell.h"

struct mxv_binding {
  uint32_t binding;
  bool storage;
  std::vector<uint32_t> data;  // read back after the run for storage buffers
};

// A texture bound as a combined image sampler (the translated shader's slot n is binding 32 + n).
// Colour textures are R32G32B32A32_SFLOAT, shadow textures D32_SFLOAT sampled with the "less or equal"
// comparison. Sampling is nearest, clamped to the edge, with nearest mip levels.
struct mxv_texture {
  uint32_t binding;
  uint8_t type;  // the slot's type: 0 1D, 1 2D, 2 3D, 3 cube, 4 2D array, 5 cube array, 6 1D array
  bool shadow;
  uint32_t width, height, layers;  // layers: the depth of a 3D texture; 6 per cube of the cube types
  uint32_t levels;
  std::vector<float> texels;  // level by level, then layer (or slice) by layer, row by row; 4 per texel (1 for shadow)
};
// Texel count of level l (times the layers of array and cube types).
size_t mxv_level_texels(const mxv_texture &t, uint32_t level);

// The bindings a translation result asks for: CB i gets cb[i] (zero-padded to 64 KiB), GMem gets
// gmem_words zero words unless given, GMap says "no fast ranges", the small blocks hold zeros.
std::vector<mxv_binding> mxv_bindings_for(const translation_result *r, const std::vector<std::vector<uint32_t>> &cb,
                                          size_t gmem_words);
mxv_binding *mxv_find(std::vector<mxv_binding> &b, uint32_t binding);

// Both throw std::runtime_error on a Vulkan failure; validation messages become test failures.
void mxv_compute(const std::vector<uint32_t> &spirv, std::vector<mxv_binding> &bindings, uint32_t local_x = 1,
                 const std::vector<mxv_texture> *textures = nullptr);
// Returns 4 words per pixel, row by row. The target is R32G32B32A32_UINT, or _SFLOAT for float_target;
// pixels the shader does not write keep 0xDEADBEEF (the float target: -1.0). The vertex stage draws a
// full-screen triangle unless a vertex shader without resources is given (three vertices, no inputs).
std::vector<uint32_t> mxv_fragment(const std::vector<uint32_t> &spirv, std::vector<mxv_binding> &bindings,
                                   uint32_t width, uint32_t height, bool float_target = false,
                                   const std::vector<uint32_t> *vertex_spirv = nullptr,
                                   const std::vector<mxv_texture> *textures = nullptr);
