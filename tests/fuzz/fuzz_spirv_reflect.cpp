// SPIR-V words from the disk cache reach reflection and the vertex passes: any words must be read
// without reading or writing past them, whatever their lengths, ids and id bound say.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_seeds.h"
#include "fuzz_spirv_words.h"
#include "nvn/vulkan/shaders/spirv_reflect.h"

// Seeds: the title's programs compiled by vornshader (the build's seed script); none of its own.
void fuzz_write_seeds() {}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  size_t n;
  std::vector<uint32_t> w = fuzz_spirv_words(data, size, 0xfff, &n);
  spirv_binding rec[8];
  uint32_t got = vk_reflect(w.data(), n, rec, 8);
  if (got > 8) __builtin_trap();
  if (n >= 5 && w[0] == SPIRV_MAGIC && w[3] <= 0xfff) {
    std::vector<uint32_t> out(n + 3 * (size_t)w[3]);
    size_t m = spirv_no_contraction(w.data(), n, out.data());
    if (m > out.size()) __builtin_trap();
    std::vector<uint32_t> moved(n);
    if (spirv_invariant_variables(w.data(), n, moved.data()) > n) __builtin_trap();
  }
  return 0;
}
