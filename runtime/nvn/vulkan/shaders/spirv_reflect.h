// Reading SPIR-V words without a device: the descriptor bindings a shader declares, and the pass that
// makes a vertex shader's arithmetic exact. Both take words from the compiler or from the disk cache.
#pragma once
#include <cstddef>
#include <cstdint>

struct spirv_binding {
  uint32_t set;
  uint32_t binding;
  uint32_t type;  // VkDescriptorType: 0 sampler, 1 combined image sampler, 2 sampled image, 3 storage image,
                 // 4 uniform texel buffer, 5 storage texel buffer, 6 uniform, 7 storage
};
static_assert(sizeof(spirv_binding) == 12, "reflection records are 12 bytes");

enum : uint32_t { SPIRV_MAGIC = 0x07230203 };

uint32_t vk_reflect(const uint32_t *words, size_t word_count, spirv_binding *records, uint32_t max_records);
// Gives every undecorated arithmetic result the NoContraction decoration, in front of the first type
// declaration. Returns the new word count; `out` has room for the input plus 3 words per id (the bound).
size_t spirv_no_contraction(const uint32_t *words, size_t count, uint32_t *out);
// Moves Invariant from the members of an output block (glslang's form of "invariant gl_Position",
// which validation layers reject on struct members) to the block's output variable. Returns the new
// word count, never more than `count`.
size_t spirv_invariant_variables(const uint32_t *words, size_t count, uint32_t *out);
