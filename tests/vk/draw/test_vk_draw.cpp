// The draw path on lavapipe with the validation layer: command lists of state records and draws run
// through the executor with seeded programs, and the pixels of the 16x16 target read back. Each case's
// expectation comes from the primitive it draws (pixels a shape covers), the blend and compare
// equations, or the counters the draw path keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "nvn/vulkan/draw/draw.h"
#include "nvn/vulkan/shaders/pipelines.h"
#include "nvn/vulkan/shaders/programs.h"
#include "vk/vk_draw_fixture.h"

namespace {

TEST(VkDraw, TopologiesIndicesAndInstances) {
  VK_NEED_DISPLAY();
  test_prog prog{k_vs_basic, k_fs_varying};
  child_result r = run_scene(prog, [&](scene &s) {
    struct arrays_case {
      const char *name;
      uint32_t mode, first, count;
      int pixels;
      bool drawn;
    } arrays[] = {
        {"points", 0, V_POINTS, 4, 4, true},
        {"lines", 1, V_LINE, 2, 16, true},
        {"line strip", 3, V_LINE_STRIP, 3, 16, true},
        {"triangles", 4, V_TRI, 3, 256, true},
        {"triangle strip", 5, V_STRIP, 4, 256, true},
        {"fan", 6, V_QUAD, 4, 256, true},
        {"fan of two vertices", 6, V_QUAD, 2, 0, true},
        {"quads", 7, V_QUAD, 4, 256, true},
        {"seven quad vertices: one quad", 7, V_TWO_QUADS, 7, 128, true},
        {"polygon", 9, V_QUAD, 4, 256, true},
        {"line loop", 2, V_QUAD, 4, 0, false},
        {"quad strip", 8, V_STRIP, 4, 0, false},
        {"mode 10", 10, V_TRI, 3, 0, false},
        {"mode 12", 12, V_TRI, 3, 0, false},
    };
    for (const arrays_case &c : arrays) {
      uint64_t drew, skipped;
      int n = drawn_pixels(s, [&](draw_list &l) { l.arrays(c.mode, c.first, c.count); }, &drew, &skipped);
      log_printf("%s: %d pixels, drew %llu, skipped %llu\n", c.name, n, (unsigned long long)drew,
                 (unsigned long long)skipped);
      CHILD_CHECK(n == c.pixels);
      CHILD_CHECK(drew == (c.drawn ? 1u : 0u) && skipped == (c.drawn ? 0u : 1u));
    }
    // Indices: the left half's quad as two triangles, through each index size, and moved by a base vertex.
    std::vector<uint8_t> i8 = {V_TOP_LEFT, V_TOP_LEFT + 1, V_TOP_LEFT + 2, V_TOP_LEFT + 3, 255,
                               V_BOTTOM_RIGHT, V_BOTTOM_RIGHT + 1, V_BOTTOM_RIGHT + 2, V_BOTTOM_RIGHT + 3};
    std::vector<uint16_t> i16 = {11, 12, 13, 11, 13, 14};
    std::vector<uint32_t> i32 = {11, 12, 13, 11, 13, 14};
    uint64_t a8 = gput(i8), a16 = gput(i16), a32 = gput(i32);
    struct elements_case {
      const char *name;
      uint32_t mode, type, count;
      uint64_t address;
      int32_t base;
      int pixels;
      int inside_x;  // a pixel of row 8 that must be covered (-1: none)
    } elements[] = {
        {"16-bit", 4, 1, 6, a16, 0, 128, 3},
        {"32-bit", 4, 2, 6, a32, 0, 128, 3},
        {"16-bit, base vertex 4", 4, 1, 6, a16, 4, 128, 12},
        {"8-bit strips with a restart", 5, 0, 9, a8, 0, 32, -1},
        {"indices outside guest memory", 4, 1, 6, 0x1FFFFFFFFull, 0, 0, -1},
    };
    for (const elements_case &c : elements) {
      std::vector<uint32_t> px = scene_pixels(s, [&](draw_list &l) {
        l.clear(0, 0, 0, 0);
        l.b.rec(NVN_OP_SET_PRIMITIVE_RESTART, {1, 255});
        l.elements(c.mode, c.type, c.count, c.address, c.base);
        l.b.rec(NVN_OP_SET_PRIMITIVE_RESTART, {0, 0});
      });
      log_printf("%s: %d pixels\n", c.name, covered(px));
      CHILD_CHECK(covered(px) == c.pixels);
      if (c.inside_x >= 0) CHILD_CHECK((px[8 * 16 + c.inside_x] & 0xFFFFFF) && !(px[8 * 16 + (15 - c.inside_x)] & 0xFFFFFF));
    }
    // Instances: the 4x4 quad at the clip-space top left moved per instance by attribute 2 (stream 2, one clip unit is 8
    // pixels); a divisor above 1 needs the device's divisor support, else it is drawn per instance.
    std::vector<float> offsets(2 * V_COUNT, 0.0f);
    float moves[8] = {0, 0, 1, 0, 0, -1, 1, -1};
    memcpy(offsets.data(), moves, sizeof moves);
    uint64_t off = gfloats(offsets);
    std::vector<uint16_t> quad = {V_TOP_LEFT, V_TOP_LEFT + 1, V_TOP_LEFT + 2, V_TOP_LEFT + 1, V_TOP_LEFT + 3, V_TOP_LEFT + 2};
    uint64_t aq = gput(quad);
    struct instance_case {
      uint32_t divisor, instances;
      int pixels;
    } inst[] = {{1, 4, 64}, {2, 4, g_vk.divisor ? 32 : 64}, {0, 4, 16}, {1, 0, 16}};
    for (const instance_case &c : inst) {
      uint64_t d0 = stat_draws;
      int n = covered(scene_pixels(s, [&](draw_list &l) {
        l.attribs({attr(FMT_RGBA32F, 0, 0), attr(FMT_RGBA32F, 1, 0), attr(FMT_RG32F, 2, 0)});
        l.streams({16, 0, 8 | (uint64_t)c.divisor << 32});
        l.vbuf(2, off, offsets.size() * 4);
        l.clear(0, 0, 0, 0);
        l.elements(4, 1, 6, aq, 0, c.instances);
      }));
      log_printf("divisor %u, %u instances: %d pixels\n", c.divisor, c.instances, n);
      CHILD_CHECK(n == c.pixels && stat_draws == d0 + 1);
    }
    return 0;
  });
  EXPECT_VK_OK(r);
}

// The blend equation of one channel with the factors the NVN codes name.
double factor(uint8_t code, int ch, const float *s, const float *d, const float *k) {
  switch (code) {
    case 1: return 0;
    case 2: return 1;
    case 3: return s[ch];
    case 5: return s[3];
    case 6: return 1 - s[3];
    case 7: return d[3];
    case 9: return d[ch];
    case 97: return k[ch];
    case 99: return k[3];
  }
  return 1;
}

uint32_t pack(const double *c) {
  uint32_t out = 0;
  for (int i = 0; i < 4; i++) out |= (uint32_t)std::lround(std::clamp(c[i], 0.0, 1.0) * 255.0) << (8 * i);
  return out;
}

bool near(uint32_t a, uint32_t b) {
  for (int i = 0; i < 4; i++)
    if (std::abs((int)(a >> (8 * i) & 255) - (int)(b >> (8 * i) & 255)) > 1) return false;
  return true;
}

uint32_t pipelines_made() {
  uint32_t n = 0;
  for (const pipe_slot &s : pipe_tab) n += s.entry != nullptr;
  return n;
}

TEST(VkDraw, BlendFactorsAndSharedPipelines) {
  VK_NEED_DISPLAY();
  test_prog prog{k_vs_basic, k_fs_cb3};
  prog.fs_cb[3] = 256;
  const float src[4] = {1.0f, 0.25f, 0.0f, 0.75f};
  nvn_boot();
  uint64_t ubo = gfloats({src[0], src[1], src[2], src[3]});
  child_result r = run_scene(prog, [&](scene &s) {
    const float dst[4] = {128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 128 / 255.0f};
    const float k[4] = {0.5f, 1.0f, 0.25f, 0.5f};
    struct blend_case {
      uint8_t src, dst;
    } cases[] = {{2, 1}, {1, 2}, {5, 6}, {9, 1}, {97, 1}, {3, 2}, {7, 99}};
    auto run = [&](const blend_case &c, const float *constant) {
      return scene_pixels(s, [&](draw_list &l) {
        l.ubuf(1, 0, ubo, 256);
        l.clear(dst[0], dst[1], dst[2], dst[3]);
        l.blend(c.src, c.dst, c.src, c.dst);
        l.state(NVN_OP_BIND_COLOR, (uint32_t)1);  // blending on for target 0
        l.blend_color(constant[0], constant[1], constant[2], constant[3]);
        l.arrays(4, V_TRI, 3);
        l.state(NVN_OP_BIND_COLOR, (uint32_t)0);
      })[5 * 16 + 5];
    };
    for (const blend_case &c : cases) {
      double want[4];
      for (int ch = 0; ch < 4; ch++)
        want[ch] = factor(c.src, ch, src, dst, k) * src[ch] + factor(c.dst, ch, src, dst, k) * dst[ch];
      uint32_t got = run(c, k);
      log_printf("blend %u, %u: %08x, want %08x\n", c.src, c.dst, got, pack(want));
      CHILD_CHECK(near(got, pack(want)));
    }
    // The same state again finds its entry; another blend colour is only new constants.
    uint32_t before = pipelines_made();
    uint32_t first = run({97, 1}, k);
    const float k2[4] = {1.0f, 0.0f, 1.0f, 1.0f};
    uint32_t second = run({97, 1}, k2);
    log_printf("pipelines %u -> %u, %08x then %08x\n", before, pipelines_made(), first, second);
    CHILD_CHECK(pipelines_made() == before);
    const double want_first[4] = {0.5, 0.25, 0.0, 0.375}, want_second[4] = {1.0, 0.0, 0.0, 0.75};
    CHILD_CHECK(near(first, pack(want_first)));
    CHILD_CHECK(near(second, pack(want_second)));
    return 0;
  });
  EXPECT_VK_OK(r);
}

TEST(VkDraw, StencilAndCompareMaps) {
  VK_NEED_DISPLAY();
  test_prog prog{k_vs_basic, k_fs_varying};
  child_result r = run_scene(prog, [&](scene &s) {
    uint64_t ds = make_texture_record(16, 16, 53);  // depth 24, stencil 8
    uint64_t s8 = make_texture_record(16, 16, 49);  // stencil only
    auto depth_stencil = [](uint8_t test, uint8_t write, uint8_t func, uint8_t stencil, uint8_t compare, uint8_t ops5,
                            uint8_t ops6, uint8_t ops7) {
      uint8_t b[8] = {test, write, func, stencil, compare, ops5, ops6, ops7};
      uint64_t v;
      memcpy(&v, b, 8);
      return v;
    };
    auto stencil_ref = [](draw_list &l, uint32_t ref) { l.b.rec(NVN_OP_SET_STENCIL_VALUE, {3, ref, 0, 0, 0, 0, 0}); };
    // Compare functions against a stored 5: both faces compare alike (the back's bit 7 means always).
    struct compare_case {
      uint8_t func;
      uint32_t ref;
      bool passes;
    } compares[] = {{1, 5, false}, {2, 4, true}, {2, 6, false}, {3, 5, true}, {3, 4, false}, {4, 6, false},
                    {4, 5, true}, {5, 6, true}, {5, 5, false}, {6, 5, false}, {6, 4, true}, {7, 5, true},
                    {7, 4, false}, {8, 0, true}, {9, 0, true}};
    for (const compare_case &c : compares) {
      int n = covered(scene_pixels(s, [&](draw_list &l) {
        l.targets(s.target, ds);
        l.clear(0, 0, 0, 0);
        l.clear_ds(false, 1.0f, 0xFF, 5);
        uint8_t back = c.func >= 8 ? 0x80 : (uint8_t)(c.func << 4);
        l.state(NVN_OP_BIND_DEPTH_STENCIL, depth_stencil(0, 0, 8, 1, (uint8_t)((c.func & 15) | back), 0x11, 0x11, 0x11));
        stencil_ref(l, c.ref);
        l.arrays(4, V_TRI, 3);
      }));
      log_printf("stencil func %u ref %u: %d pixels\n", c.func, c.ref, n);
      CHILD_CHECK(n == (c.passes ? 256 : 0));
    }
    // Operations: the left half written by the op, then everything compared equal to the expected value.
    struct op_case {
      uint8_t op;
      int draws;
      uint32_t want;
      int pixels;  // keep leaves the right half's 5 too
    } ops[] = {{3, 1, 7, 128}, {4, 2, 7, 128}, {5, 1, 4, 128}, {2, 1, 0, 128}, {1, 1, 5, 256}};
    for (const op_case &c : ops) {
      std::vector<uint32_t> px = scene_pixels(s, [&](draw_list &l) {
        l.targets(s.target, ds);
        l.clear_ds(false, 1.0f, 0xFF, 5);
        uint8_t o = c.op;
        l.state(NVN_OP_BIND_DEPTH_STENCIL,
                depth_stencil(0, 0, 8, 1, 8 | 0x80, 0x11, (uint8_t)(0x10 | o), (uint8_t)(o << 4 | 1)));
        stencil_ref(l, 7);
        for (int k = 0; k < c.draws; k++) l.arrays(7, V_TWO_QUADS, 4);
        l.clear(0, 0, 0, 0);
        l.state(NVN_OP_BIND_DEPTH_STENCIL, depth_stencil(0, 0, 8, 1, 3 | 0x30, 0x11, 0x11, 0x11));
        stencil_ref(l, c.want);
        l.arrays(4, V_TRI, 3);
      });
      log_printf("stencil op %u x%d: %d pixels\n", c.op, c.draws, covered(px));
      CHILD_CHECK(covered(px) == c.pixels && (px[8 * 16 + 2] & 0xFFFFFF));
    }
    // Depth test never passing: a depth pass draws nothing, a stencil-only pass has no depth to test.
    struct depth_case {
      uint64_t target;
      int pixels;
    } depths[] = {{ds, 0}, {s8, 256}};
    for (const depth_case &c : depths) {
      int n = covered(scene_pixels(s, [&](draw_list &l) {
        l.targets(s.target, c.target);
        l.clear(0, 0, 0, 0);
        l.state(NVN_OP_BIND_DEPTH_STENCIL, depth_stencil(1, 1, 1, 0, 0, 0, 0, 0));
        l.arrays(4, V_TRI, 3);
      }));
      log_printf("depth never over format %u: %d pixels\n", ((nvn_texture *)c.target)->format, n);
      CHILD_CHECK(n == c.pixels);
    }
    return 0;
  });
  EXPECT_VK_OK(r);
}

// A draw sampling its own colour target samples a copy, made again only once something made it stale.
TEST(VkDraw, FeedbackSnapshots) {
  VK_NEED_DISPLAY();
  static const char fs_half[] =
      "#version 460\n"
      "layout(set = 1, binding = 32) uniform sampler2D t0;\n"
      "layout(location = 0) out vec4 c0;\n"
      "void main() { c0 = texture(t0, vec2(0.5)) * 0.5; }\n";
  test_prog prog{k_vs_basic, fs_half};
  prog.textures = 1;
  child_result r = run_scene(prog, [&](scene &s) {
    auto *pool = (nvn_desc_pool *)nvn_live_alloc(NVN_KIND_TEXTURE_POOL);
    auto *entries = (nvn_texture_pool_entry *)calloc(4, sizeof(nvn_texture_pool_entry));
    entries[1].texture = s.target;  // handle 1: a handle of 0 names no texture
    pool->count = 4;
    pool->entries = (uint64_t)(uintptr_t)entries;
    struct step {
      const char *name;
      bool clear;
      uint32_t channel_mask;
      uint64_t snapshots;  // made so far
      int red;             // of pixel (5, 5) after the step
    } steps[] = {
        {"first draw", true, ~0u, 1, 128},
        {"after a draw that wrote it", false, ~0u, 2, 64},
        {"mask 0 after a write", false, 0, 3, 64},
        {"mask 0 again: fresh", false, 0, 3, 64},
        {"after a clear", true, ~0u, 4, 128},
    };
    uint64_t base = stat_snapshots;
    for (const step &c : steps) {
      std::vector<uint32_t> px = scene_pixels(s, [&](draw_list &l) {
        l.b.rec(NVN_OP_SET_TEXTURE_POOL, {(uint64_t)(uintptr_t)pool});
        l.texture(1, 0, 1);
        l.state(NVN_OP_BIND_CHANNEL_MASK, ~0u);
        if (c.clear) l.clear(1, 0, 0, 1);
        l.state(NVN_OP_BIND_CHANNEL_MASK, c.channel_mask);
        l.arrays(4, V_TRI, 3);
      });
      int red = (int)(px[5 * 16 + 5] & 255);
      log_printf("%s: %llu snapshots, red %d\n", c.name, (unsigned long long)(stat_snapshots - base), red);
      CHILD_CHECK(stat_snapshots - base == c.snapshots && std::abs(red - c.red) <= 1);
    }
    return 0;
  });
  EXPECT_VK_OK(r);
}

// Attributes without a stream of their own read (0, 0, 0, 1): a stream of 16 or above, and a location
// the shader reads beyond the state's attributes.
TEST(VkDraw, AttributesWithoutAStreamReadZeroZeroZeroOne) {
  VK_NEED_DISPLAY();
  test_prog prog{k_vs_basic, k_fs_varying};
  child_result r = run_scene(prog, [&](scene &s) {
    struct attr_case {
      const char *name;
      std::vector<uint32_t> words;
    } cases[] = {
        {"stream 16", {attr(FMT_RGBA32F, 0, 0), attr(FMT_RGBA32F, 16, 0)}},
        {"stream 31", {attr(FMT_RGBA32F, 0, 0), attr(FMT_RGBA32F, 31, 0)}},
        {"beyond the attributes", {attr(FMT_RGBA32F, 0, 0)}},
        {"format 0", {attr(FMT_RGBA32F, 0, 0), attr(0, 1, 0)}},
    };
    for (const attr_case &c : cases) {
      uint32_t p = scene_pixels(s, [&](draw_list &l) {
        l.attribs(c.words);
        l.clear(1, 1, 1, 1);
        l.arrays(4, V_TRI, 3);
      })[5 * 16 + 5];
      log_printf("%s: %08x\n", c.name, p);
      CHILD_CHECK(p == 0xFF000000u);
    }
    return 0;
  });
  EXPECT_VK_OK(r);
}

// Culling by the console's winding: with the window origin at the lower left (the default), a triangle
// counter-clockwise in clip space (y up) is counter-clockwise in the window.
TEST(VkDraw, CullFaceByTheConsoleWinding) {
  VK_NEED_DISPLAY();
  test_prog prog{k_vs_basic, k_fs_varying};
  child_result r = run_scene(prog, [&](scene &s) {
    struct cull_case {
      uint8_t cull, front;  // NVN: cull 0 none, 1 front, 2 back, 3 both; front face 0 clockwise, 1 counter-clockwise
      bool drawn;           // the triangle over everything is counter-clockwise
    } cases[] = {{0, 1, true}, {2, 1, true}, {1, 1, false}, {2, 0, false}, {1, 0, true}, {3, 1, false}};
    for (const cull_case &c : cases) {
      int n = covered(scene_pixels(s, [&](draw_list &l) {
        l.clear(0, 0, 0, 0);
        uint8_t poly[4] = {c.cull, c.front, 2, 0};
        uint32_t word;
        memcpy(&word, poly, 4);
        l.state(NVN_OP_BIND_POLYGON, word);
        l.arrays(4, V_TRI, 3);
        uint8_t back[4] = {0, 1, 2, 0};
        memcpy(&word, back, 4);
        l.state(NVN_OP_BIND_POLYGON, word);
      }));
      log_printf("cull %u front %u: %d pixels\n", c.cull, c.front, n);
      CHILD_CHECK(n == (c.drawn ? 256 : 0));
    }
    return 0;
  });
  EXPECT_VK_OK(r);
}

// A pipeline drawn with in one run is in cache/pipelines.bin for the next, which makes its entry, with
// the render pass the passes give, before the first draw; that draw then finds it.
TEST(VkDraw, CachedPipelinesAreMadeForTheNextRun) {
  VK_NEED_DISPLAY();
  nvn_boot();
  temp_dir dir;
  test_prog prog{k_vs_basic, k_fs_varying};
  seed_programs(dir, {&prog});
  scene s = {0, gfloats(positions()), gfloats({1, 1, 1, 1}), &prog};
  auto body = [&] {
    s.target = make_texture_record(16, 16, FMT_RGBA8);
    draw_list l;
    bind_scene(l, s);
    l.clear(0, 0, 0, 0);
    l.arrays(4, V_TRI, 3);
    progcache_open();
    log_printf("pipelines before the draw: %u\n", pipelines_made());
    backend_execute(l.end());
    log_printf("pipelines after the draw: %u, %d pixels\n", pipelines_made(), covered(read_target(s.target)));
    return 0;
  };
  child_result first = vk_run(dir, draw_case(), body);
  EXPECT_VK_OK(first);
  EXPECT_TRUE(first.has_line("pipelines before the draw: 0\n")) << first.output;
  child_result second = vk_run(dir, draw_case(), body);
  EXPECT_VK_OK(second);
  EXPECT_TRUE(second.has_line("[vk] pipeline cache: 1 pipelines to build")) << second.output;
  EXPECT_TRUE(second.has_line("pipelines before the draw: 1\n")) << second.output;
  EXPECT_TRUE(second.has_line("pipelines after the draw: 1, 256 pixels\n")) << second.output;
}

}  // namespace
