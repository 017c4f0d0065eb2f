// Texture instructions on lavapipe against real images with known texels: every TEXS and TLDS info,
// TEX with levels, offsets, arrays, cubes and depth comparison, TXQ, the render-scale wrapper, implicit
// levels and biases in a fragment program, and the slot rules with their failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <map>

#include "nvn/maxwell/maxwell_run.h"
#include "nvn/maxwell/maxwell_testing.h"
#include "nvn/maxwell/maxwell_vk.h"

using words = std::vector<uint32_t>;

static uint32_t fbits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

// Colour texel of level l, layer (or cube face) n, texel (x, y, z): (100 l + 10 n + x, y, z, 7).
// Depth texels are 0.25 on level 0 and 0.75 on level 1.
static mxv_texture make_texture(uint8_t type, bool shadow, uint32_t w, uint32_t h, uint32_t layers, uint32_t levels) {
  mxv_texture t{0, type, shadow, w, h, layers, levels, {}};
  for (uint32_t l = 0; l < levels; l++) {
    uint32_t lw = std::max(w >> l, 1u), lh = (type == 0 || type == 6) ? 1 : std::max(h >> l, 1u);
    uint32_t ld = type == 2 ? std::max(layers >> l, 1u) : layers;
    for (uint32_t n = 0; n < ld; n++)
      for (uint32_t y = 0; y < lh; y++)
        for (uint32_t x = 0; x < lw; x++) {
          if (shadow) {
            t.texels.push_back(l == 0 ? 0.25f : 0.75f);
            continue;
          }
          bool three_d = type == 2;
          float v[4] = {(float)(100 * l + (three_d ? 0 : 10 * n) + x), (float)y, (float)(three_d ? n : 0), 7.0f};
          t.texels.insert(t.texels.end(), v, v + 4);
        }
  }
  return t;
}

// A depth texture whose level l holds 0.1 + 0.2 l everywhere: a comparison with a reference between two
// levels' values tells which side of them the sampled level is.
static mxv_texture level_depths(uint8_t type, uint32_t size, uint32_t layers, uint32_t levels) {
  mxv_texture t{0, type, true, size, size, layers, levels, {}};
  for (uint32_t l = 0; l < levels; l++) t.texels.insert(t.texels.end(), mxv_level_texels(t, l), 0.1f + 0.2f * (float)l);
  return t;
}

enum { H_2D, H_3D, H_CUBE, H_ARRAY, H_CUBE_ARRAY, H_SHADOW, H_ARRAY_SHADOW, H_CUBE_SHADOW, H_CUBE_ARRAY_SHADOW, H_1D,
       H_ARRAY_SHADOW_MIPS, H_CUBE_SHADOW_MIPS };

static std::map<uint32_t, mxv_texture> all_textures() {
  return {
      {H_2D, make_texture(1, false, 4, 4, 1, 3)},
      {H_3D, make_texture(2, false, 4, 4, 4, 1)},
      {H_CUBE, make_texture(3, false, 2, 2, 6, 1)},
      {H_ARRAY, make_texture(4, false, 2, 2, 3, 1)},
      {H_CUBE_ARRAY, make_texture(5, false, 2, 2, 12, 1)},
      {H_SHADOW, make_texture(1, true, 2, 2, 1, 2)},
      {H_ARRAY_SHADOW, make_texture(4, true, 4, 4, 2, 2)},
      {H_CUBE_SHADOW, make_texture(3, true, 2, 2, 6, 1)},
      {H_CUBE_ARRAY_SHADOW, make_texture(5, true, 2, 2, 12, 1)},
      {H_1D, make_texture(0, false, 4, 1, 1, 2)},
      {H_ARRAY_SHADOW_MIPS, level_depths(4, 32, 2, 5)},
      {H_CUBE_SHADOW_MIPS, level_depths(3, 32, 6, 5)},
  };
}

// The textures of a translation, at the bindings of the slots it gave their handles; the slot records
// must say what the images are.
static std::vector<mxv_texture> bound_textures(const translation_result *r) {
  auto all = all_textures();
  std::vector<mxv_texture> out;
  for (uint32_t s = 0; s < r->texture_count; s++) {
    uint32_t handle = r->textures[s].handle_offset / 4;
    auto it = all.find(handle);
    if (it == all.end()) {
      ADD_FAILURE() << "no texture for handle " << handle;
      continue;
    }
    mxv_texture t = it->second;
    EXPECT_EQ(r->textures[s].type, t.type) << "handle " << handle;
    EXPECT_EQ(r->textures[s].shadow, t.shadow) << "handle " << handle;
    t.binding = 32 + s;
    out.push_back(t);
  }
  return out;
}

