// libFuzzer target for texture files offered to a sheet set: byte 0 picks the set, the rest is the
// file. A version taken is drawn into with keys, mouse buttons and two-letter cells, which must stay
// inside its blocks.
#include "fuzz_prompts.h"

void fuzz_write_seeds() {
  std::string texels = prompts_sheet_texels(256, 256, 3);
  fuzz_seed("font_1x", "\x00" + prompts_tex_file(256, 256, 0x17, texels));
  fuzz_seed("font_levels", "\x00" + prompts_tex_file(256, 256, 0x17, texels, 5, 12));
  fuzz_seed("not_bc3", "\x01" + prompts_tex_file(512, 512, 0x7, std::string(64, '\0')));
  fuzz_seed("short", std::string("\x02TEX\0\xA0", 6));
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  std::string def, page;
  fuzz_prompts_font(&def, &page);
  prompts_make_letters((const uint8_t *)def.data(), def.size(), (const uint8_t *)page.data(), page.size(), "page");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  int set = data[0] % PROMPTS_SETS;
  uint8_t *file = (uint8_t *)malloc(size - 1 ? size - 1 : 1);
  memcpy(file, data + 1, size - 1);
  if (add_version(set, file, size - 1, "fuzz")) {
    prompts_set &s = g_prompt_sets[set];
    uint32_t v = s.nversions - 1, scale = s.scales[v];
    uint64_t bytes = (uint64_t)scale * scale * s.width * s.height;
    uint8_t *work = (uint8_t *)malloc(bytes);
    memcpy(work, s.versions[v], bytes);
    const uint32_t keys[PROMPTS_KEYS] = {0x1001, 0x1002, 0x1003, 0x1010, 0x1011, 9,  58, 68,  69, 44,
                                         0x1004, 82,     81,     80,     79,     30, 4,  0x1005, 5, 6};
    prompts_draw_sheet(set, scale, work, keys, data[0] & 4);
    free(work);
    for (uint32_t i = 0; i < s.nversions; i++) free(s.versions[i]), s.versions[i] = nullptr;
    s.nversions = 0;
  }
  free(file);
  return 0;
}
