// Resource binding of a draw's stages on lavapipe with the validation layer: how much of a uniform slot
// is copied (the copied-bytes counter against a draw that binds none), which sampler and view a texture
// handle gets (pixels of a 2x1 texture sampled beyond its edge), and dummies for every descriptor a
// shader uses that nothing in the state names (validation messages must stay at zero).
#include <gtest/gtest.h>

#include <cmath>

#include "nvn/vulkan/draw/vertex.h"
#include "shell/config.h"
#include "vk/vk_draw_fixture.h"

namespace {

float gget32f(uint64_t address) {
  float f;
  memcpy(&f, g_guest_base + address, 4);
  return f;
}

struct copy_case {
  bool indexed;     // the shader reads CB3 with a dynamic index
  uint64_t size;    // the slot's size (0: not given)
  uint64_t copied;  // bytes of the slot copied
};

TEST(VkDrawBinding, UniformSlotsCopyWhatTheShaderCanRead) {
  VK_NEED_DISPLAY();
  nvn_boot();
  test_prog fixed{k_vs_basic, k_fs_cb3}, dynamic{k_vs_basic, k_fs_cb3};
  fixed.fs_cb[3] = dynamic.fs_cb[3] = 256;
  dynamic.fs_indexed = 1u << 3;
  uint64_t ubo = galloc(0x20000, 256);
  const float colour[4] = {64 / 255.0f, 128 / 255.0f, 192 / 255.0f, 1.0f};
  memcpy(g_guest_base + ubo, colour, 16);
  temp_dir dir;
  seed_programs(dir, {&fixed, &dynamic});
  scene s = {0, gfloats(positions()), gfloats({1, 1, 1, 1}), &fixed};
  child_result r = vk_run(dir, draw_case(), [&] {
    s.target = make_texture_record(16, 16, FMT_RGBA8);
    auto copied_by = [&](test_prog *p, uint64_t address, uint64_t size, uint32_t *pixel) {
      s.prog = p;
      draw_list l;
      bind_scene(l, s);
      l.ubuf(1, 0, address, size);
      l.arrays(4, V_TRI, 3);
      uint64_t before = stat_copy_bytes;
      backend_execute(l.end());
      *pixel = read_target(s.target)[5 * 16 + 5];
      return stat_copy_bytes - before;
    };
    uint32_t pixel;
    uint64_t none = copied_by(&fixed, 0, 0, &pixel);  // no address: zeros, nothing copied
    CHILD_CHECK(pixel == 0);
    const copy_case cases[] = {
        {false, 0x10000, 256}, {false, 0, 256},       {false, 100, 100}, {false, 8, 16},
        {true, 0x10000, 0x10000}, {true, 100000, 0x10000}, {true, 100, 100},  {true, 0, 256},
    };
    for (const copy_case &c : cases) {
      uint64_t n = copied_by(c.indexed ? &dynamic : &fixed, ubo, c.size, &pixel) - none;
      log_printf("indexed %d size %llu: %llu bytes, pixel %08x\n", c.indexed, (unsigned long long)c.size,
                 (unsigned long long)n, pixel);
      CHILD_CHECK(n == c.copied && pixel == 0xFFC08040u);
    }
    return 0;
  });
  EXPECT_VK_OK(r);
}

// A ClearTexture record over one region of a texture.
void clear_region(draw_list &l, uint64_t texture, int32_t x, int32_t w, const float colour[4]) {
  nvn_tex_ref ref = {};
  ref.texture = texture;
  ref.region[0] = x;
  ref.region[3] = w;
  ref.region[4] = 1;
  std::vector<uint8_t> payload(sizeof ref + 16);
  memcpy(payload.data(), &ref, sizeof ref);
  memcpy(payload.data() + sizeof ref, colour, 16);
  l.b.rec(NVN_OP_CLEAR_TEXTURE, {0, 0, 0, 0, 0, 0, 0}, payload);
}

TEST(VkDrawBinding, HandlesOutsideThePoolsGetTheDefaults) {
  VK_NEED_DISPLAY();
  static const char fs_edge[] =
      "#version 460\n"
      "layout(set = 1, binding = 32) uniform sampler2D t0;\n"
      "layout(location = 0) out vec4 c0;\n"
      "void main() { c0 = texture(t0, vec2(1.25, 0.5)); }\n";
  test_prog prog{k_vs_basic, fs_edge};
  prog.textures = 1;
  child_result r = run_scene(prog, [&](scene &s) {
    uint64_t tex = make_texture_record(2, 1, FMT_RGBA8);  // red, green
    auto *tpool = (nvn_desc_pool *)nvn_live_alloc(NVN_KIND_TEXTURE_POOL);
    auto *tentries = (nvn_texture_pool_entry *)calloc(4, sizeof(nvn_texture_pool_entry));
    tentries[1].texture = tex;
    tpool->count = 4;
    tpool->entries = (uint64_t)(uintptr_t)tentries;
    // One sampler: nearest, repeating, so 1.25 reads texel 0; the default sampler clamps to texel 1.
    auto *spool = (nvn_desc_pool *)nvn_live_alloc(NVN_KIND_SAMPLER_POOL);
    auto *samplers = (nvn_sampler *)calloc(1, sizeof(nvn_sampler));
    samplers[0].wrap[0] = samplers[0].wrap[1] = samplers[0].wrap[2] = 1;
    spool->count = 1;
    spool->entries = (uint64_t)(uintptr_t)samplers;
    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
    struct handle_case {
      const char *name;
      uint64_t handle;
      uint32_t pixel;
    } cases[] = {
        {"in both pools", 1, 0xFF0000FFu},
        {"sampler beyond its pool", 1 | 5ull << 20, 0xFF00FF00u},
        {"largest sampler index", 1 | 0xFFFull << 20, 0xFF00FF00u},
        {"texture beyond its pool", 7, 0},
        {"texture id beyond 20 bits", 1ull << 19 | 1, 0},
        {"no handle", 0, 0},
    };
    for (const handle_case &c : cases) {
      draw_list l;
      clear_region(l, tex, 0, 1, red);
      clear_region(l, tex, 1, 1, green);
      bind_scene(l, s);
      l.b.rec(NVN_OP_SET_TEXTURE_POOL, {(uint64_t)(uintptr_t)tpool});
      l.b.rec(NVN_OP_SET_SAMPLER_POOL, {(uint64_t)(uintptr_t)spool});
      l.texture(1, 0, c.handle);
      l.clear(0, 0, 0, 0);
      l.arrays(4, V_TRI, 3);
      backend_execute(l.end());
      uint32_t p = read_target(s.target)[5 * 16 + 5];
      log_printf("%s: %08x\n", c.name, p);
      CHILD_CHECK(p == c.pixel);
    }
    return 0;
  });
  EXPECT_VK_OK(r);
}

// A shader using resources the state never names: each reads as a dummy (zeros), and no descriptor it
// uses is left unwritten.
TEST(VkDrawBinding, UnnamedResourcesGetDummies) {
  VK_NEED_DISPLAY();
  static const char fs_unnamed[] =
      "#version 460\n"
      "layout(std430, set = 1, binding = 24) readonly buffer SB { vec4 sb[]; };\n"
      "layout(set = 1, binding = 25) uniform sampler2D low;\n"
      "layout(set = 1, binding = 26) uniform texture2D separate;\n"
      "layout(set = 1, binding = 27) uniform sampler only_sampler;\n"
      "layout(set = 1, binding = 40, rgba32f) uniform readonly image2D img;\n"
      "layout(set = 1, binding = 41) uniform samplerBuffer texels;\n"
      "layout(set = 1, binding = 42, rgba32f) uniform readonly imageBuffer storage_texels;\n"
      "layout(std140, set = 1, binding = 20) uniform Other { vec4 other; };\n"
      "layout(location = 0) out vec4 c0;\n"
      "void main() {\n"
      "  c0 = sb[0] + texture(low, vec2(0.5)) + texture(sampler2D(separate, only_sampler), vec2(0.5)) +\n"
      "       imageLoad(img, ivec2(0)) + texelFetch(texels, 0) + imageLoad(storage_texels, 0) + other +\n"
      "       vec4(0, 0, 0, 1);\n"
      "}\n";
  test_prog prog{k_vs_basic, fs_unnamed};
  child_result r = run_scene(prog, [&](scene &s) {
    draw_list l;
    bind_scene(l, s);
    l.clear(1, 1, 1, 1);
    l.arrays(4, V_TRI, 3);
    uint64_t drew = stat_draws;
    backend_execute(l.end());
    uint32_t p = read_target(s.target)[5 * 16 + 5];
    log_printf("pixel %08x\n", p);
    CHILD_CHECK(stat_draws == drew + 1 && p == 0xFF000000u);
    return 0;
  });
  EXPECT_VK_OK(r);
}

// The debug lines: the watched program's CB3 on the log, and the draw's line in the dump's text.
TEST(VkDrawBinding, DebugLines) {
  VK_NEED_DISPLAY();
  nvn_boot();
  test_prog prog{k_vs_basic, k_fs_cb3};
  prog.fs_cb[3] = 256;
  uint64_t ubo = gfloats({0.25f, 0.5f, 0.75f, 1.0f, 0, 0, 0, 0});
  // The code addresses come with the seeding, which run_scene does: the watch names the next blob made.
  uint64_t next_fs = galloc(256, 256) + 512;  // fake_code places the vertex then the fragment blob
  char watch[64], want_log[96], want_info[96];
  snprintf(watch, sizeof watch, "VORN_CB_WATCH=%llx", (unsigned long long)next_fs);
  child_result r = run_scene(prog, [&](scene &s) {
    draw_dump_active = 1;
    draw_info_len = 0;
    draw_list l;
    bind_scene(l, s);
    l.ubuf(1, 0, ubo, 256);
    l.arrays(4, V_TRI, 3);
    backend_execute(l.end());
    draw_dump_active = 0;
    log_printf("info: %.*s", (int)draw_info_len, draw_info_text);
    return 0;
  }, {watch});
  EXPECT_VK_OK(r);
  ASSERT_EQ(prog.po->stages[1].code, next_fs);
  snprintf(want_log, sizeof want_log, "[cbwatch] %llx: 0.25 0.5 0.75 1 | 0 0 0 0\n", (unsigned long long)next_fs);
  snprintf(want_info, sizeof want_info, "info: vs %llx fs %llx vp 0,0 16x16 tex:\n",
           (unsigned long long)prog.po->stages[0].code, (unsigned long long)next_fs);
  EXPECT_TRUE(r.has_line(want_log)) << r.output;
  EXPECT_TRUE(r.has_line(want_info)) << r.output;
}

// The vertex stage's UI transform block at binding 3: a UI draw on a picture wider than 16:9 binds the
// block as HUD anchoring rewrote it (a left piece at canvas x 100 lands at 228.57 on 21:9), in a copy of
// its own: the game's block in guest memory stays as it was.
TEST(VkDrawBinding, UiBlocksAreAnchoredInACopy) {
  VK_NEED_DISPLAY();
  nvn_boot();
  static const char vs_ui[] =
      "#version 460\n"
      "layout(std140, set = 0, binding = 3) uniform CB3 { vec4 cb3[16]; };\n"
      "layout(location = 1) in vec4 a1;\n"
      "layout(location = 0) out vec4 v0;\n"
      "void main() {\n"
      "  vec4 t = cb3[3];\n"
      "  gl_Position = vec4((t.x + 0.5) / 640.0 - 1.0, t.y / 360.0 - 1.0, 0.0, 1.0);\n"
      "  gl_Position.y = -gl_Position.y;\n"
      "  gl_PointSize = 1.0;\n"
      "  v0 = a1;\n"
      "}\n";
  struct shape_case {
    const char *resolution;
    int column;  // of the point drawn on a 1280-wide target (the canvas x rounded)
  } shapes[] = {{"320x180", 100}, {"560x240", 229}};
  for (const shape_case &c : shapes) {
    test_prog prog{vs_ui, k_fs_varying};
    prog.vs_inputs = 2;
    prog.vs_cb[3] = 256;
    float block[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100, 300, 50, 1};
    uint64_t ubo = gfloats(std::vector<float>(block, block + 16));
    temp_dir dir;
    seed_programs(dir, {&prog});
    scene s = {0, gfloats(positions()), gfloats({1, 1, 1, 1}), &prog};
    vk_case vc = draw_case();
    vc.ini = std::string("[Display]\nMode = Windowed\nResolution = ") + c.resolution + "\n";
    child_result r = vk_run(dir, vc, [&] {
      s.target = make_texture_record(1280, g_render_size[1], FMT_RGBA8);
      draw_list l;
      bind_scene(l, s);
      float vp[4] = {0, 0, 1280, (float)g_render_size[1]};
      l.rec(NVN_OP_SET_VIEWPORTS, {0, 1}, vp, 4);
      l.ubuf(0, 0, ubo, 64);
      l.clear(0, 0, 0, 0);
      l.arrays(0, 0, 1);
      backend_execute(l.end());
      std::vector<uint32_t> px = read_target(s.target);
      int column = -1;
      for (size_t i = 0; i < px.size(); i++)
        if (px[i] & 0xFFFFFF) column = (int)(i % 1280);
      log_printf("aspect %.3f: point at column %d, block x %g\n", g_render_aspect, column, gget32f(ubo + 48));
      CHILD_CHECK(column == c.column && covered(px) == 1);
      CHILD_CHECK(memcmp(g_guest_base + ubo, block, sizeof block) == 0);
      return 0;
    });
    EXPECT_VK_OK(r);
  }
}

}  // namespace