// Render scale s for every slot (entry 0 is the target's own scale and offset).
static void set_rscale(std::vector<mxv_binding> &b, float s) {
  mxv_binding *rs = mxv_find(b, 18);
  if (!rs) return;
  for (size_t i = 4; i < rs->data.size(); i++) rs->data[i] = fbits(s);
}

static const uint32_t S = 0xEEEEEEEE;  // destinations a case must not write keep this
static words f4(float x, float y, float z, float w) { return {fbits(x), fbits(y), fbits(z), fbits(w)}; }
static words texel(float r, float g, float b) { return f4(r, g, b, 7.0f); }

struct tex_case {
  const char *name;
  words regs;  // r1, r2, ...
  uint64_t insn;
  words want;  // r10..r13 afterwards
};

static words fl(std::initializer_list<float> v) {
  words w;
  for (float f : v) w.push_back(fbits(f));
  return w;
}

// Runs every case in one compute dispatch: load r1.., sentinels into r10..r13, the instruction, then
// r10..r13 to output words 4k..4k + 3, which it answers.
static words run_all(const std::vector<tex_case> &cases, float scale = 1.0f) {
  mxa_program p;
  for (size_t k = 0; k < cases.size(); k++) {
    for (size_t i = 0; i < cases[k].regs.size(); i++) mxr_li(p, 1 + (int)i, cases[k].regs[i]);
    for (int r = 10; r < 14; r++) mxr_li(p, r, S);
    p.op(cases[k].insn);
    for (int r = 10; r < 14; r++) mxr_store(p, r, (int)(4 * k) + r - 10);
  }
  size_t out_words = 4 * cases.size();
  maxwell_gmem_base = 0;
  maxwell_gmem_size = out_words * 4;
  auto t = mxt_translate(p);
  EXPECT_TRUE(t->ok()) << t->error();
  if (!t->ok() || t->spirv.empty()) return {};
  auto textures = bound_textures(t->r);
  auto b = mxv_bindings_for(t->r, {}, out_words);
  set_rscale(b, scale);
  mxv_compute(t->spirv, b, 1, &textures);
  return mxv_find(b, 17)->data;
}

static void run_cases(const std::vector<tex_case> &cases, float scale = 1.0f) {
  words g = run_all(cases, scale);
  ASSERT_EQ(g.size(), 4 * cases.size());
  for (size_t k = 0; k < cases.size(); k++)
    EXPECT_EQ(words(g.begin() + (long)(4 * k), g.begin() + (long)(4 * k + 4)), cases[k].want) << cases[k].name;
}

static uint64_t texs(uint32_t handle, int info, int ra, int rb, int rd2, int sel, bool full = true) {
  return mxa("TEXS", {{"rd", 10}, {"ra", ra}, {"rb", rb}, {"rd2", rd2}, {"handle", handle}, {"info", info}, {"sel", sel},
                      {"full", full}});
}

static uint64_t tlds(uint32_t handle, int info, int ra, int rb) {
  return mxa("TLDS", {{"rd", 10}, {"ra", ra}, {"rb", rb}, {"rd2", 12}, {"handle", handle}, {"info", info}, {"sel", 4}});
}

static uint64_t tex(uint32_t handle, int dim, bool array, int lod, int rb, bool offset = false, bool dc = false, int mask = 15) {
  return mxa("TEX", {{"rd", 10}, {"ra", 1}, {"rb", rb}, {"handle", handle}, {"dim", dim}, {"array", array}, {"lod", lod},
                     {"offset", offset}, {"dc", dc}, {"mask", mask}});
}

// TEX level modes: 1 level zero, 3 a register level, 2 a register bias.
enum { LZ = 1, LL = 3, LB = 2 };

