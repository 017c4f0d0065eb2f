// The BC1-BC5 decoder: exact values from a table of the rounding rules (where GPUs and FFmpeg approximate),
// FFmpeg's DDS decoder (in-process, libavcodec) on random block corpora within the differences measured
// against it, and bad input: unknown kinds, zero sizes, short input, buffers that end at a guard page.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "nvn/texdec/texdec.h"
#include "texdec_bcn_blocks.h"
#include "texdec_ffmpeg.h"
#include "texdec_guard.h"

namespace {

using namespace bcn_blocks;

// Decodes one 4x4 block and returns texel i's bytes.
std::vector<uint8_t> texel(int kind, const std::vector<uint8_t> &block, int i) {
  const int ts = bcn_texel_size(kind);
  std::vector<uint8_t> out(size_t(16) * ts);
  bcn_decode(kind, block.data(), block.size(), 4, 4, out.data());
  return std::vector<uint8_t>(out.begin() + i * ts, out.begin() + (i + 1) * ts);
}

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(BcnDecode, RoundingRules) {
  struct row {
    const char *name;
    int kind;
    std::vector<uint8_t> block;
    int texel;
    std::vector<uint8_t> want;
  };
  const row rows[] = {
      // Red endpoints 2 and 0 (5 bits) expand to 16 and 0; thirds round to nearest.
      {"BC1 two-thirds", BCN_BC1, color(rgb565(2, 0, 0), 0, {2}), 0, {11, 0, 0, 255}},
      {"BC1 one-third", BCN_BC1, color(rgb565(2, 0, 0), 0, {3}), 0, {5, 0, 0, 255}},
      {"BC1 5- and 6-bit expansion", BCN_BC1, color(rgb565(31, 32, 1), 0, {0}), 0, {255, 130, 8, 255}},
      {"BC1 equal endpoints: three colours, index 3 transparent black", BCN_BC1,
       color(rgb565(9, 9, 9), rgb565(9, 9, 9), {3}), 0, {0, 0, 0, 0}},
      {"BC1 three-colour half rounds up", BCN_BC1, color(rgb565(1, 0, 0), rgb565(4, 0, 0), {2}), 0, {21, 0, 0, 255}},
      {"BC2 four colours whatever the endpoints", BCN_BC2,
       cat(explicit_alpha({0xA}), color(0, rgb565(2, 0, 0), {2})), 0, {5, 0, 0, 170}},
      {"BC2 index 3 is a colour", BCN_BC2, cat(explicit_alpha({0xF}), color(0, rgb565(2, 0, 0), {3})), 0,
       {11, 0, 0, 255}},
      {"BC3 alpha sevenths", BCN_BC3, cat(channel(200, 100, {2}), color(0, 0, {0})), 0, {0, 0, 0, 186}},
      {"BC3 alpha last seventh", BCN_BC3, cat(channel(200, 100, {7}), color(0, 0, {0})), 0, {0, 0, 0, 114}},
      {"BC4 fifths", BCN_BC4U, channel(10, 200, {2}), 0, {48}},
      {"BC4 six-value minimum", BCN_BC4U, channel(10, 200, {6}), 0, {0}},
      {"BC4 six-value maximum", BCN_BC4U, channel(10, 200, {7}), 0, {255}},
      {"BC4 signed 0x80 is -127", BCN_BC4S, channel(0x80, 0x7F, {0}), 0, {0x81}},
      {"BC4 signed fifth of a negative sum", BCN_BC4S, channel(0x80, 0x7F, {2}), 0, {uint8_t(-76)}},
      {"BC4 signed six-value minimum", BCN_BC4S, channel(0x80, 0x7F, {6}), 0, {0x81}},
      {"BC4 signed six-value maximum", BCN_BC4S, channel(0x80, 0x7F, {7}), 0, {0x7F}},
      {"BC4 signed seventh, positive", BCN_BC4S, channel(10, uint8_t(-20), {2}), 0, {6}},
      {"BC4 signed seventh, negative by magnitude", BCN_BC4S, channel(10, uint8_t(-20), {5}), 0, {uint8_t(-7)}},
      {"BC4 signed seventh, -20 / 7", BCN_BC4S, channel(10, uint8_t(-20), {4}), 0, {uint8_t(-3)}},
      {"BC4 signed -128 and -127 are equal: six values", BCN_BC4S, channel(0x81, 0x80, {7}), 0, {0x7F}},
      {"BC5 red then green", BCN_BC5U, cat(channel(10, 200, {6}), channel(200, 100, {2})), 0, {0, 186}},
      {"BC5 signed", BCN_BC5S, cat(channel(0x80, 0, {0}), channel(0, 0x80, {1})), 0, {0x81, 0x81}},
      {"indices run row by row", BCN_BC4U, channel(10, 200, {0, 0, 0, 0, 0, 1}), 5, {200}},
  };
  for (const row &r : rows) EXPECT_EQ(texel(r.kind, r.block, r.texel), r.want) << r.name;
}

TEST(BcnDecode, TexelAndBlockSizes) {
  const int ts[8] = {4, 4, 4, 4, 1, 1, 2, 2}, bs[8] = {0, 8, 16, 16, 8, 8, 16, 16};
  for (int k = 1; k <= 7; k++) EXPECT_EQ(bcn_texel_size(k), ts[k]) << k;
  for (int k = 0; k <= 7; k++) EXPECT_EQ(bcn_block_size(k), bs[k]) << k;
  EXPECT_EQ(bcn_block_size(8), 0);
  EXPECT_EQ(bcn_block_size(-1), 0);
}

// FFmpeg's DDS decoder gives RGBA for every kind (signed values offset by 128); the tolerances are the ones
// measured between it and an exact decoder: it approximates the divisions.
struct ff_kind {
  int kind;
  const char *fourcc;
  int channels;  // compared channels of FFmpeg's RGBA
  int tolerance;
  bool is_signed;
};
constexpr ff_kind FF_KINDS[] = {
    {BCN_BC1, "DXT1", 4, 2, false},  {BCN_BC2, "DXT3", 4, 2, false}, {BCN_BC3, "DXT5", 4, 2, false},
    {BCN_BC4U, "BC4U", 1, 1, false}, {BCN_BC4S, "BC4S", 1, 2, true}, {BCN_BC5U, "BC5U", 2, 1, false},
    {BCN_BC5S, "BC5S", 2, 2, true},
};

TEST(BcnDecode, MatchesFfmpegOnRandomBlocks) {
  ffmpeg_oracle::dds_decoder ff;
  std::mt19937 rng(11);
  const uint32_t w = 128, h = 128;
  for (const ff_kind &k : FF_KINDS) {
    std::vector<uint8_t> blocks = random_blocks(k.kind, (w / 4) * (h / 4), rng);
    const AVFrame *f = ff.decode(ffmpeg_oracle::dds_file(k.fourcc, w, h, blocks));
    ASSERT_NE(f, nullptr) << k.fourcc;
    ASSERT_EQ(f->format, AV_PIX_FMT_RGBA) << k.fourcc;
    const int ts = bcn_texel_size(k.kind);
    std::vector<uint8_t> ours(size_t(w) * h * ts);
    bcn_decode(k.kind, blocks.data(), blocks.size(), w, h, ours.data());
    int worst = 0, bad = 0;
    for (uint32_t y = 0; y < h; y++)
      for (uint32_t x = 0; x < w; x++)
        for (int c = 0; c < k.channels; c++) {
          const int theirs = f->data[0][y * f->linesize[0] + x * 4 + c];
          const uint8_t o = ours[(size_t(y) * w + x) * ts + c];
          const int mine = k.is_signed ? int(int8_t(o)) + 128 : o;
          const int d = std::abs(mine - theirs);
          worst = std::max(worst, d);
          if (d > k.tolerance && bad++ < 3)
            ADD_FAILURE() << k.fourcc << " texel " << x << "," << y << " channel " << c << ": " << mine << " vs FFmpeg's "
                          << theirs << " (block " << (y / 4) * (w / 4) + x / 4 << ")";
        }
    EXPECT_EQ(bad, 0) << k.fourcc << " worst difference " << worst;
  }
}

TEST(BcnDecode, UnknownKindsAndZeroSizesWriteNothing) {
  const std::vector<uint8_t> blocks(16 * 64, 0x5A);
  struct row {
    int kind;
    uint32_t w, h;
  };
  const row rows[] = {{0, 8, 8}, {8, 8, 8}, {-1, 8, 8}, {1000, 8, 8}, {BCN_BC1, 0, 8}, {BCN_BC5S, 8, 0},
                      {BCN_BC3, 0, 0}};
  for (const row &r : rows) {
    std::vector<uint8_t> out(8 * 8 * 4, 0xCD);
    bcn_decode(r.kind, blocks.data(), blocks.size(), r.w, r.h, out.data());
    for (uint8_t v : out) ASSERT_EQ(v, 0xCD) << "kind " << r.kind << " " << r.w << "x" << r.h;
  }
}

// Every kind with odd sizes and short input: the blocks present decode as in the whole image, the rest get
// the first texel-size bytes of magenta; nothing is read past the input or written past the output.
TEST(BcnDecode, EdgesAndTruncatedInput) {
  std::mt19937 rng(4);
  const uint32_t w = 13, h = 7;  // 4 x 2 blocks, the last column and row partly outside
  const uint8_t magenta[4] = {255, 0, 255, 255};
  for (int kind = 1; kind <= 7; kind++) {
    const size_t bb = size_t(bcn_block_size(kind)), ts = size_t(bcn_texel_size(kind));
    std::vector<uint8_t> blocks = random_blocks(kind, 8, rng);
    std::vector<uint8_t> full(16 * 8 * ts);  // the same blocks as a 16 x 8 image
    bcn_decode(kind, blocks.data(), blocks.size(), 16, 8, full.data());
    for (size_t keep : {size_t(0), bb - 1, bb * 3 + 2, bb * 5, bb * 8}) {
      guarded in(keep), out(w * h * ts);
      memcpy(in.data, blocks.data(), keep);
      bcn_decode(kind, keep ? in.data : nullptr, keep, w, h, out.data);
      for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
          const size_t block = (y / 4) * 4 + x / 4;
          const uint8_t *want = block < keep / bb ? &full[(y * 16 + x) * ts] : magenta;
          ASSERT_EQ(memcmp(out.data + (y * w + x) * ts, want, ts), 0)
              << "kind " << kind << " keep " << keep << " texel " << x << "," << y;
        }
    }
  }
}

TEST(BcnDecode, WideImageStaysInsideTheOutput) {
  const uint32_t w = (1u << 21) + 3, h = 5;
  guarded out(size_t(w) * h * 2);
  std::vector<uint8_t> blocks(16 * 4, 0);
  bcn_decode(BCN_BC5U, blocks.data(), blocks.size(), w, h, out.data);
  EXPECT_EQ(out.data[0], 0);
  EXPECT_EQ(out.data[size_t(w) * h * 2 - 2], 255);  // past the input: magenta's red and green
  EXPECT_EQ(out.data[size_t(w) * h * 2 - 1], 0);
}

}  // namespace
