// Fuzzes the shader translator: any words, any stage and key must translate or fail cleanly, and every
// text it accepts must compile with shaderc and pass the SPIR-V validator. In half of the inputs the
// words get the fixed bits of a random instruction row, so most of them reach a translator.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../tools/vornshader_check.h"
#include "draw_data.h"
#include "fuzz_seeds.h"
#include "nvn/maxwell/maxwell_internal.h"

// Seeds: the programs of the test title's picture, assembled at build time by the project's assembler,
// behind the four key bytes: each in its own stage with the plain key, flipped, with integer attribute
// and target types, and with an alpha test; then with the fixed bits snapped.
void fuzz_write_seeds() {
  struct program { const char *name; uint8_t stage; const unsigned char *code; size_t size; } programs[] = {
      {"vs", 0, draw_vs, sizeof draw_vs}, {"fs", 1, draw_fs, sizeof draw_fs}};
  struct key { const char *name; uint8_t b1, b2, b3; } keys[] = {
      {"plain", 0, 0, 0}, {"flipped", 0x0E, 0, 0}, {"int_types", 0, 0x0F, 1}, {"alpha", 0, 0x03, 0x2A},
      {"snapped", 1, 0, 0}};
  for (const program &p : programs)
    for (const key &k : keys) {
      std::string b = {(char)p.stage, (char)k.b1, (char)k.b2, (char)k.b3};
      b.append((const char *)p.code, p.size);
      fuzz_seed(std::string(p.name) + "_" + k.name, b);
    }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  static const int stages[3] = {MAXWELL_VERTEX, MAXWELL_FRAGMENT, MAXWELL_COMPUTE};
  int stage = stages[data[0] % 3];
  bool snap = data[1] & 1;
  // The key bytes that change the text: attribute and target types, flips, alpha test.
  translation_key key{};
  key.form = 1;
  for (int i = 0; i < 8; i++) key.attr_type[i] = key.target_type[i] = (uint8_t)((data[2] >> i & 1) * (1 + (data[3] & 1)));
  key.depth_remap = data[1] >> 1 & 1;
  key.flip_y = data[1] >> 2 & 1;
  key.flip_x = data[1] >> 3 & 1;
  key.alpha_func = data[3] >> 1 & 7;
  key.alpha_samples = data[3] >> 4;
  key.vertex_outputs = data[2] * 0x01010101u;
  data += 4;
  size -= 4;

  std::vector<uint8_t> code(data, data + size);
  size_t first = stage == MAXWELL_COMPUTE ? 0 : 128;
  if (snap && code.size() > first) {
    int rows = 0;
    const mx_row *table = mx_table(&rows);
    for (size_t at = first; at + 8 <= code.size(); at += 8) {
      uint64_t w;
      memcpy(&w, &code[at], 8);
      const mx_row *r = &table[(w >> 56) % (uint64_t)rows];
      w = (w & ~mx_row_mask(r)) | mx_row_value(r);
      memcpy(&code[at], &w, 8);
    }
  }
  translation_result *r = maxwell_translate(code.data(), code.size(), stage, &key);
  if (r->text) {
    std::vector<uint32_t> spirv;
    std::string err;
    if (!vornshader_compile(r->text, stage, &spirv, &err) || !vornshader_validate(spirv, &err)) {
      fprintf(stderr, "accepted text does not compile: %s\n%s\n", err.c_str(), r->text);
      abort();
    }
  } else if (!r->error[0] || strlen(r->error) > 255) {
    fprintf(stderr, "failure without a message\n");
    abort();
  }
  maxwell_free(r);
  return 0;
}