TEST(MaxwellTextures, SamplesAgainstKnownTexels) {
  const words up_y = fl({-0.5f, 1.0f, 0.5f});  // +Y face, texel (0, 1)
  std::vector<tex_case> cases = {
      {"texs 1 (2D, implicit: level 0 here)", fl({0.625f, 0.375f}), texs(H_2D, 1, 1, 2, 255, 4), {fbits(2), fbits(1), S, S}},
      {"texs 2 (2D, level zero), four destinations", fl({0.625f, 0.375f}), texs(H_2D, 2, 1, 2, 12, 4), texel(2, 1, 0)},
      {"texs 3 (2D, level b0)", fl({0.75f, 0.25f, 1.0f}), texs(H_2D, 3, 1, 3, 12, 4), texel(101, 0, 0)},
      {"texs selector 5 without Rd2: x and w", fl({0.625f, 0.375f}), texs(H_2D, 2, 1, 2, 255, 5), {fbits(2), fbits(7), S, S}},
      {"texs half, three components", fl({0.625f, 0.375f}), texs(H_2D, 2, 1, 2, 12, 0, false), {0x3C004000u, S, 0, S}},
      {"tex 2D register level 2", fl({0.125f, 0.125f, 2.0f}), tex(H_2D, 1, false, LL, 3), texel(200, 0, 0)},
      {"tex 2D offset (+1, -1)", {fbits(0.375f), fbits(0.375f), 0xF1}, tex(H_2D, 1, false, LZ, 3, true), texel(2, 0, 0)},
      {"tex 3D", fl({0.125f, 0.625f, 0.875f}), tex(H_3D, 2, false, LZ, 255), texel(0, 2, 3)},
      {"texs 10 (3D implicit)", fl({0.125f, 0.625f, 0.875f}), texs(H_3D, 10, 1, 3, 12, 4), texel(0, 2, 3)},
      {"texs 11 (3D level zero)", fl({0.125f, 0.625f, 0.875f}), texs(H_3D, 11, 1, 3, 12, 4), texel(0, 2, 3)},
      {"tex cube", up_y, tex(H_CUBE, 3, false, LZ, 255), texel(20, 1, 0)},
      {"texs 12 (cube)", up_y, texs(H_CUBE, 12, 1, 3, 12, 4), texel(20, 1, 0)},
      {"texs 13 (cube, level b1)", fl({-0.5f, 1.0f, 0.5f, 0.0f}), texs(H_CUBE, 13, 1, 3, 12, 4), texel(20, 1, 0)},
      {"tex 2D array layer 2", {2, fbits(0.75f), fbits(0.25f)}, tex(H_ARRAY, 1, true, LZ, 255), texel(21, 0, 0)},
      {"tex 2D array layer past the end: the last", {9, fbits(0.75f), fbits(0.25f)}, tex(H_ARRAY, 1, true, LZ, 255),
       texel(21, 0, 0)},
      {"texs 7 (2D array)", {1, fbits(0.75f), fbits(0.25f)}, texs(H_ARRAY, 7, 1, 3, 12, 4), texel(11, 0, 0)},
      {"texs 8 (2D array, level zero)", {0, fbits(0.75f), fbits(0.75f)}, texs(H_ARRAY, 8, 1, 3, 12, 4), texel(1, 1, 0)},
      {"tex cube array, cube 1", {1, fbits(-0.5f), fbits(1.0f), fbits(0.5f)}, tex(H_CUBE_ARRAY, 3, true, LZ, 255),
       texel(80, 1, 0)},
      {"texs 0 (1D)", fl({0.875f}), texs(H_1D, 0, 1, 255, 255, 0), {fbits(3), S, S, S}},
  };
  run_cases(cases);
}

TEST(MaxwellTextures, DepthComparisons) {
  std::vector<tex_case> cases = {
      {"texs 4 (2D shadow), passes", fl({0.25f, 0.25f, 0.2f}), texs(H_SHADOW, 4, 1, 3, 255, 0), {fbits(1), S, S, S}},
      {"texs 4 (2D shadow), fails", fl({0.25f, 0.25f, 0.5f}), texs(H_SHADOW, 4, 1, 3, 255, 0), {fbits(0), S, S, S}},
      {"texs 5 (2D shadow, level b0, ref b1)", fl({0.25f, 0.25f, 1.0f, 0.5f}), texs(H_SHADOW, 5, 1, 3, 255, 0),
       {fbits(1), S, S, S}},
      {"texs 6 (2D shadow, level zero)", fl({0.25f, 0.25f, 0.5f}), texs(H_SHADOW, 6, 1, 3, 255, 0), {fbits(0), S, S, S}},
      {"texs 9 (2D array shadow), passes", {1, fbits(0.25f), fbits(0.25f), fbits(0.2f)}, texs(H_ARRAY_SHADOW, 9, 1, 3, 255, 0),
       {fbits(1), S, S, S}},
      {"texs 9 (2D array shadow), level 0", {1, fbits(0.25f), fbits(0.25f), fbits(0.5f)},
       texs(H_ARRAY_SHADOW, 9, 1, 3, 255, 0), {fbits(0), S, S, S}},
      {"tex 2D array shadow at register level 1", {0, fbits(0.25f), fbits(0.25f), fbits(1.0f), fbits(0.5f)},
       tex(H_ARRAY_SHADOW, 1, true, LL, 4, false, true, 1), {fbits(1), S, S, S}},
      {"tex cube shadow", fl({-0.5f, 1.0f, 0.5f, 0.2f}), tex(H_CUBE_SHADOW, 3, false, LZ, 4, false, true, 1),
       {fbits(1), S, S, S}},
      {"tex cube shadow, fails", fl({-0.5f, 1.0f, 0.5f, 0.5f}), tex(H_CUBE_SHADOW, 3, false, LZ, 4, false, true, 1),
       {fbits(0), S, S, S}},
      {"tex cube array shadow", {1, fbits(-0.5f), fbits(1.0f), fbits(0.5f), fbits(0.2f)},
       tex(H_CUBE_ARRAY_SHADOW, 3, true, LZ, 5, false, true, 1), {fbits(1), S, S, S}},
  };
  run_cases(cases);
}

