// The shader interface: every declaration, stage interface and epilogue compiles and validates in the
// combinations the key and the result allow; the fragment epilogue (outputs, alpha test in both forms,
// tint) runs on lavapipe against a float target.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "nvn/maxwell/maxwell_internal.h"
#include "nvn/maxwell/maxwell_run.h"
#include "nvn/maxwell/maxwell_testing.h"
#include "nvn/maxwell/maxwell_vk.h"

using words = std::vector<uint32_t>;

struct shape {
  const char *what;
  int stage;
  void (*set)(translation_context *c, translation_key *k);
};

static void all_textures(translation_context *c, mx_text *body) {
  translation_result *r = c->res;
  static const struct {
    uint8_t type, shadow;
  } kinds[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {3, 0}, {3, 1}, {4, 0}, {4, 1}, {5, 0}, {5, 1}, {6, 0}, {6, 1}, {9, 0}};
  for (const auto &k : kinds) {
    uint32_t n = r->texture_count++;
    r->textures[n].type = k.type;
    r->textures[n].shadow = k.shadow;
    r->textures[n].handle_offset = 4 * n;
    mx_putf(body, "    r1 = r1 + uint(tsize%u(0).x + tsize%u(0).y + tsize%u(0).z);\n", n, n, n);
  }
  c->reg_used[1] = 1;
}

static const shape shapes[] = {
    {"vertex with attributes, varyings, point size, flips", MAXWELL_VERTEX,
     [](translation_context *c, translation_key *k) {
       c->input_mask = 0x80000009;
       k->attr_type[0] = 0, k->attr_type[3] = 1, k->attr_type[31] = 2;
       c->output_mask = 0x21;
       c->res->writes_point_size = 1;
       k->flip_x = k->flip_y = k->depth_remap = 1;
       c->res->cbuf_mask = 0x9;
       c->res->cbuf_bytes[0] = 256;
       c->res->cbuf_indexed_mask = 0x8;
       c->res->uses_gmem = 1;
     }},
    {"fragment with flat and smooth varyings, eight targets, depth, front facing", MAXWELL_FRAGMENT,
     [](translation_context *c, translation_key *k) {
       c->input_mask = 0x7;
       c->flat_mask = 0x2;
       c->frag_output_map = 0xFFFFFFFF;
       for (int t = 0; t < 8; t++) k->target_type[t] = (uint8_t)(t % 3);
       c->frag_writes_depth = true;
       c->uses_rscale = c->uses_front_facing = true;
       for (int r = 0; r < 40; r++) c->reg_used[r] = 1;
     }},
    {"fragment with tint, mirrored x and the simple alpha test", MAXWELL_FRAGMENT,
     [](translation_context *c, translation_key *k) {
       c->frag_output_map = 0xF;
       k->flip_x = 1;
       c->uses_rscale = true;
       k->alpha_func = 4;
       c->reg_used[3] = 1;
     }},
    {"fragment with the coverage alpha test", MAXWELL_FRAGMENT,
     [](translation_context *c, translation_key *k) {
       c->frag_output_map = 0x8;
       k->alpha_func = 7;
       k->alpha_samples = 4;
     }},
    {"compute with fast global memory, local memory, condition code, predicates", MAXWELL_COMPUTE,
     [](translation_context *c, translation_key *k) {
       c->res->uses_gmem = c->res->uses_gfast = c->res->writes_gfast = 1;
       c->gmem_written = true;
       c->uses_rscale = c->uses_lmem = c->uses_cc = true;
       for (int p = 0; p < 7; p++) c->pred_used[p] = 1;
       c->res->cbuf_mask = 0x3FFFF & ~(1u << 17);
       c->res->cbuf_bytes[16] = 65536;
     }},
};

TEST(MaxwellInterface, DeclarationsAndStageInterfacesCompile) {
  for (const auto &s : shapes)
    for (bool textures : {false, true}) {
      translation_key key = mxt_key(s.stage);
      translation_result res{};
      translation_context c;
      mx_context_init(&c, s.stage, &key, &res);
      s.set(&c, &key);
      mx_text body{};
      mx_put(&body, "    r1 = 0u;\n");
      c.reg_used[1] = 1;
      if (textures) all_textures(&c, &body);
      char *text = mx_assemble(&c, body.data);
      std::string err = mxt_check_text(text, s.stage);
      EXPECT_EQ(err, "") << s.what << (textures ? " + textures" : "") << "\n" << text;
      free(text);
      mx_text_free(&body);
      mx_context_free(&c);
    }
}

