// SPIR-V words reach the upscaler's resource scanner from the compiler or from the disk cache: any words
// must be read without reading past them, whatever their lengths, ids and id bound say, and a module it
// accepts yields no more variables than there is room for.
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../../third_party/fsr-vulkan/src/ffx_fsr3_shaderblobs.h"
#include "fuzz_seeds.h"
#include "fuzz_spirv_words.h"

// The blob cache's neighbours, never reached here.
uint32_t *vk_glsl_to_spirv_ex(const char *, size_t, const char *, const char *const *, int,
                              const char *(*)(const char *, size_t *), uint64_t, int, size_t *) {
  return nullptr;
}
void log_printf(const char *, ...) {}
extern "C" void ffxVkPortableNoteError(const char *, int) {}

// The seeds are compiled modules of the test title's programs (the build's seed script adds them).
void fuzz_write_seeds() {}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  size_t n;
  std::vector<uint32_t> w = fuzz_spirv_words(data, size, 0x3ff, &n);
  fsr3_var vars[8];
  uint32_t got = 0;
  if (fsr3_scan(w.data(), n, vars, 8, &got) && got > 8) __builtin_trap();
  for (uint32_t i = 0; i < got && i < 8; i++)
    if (strnlen(vars[i].name, sizeof vars[i].name) >= sizeof vars[i].name) __builtin_trap();
  return 0;
}