// Explicit levels above 0 on the 2D array and cube shadow samplers go through textureGrad (glslang 12 has
// no explicit-level form for them): the level lavapipe samples against the one asked for. Levels 0.1 of a
// level either side of where nearest mipmapping moves to the next level (1.5 and 3.5) must sample the
// levels below and above; the reference between the two levels' depths tells which was sampled. (Measured
// more finely: the 2D array and cube faces along the gradients are exact to 0.05 of a level; on the
// other faces near a corner the major axis' own change makes it up to 0.1 finer.)
TEST(MaxwellTextures, ShadowLevelsAboveZeroThroughGradients) {
  struct lookup {
    const char *name;
    words coords;  // the registers before the level and the reference
    uint64_t insn;
  } lookups[] = {
      {"2D array shadow", {1, fbits(0.3f), fbits(0.6f)}, tex(H_ARRAY_SHADOW_MIPS, 1, true, LL, 4, false, true, 1)},
      {"cube shadow, Y face near a corner", fl({0.8f, 1.0f, -0.7f}), tex(H_CUBE_SHADOW_MIPS, 3, false, LL, 4, false, true, 1)},
      {"cube shadow, X face near a corner", fl({-1.0f, 0.8f, 0.7f}), tex(H_CUBE_SHADOW_MIPS, 3, false, LL, 4, false, true, 1)},
  };
  for (const lookup &l : lookups) {
    std::vector<tex_case> cases;
    for (int point : {1, 3})
      for (float off : {-0.1f, 0.1f}) {
        words regs = l.coords;
        regs.push_back(fbits((float)point + 0.5f + off));
        regs.push_back(fbits(0.2f + 0.2f * (float)point));  // passes from level point + 1 on
        cases.push_back({l.name, regs, l.insn, {off > 0 ? fbits(1.0f) : fbits(0.0f), S, S, S}});
      }
    run_cases(cases);
  }
}

TEST(MaxwellTextures, TexelFetchesAndSizeQueries) {
  std::vector<tex_case> cases = {
      {"tlds 2 (2D)", {3, 2}, tlds(H_2D, 2, 1, 2), texel(3, 2, 0)},
      {"tlds 4 (2D offset)", {1, 1, 0xF1}, tlds(H_2D, 4, 1, 3), texel(2, 0, 0)},
      {"tlds 5 (2D level)", {1, 0, 1}, tlds(H_2D, 5, 1, 3), texel(101, 0, 0)},
      {"tlds 12 (2D level and offset)", {0, 0, 1, 0x01}, tlds(H_2D, 12, 1, 3), texel(101, 0, 0)},
      {"tlds 7 (3D)", {1, 2, 3}, tlds(H_3D, 7, 1, 3), texel(1, 2, 3)},
      {"tlds 8 (2D array)", {2, 1, 1}, tlds(H_ARRAY, 8, 1, 3), texel(21, 1, 0)},
      {"tlds 0 (1D)", {3}, tlds(H_1D, 0, 1, 255), texel(3, 0, 0)},
      {"tlds 1 (1D level)", {1, 1}, tlds(H_1D, 1, 1, 2), texel(101, 0, 0)},
      {"txq level 0", {0}, mxa("TXQ", {{"rd", 10}, {"ra", 1}, {"handle", H_2D}}), {4, 4, 1, 3}},
      {"txq level 1, x and w", {1}, mxa("TXQ", {{"rd", 10}, {"ra", 1}, {"handle", H_2D}, {"mask", 9}}), {2, 3, S, S}},
  };
  run_cases(cases);
}