// A fragment program writing c0 = (r0, r1, r2, r3) from constant buffer 0 into a float target.
static words draw_float(const words &rgba, translation_key key, const words &alpha_ref, const words &tint,
                        translation_result *copy = nullptr) {
  mxa_program p;
  p.stage = MAXWELL_FRAGMENT;
  p.output_map = 0xF;
  p.op("LDC", {{"rd", 0}, {"off", 0}, {"size", 5}});
  p.op("LDC", {{"rd", 2}, {"off", 8}, {"size", 5}});
  auto t = mxt_translate(p, &key);
  if (!t->ok() || t->spirv.empty()) {
    ADD_FAILURE() << t->error();
    return {};
  }
  if (copy) memcpy(copy, t->r, sizeof *copy);
  auto b = mxv_bindings_for(t->r, {rgba}, 0);
  if (!alpha_ref.empty()) b.push_back({22, false, alpha_ref});
  if (mxv_binding *tb = mxv_find(b, 19)) tb->data = tint;
  auto px = mxv_fragment(t->spirv, b, 4, 4, true);
  return words(px.begin(), px.begin() + 4);
}

static uint32_t bits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

static translation_key float_key(int alpha, int samples) {
  translation_key k = mxt_key(MAXWELL_FRAGMENT);
  k.target_type[0] = 0;
  k.alpha_func = (uint8_t)alpha;
  k.alpha_samples = (uint8_t)samples;
  return k;
}

