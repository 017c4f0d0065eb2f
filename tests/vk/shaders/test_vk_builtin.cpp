// The renderer's own shaders: every one compiles to valid SPIR-V (spirv-val), and rendered on lavapipe
// into small targets each gives what its formula says: clears bit for bit, the present copy (flipped and
// cropped), the HDR present against the CPU decode/convert/encode, expand, FXAA on a flat picture
// unchanged, the models FXAA discarding unchanged pixels, and a 4x depth resolve that takes sample 0.
#include "vk/spirv_seal.h"
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vk/vk_draw.h"
#include "vk/vk_fixture.h"

namespace {

// Yields 38 names: 14 fixed ones plus 24 colour clears, one for each letter f, i and u at
// locations 0 to 7. EveryShaderCompilesValid checks just what is listed here, so a new built-in
// shader has to be added by hand to be compiled and validated.
std::vector<std::string> all_builtin_names() {
  std::vector<std::string> names = {"present.vert",      "present.frag",        "present.frag.hdr", "clear.vert",
                                    "clear.frag.none",   "resolve.vert",        "resolve.frag.depth",
                                    "resolve.frag.depth.s", "expand.frag",      "expand.frag.depth",
                                    "expand.frag.depth.s", "fxaa.frag",         "fxaa.frag.models", "fxaa.frag.game"};
  for (const char *letter : {"f", "i", "u"})
    for (int loc = 0; loc < 8; loc++) names.push_back(std::string("clear.frag.") + letter + std::to_string(loc));
  return names;
}

// The clear texts are compared whole, down to the line breaks. cache_file_of below derives a cache
// file's name from the same text, so even a change of white space there moves the shader to
// another cache file.
TEST(VkBuiltin, TextsByName) {
  EXPECT_STREQ(vk_builtin_source("clear.frag.u3"),
               "#version 450\nlayout(push_constant) uniform P { vec4 c; vec4 d; } pc;\nlayout(location = 3) out uvec4 o;\n"
               "void main() { o = floatBitsToUint(pc.c); }\n");
  EXPECT_STREQ(vk_builtin_source("clear.frag.i0"),
               "#version 450\nlayout(push_constant) uniform P { vec4 c; vec4 d; } pc;\nlayout(location = 0) out ivec4 o;\n"
               "void main() { o = floatBitsToInt(pc.c); }\n");
  EXPECT_STREQ(vk_builtin_source("clear.frag.f7"),
               "#version 450\nlayout(push_constant) uniform P { vec4 c; vec4 d; } pc;\nlayout(location = 7) out vec4 o;\n"
               "void main() { o = pc.c; }\n");
  EXPECT_STREQ(vk_builtin_source("clear.frag.none"), "#version 450\nvoid main() {}\n");
  // rfind with position 0 can match nowhere but at the start, so this is a starts-with test. The
  // define has to follow the version line, because GLSL wants #version before everything else.
  EXPECT_EQ(std::string(vk_builtin_source("fxaa.frag.models")).rfind("#version 450\n#define MODELS\nlayout", 0), 0u);
  EXPECT_EQ(std::string(vk_builtin_source("fxaa.frag")).rfind("#version 450\nlayout", 0), 0u);
  // Near misses must give null, not the closest shader: a stem without its suffix, a clear without
  // a location, location 8 just past the last one (7), a two-digit location, and an unknown
  // suffix.
  for (const char *bad : {"present", "clear.frag.u", "clear.frag.u8", "clear.frag.u12", "fxaa.frag.x", ""})
    EXPECT_EQ(vk_builtin_source(bad), nullptr) << bad;
}

TEST(VkBuiltin, EveryShaderCompilesValid) {
  temp_dir dir;
  std::vector<std::string> names = all_builtin_names();
  // Compiling happens in a child process that leaves one .spv file per name in the temporary
  // directory; the parent then runs the validator on those files. Exit code 99 means the directory
  // could not be entered, 1 that a shader did not compile.
  child_result r = run_child([&] {
    if (chdir(dir.path.c_str()) != 0) return 99;
    for (const std::string &name : names) {
      size_t n = 0;
      // The stage comes from the name alone: 0 for a vertex shader, 1 for a fragment shader. A
      // name without ".vert" is compiled as a fragment shader.
      int stage = name.find(".vert") != std::string::npos ? 0 : 1;
      uint32_t *w = vk_glsl_to_spirv(vk_builtin_source(name.c_str()), stage, name.c_str(), &n);
      if (!w) return 1;
      // n counts 32-bit words, hence n * 4 bytes. The words belong to the caller, who frees them
      // once they are written.
      write_file(dir / (name + ".spv"), std::string((const char *)w, n * 4));
      free(w);
    }
    return 0;
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  for (const std::string &name : names) {
    child_result v = run_program({"spirv-val", "--target-env", "vulkan1.2", dir / (name + ".spv")});
    EXPECT_EQ(v.exit_code, 0) << name << ": " << v.output;
  }
  // The depth-only clear writes no output.
  child_result dis = run_program({"spirv-dis", dir / "clear.frag.none.spv"});
  // The disassembler prints the storage class of each variable, so an output variable of any kind
  // would put the word Output into the text.
  EXPECT_EQ(dis.output.find("Output"), std::string::npos) << dis.output;
}

// Copies the bits and does not convert the value: 0x3f800000 becomes 1.0f, not 1065353216.0f.
// Integer clear patterns can so travel through push constants declared as floats, and the shader
// turns them back with floatBitsToUint or floatBitsToInt.
float bits_f(uint32_t u) {
  float f;
  memcpy(&f, &u, 4);
  return f;
}

TEST(VkBuiltin, ClearsAreExact) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    vk_lock();
    // All four patterns are finite floats, the last one the largest there is. A NaN would be a
    // poor choice, since its bits need not survive being handled as a float.
    const uint32_t bits[4] = {0x3f800000, 0xc0490fdb, 0x12345678, 0x7f7fffff};
    struct row {
      const char *fs;
      VkFormat fmt;
      // The attachment slot must equal the digit that ends the shader's name, because that digit
      // is the output location the shader writes.
      uint32_t slot;
    } rows[] = {{"clear.frag.u3", VK_FORMAT_R32G32B32A32_UINT, 3},
                {"clear.frag.i0", VK_FORMAT_R32G32B32A32_SINT, 0},
                {"clear.frag.f1", VK_FORMAT_R32G32B32A32_SFLOAT, 1}};
    for (const row &w : rows) {
      test_image img = make_image(w.fmt, 4, 4, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
      test_pass p = make_pass({&img}, {w.slot}, nullptr, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
      test_pipe pipe = make_pipe(p, "clear.vert", w.fs, VK_SAMPLE_COUNT_1_BIT);
      // The first four floats are the block's c, the colour; the fifth is d.x, the depth at which
      // clear.vert puts the triangle. The remaining floats are zero.
      float push[12] = {bits_f(bits[0]), bits_f(bits[1]), bits_f(bits[2]), bits_f(bits[3]), 0.5f};
      // The pass itself clears to zero, which matches none of the patterns, so a texel the
      // triangle misses fails the comparison.
      VkClearValue cv = {};
      draw_fullscreen(p, pipe, VK_NULL_HANDLE, push, &cv, 1);
      std::vector<uint8_t> px = read_image(img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, 16);
      for (size_t i = 0; i < px.size(); i += 16) CHILD_CHECK(memcmp(&px[i], bits, 16) == 0);
    }
    // Depth-only: the clear vertex shader puts the triangle at d.x.
    test_image depth = make_image(VK_FORMAT_D32_SFLOAT, 4, 4, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
    test_pass p = make_pass({}, {}, &depth, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    test_pipe pipe = make_pipe(p, "clear.vert", "clear.frag.none", VK_SAMPLE_COUNT_1_BIT, ~0u, true);
    // 0.375 is 3/8 and has an exact float form, so the value read back from a D32 image can be
    // compared with == and needs no tolerance.
    float push[12] = {0, 0, 0, 0, 0.375f};
    VkClearValue cv = {};
    // Clearing to 1.0 first means that 0.375 can only come from the draw.
    cv.depthStencil = {1.0f, 0};
    draw_fullscreen(p, pipe, VK_NULL_HANDLE, push, &cv, 1);
    std::vector<uint8_t> px = read_image(depth, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, 4);
    for (size_t i = 0; i < px.size(); i += 4) {
      float d;
      memcpy(&d, &px[i], 4);
      CHILD_CHECK(d == 0.375f);
    }
    vk_unlock();
    return 0;
  });
  EXPECT_VK_OK(r);
}

// Sample 0 of a 4x multisampled depth image holds `s0`, sample 1 `s1`, samples 2 and 3 the clear value
// 0.5; the resolve must give s0 whichever of them is smallest or largest.
TEST(VkBuiltin, DepthResolveTakesSampleZero) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    vk_lock();
    // The two rows swap the values, so a resolve by minimum passes the first and fails the second,
    // and a maximum does the reverse. An average fails both: (0.125 + 0.875 + 0.5 + 0.5) / 4 is
    // 0.5.
    const float cases[][2] = {{0.125f, 0.875f}, {0.875f, 0.125f}};
    VkSampler smp = make_sampler(VK_FILTER_NEAREST);
    for (const auto &c : cases) {
      test_image ms = make_image(VK_FORMAT_D32_SFLOAT, 4, 4,
                                 VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                                 VK_SAMPLE_COUNT_4_BIT);
      test_pass first = make_pass({}, {}, &ms, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
      // The second pass loads what the first one stored, otherwise sample 0 would be lost before
      // the resolve. It also leaves the image in the layout in which the resolve shader reads it.
      test_pass again = make_pass({}, {}, &ms, VK_ATTACHMENT_LOAD_OP_LOAD, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
      // The sample masks 0x1 and 0x2 confine each full-screen draw to a single sample. Samples 2
      // and 3 are in neither mask and keep the clear value.
      test_pipe only0 = make_pipe(first, "clear.vert", "clear.frag.none", VK_SAMPLE_COUNT_4_BIT, 0x1, true);
      test_pipe only1 = make_pipe(again, "clear.vert", "clear.frag.none", VK_SAMPLE_COUNT_4_BIT, 0x2, true);
      VkClearValue cv = {};
      cv.depthStencil = {0.5f, 0};
      float p0[12] = {0, 0, 0, 0, c[0]}, p1[12] = {0, 0, 0, 0, c[1]};
      draw_fullscreen(first, only0, VK_NULL_HANDLE, p0, &cv, 1);
      // Must follow the draw of the first pass, whose clear would wipe sample 1. No clear value is
      // given, since this pass loads.
      draw_fullscreen(again, only1, VK_NULL_HANDLE, p1);
      test_image out = make_image(VK_FORMAT_D32_SFLOAT, 4, 4, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
      test_pass rp = make_pass({}, {}, &out, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
      test_pipe resolve = make_pipe(rp, "resolve.vert", "resolve.frag.depth", VK_SAMPLE_COUNT_1_BIT, ~0u, true);
      VkDescriptorSet set = make_set(resolve, {ms.view}, smp);
      float none[12] = {};
      // The target starts at 0, which neither row stores in any sample, so a texel the resolve
      // leaves out is noticed.
      VkClearValue zero = {};
      draw_fullscreen(rp, resolve, set, none, &zero, 1);
      std::vector<uint8_t> px = read_image(out, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, 4);
      for (size_t i = 0; i < px.size(); i += 4) {
        float d;
        memcpy(&d, &px[i], 4);
        if (d != c[0]) log_printf("resolved %g, sample 0 holds %g\n", d, c[0]);
        CHILD_CHECK(d == c[0]);
      }
    }
    vk_unlock();
    return 0;
  });
  EXPECT_VK_OK(r);
}

// Draws `fs` (with present.vert or resolve.vert) over a 4x4 RGBA target from the given sources.
std::vector<uint8_t> draw_rgba8(const char *vs, const char *fs, const std::vector<VkImageView> &sources, VkSampler smp,
                                const float push[12], VkClearColorValue clear, uint32_t w = 4, uint32_t h = 4) {
  // The pixels come back as four bytes each, so callers find pixel (x, y) at (y * w + x) * 4.
  test_image out = make_image(VK_FORMAT_R8G8B8A8_UNORM, w, h, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
  test_pass p = make_pass({&out}, {0}, nullptr, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  test_pipe pipe = make_pipe(p, vs, fs, VK_SAMPLE_COUNT_1_BIT);
  VkDescriptorSet set = make_set(pipe, sources, smp);
  VkClearValue cv;
  // The clear colour stays visible wherever the fragment shader discards; the FXAA models rows
  // depend on that to tell a discarded pixel from a written one.
  cv.color = clear;
  draw_fullscreen(p, pipe, set, push, &cv, 1);
  return read_image(out, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, 4);
}

TEST(VkBuiltin, PresentCopiesFlipsAndCropsAndExpandCopies) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    vk_lock();
    // Red steps by 16, so no two texels are alike and a wrongly placed one shows. Alpha ends at
    // 45, far from the 255 that the present shader writes, so an alpha copied by mistake is caught
    // as well.
    uint8_t src[4 * 4 * 4];
    for (int i = 0; i < 16; i++) {
      src[i * 4 + 0] = (uint8_t)(i * 16);
      src[i * 4 + 1] = (uint8_t)(255 - i * 7);
      src[i * 4 + 2] = (uint8_t)(i * i);
      src[i * 4 + 3] = (uint8_t)(i * 3);
    }
    test_image img = make_image(VK_FORMAT_R8G8B8A8_UNORM, 4, 4, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
    upload_color(img, src, sizeof src);
    // Nearest filtering returns stored texels unblended, which is what allows comparing bytes,
    // also where the crop enlarges the picture.
    VkSampler smp = make_sampler(VK_FILTER_NEAREST);
    struct row {
      float flip;
      float crop[4];
    } rows[] = {{0, {0, 0, 1, 1}}, {1, {0, 0, 1, 1}}, {0, {0.5f, 0.5f, 0.5f, 0.5f}}};
    for (const row &w : rows) {
      // The present push block holds the flip switch in float 0 and the crop in floats 4 to 7: x
      // and y of its corner, then width and height, as fractions of the source.
      float push[12] = {w.flip, 0, 0, 0, w.crop[0], w.crop[1], w.crop[2], w.crop[3]};
      std::vector<uint8_t> px = draw_rgba8("present.vert", "present.frag", {img.view}, smp, push, {});
      for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
          // Flipping mirrors the rows of the 4-row picture: output row 0 reads source row 3, and
          // row 3 reads row 0.
          int sx = x, sy = w.flip > 0.5f ? 3 - y : y;
          if (w.crop[0] > 0) {
            // The crop starts at half the picture, texel 2, and stretches two texels over four
            // pixels: x of 0 and 1 reads column 2, x of 2 and 3 reads column 3. This overwrites sy
            // without regard to the flip, so a row that both flips and crops would need another
            // formula.
            sx = 2 + x / 2;
            sy = 2 + y / 2;
          }
          const uint8_t *got = &px[(y * 4 + x) * 4], *want = &src[(sy * 4 + sx) * 4];
          CHILD_CHECK(memcmp(got, want, 3) == 0 && got[3] == 255);  // present writes alpha 1
        }
    }
    float none[12] = {};
    std::vector<uint8_t> px = draw_rgba8("resolve.vert", "expand.frag", {img.view}, smp, none, {});
    // Expand keeps alpha, unlike present, so all 64 bytes are compared.
    CHILD_CHECK(memcmp(px.data(), src, sizeof src) == 0);
    vk_unlock();
    return 0;
  });
  EXPECT_VK_OK(r);
}

// A present copy of a 4x4 picture, checked pixel for pixel: the body of the runs below.
int present_copy() {
  vk_lock();
  uint8_t src[4 * 4 * 4];
  // The values wrap past 255: the last is 63 * 5 + 3 = 318, stored as 62. Because 5 is odd, the 64
  // bytes still all differ.
  for (int i = 0; i < 64; i++) src[i] = (uint8_t)(i * 5 + 3);
  test_image img = make_image(VK_FORMAT_R8G8B8A8_UNORM, 4, 4, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
  upload_color(img, src, sizeof src);
  float push[12] = {0, 0, 0, 0, 0, 0, 1, 1};
  std::vector<uint8_t> px = draw_rgba8("present.vert", "present.frag", {img.view}, make_sampler(VK_FILTER_NEAREST), push, {});
  // Three bytes per pixel are compared, since the present shader sets alpha to 1 whatever the
  // source holds.
  for (int i = 0; i < 16; i++) CHILD_CHECK(memcmp(&px[i * 4], &src[i * 4], 3) == 0);
  vk_unlock();
  return 0;
}

// Computes where the cache keeps a built-in shader, relative to the run's directory. The arguments
// after the stage must be the ones the cache itself uses for built-in shaders; with others the key
// differs, the file is not found, and DamagedCacheFilesAreCompiledAgain stops at its size check.
std::string cache_file_of(const char *name, int stage) {
  const char *text = vk_builtin_source(name);
  char b[64];
  snprintf(b, sizeof b, "cache/spirv/%016llx.spv",
           (unsigned long long)spirv_key(text, strlen(text), stage, nullptr, 0, false, 0, 0));
  return b;
}

// A damaged file of a built-in shader in cache/spirv never stops start-up: files that fail the checks are
// compiled again; words that pass them but do not build (here: an entry point of another name) are dropped
// when the pipeline fails, and the shader compiled again, once. Either way the file is replaced.
TEST(VkBuiltin, DamagedCacheFilesAreCompiledAgain) {
  VK_NEED_DISPLAY();
  temp_dir first;
  vk_case plain;
  // The first run fills a cache with good files. Each row below works on a copy of it, so this
  // directory stays as the reference.
  EXPECT_VK_OK(vk_run(first, plain, present_copy));
  std::string frag = cache_file_of("present.frag", 1), hdr = cache_file_of("present.frag.hdr", 1);
  std::string good = read_file(first / frag);
  // The first row cuts the file to 24 bytes, which damages it only if it is longer than that.
  ASSERT_GT(good.size(), 24u);
  // A second run in the same directory adds the file of another shader. Its contents are sound in
  // themselves but wrong under present.frag's name, which is what the third row needs.
  EXPECT_VK_OK(vk_run(first, plain, [] { vk_builtin_shader("present.frag.hdr"); return 0; }));
  std::string other = read_file(first / hdr);
  ASSERT_FALSE(other.empty());
  std::string junk = good, renamed = good;
  // The first four bytes stay as they were, so a check of the leading word alone would accept this
  // file.
  for (size_t i = 4; i < junk.size(); i++) junk[i] = (char)(i * 37 + 11);
  // The explicit length of 5 keeps the terminating zero in the search string, so a longer name
  // that merely begins with main is passed over.
  size_t at = renamed.find(std::string("main\0", 5));
  ASSERT_NE(at, std::string::npos);
  // Swapping one letter, main to maix, keeps the length, so every later word of the module stays
  // where it was.
  renamed[at + 3] = 'x';  // the entry point's name, the first "main" of the words
  reseal_spirv(renamed);  // with the checksum the cache writes, so only the pipeline finds it
  struct row {
    const char *what;
    std::string bytes;
    bool builds_first;  // passes the file checks
  } rows[] = {{"cut to 24 bytes", good.substr(0, 24), false},
              {"junk after the magic", junk, false},
              {"another valid module", other, false},
              {"an entry point of another name", renamed, true}};
  for (const row &w : rows) {
    SCOPED_TRACE(w.what);
    temp_dir dir;
    // Each row starts from a fresh copy of the good cache, so damage or repairs from an earlier
    // row cannot affect it.
    ASSERT_EQ(run_program({"cp", "-r", first / "cache", dir.path}).exit_code, 0);
    write_file(dir / frag, w.bytes);
    vk_case c;
    c.validation = !w.builds_first;  // the layer rightly reports the pipeline that cannot be made
    child_result r = vk_run(dir, c, present_copy);
    if (c.validation) EXPECT_VK_OK(r);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_FALSE(r.has_line("FATAL")) << r.output;
    // Compared with the flag, not just expected: the message must appear for the module that fails
    // at the pipeline and must be absent for the files caught by the earlier checks.
    EXPECT_EQ(r.has_line("[shader] present.frag: " + frag + " does not build: dropped"), w.builds_first) << r.output;
    EXPECT_EQ(read_file(dir / frag), good) << "replaced by the fresh result";
  }
}

// The HDR present's three steps, in double precision.
void hdr_cpu(const float c[3], float e, float out[3]) {
  double lin[3];
  for (int i = 0; i < 3; i++) {
    // The sign is split off because pow of a negative base with a fractional exponent is NaN. An e
    // above 0 selects a plain power, otherwise the piecewise sRGB curve applies: with e = 0 an
    // input of -0.5 gives a = 0.5 and a linear value of about -0.214.
    double a = fabs((double)c[i]), s = c[i] < 0 ? -1 : c[i] > 0 ? 1 : 0;
    lin[i] = s * (e > 0 ? pow(a, e) : a < 0.04045 ? a / 12.92 : pow((a + 0.055) / 1.055, 2.4));
  }
  // Each row adds up to 1, so equal red, green and blue come out equal and greys stay grey.
  const double m[3][3] = {{1.6604910, -0.5876411, -0.0728499},
                          {-0.1245505, 1.1328999, -0.0083494},
                          {-0.0181508, -0.1005789, 1.1187297}};
  for (int i = 0; i < 3; i++) {
    double l = m[i][0] * lin[0] + m[i][1] * lin[1] + m[i][2] * lin[2];
    // The sign is split again because the negative factors can yield a negative result from inputs
    // that are not: linear (0, 0, 1) gives -0.0728499 in the first channel.
    double a = fabs(l), s = l < 0 ? -1 : l > 0 ? 1 : 0;
    out[i] = (float)(s * (e > 0 ? pow(a, 1.0 / e) : a < 0.0031308 ? 12.92 * a : 1.055 * pow(a, 1 / 2.4) - 0.055));
  }
}

TEST(VkBuiltin, HdrPresentMatchesTheFormula) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    vk_lock();
    float src[16 * 4];
    for (int i = 0; i < 16; i++) {
      // The inputs go beyond 0 to 1 on purpose: red runs from -0.5 to 2.05 and blue from 2.0 down
      // to 0.35. Green starts at 0, 0.02 and 0.04, below the 0.04045 where the sRGB curve turns
      // linear, so both of its branches are used.
      src[i * 4 + 0] = -0.5f + 0.17f * (float)i;
      src[i * 4 + 1] = 0.02f * (float)i;
      src[i * 4 + 2] = 2.0f - 0.11f * (float)i;
      src[i * 4 + 3] = 0.3f;
    }
    test_image img = make_image(VK_FORMAT_R32G32B32A32_SFLOAT, 4, 4, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
    upload_color(img, src, sizeof src);
    VkSampler smp = make_sampler(VK_FILTER_NEAREST);
    // 0 takes the piecewise sRGB curve and 2.2 the plain power, the two paths of hdr_cpu.
    for (float e : {0.0f, 2.2f}) {
      test_image out = make_image(VK_FORMAT_R32G32B32A32_SFLOAT, 4, 4, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
      test_pass p = make_pass({&out}, {0}, nullptr, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
      test_pipe pipe = make_pipe(p, "present.vert", "present.frag.hdr", VK_SAMPLE_COUNT_1_BIT);
      // No flip and the full crop, as in the plain present; the ninth float is the exponent e.
      float push[12] = {0, 0, 0, 0, 0, 0, 1, 1, e};
      VkClearValue cv = {};
      draw_fullscreen(p, pipe, make_set(pipe, {img.view}, smp), push, &cv, 1);
      std::vector<uint8_t> px = read_image(out, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, 16);
      for (int i = 0; i < 16; i++) {
        float got[4], want[3];
        memcpy(got, &px[i * 16], 16);
        hdr_cpu(&src[i * 4], e, want);
        for (int k = 0; k < 3; k++) {
          // The tolerance is absolute near zero and relative for large values: 0.0001 for a wanted
          // 0, 0.0003 for a wanted 2.
          if (fabsf(got[k] - want[k]) > 1e-4f * (1 + fabsf(want[k])))
            log_printf("texel %d channel %d: %.7g, the formula gives %.7g (e %g)\n", i, k, got[k], want[k], e);
          CHILD_CHECK(fabsf(got[k] - want[k]) <= 1e-4f * (1 + fabsf(want[k])));
        }
        CHILD_CHECK(got[3] == 1.0f);
      }
    }
    vk_unlock();
    return 0;
  });
  EXPECT_VK_OK(r);
}

TEST(VkBuiltin, FxaaLeavesAFlatPictureAndModelsDiscardsUnchangedPixels) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    vk_lock();
    VkSampler lin = make_sampler(VK_FILTER_LINEAR);
    auto flat = [](VkClearColorValue v) {
      test_image img = make_image(VK_FORMAT_R8G8B8A8_UNORM, 8, 8, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
      fill_color(img, v);
      return img;
    };
    test_image pic = flat({{0.2f, 0.4f, 0.6f, 0.8f}});
    // Differs from pic in blue alone. Alpha, which FXAA reads as luma, is the same, so the models
    // shader has to notice the change by colour.
    test_image other = flat({{0.2f, 0.4f, 0.0f, 0.8f}});
    // The fill colours times 255 are whole numbers, 0.2 giving 51 and 0.8 giving 204, so the bytes
    // can be compared exactly.
    const uint8_t texel[4] = {51, 102, 153, 204}, red[4] = {255, 0, 0, 255};
    float none[12] = {};
    VkClearColorValue clear_red = {{1, 0, 0, 1}};
    struct row {
      const char *fs;
      std::vector<VkImageView> sources;
      const uint8_t *want;
    } rows[] = {
        {"fxaa.frag", {pic.view}, texel},
        {"fxaa.frag.models", {pic.view, other.view}, texel},  // changed, but flat: the centre texel
        {"fxaa.frag.models", {pic.view, pic.view}, red},      // unchanged: discarded, the target keeps its colour
    };
    for (const row &w : rows) {
      std::vector<uint8_t> px = draw_rgba8("resolve.vert", w.fs, w.sources, lin, none, clear_red, 8, 8);
      for (size_t i = 0; i < px.size(); i += 4) {
        if (memcmp(&px[i], w.want, 4))
          log_printf("%s: pixel %zu is %d %d %d %d\n", w.fs, i / 4, px[i], px[i + 1], px[i + 2], px[i + 3]);
        CHILD_CHECK(memcmp(&px[i], w.want, 4) == 0);
      }
    }
    vk_unlock();
    return 0;
  });
  EXPECT_VK_OK(r);
}

// A CPU FXAA following the same steps, over an RGBA8 picture sampled bilinearly with clamped edges.
struct cpu_image {
  int w, h;
  std::vector<uint8_t> px;
  // Reads one channel as 0 to 1. Coordinates outside the picture are clamped to the edge, x = -1
  // to column 0 and x = w to column w - 1, so callers may ask for neighbours of border texels.
  float texel(int x, int y, int c) const {
    x = x < 0 ? 0 : x >= w ? w - 1 : x;
    y = y < 0 ? 0 : y >= h ? h - 1 : y;
    return (float)px[(size_t)(y * w + x) * 4 + c] / 255.0f;
  }
  // Texel centres lie at (i + 0.5) / w, hence the 0.5 taken off: with w = 32, u = 0.5 gives x =
  // 15.5, an even mix of columns 15 and 16. floorf is needed because a cast rounds towards zero
  // and would turn -0.5 into column 0, not -1.
  void sample(float u, float v, float out[4]) const {
    float x = u * (float)w - 0.5f, y = v * (float)h - 0.5f;
    int x0 = (int)floorf(x), y0 = (int)floorf(y);
    float fx = x - (float)x0, fy = y - (float)y0;
    for (int c = 0; c < 4; c++) {
      float top = texel(x0, y0, c) * (1 - fx) + texel(x0 + 1, y0, c) * fx;
      float bot = texel(x0, y0 + 1, c) * (1 - fx) + texel(x0 + 1, y0 + 1, c) * fx;
      out[c] = top * (1 - fy) + bot * fy;
    }
  }
  // Luma is read from alpha, where the picture must already hold it; nothing is computed from the
  // colours here.
  float luma(float u, float v) const {
    float c[4];
    sample(u, v, c);
    return c[3];
  }
};

// Gives the filtered colour of one pixel. Low local contrast returns the texel as it is. Otherwise
// the edge is judged horizontal or vertical, the side with the stronger contrast is picked, and
// two probes walk along the edge until the luma leaves the edge's average. The nearer end decides
// how far the final bilinear read shifts across the edge.
void fxaa_cpu(const cpu_image &t, int x, int y, float out[4]) {
  float rcpx = 1.0f / (float)t.w, rcpy = 1.0f / (float)t.h;
  float posx = ((float)x + 0.5f) * rcpx, posy = ((float)y + 0.5f) * rcpy;
  float M = t.texel(x, y, 3), N = t.texel(x, y - 1, 3), S = t.texel(x, y + 1, 3), W = t.texel(x - 1, y, 3),
        E = t.texel(x + 1, y, 3);
  float rangeMax = std::max(std::max(std::max(N, S), std::max(W, E)), M);
  float range = rangeMax - std::min(std::min(std::min(N, S), std::min(W, E)), M);
  // The relative limit rules once rangeMax exceeds about 0.495: at 0.8 it is 0.0504. Below that
  // the fixed 0.0312 keeps faint noise in dark areas from being filtered.
  if (range < std::max(0.0312f, 0.063f * rangeMax)) {
    for (int c = 0; c < 4; c++) out[c] = t.texel(x, y, c);
    return;
  }
  float NW = t.texel(x - 1, y - 1, 3), SE = t.texel(x + 1, y + 1, 3), NE = t.texel(x + 1, y - 1, 3),
        SW = t.texel(x - 1, y + 1, 3);
  // Sums how sharply luma bends from top to bottom in three columns, the middle one counted twice;
  // edgeVert does the same for rows. With the upper row at 1 and the rest at 0, edgeHorz is 1 + 2
  // + 1 = 4 and edgeVert is 0.
  float edgeHorz = fabsf(NW + SW - 2 * W) + 2 * fabsf(N + S - 2 * M) + fabsf(NE + SE - 2 * E);
  float edgeVert = fabsf(SW + SE - 2 * S) + 2 * fabsf(W + E - 2 * M) + fabsf(NW + NE - 2 * N);
  bool horz = edgeHorz >= edgeVert;
  // From here on N and S stand for the two neighbours across the edge, whichever way it runs, so
  // one search serves both directions.
  if (!horz) {
    N = W;
    S = E;
  }
  float lengthSign = horz ? rcpy : rcpx;
  float gN = N - M, gS = S - M;
  bool pairN = fabsf(gN) >= fabsf(gS);
  // The N side lies towards smaller coordinates, so choosing it makes the shift negative.
  if (pairN) lengthSign = -lengthSign;
  float gradientScaled = 0.25f * std::max(fabsf(gN), fabsf(gS));
  float lumaHalf = (M + (pairN ? N : S)) * 0.5f;
  float bx = posx, by = posy;
  // Half a texel towards the chosen neighbour puts the probes on the border between the two rows
  // or columns, where one bilinear read averages both sides.
  if (horz) by += lengthSign * 0.5f;
  else bx += lengthSign * 0.5f;
  float ox = horz ? rcpx : 0, oy = horz ? 0 : rcpy;
  // Strides grow with distance to reach far in few reads. With the first texel before the loop, a
  // probe gets at most 1 + 4 + 1.5 + 8 + 4 + 8 = 26.5 texels away.
  auto step = [](int i) { return i < 5 ? 1.0f : i == 5 ? 1.5f : i < 10 ? 2.0f : i == 10 ? 4.0f : 8.0f; };
  float nx = bx - ox, ny = by - oy, qx = bx + ox, qy = by + oy;
  float endN = t.luma(nx, ny) - lumaHalf, endP = t.luma(qx, qy) - lumaHalf;
  bool doneN = fabsf(endN) >= gradientScaled, doneP = fabsf(endP) >= gradientScaled;
  for (int i = 1; i <= 11 && !(doneN && doneP); i++) {
    if (!doneN) nx -= ox * step(i), ny -= oy * step(i);
    if (!doneP) qx += ox * step(i), qy += oy * step(i);
    // The eleventh stride still moves an unfinished probe but takes no reading, so endN and endP
    // keep the luma from the stop before it.
    if (i == 11) break;
    if (!doneN) endN = t.luma(nx, ny) - lumaHalf, doneN = fabsf(endN) >= gradientScaled;
    if (!doneP) endP = t.luma(qx, qy) - lumaHalf, doneP = fabsf(endP) >= gradientScaled;
  }
  float dstN = horz ? posx - nx : posy - ny, dstP = horz ? qx - posx : qy - posy;
  float nearEnd = dstN < dstP ? endN : endP;
  // Shifts only if the luma at the nearer end lies on the other side of the edge's average from
  // the centre pixel's. Otherwise the offset is 0 and the pixel keeps its place.
  bool goodSpan = (nearEnd < 0) != (M < lumaHalf);
  // Distances of 1 and 3 texels give 0.5 - 1/4, a quarter-texel shift. Equal distances give none,
  // and the shift cannot exceed half a texel.
  float offset = goodSpan ? (0.5f - std::min(dstN, dstP) / (dstN + dstP)) * lengthSign : 0;
  float c[4];
  t.sample(horz ? posx : posx + offset, horz ? posy + offset : posy, c);
  // Alpha returns the centre's luma, not the value at the shifted position.
  out[0] = c[0], out[1] = c[1], out[2] = c[2], out[3] = M;
}

// An edge at a slant and a thin bar: every branch of the search runs. Luma is in alpha, as the pass
// expects. The GPU filters with fewer bits than the CPU, so a few texels near a search's stopping point
// may end a step apart: 99% within 2/255, none beyond 16/255.
TEST(VkBuiltin, FxaaOnEdgesMatchesTheCpuReference) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    vk_lock();
    const int W = 32, H = 32;
    cpu_image img{W, H, std::vector<uint8_t>((size_t)W * H * 4)};
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        // The slanted edge moves 0.6 texels per row: in row 10 the texels with x above 11 are
        // bright. The bar fills rows 20 and 21.
        bool bright = (float)x > (float)y * 0.6f + 5.0f || (y >= 20 && y < 22);
        uint8_t *p = &img.px[(size_t)(y * W + x) * 4];
        p[0] = bright ? 230 : 20, p[1] = bright ? 200 : 40, p[2] = bright ? 180 : 60;
        // Rounds the weighted sum to a byte: a bright texel gets 206.69, stored as 207, and a dark
        // one 36.3, stored as 36.
        p[3] = (uint8_t)lrintf(0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]);
      }
    test_image src = make_image(VK_FORMAT_R8G8B8A8_UNORM, W, H, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
    upload_color(src, img.px.data(), img.px.size());
    float none[12] = {};
    std::vector<uint8_t> px = draw_rgba8("resolve.vert", "fxaa.frag", {src.view}, make_sampler(VK_FILTER_LINEAR), none, {}, W, H);
    int close = 0, changed = 0, worst = 0;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        float want[4];
        fxaa_cpu(img, x, y, want);
        int d = 0;
        for (int c = 0; c < 4; c++) {
          int e = abs((int)px[(size_t)(y * W + x) * 4 + c] - (int)lrintf(want[c] * 255.0f));
          d = e > d ? e : d;
          // Counts colour channels that differ from the source. Alpha is left out, so a pass that
          // merely copied the picture would give 0 and fail the check below.
          changed += c < 3 && px[(size_t)(y * W + x) * 4 + c] != img.px[(size_t)(y * W + x) * 4 + c];
        }
        close += d <= 2;
        worst = d > worst ? d : worst;
      }
    log_printf("fxaa: %d of %d texels within 2/255 of the CPU, worst %d, %d channels changed\n", close, W * H, worst, changed);
    CHILD_CHECK(changed > 0);  // the edges were worked on
    // Integer form of the 99% rule: of 1024 texels at least 1014 must be close, so ten may miss.
    CHILD_CHECK(close * 100 >= W * H * 99 && worst <= 16);
    vk_unlock();
    return 0;
  });
  EXPECT_VK_OK(r);
  EXPECT_TRUE(r.has_line("fxaa: ")) << r.output;
}