// At a render scale of 2 the images are twice the guest's size: fetch coordinates are scaled up (texel
// centres), sizes are scaled back down.
TEST(MaxwellTextures, RenderScaleWrapper) {
  std::vector<tex_case> cases = {
      {"tlds 2 at scale 2", {1, 1}, tlds(H_2D, 2, 1, 2), texel(3, 3, 0)},
      {"tlds 2 at scale 2, origin", {0, 0}, tlds(H_2D, 2, 1, 2), texel(1, 1, 0)},
      {"txq at scale 2", {0}, mxa("TXQ", {{"rd", 10}, {"ra", 1}, {"handle", H_2D}, {"mask", 3}}), {2, 2, S, S}},
  };
  run_cases(cases, 2.0f);
}

// In a fragment program the level comes from the coordinates' derivatives: one texel per pixel is level
// 0, a bias moves it. The 2D array shadow bias goes through the gradient form.
TEST(MaxwellTextures, ImplicitLevelsAndBiasInAFragmentProgram) {
  mxa_program p;
  p.stage = MAXWELL_FRAGMENT;
  p.output_map = 0xF;
  p.op("IPA", {{"rd", 1}, {"attr", 0x70}});
  p.op("IPA", {{"rd", 2}, {"attr", 0x74}});
  mxr_li(p, 5, fbits(1.0f));
  mxr_li(p, 6, fbits(2.0f));
  mxr_li(p, 7, fbits(0.5f));
  p.op("TEX", {{"rd", 0}, {"ra", 1}, {"rb", 255}, {"handle", H_2D}, {"mask", 1}});
  p.op("TEX", {{"rd", 20}, {"ra", 1}, {"rb", 5}, {"handle", H_2D}, {"lod", LB}, {"mask", 1}});
  p.op("TEX", {{"rd", 21}, {"ra", 1}, {"rb", 6}, {"handle", H_2D}, {"lod", LB}, {"mask", 1}});
  // The 2D array shadow lookup takes the layer first (r8 = 0), then x and y (r9, r10); its Rb chain is
  // the bias (r11 = 1.0), then the reference (r12 = 0.5): level 1's 0.75 passes where level 0's fails.
  mxr_li(p, 8, 0);
  p.op("MOV_R", {{"rd", 9}, {"rb", 1}});
  p.op("MOV_R", {{"rd", 10}, {"rb", 2}});
  mxr_li(p, 11, fbits(1.0f));
  mxr_li(p, 12, fbits(0.5f));
  p.op("TEX", {{"rd", 3}, {"ra", 8}, {"rb", 11}, {"handle", H_ARRAY_SHADOW}, {"array", 1}, {"lod", LB}, {"dc", 1}, {"mask", 1}});
  p.op("MOV_R", {{"rd", 1}, {"rb", 20}});
  p.op("MOV_R", {{"rd", 2}, {"rb", 21}});
  auto t = mxt_translate(p);
  ASSERT_TRUE(t->ok()) << t->error();
  auto textures = bound_textures(t->r);
  auto b = mxv_bindings_for(t->r, {}, 0);
  mxv_binding *rs = mxv_find(b, 18);
  ASSERT_NE(rs, nullptr);
  // Position at the guest's scale is (x - 0) / 4: coordinates run over [0, 1] across the 4 pixels.
  const float entry0[4] = {4.0f, 4.0f, 0.0f, 0.0f};
  for (int i = 0; i < 4; i++) rs->data[i] = fbits(entry0[i]);
  auto px = mxv_fragment(t->spirv, b, 4, 4, false, nullptr, &textures);
  size_t at = (2 * 4 + 1) * 4;  // pixel (1, 2): level 0 texel (1, 2), level 1 texel (0, 1), level 2 texel (0, 0)
  EXPECT_EQ(words(px.begin() + (long)at, px.begin() + (long)at + 4), (words{fbits(1), fbits(100), fbits(200), fbits(1)}));
  EXPECT_NE(std::string(t->text()).find("textureGrad(t"), std::string::npos);
}

// ---- Slot rules ----

static std::unique_ptr<mxt_result> translate_ops(int stage, const std::vector<uint64_t> &ops) {
  mxa_program p;
  p.stage = stage;
  if (stage == MAXWELL_FRAGMENT) p.output_map = 0xF;
  for (uint64_t w : ops) p.op(w);
  return mxt_translate(p);
}