TEST(MaxwellInterface, SimpleAlphaTest) {
  const float ref = 0.5f;
  const float alphas[3] = {0.25f, 0.5f, 0.75f};  // below, equal, above
  // Kept or discarded per function 1-7 for the three alphas.
  const bool keep[8][3] = {{}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
  for (int f = 1; f <= 7; f++)
    for (int a = 0; a < 3; a++) {
      words rgba = {bits(0.1f), bits(0.2f), bits(0.3f), bits(alphas[a])};
      words px = draw_float(rgba, float_key(f, 0), {bits(ref), 0, 0, 0}, {});
      words want = keep[f][a] ? rgba : words(4, bits(-1.0f));
      EXPECT_EQ(px, want) << "function " << f << " alpha " << alphas[a];
    }
}

TEST(MaxwellInterface, CoverageAlphaTest) {
  // Less-than with four samples on a one-sample target: a pass covers every sample, an alpha at the
  // reference covers about half (sample 0 among them), one far above it covers none.
  const float ref = 0.5f;
  struct row {
    float alpha;
    bool kept;
  } rows[] = {{0.25f, true}, {0.5f, true}, {0.75f, false}};
  for (const auto &r : rows) {
    words rgba = {bits(0.1f), bits(0.2f), bits(0.3f), bits(r.alpha)};
    words px = draw_float(rgba, float_key(2, 4), {bits(ref), 0, 0, 0}, {});
    EXPECT_EQ(px, r.kept ? rgba : words(4, bits(-1.0f))) << r.alpha;
  }
}

TEST(MaxwellInterface, AlphaTestSkipsIntegerTargets) {
  mxa_program p;
  mxr_li(p, 0, 9);
  translation_key k = mxt_key(MAXWELL_FRAGMENT);
  k.alpha_func = 1;  // never passes, but target 0 is unsigned
  auto t = mxt_translate([&] {
    mxa_program q = p;
    q.stage = MAXWELL_FRAGMENT;
    q.output_map = 0xF;
    return q;
  }(), &k);
  ASSERT_TRUE(t->ok()) << t->error();
  EXPECT_EQ(strstr(t->text(), "AlphaRef"), nullptr);
  auto b = mxv_bindings_for(t->r, {}, 0);
  auto px = mxv_fragment(t->spirv, b, 2, 2);
  EXPECT_EQ(px[0], 9u);
}

TEST(MaxwellInterface, NoTargetZeroMeansNoTintAndNoAlphaRef) {
  mxa_program p;
  p.stage = MAXWELL_FRAGMENT;
  p.output_map = 0xF0;  // target 1 only
  translation_key k = float_key(3, 0);
  auto t = mxt_translate(p, &k);
  ASSERT_TRUE(t->ok()) << t->error();
  EXPECT_EQ(t->r->uses_tint, 0);
  EXPECT_EQ(strstr(t->text(), "AlphaRef"), nullptr);
  EXPECT_EQ(t->r->output_mask, 0xF0u);
}

TEST(MaxwellInterface, Tint) {
  words rgba = {bits(0.2f), bits(0.4f), bits(0.6f), bits(1.0f)};
  translation_result res{};
  // Strength 0 leaves the colour alone.
  words off = {bits(1.0f), 0, 0, 0, 0, 0, 0, bits(1.0f)};
  EXPECT_EQ(draw_float(rgba, float_key(0, 0), {}, off, &res), rgba);
  EXPECT_EQ(res.uses_tint, 1);
  // Full strength: tint (1, 0.5, 0) times the luminance, plus (0, 0, 0.25) times the luminance.
  words on = {bits(1.0f), bits(0.5f), 0, bits(1.0f), 0, 0, bits(0.25f), bits(1.0f)};
  words px = draw_float(rgba, float_key(0, 0), {}, on);
  ASSERT_EQ(px.size(), 4u);
  float l = 0.2f * 0.299f + 0.4f * 0.587f + 0.6f * 0.114f;
  float got[4];
  memcpy(got, px.data(), 16);
  EXPECT_NEAR(got[0], l, 1e-5);
  EXPECT_NEAR(got[1], 0.5f * l, 1e-5);
  EXPECT_NEAR(got[2], 0.25f * l, 1e-5);
  EXPECT_EQ(px[3], bits(1.0f));
}

// The depth register follows the formula l + 1 (l = number of colour components), which the prose calls
// "one register after the last colour register"; the two disagree, the formula is followed.
TEST(MaxwellInterface, DepthComesFromRegisterLPlusOne) {
  mxa_program p;
  p.stage = MAXWELL_FRAGMENT;
  p.output_map = 0x3;  // two colour components: r0, r1; depth from r3
  p.writes_depth = true;
  for (int r = 0; r < 4; r++) mxr_li(p, r, 0x3F000000);
  auto t = mxt_translate(p);
  ASSERT_TRUE(t->ok()) << t->error();
  EXPECT_NE(strstr(t->text(), "gl_FragDepth = as_f(r3);"), nullptr);
  EXPECT_EQ(t->r->writes_depth, 1);
  mxa_program q = p;
  q.words = {0};
  mxr_li(q, 0, 0);
  auto u = mxt_translate(q);
  ASSERT_TRUE(u->ok());
  EXPECT_NE(strstr(u->text(), "gl_FragDepth = gl_FragCoord.z;"), nullptr);
}

// The vertex epilogue on lavapipe. The body (written in the translator's notation, as the attribute
// instructions would write it) puts a triangle in the lower-left quarter of clip space, x and y in
// [-1, 0]; the key's flips move it, the depth remap turns clip z = 0 into depth 0.5, and a declared
// varying the body never writes arrives as (0, 0, 0, 1).
TEST(MaxwellInterface, VertexFlipsDepthRemapAndDefaults) {
  static const char *fs =
      "#version 460\n"
      "layout(location = 0) in vec4 v0;\n"
      "layout(location = 0) out uvec4 c0;\n"
      "void main() { c0 = uvec4(floatBitsToUint(gl_FragCoord.z), floatBitsToUint(v0.x), floatBitsToUint(v0.w), 1u); }\n";
  std::vector<uint32_t> fs_spirv;
  ASSERT_EQ(mxt_check_text(fs, MAXWELL_FRAGMENT, &fs_spirv), "");
  struct row {
    bool flip_x, flip_y, remap;
    int covered;  // which 4x4 pixel (x + 4y) of the corners 0, 3, 12, 15 the triangle covers
  } rows[] = {
      {false, false, false, 0}, {true, false, false, 3}, {false, true, false, 12}, {true, true, true, 15}};
  for (const auto &r : rows) {
    translation_key key = mxt_key(MAXWELL_VERTEX);
    key.flip_x = r.flip_x, key.flip_y = r.flip_y, key.depth_remap = r.remap;
    translation_result res{};
    translation_context c;
    mx_context_init(&c, MAXWELL_VERTEX, &key, &res);
    c.output_mask = 1;
    c.reg_used[0] = 1;
    const char *notation =
        "    r0 = vid;\n"
        "    out.pos[0] = (r0 == 1u) ? 0.0 : -1.0;\n"
        "    out.pos[1] = (r0 == 2u) ? 0.0 : -1.0;\n"
        "    out.pos[0] = out.pos[0] * 1.5 + 0.25;\n"  // a little larger than the quarter, clear of the edges
        "    out.pos[1] = out.pos[1] * 1.5 + 0.25;\n";
    mx_text body{};
    ASSERT_TRUE(mx_rewrite(&c, notation, &body));
    char *text = mx_assemble(&c, body.data);
    std::vector<uint32_t> vs;
    ASSERT_EQ(mxt_check_text(text, MAXWELL_VERTEX, &vs), "") << text;
    std::vector<mxv_binding> none;
    auto px = mxv_fragment(fs_spirv, none, 4, 4, false, &vs);
    for (int corner : {0, 3, 12, 15}) {
      const uint32_t *p = &px[4 * corner];
      if (corner != r.covered) {
        EXPECT_EQ(p[3], 0xDEADBEEFu) << "corner " << corner;
        continue;
      }
      float z, v0x, v0w;
      memcpy(&z, &p[0], 4), memcpy(&v0x, &p[1], 4), memcpy(&v0w, &p[2], 4);
      EXPECT_EQ(p[3], 1u) << "corner " << corner << " should be covered";
      EXPECT_EQ(z, r.remap ? 0.5f : 0.0f);
      EXPECT_EQ(v0x, 0.0f);
      EXPECT_EQ(v0w, 1.0f);
    }
    free(text);
    mx_text_free(&body);
    mx_context_free(&c);
  }
}
