// The test title's programs (build/guest/draw_data.h, the words the title hands the graphics API) are
// what the draw path needs: the API files them under the vertex and fragment stages, the translator
// accepts both, the texts compile and validate, and the interface matches across the two stages and
// names the texture the renderer binds at texture binding 0.
#include <gtest/gtest.h>

#include <cstring>

#include "draw_data.h"
#include "guest/draw_scene.h"
#include "nvn/maxwell/maxwell_testing.h"

namespace {

std::vector<uint8_t> bytes(const unsigned char *p, size_t n) { return std::vector<uint8_t>(p, p + n); }

uint32_t word(const unsigned char *p, size_t at) {
  uint32_t w;
  memcpy(&w, p + at, 4);
  return w;
}

TEST(MaxwellTitle, TheTitlesProgramsAreFiledUnderTheirStagesAndTranslate) {
  // The code header's magic, then the shader kind the API reads (1 vertex, 5 fragment).
  EXPECT_EQ(word(draw_vs, 0), 0x12345678u);
  EXPECT_EQ(word(draw_fs, 0), 0x12345678u);
  EXPECT_EQ((word(draw_vs, 48) >> 10) & 15, 1u);
  EXPECT_EQ((word(draw_fs, 48) >> 10) & 15, 5u);

  translation_key vk = mxt_key(MAXWELL_VERTEX);
  auto vs = mxt_translate(bytes(draw_vs, sizeof draw_vs), MAXWELL_VERTEX, &vk);
  ASSERT_TRUE(vs->ok()) << vs->error();
  EXPECT_EQ(vs->r->input_mask, 3u);   // position and texture coordinates
  EXPECT_EQ(vs->r->output_mask, 1u);  // v0

  translation_key fk = mxt_key(MAXWELL_FRAGMENT);
  fk.target_type[0] = 0;  // an RGBA8 (float) target
  fk.vertex_outputs = vs->r->output_mask;
  auto fs = mxt_translate(bytes(draw_fs, sizeof draw_fs), MAXWELL_FRAGMENT, &fk);
  ASSERT_TRUE(fs->ok()) << fs->error();
  EXPECT_EQ(fs->r->input_mask, 1u);
  EXPECT_EQ(fs->r->output_mask, 0xFu);
  ASSERT_EQ(fs->r->texture_count, 1u);
  // Handle word 8 of the handle block: texture binding 0 to the renderer, a 2D texture.
  EXPECT_EQ(fs->r->textures[0].handle_offset, 4u * DRAW_HANDLE_INDEX);
  EXPECT_EQ((fs->r->textures[0].handle_offset - 32) / 8, 0u);
  EXPECT_EQ(fs->r->textures[0].type, 1);
}

}  // namespace