TEST(MaxwellTextureSlots, FailuresAndTheirMessages) {
  std::vector<uint64_t> many;
  for (uint32_t h = 0; h < 32; h++) many.push_back(texs(100 + h, 1, 1, 2, 255, 0));
  struct row {
    const char *why;  // empty: translates
    std::vector<uint64_t> ops;
  } rows[] = {
      {"bindless tex", {mxa("TEX_B", {{"rd", 1}})}},
      {"too many textures", many},
      {"texture 5 used as two types", {texs(5, 1, 1, 2, 255, 0), texs(5, 4, 1, 2, 255, 0)}},
      {"texture 6 used as two types", {tex(6, 1, false, LZ, 255), tex(6, 3, false, LZ, 255)}},
      {"array lookup on a 3d texture", {tex(7, 2, true, LZ, 255)}},
      {"3d shadow texture", {tex(8, 2, false, LZ, 5, false, true)}},
      {"texs info 14", {texs(1, 14, 1, 2, 255, 0)}},
      {"tlds info 3", {tlds(1, 3, 1, 2)}},
      {"tlds info 9", {tlds(1, 9, 1, 2)}},
      {"txq type 2", {mxa("TXQ", {{"rd", 1}, {"handle", 1}, {"query", 2}})}},
      {"", {mxa("TXQ", {{"rd", 1}, {"handle", 3}}), tex(3, 3, false, LZ, 255)}},  // provisional, then a cube
      {"", {tex(3, 3, false, LZ, 255), mxa("TXQ", {{"rd", 1}, {"handle", 3}})}},  // a query changes nothing
      {"", many.size() > 31 ? std::vector<uint64_t>(many.begin(), many.begin() + 31) : many},
  };
  for (int stage : {MAXWELL_COMPUTE, MAXWELL_FRAGMENT, MAXWELL_VERTEX})
    for (const auto &r : rows) {
      auto t = translate_ops(stage, r.ops);
      if (r.why[0]) {
        EXPECT_FALSE(t->ok()) << r.why;
        EXPECT_STREQ(t->error(), r.why);
      } else {
        EXPECT_TRUE(t->ok()) << t->error();
      }
    }
  auto t = translate_ops(MAXWELL_COMPUTE, {mxa("TXQ", {{"rd", 1}, {"handle", 3}}), tex(3, 3, false, LZ, 255)});
  ASSERT_EQ(t->r->texture_count, 1u);
  EXPECT_EQ(t->r->textures[0].type, 3);
  EXPECT_EQ(t->r->textures[0].handle_offset, 12u);
  t = translate_ops(MAXWELL_COMPUTE, {mxa("TXQ", {{"rd", 1}, {"handle", 9}})});
  ASSERT_EQ(t->r->texture_count, 1u);
  EXPECT_EQ(t->r->textures[0].type, 1) << "a slot only queried is 2D";
}

// Every form compiles in every stage (vertex shaders take explicit levels and unscaled fetches).
TEST(MaxwellTextureSlots, EveryFormCompilesInEveryStage) {
  std::vector<uint64_t> ops;
  for (int info = 0; info < 14; info++) ops.push_back(texs(20 + info, info, 1, 3, info & 1 ? 12 : 255, info & 7, info & 2));
  for (int info : {0, 1, 2, 4, 5, 7, 8, 12}) ops.push_back(tlds(40 + info, info, 1, 3));
  for (int dim = 0; dim < 4; dim++)
    for (int arr = 0; arr < 2; arr++)
      for (int lod : {0, (int)LZ, (int)LL, (int)LB})
        for (int dc = 0; dc < 2; dc++) {
          if (dim == 2 && (arr || dc)) continue;
          uint32_t h = 60 + (uint32_t)(dim * 4 + arr * 2 + dc);
          ops.push_back(tex(h, dim, arr, lod, 4, dim != 3, dc));
        }
  ops.push_back(mxa("TXQ", {{"rd", 1}, {"ra", 2}, {"handle", 20}}));
  // More handles than slots: split into programs of at most 31.
  for (int stage : {MAXWELL_COMPUTE, MAXWELL_FRAGMENT, MAXWELL_VERTEX})
    for (size_t at = 0; at < ops.size(); at += 12) {
      std::vector<uint64_t> part(ops.begin() + (long)at, ops.begin() + (long)std::min(ops.size(), at + 12));
      auto t = translate_ops(stage, part);
      EXPECT_TRUE(t->ok()) << t->error();
    }
}