TEST(VkBuiltin, ModulesAreCachedUpToSixtyFourNames) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    VkShaderModule first = vk_builtin_shader("clear.frag.f0");
    CHILD_CHECK(first && vk_builtin_shader("clear.frag.f0") == first);
    // Letters other than i and u give float clears: enough distinct names to fill the cache.
    int made = 1;
    // f0 is already counted, so 63 more names are asked for, and the loop ends with h7. z7 is then
    // still new to the full cache.
    for (char letter = 'a'; letter <= 'z' && made < 64; letter++)
      for (int loc = 0; loc < 8 && made < 64; loc++) {
        char name[32];
        snprintf(name, sizeof name, "clear.frag.%c%d", letter, loc);
        if (strcmp(name, "clear.frag.f0") == 0) continue;
        CHILD_CHECK(vk_builtin_shader(name));
        made++;
      }
    VkShaderModule a = vk_builtin_shader("clear.frag.z7"), b = vk_builtin_shader("clear.frag.z7");
    CHILD_CHECK(a && b && a != b);  // the 65th name is compiled at every request
    // A full cache goes on serving the names it holds; the later requests have not pushed out the
    // first module.
    CHILD_CHECK(vk_builtin_shader("clear.frag.f0") == first);
    return 0;
  });
  EXPECT_VK_OK(r);
}

// The request ends the process, so it runs in a child. Exit code 20 in place of the 0 returned
// after the call shows that control never came back from it.
TEST(VkBuiltin, AnUnknownNameIsFatal) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    vk_builtin_shader("present.frag.nope");
    return 0;
  });
  EXPECT_EQ(r.exit_code, 20) << r.output;
  EXPECT_TRUE(r.has_line("FATAL: no built-in shader present.frag.nope\n")) << r.output;
}

}  // namespace
