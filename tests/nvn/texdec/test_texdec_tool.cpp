// The vorntex tool as a user runs it: .astc files written by the astcenc command decode as astcenc decodes
// them, .dds files as the ffmpeg command decodes them, raw blocks with --format and --size as the library
// does; --info describes the file; every bad input gives one "vorntex: " line, exit code 1 and no PNG (bad
// usage: the line, the usage, exit code 2).
#include <dirent.h>
#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <sys/stat.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "nvn/texdec/texdec.h"
#include "support/child.h"
#include "texdec_astcenc.h"
#include "texdec_bcn_blocks.h"
#include "texdec_ffmpeg.h"

namespace {

// The tests write input files into a temp_dir, run the tool as a child process through vorntex()
// and check what a user sees: exit code, printed text and the PNG on disk. Expected pictures come
// from the astcenc and ffmpeg commands run on the same files, or from the library's decoders
// called directly on the same blocks. load_png brings PNGs to RGBA whatever they store, so that
// worst or a plain comparison can be used on them. A picture that couldn't be loaded has an empty
// rgba, which those comparisons report as a failure.
struct picture {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
};

// The last argument of stbi_load forces four channels; n receives the file's own count and isn't
// used. If the file is missing or unreadable, rgba stays empty and no failure is raised here.
picture load_png(const std::string &path) {
  picture p;
  int n = 0;
  if (uint8_t *d = stbi_load(path.c_str(), &p.w, &p.h, &n, 4)) {
    p.rgba.assign(d, d + size_t(p.w) * p.h * 4);
    stbi_image_free(d);
  }
  return p;
}

// Building the string from a range keeps zero bytes, which these binary files are full of.
void write_bytes(const std::string &path, const std::vector<uint8_t> &b) {
  write_file(path, std::string(b.begin(), b.end()));
}

// Puts the program first in argv and the caller's arguments after it, in their given order.
child_result vorntex(const std::vector<std::string> &args) {
  std::vector<std::string> argv = {VORNTEX};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv);
}

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Counts the names that don't start with a dot, which leaves out "." and ".." but also any hidden
// file. A folder that can't be opened counts as 0.
int entries(const std::string &dir) {
  int n = 0;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// Largest channel difference between two pictures of the same size over the first `channels` channels.
int worst(const picture &a, const picture &b, int channels) {
  // These only record a failure and the function goes on, so unequal or empty pictures need the
  // return below. 999 is above any real difference (at most 255) and so fails the caller's limit.
  EXPECT_EQ(a.w, b.w);
  EXPECT_EQ(a.h, b.h);
  if (a.rgba.size() != b.rgba.size() || a.rgba.empty()) return 999;
  int d = 0;
  // i % 4 is the channel: with channels = 1 only red is compared, and the other three bytes of
  // each pixel are skipped.
  for (size_t i = 0; i < a.rgba.size(); i++)
    if (int(i % 4) < channels) d = std::max(d, std::abs(int(a.rgba[i]) - int(b.rgba[i])));
  return d;
}

TEST(Vorntex, AstcencFilesDecodeAsAstcencDecodesThem) {
  temp_dir dir;
  // Neither side is a multiple of the block sizes used, so the last column and row of blocks hang
  // over the edge: 6x5 blocks need 9 x 8 = 72.
  const int w = 50, h = 37;
  std::vector<uint8_t> px = astcenc_oracle::test_picture(w, h, 8);
  ASSERT_TRUE(stbi_write_png((dir / "in.png").c_str(), w, h, 4, px.data(), w * 4));
  for (const char *block : {"4x4", "6x5", "12x12"})
    for (bool srgb : {false, true}) {
      const std::string astc = dir / "t.astc", ref = dir / "ref.png", out = dir / "out.png";
      child_result enc = run_program({"astcenc", srgb ? "-cs" : "-cl", dir / "in.png", astc, block, "-fast", "-silent"});
      ASSERT_EQ(enc.exit_code, 0) << enc.output;
      // The reference is decoded from the same .astc file and not taken from the source picture,
      // so the encoder's loss plays no part in the comparison.
      child_result dec = run_program({"astcenc", srgb ? "-ds" : "-dl", astc, ref, "-silent"});
      ASSERT_EQ(dec.exit_code, 0) << dec.output;
      std::vector<std::string> args = {astc, out};
      if (srgb) args.insert(args.begin(), "--srgb");
      child_result r = vorntex(args);
      ASSERT_EQ(r.exit_code, 0) << r.output;
      // sRGB output must match exactly; linear output may be off by 1 per channel.
      EXPECT_LE(worst(load_png(out), load_png(ref), 4), srgb ? 0 : 1) << block << (srgb ? " sRGB" : " linear");
    }
}

TEST(Vorntex, DdsFilesDecodeAsFfmpegDecodesThem) {
  temp_dir dir;
  std::mt19937 rng(6);
  struct row {
    const char *fourcc;
    int kind, channels, tolerance;
  };
  // Only channels the format stores are compared, since the two programs needn't fill the rest
  // alike.
  const row rows[] = {{"DXT1", BCN_BC1, 4, 2}, {"DXT3", BCN_BC2, 4, 2}, {"DXT5", BCN_BC3, 4, 2},
                      {"BC4U", BCN_BC4U, 1, 1}, {"BC5U", BCN_BC5U, 2, 1}};
  // Both sides leave 2 texels over after whole blocks, so cut edge blocks are covered as well.
  const uint32_t w = 30, h = 18;  // 8 x 5 blocks
  for (const row &r : rows) {
    const std::string dds = dir / "t.dds", ref = dir / "ref.png", out = dir / "out.png";
    write_bytes(dds, ffmpeg_oracle::dds_file(r.fourcc, w, h, bcn_blocks::random_blocks(r.kind, 40, rng)));
    child_result ff = run_program({"ffmpeg", "-v", "error", "-y", "-i", dds, "-pix_fmt", "rgba", ref});
    ASSERT_EQ(ff.exit_code, 0) << ff.output;
    child_result v = vorntex({dds, out});
    ASSERT_EQ(v.exit_code, 0) << v.output;
    picture ours = load_png(out);
    EXPECT_LE(worst(ours, load_png(ref), r.channels), r.tolerance) << r.fourcc;
    // Blue is outside the two compared channels, so it gets its own check: bytes 2, 6, 10 and so
    // on must be 0.
    if (r.kind == BCN_BC5U) {
      for (size_t i = 2; i < ours.rgba.size(); i += 4) ASSERT_EQ(ours.rgba[i], 0) << "BC5 blue";
    }
  }
}

// A DDS file with the DX10 header names its format by DXGI number.
TEST(Vorntex, Dx10HeaderAndRawBlocksDecodeAsTheLibraryDoes) {
  temp_dir dir;
  std::mt19937 rng(9);
  // Rounds up to 4 x 2 blocks, hence the 8 blocks below.
  const uint32_t w = 13, h = 7;
  std::vector<uint8_t> blocks = bcn_blocks::random_blocks(BCN_BC3, 8, rng);
  // The DX10 header is 20 bytes, five 32-bit fields, and stands between the normal DDS header and
  // the blocks. The fields not set below stay zero.
  std::vector<uint8_t> payload(20 + blocks.size(), 0);
  ffmpeg_oracle::put32(payload, 0, 77);  // DXGI_FORMAT_BC3_UNORM
  ffmpeg_oracle::put32(payload, 4, 3);   // 2D texture
  ffmpeg_oracle::put32(payload, 12, 1);  // one layer
  memcpy(payload.data() + 20, blocks.data(), blocks.size());
  write_bytes(dir / "t.dds", ffmpeg_oracle::dds_file("DX10", w, h, payload));
  write_bytes(dir / "t.raw", blocks);
  std::vector<uint8_t> want(size_t(w) * h * 4);
  bcn_decode(BCN_BC3, blocks.data(), blocks.size(), w, h, want.data());
  // The same blocks go in once through the DDS file and once as raw bytes, so both runs must give
  // the library's exact pixels. The second run overwrites the first one's PNG.
  for (const std::vector<std::string> &args : {std::vector<std::string>{dir / "t.dds", dir / "a.png"},
                                               {"--format", "bc3", "--size", "13x7", dir / "t.raw", dir / "a.png"}}) {
    child_result r = vorntex(args);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    picture p = load_png(dir / "a.png");
    EXPECT_EQ(p.rgba, want) << args[0];
  }
  // Raw ASTC in sRGB mode.
  astcenc_oracle::codec ref(true, 8, 6, ASTCENC_PRE_FASTEST);
  std::vector<uint8_t> astc = ref.encode(astcenc_oracle::test_picture(20, 20, 2), 20, 20, 8, 6);
  write_bytes(dir / "a.raw", astc);
  std::vector<uint8_t> want_astc(20 * 20 * 4);
  // The expected pixels come from the library with sRGB on, matching the --srgb given to the tool
  // below.
  astc_decode_ldr(astc.data(), astc.size(), 20, 20, 8, 6, true, want_astc.data());
  child_result r = vorntex({"--format", "astc8x6", "--size", "20x20", "--srgb", dir / "a.raw", dir / "b.png"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(load_png(dir / "b.png").rgba, want_astc);
}

// Builds a 16-byte .astc header followed by zeroed blocks: 4 magic bytes, 3 block dimensions, then
// width, height and depth as 24-bit little-endian numbers, so 50 becomes 32 00 00 in hex. blocks
// isn't checked against the size, which lets the tests make truncated files.
std::vector<uint8_t> astc_header(int bw, int bh, int bd, uint32_t w, uint32_t h, uint32_t d, size_t blocks) {
  std::vector<uint8_t> f = {0x13, 0xAB, 0xA1, 0x5C, uint8_t(bw), uint8_t(bh), uint8_t(bd)};
  for (uint32_t v : {w, h, d})
    for (int i = 0; i < 3; i++) f.push_back(uint8_t(v >> (8 * i)));
  f.resize(f.size() + blocks * 16, 0);
  return f;
}

TEST(Vorntex, InfoDescribesTheFile) {
  temp_dir dir;
  struct row {
    std::vector<uint8_t> file;
    std::vector<std::string> extra;
    const char *want;
  };
  // The block counts follow from the sizes: 9x4 needs 3 blocks of BC5, 16x8 needs 4 x 2 = 8 of
  // BC4. The raw file has no header to describe it, so its row supplies format and size as
  // options.
  const row rows[] = {
      {astc_header(6, 5, 1, 50, 37, 1, 72), {}, "format: astc6x5\nsize: 50x37\nblocks: 72\ncontainer: astc\n"},
      {ffmpeg_oracle::dds_file("BC5S", 9, 4, std::vector<uint8_t>(3 * 16)), {},
       "format: bc5s\nsize: 9x4\nblocks: 3\ncontainer: dds\n"},
      {std::vector<uint8_t>(8 * 8), {"--format", "bc4", "--size", "16x8"},
       "format: bc4\nsize: 16x8\nblocks: 8\ncontainer: raw\n"},
  };
  for (const row &r : rows) {
    write_bytes(dir / "f", r.file);
    std::vector<std::string> args = {"--info"};
    args.insert(args.end(), r.extra.begin(), r.extra.end());
    args.push_back(dir / "f");
    child_result c = vorntex(args);
    EXPECT_EQ(c.exit_code, 0);
    EXPECT_EQ(c.output, r.want);
  }
}

TEST(Vorntex, BadInputGivesOneLineAndNoPicture) {
  struct row {
    const char *name;
    // Left empty, no input file is written at all.
    std::vector<uint8_t> file;
    std::vector<std::string> args;  // "IN" and "OUT" stand for the paths
    const char *says;
    int code = 1;  // 2: bad usage, with the usage after the line
  };
  std::vector<uint8_t> dds_dx10_bc7 = ffmpeg_oracle::dds_file("DX10", 4, 4, std::vector<uint8_t>(36, 0));
  // The DDS magic and header take 4 + 124 bytes, so offset 128 is the DXGI format field of the
  // DX10 header. The 36 bytes of payload are that header plus one 16-byte block.
  ffmpeg_oracle::put32(dds_dx10_bc7, 128, 98);
  // Most rows break one thing and keep the rest consistent, so that the expected message is the
  // one that applies: 3x3 blocks on 8x8 do need 9 blocks. The truncated .astc has 15 of 16 blocks,
  // the DDS 100 of 128 bytes. The huge size carries no blocks, so the size has to be rejected
  // before the data is found too short.
  const row rows[] = {
      {"missing input", {}, {"MISSING", "OUT"}, "cannot read"},
      {"unknown file type", std::vector<uint8_t>(64, 7), {"IN", "OUT"}, "neither an .astc nor a .dds"},
      {"truncated .astc", astc_header(4, 4, 1, 16, 16, 1, 15), {"IN", "OUT"}, "truncated"},
      {"short .astc header", {0x13, 0xAB, 0xA1, 0x5C, 4, 4}, {"IN", "OUT"}, "shorter than 16"},
      {"ASTC block size 3", astc_header(3, 3, 1, 8, 8, 1, 9), {"IN", "OUT"}, "not one of the 2D sizes"},
      {"ASTC block size 13", astc_header(13, 13, 1, 26, 26, 1, 4), {"IN", "OUT"}, "not one of the 2D sizes"},
      {"3D ASTC", astc_header(4, 4, 4, 8, 8, 8, 8), {"IN", "OUT"}, "3D ASTC"},
      {"ASTC depth 0", astc_header(4, 4, 1, 8, 8, 0, 4), {"IN", "OUT"}, "header gives a depth of 0"},
      {"ASTC block depth 0", astc_header(4, 4, 0, 8, 8, 1, 4), {"IN", "OUT"}, "header gives a depth of 0"},
      {"zero width", astc_header(4, 4, 1, 0, 8, 1, 0), {"IN", "OUT"}, "empty"},
      {"huge size", astc_header(4, 4, 1, 0xFFFFFF, 0xFFFFFF, 1, 0), {"IN", "OUT"}, "too large"},
      {"DDS FourCC not BC", ffmpeg_oracle::dds_file("DXT9", 4, 4, std::vector<uint8_t>(16)), {"IN", "OUT"},
       "not BC1-BC5"},
      {"DDS DXGI BC7", dds_dx10_bc7, {"IN", "OUT"}, "not BC1-BC5"},
      {"truncated DDS", ffmpeg_oracle::dds_file("DXT1", 16, 16, std::vector<uint8_t>(100)), {"IN", "OUT"},
       "truncated"},
      {"truncated raw", std::vector<uint8_t>(10), {"--format", "bc1", "--size", "8x4", "IN", "OUT"}, "truncated"},
      {"--format without --size", std::vector<uint8_t>(8), {"--format", "bc1", "IN", "OUT"}, "go together", 2},
      {"bad --size", std::vector<uint8_t>(8), {"--format", "bc1", "--size", "12", "IN", "OUT"}, "bad --size", 2},
      {"negative --size", std::vector<uint8_t>(8), {"--format", "bc1", "--size", "-4x4", "IN", "OUT"}, "bad --size", 2},
      {"unknown --format", std::vector<uint8_t>(8), {"--format", "bc7", "--size", "4x4", "IN", "OUT"},
       "unknown --format", 2},
      {"unknown option", std::vector<uint8_t>(8), {"--fast", "IN", "OUT"}, "unknown option", 2},
      {"no output named", std::vector<uint8_t>(8), {"IN"}, "expected an input file", 2},
      {"output folder missing", astc_header(4, 4, 1, 4, 4, 1, 1), {"IN", "NOFOLDER"}, "cannot write"},
  };
  for (const row &r : rows) {
    temp_dir dir;
    const std::string in = dir / "in", out = dir / "out.png";
    if (!r.file.empty()) write_bytes(in, r.file);
    std::vector<std::string> args;
    for (const std::string &a : r.args)
      args.push_back(a == "IN" ? in : a == "OUT" ? out : a == "MISSING" ? dir / "nothing" :
                     a == "NOFOLDER" ? dir / "no/out.png" : a);
    // Taken after the input is written, so an equal count later means the run left neither a
    // picture nor a visible temporary file.
    const int before = entries(dir.path);
    child_result c = vorntex(args);
    EXPECT_EQ(c.exit_code, r.code) << r.name;
    // rfind with position 0 can match at the very start only, so this checks the prefix.
    EXPECT_EQ(c.output.rfind("vorntex: ", 0), 0u) << r.name << ": " << c.output;
    // Bad input must print exactly one line; bad usage must have the usage text start on a line
    // after the message.
    if (r.code == 1) EXPECT_EQ(std::count(c.output.begin(), c.output.end(), '\n'), 1) << r.name << ": " << c.output;
    else EXPECT_NE(c.output.find("\nusage: vorntex"), std::string::npos) << r.name << ": " << c.output;
    EXPECT_NE(c.output.find(r.says), std::string::npos) << r.name << ": " << c.output;
    EXPECT_FALSE(exists(out)) << r.name;
    EXPECT_EQ(entries(dir.path), before) << r.name << ": something was left behind";
  }
}

TEST(Vorntex, FailedRunKeepsTheOldPicture) {
  temp_dir dir;
  write_file(dir / "out.png", "old picture");
  // 16x16 in 4x4 blocks needs 16 blocks and gets 3, so the run fails although its output path is
  // writable and already taken.
  write_bytes(dir / "in", astc_header(4, 4, 1, 16, 16, 1, 3));
  child_result c = vorntex({dir / "in", dir / "out.png"});
  EXPECT_EQ(c.exit_code, 1);
  EXPECT_EQ(read_file(dir / "out.png"), "old picture");
  // Just the input and the old picture: a half-written temporary file would make it 3.
  EXPECT_EQ(entries(dir.path), 2);
}

// Asking for help is a success, unlike bad usage, which prints the usage with exit code 2.
TEST(Vorntex, Help) {
  child_result c = vorntex({"--help"});
  EXPECT_EQ(c.exit_code, 0);
  EXPECT_NE(c.output.find("usage: vorntex"), std::string::npos);
  EXPECT_NE(c.output.find("--info"), std::string::npos);
}

}  // namespace
