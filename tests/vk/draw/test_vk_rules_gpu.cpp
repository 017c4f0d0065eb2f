// The draw rules that need a device, on lavapipe with the validation layer: the game's FXAA pass (with
// FXAA off a copy of the sampled picture into colour target 0; with the built-in FXAA, mode 3_11, the
// renderer's FXAA 3.11, which leaves a flat picture as it is and works on edges exactly as the built-in
// shader does, whose own tests hold it against a CPU FXAA), the models-FXAA run and movie frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "nvn/nvn_live.h"
#include "nvn/nvn_texture.h"
#include "nvn/vulkan/draw/draw.h"
#include "nvn/vulkan/draw/draw_rules.h"
#include "nvn/vulkan/draw/exec.h"
#include "nvn/vulkan/passes/passes.h"
#include "nvn/vulkan/renderer.h"
#include "shell/config.h"
#include "vk/vk_draw.h"
#include "vk/vk_tex_helpers.h"

static const char k_ini_off[] = "[Display]\nMode = Windowed\nResolution = 320x180\n[Anti-aliasing]\nFXAA = Off\n";
static const char k_ini_311[] =
    "[Display]\nMode = Windowed\nResolution = 320x180\n[Anti-aliasing]\nFXAA = On\nFXAAMode = 3_11\n";
static const char k_ini_original[] =
    "[Display]\nMode = Windowed\nResolution = 320x180\n[Anti-aliasing]\nFXAA = On\nFXAAMode = Original\n";

enum : uint32_t { W = 32, H = 32, RGBA8 = 37 };

static child_result run_with(const char *ini, const std::function<int()> &body) {
  temp_dir dir;
  vk_case c;
  c.ini = ini;
  return vk_run(dir, c, body);
}

// The game's FXAA draw: its program samples one texture (handle slot 0 of the fragment stage, texture id 1
// of a live pool) and colour target 0 is a texture of its own.
struct fxaa_scene {
  nvn_texture *src = nullptr, *dst = nullptr;
  nvn_desc_pool *pool = nullptr;
  nvn_texture_pool_entry entries[4] = {};
  translation_result fs = {};
  vk_program prog = {};
  draw_info d = {};
};

static nvn_texture *live_texture(uint32_t format, uint32_t w = W, uint32_t h = H) {
  nvn_texture *made = tex_make(format, w, h);
  nvn_texture *t = (nvn_texture *)nvn_live_alloc(NVN_KIND_TEXTURE);
  *t = *made;
  free(made);
  return t;
}

static void scene_make(fxaa_scene &s, const std::vector<uint8_t> &picture) {
  nvn_boot();
  s.src = live_texture(RGBA8);
  s.dst = live_texture(RGBA8);
  vk_tex(s.src, 0);
  renderer_upload_rgba(s.src, picture.data(), W, H, W * 4);
  vk_tex(s.src, 0);
  vk_tex(s.dst, 1);
  s.pool = (nvn_desc_pool *)nvn_live_alloc(NVN_KIND_TEXTURE_POOL);
  s.pool->count = 4;
  s.pool->entries = (uint64_t)(uintptr_t)s.entries;
  s.entries[1].texture = (uint64_t)(uintptr_t)s.src;
  st = {};
  st.texture_pool = (uint64_t)(uintptr_t)s.pool;
  st.textures[1][0] = 1;
  st.color[0] = (uint64_t)(uintptr_t)s.dst;
  st.ncolor = 1;
  s.fs.stage = 1;
  s.fs.texture_count = 1;
  s.fs.textures[0].handle_offset = 32;
  s.fs.textures[0].type = 1;
  s.prog.fs_result = &s.fs;
  s.d.program = &s.prog;
  s.d.code_hash = RULE_FXAA_PROGRAM;
}

// A slanted edge with luma in alpha, as the game's picture before its FXAA pass.
static std::vector<uint8_t> edge_picture() {
  std::vector<uint8_t> px((size_t)W * H * 4);
  for (uint32_t y = 0; y < H; y++)
    for (uint32_t x = 0; x < W; x++) {
      bool bright = (float)x > (float)y * 0.6f + 5.0f;
      uint8_t *p = &px[(size_t)(y * W + x) * 4];
      p[0] = bright ? 230 : 20, p[1] = bright ? 200 : 40, p[2] = bright ? 180 : 60;
      p[3] = (uint8_t)lrintf(0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]);
    }
  return px;
}

static std::vector<uint8_t> flat_picture() {
  std::vector<uint8_t> px((size_t)W * H * 4);
  for (size_t i = 0; i < px.size(); i += 4) px[i] = 90, px[i + 1] = 140, px[i + 2] = 30, px[i + 3] = 117;
  return px;
}

// Colour target 0 as made: cleared to zero, nothing drawn or copied into it.
static bool untouched(nvn_texture *target) {
  std::vector<uint8_t> px = tex_read((vk_image *)(uintptr_t)target->image, 0, 0, 4);
  for (uint8_t v : px)
    if (v) return false;
  return true;
}

// The built-in FXAA drawn directly over the same image and sampler, the reference for the rule's draw.
static std::vector<uint8_t> direct_fxaa(nvn_texture *src) {
  test_image out = make_image(VK_FORMAT_R8G8B8A8_UNORM, W, H,
                              VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
  test_pass p = make_pass({&out}, {0}, nullptr, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  test_pipe pipe = make_pipe(p, "resolve.vert", "fxaa.frag", VK_SAMPLE_COUNT_1_BIT);
  VkDescriptorSet set = vk_alloc_set(pipe.set_layout);
  VkDescriptorImageInfo ii = {vk_default_sampler(1), vk_view(src, nullptr, 0, 0, 1), VK_IMAGE_LAYOUT_GENERAL};
  VkWriteDescriptorSet w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  w.dstSet = set;
  w.descriptorCount = 1;
  w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  w.pImageInfo = &ii;
  vkUpdateDescriptorSets(g_vk.dev, 1, &w, 0, nullptr);
  float none[12] = {};
  VkClearValue cv = {};
  vk_full_barrier(vk_cmd());
  draw_fullscreen(p, pipe, set, none, &cv, 1);
  return read_image(out, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, 4);
}

TEST(VkRulesGpu, FxaaOffCopiesTheSampledPictureIntoTarget0) {
  VK_NEED_DISPLAY();
  child_result r = run_with(k_ini_off, [] {
    vk_lock();
    fxaa_scene s;
    std::vector<uint8_t> picture = edge_picture();
    scene_make(s, picture);
    st.color_has_view[0] = 1;
    st.color_view[0].mask = 1;
    st.color_view[0].base_level = 0;
    g_present_count = 41;
    CHILD_CHECK(fxaa_pass_rule(s.d));
    CHILD_CHECK(aa_pass_frame == 41);
    CHILD_CHECK(tex_read((vk_image *)(uintptr_t)s.dst->image, 0, 0, 4) == picture);

    // Drawn as the game recorded it: another program, two textures, target 0 sampled, no target.
    struct {
      const char *what;
      void (*change)(fxaa_scene &s);
    } cases[] = {
        {"another program", [](fxaa_scene &s) { s.d.code_hash ^= 1; }},
        {"two texture bindings", [](fxaa_scene &s) { s.fs.texture_count = 2; }},
        {"target 0 sampled", [](fxaa_scene &s) { s.entries[1].texture = (uint64_t)(uintptr_t)s.dst; }},
        {"no colour target", [](fxaa_scene &s) { st.ncolor = 0; }},
        {"texture id outside the pool", [](fxaa_scene &s) { st.textures[1][0] = 9; }},
        {"handle slot out of range", [](fxaa_scene &s) { s.fs.textures[0].handle_offset = 300; }},
    };
    for (auto &k : cases) {
      fxaa_scene t;
      scene_make(t, flat_picture());
      k.change(t);
      bool done = fxaa_pass_rule(t.d);
      if (done || !untouched(t.dst)) log_printf("replaced: %s\n", k.what);
    }
    vk_unlock();
    return 0;
  });
  EXPECT_VK_OK(r);
  EXPECT_FALSE(r.output.find("replaced: ") != std::string::npos) << r.output;
}

TEST(VkRulesGpu, TheGamesOwnFxaaIsKeptWithTheOriginalMode) {
  VK_NEED_DISPLAY();
  child_result r = run_with(k_ini_original, [] {
    vk_lock();
    fxaa_scene s;
    scene_make(s, flat_picture());
    g_present_count = 7;
    CHILD_CHECK(!fxaa_pass_rule(s.d));
    CHILD_CHECK(aa_pass_frame == 7);  // seen, even though it is drawn as recorded
    CHILD_CHECK(untouched(s.dst));
    vk_unlock();
    return 0;
  });
  EXPECT_VK_OK(r);
}

TEST(VkRulesGpu, BuiltInFxaaLeavesAFlatPictureAndWorksOnEdges) {
  VK_NEED_DISPLAY();
  child_result r = run_with(k_ini_311, [] {
    vk_lock();
    // A flat picture comes out as it went in.
    fxaa_scene flat;
    std::vector<uint8_t> fp = flat_picture();
    scene_make(flat, fp);
    CHILD_CHECK(fxaa_pass_rule(flat.d));
    CHILD_CHECK(st.targets_changed == 1);
    vk_image *fi = (vk_image *)(uintptr_t)flat.dst->image;
    CHILD_CHECK(fi->gpu_owned && !fi->ms_current);
    CHILD_CHECK(tex_read(fi, 0, 0, 4) == fp);

    // A hard edge: the rule's picture is the built-in FXAA's over the same texture, texel for texel,
    // the edge was worked on and the texels far from it were not.
    fxaa_scene edge;
    std::vector<uint8_t> ep = edge_picture();
    scene_make(edge, ep);
    CHILD_CHECK(fxaa_pass_rule(edge.d));
    std::vector<uint8_t> got = tex_read((vk_image *)(uintptr_t)edge.dst->image, 0, 0, 4);
    std::vector<uint8_t> want = direct_fxaa(edge.src);
    int differ = 0, changed = 0, far_changed = 0;
    for (uint32_t y = 0; y < H; y++)
      for (uint32_t x = 0; x < W; x++)
        for (int k = 0; k < 3; k++) {
          size_t i = (size_t)(y * W + x) * 4 + k;
          differ += std::abs((int)got[i] - (int)want[i]) > 2;
          changed += got[i] != ep[i];
          float dist = std::fabs((float)x - ((float)y * 0.6f + 5.0f));
          far_changed += dist > 4 && got[i] != ep[i];
        }
    log_printf("fxaa rule: %d channels off the built-in, %d changed, %d changed far from the edge\n", differ,
               changed, far_changed);
    CHILD_CHECK(differ == 0 && changed > 0 && far_changed == 0);
    vk_unlock();
    return 0;
  });
  EXPECT_VK_OK(r);
  EXPECT_TRUE(r.has_line("fxaa rule: 0 channels off")) << r.output;
}

// A depth-tested draw over the finished picture of this frame (stamped by a depth-writing draw after the
// game's FXAA pass) opens a models-FXAA run: the pass ends and the picture is kept as it was before the
// models. Other draws leave the pass alone.
TEST(VkRulesGpu, ModelsOverTheFinishedPictureAskForThePictureBeforeThem) {
  VK_NEED_DISPLAY();
  child_result r = run_with(k_ini_original, [] {
    vk_lock();
    struct {
      const char *what;
      bool wants_depth;
      uint64_t stamp, aa_frame;
      uint32_t host_w, msaa;
      bool want;
    } cases[] = {
        {"a 3D model over this frame's picture", true, 10, 10, W, 1, true},
        {"a picture stamped two frames ago", true, 8, 10, W, 1, true},
        {"a picture stamped three frames ago", true, 7, 10, W, 1, false},
        {"an unstamped picture", true, 0, 10, W, 1, false},
        {"a 2D draw", false, 10, 10, W, 1, false},
        {"the game's FXAA pass not seen this frame", true, 10, 9, W, 1, false},
        {"a target that is not the 3D picture", true, 10, 10, W * 2, 1, false},
        {"MSAA on", true, 10, 10, W, 4, false},
    };
    fxaa_scene s;
    scene_make(s, flat_picture());
    vk_image *im = (vk_image *)(uintptr_t)s.dst->image;
    for (auto &k : cases) {
      // Under MSAA a run is dropped undrawn: each case begins without one.
      g_vk.msaa = 4;
      models_fxaa_track(false);
      g_present_count = 10;
      aa_pass_frame = k.aa_frame;
      g_render_host[0] = k.host_w, g_render_host[1] = H;
      g_vk.msaa = k.msaa;
      im->ms_present = k.stamp;
      st.targets_changed = 0;
      models_fxaa_track(k.wants_depth);
      bool asked = st.targets_changed;
      // An opened run goes on over the next draw of the same kind: no second pass end.
      st.targets_changed = 0;
      models_fxaa_track(k.wants_depth);
      if (k.want && st.targets_changed) log_printf("wrong: %s (the run did not stay open)\n", k.what);
      if (asked != k.want) log_printf("wrong: %s\n", k.what);
    }
    g_vk.msaa = 1;
    vk_unlock();
    return 0;
  });
  EXPECT_VK_OK(r);
  EXPECT_EQ(r.output.find("wrong: "), std::string::npos) << r.output;
}

// The models-FXAA run keeps its target's texture record across draws: a record the game finalizes is
// forgotten, so a new record made at the same address is never taken for the run's target (and drawn over
// as if it were).
TEST(VkRulesGpu, AFinalizedTargetEndsTheModelsRunWithoutADraw) {
  VK_NEED_DISPLAY();
  child_result r = run_with(k_ini_original, [] {
    vk_lock();
    fxaa_scene s;
    scene_make(s, flat_picture());
    vk_image *im = (vk_image *)(uintptr_t)s.dst->image;
    g_present_count = 10;
    aa_pass_frame = 10;
    g_render_host[0] = W, g_render_host[1] = H;
    im->ms_present = 10;
    models_fxaa_track(true);
    st.targets_changed = 0;
    models_fxaa_track(true);  // the same target: an open run goes on, a run that failed to open is tried again
    CHILD_CHECK(st.targets_changed == 0);  // the run is open
    uint64_t address = (uint64_t)(uintptr_t)s.dst;
    vk_unlock();
    backend_texture_destroyed(s.dst);
    nvn_live_free(NVN_KIND_TEXTURE, s.dst);
    vk_lock();
    nvn_texture *again = live_texture(RGBA8);
    CHILD_CHECK((uint64_t)(uintptr_t)again == address);
    vk_tex(again, 1);
    st.color[0] = address;
    st.targets_changed = 0;
    models_fxaa_track(false);  // would close the run over the new record if the old one were remembered
    CHILD_CHECK(st.targets_changed == 0);
    vk_unlock();
    return 0;
  });
  EXPECT_VK_OK(r);
}

// A movie frame: a luma plane twice the size of its chroma plane among the fragment textures. Both are
// checked every frame from then on, and the frame is letterboxed into a 4:3 picture.
TEST(VkRulesGpu, AMovieFrameIsFoundAndLetterboxed) {
  VK_NEED_DISPLAY();
  child_result r = run_with(k_ini_original, [] {
    vk_lock();
    fxaa_scene s;
    scene_make(s, flat_picture());
    nvn_texture *luma = live_texture(1, 64, 36), *chroma = live_texture(13, 32, 18);
    s.entries[2].texture = (uint64_t)(uintptr_t)luma;
    s.entries[3].texture = (uint64_t)(uintptr_t)chroma;
    s.fs.texture_count = 3;
    s.fs.textures[1].handle_offset = 40;  // slot 1
    s.fs.textures[2].handle_offset = 48;  // slot 2
    st.textures[1][1] = 2;
    st.textures[1][2] = 3;
    s.d.code_hash = 0x1234;
    s.d.movie = movie_texture(s.d);
    CHILD_CHECK(s.d.movie == luma);
    CHILD_CHECK(((vk_image *)(uintptr_t)luma->image)->dynamic && ((vk_image *)(uintptr_t)chroma->image)->dynamic);
    CHILD_CHECK(!((vk_image *)(uintptr_t)s.src->image)->dynamic);
    g_pass = {};
    g_pass.w = 640, g_pass.h = 480, g_pass.sx = g_pass.sy = 1;
    st.viewports[0][0] = 0, st.viewports[0][1] = 0, st.viewports[0][2] = 640, st.viewports[0][3] = 480;
    float vp[4];
    CHILD_CHECK(movie_viewport(s.d, vp));
    CHILD_CHECK(vp[0] == 0 && vp[1] == 60 && vp[2] == 640 && vp[3] == 360);
    // The chroma plane of another size: no movie.
    s.entries[3].texture = (uint64_t)(uintptr_t)live_texture(13, 32, 20);
    CHILD_CHECK(movie_texture(s.d) == nullptr);
    vk_unlock();
    return 0;
  });
  EXPECT_VK_OK(r);
}

// The built-in FXAA keeps one pipeline per target format, eight at most: a ninth format keeps the game's
// own FXAA (said once), and the eight known ones go on being replaced.
TEST(VkRulesGpu, ANinthTargetFormatKeepsTheGamesFxaa) {
  VK_NEED_DISPLAY();
  child_result r = run_with(k_ini_311, [] {
    vk_lock();
    const uint32_t formats[] = {37, 1, 13, 5, 17, 41, 10, 46, 61, 63};
    fxaa_scene s;
    scene_make(s, flat_picture());
    for (size_t i = 0; i < sizeof formats / sizeof formats[0]; i++) {
      nvn_texture *t = live_texture(formats[i]);
      vk_tex(t, 1);
      st.color[0] = (uint64_t)(uintptr_t)t;
      bool replaced = fxaa_pass_rule(s.d);
      log_printf("format %u: %s\n", formats[i], replaced ? "replaced" : "kept");
      CHILD_CHECK(replaced == (i < 8));
      if (i == 9) {
        st.color[0] = (uint64_t)(uintptr_t)s.dst;
        CHILD_CHECK(fxaa_pass_rule(s.d));  // RGBA8 still has its pipeline
      }
    }
    vk_unlock();
    return 0;
  });
  EXPECT_VK_OK(r);
  size_t first = r.output.find("[vk] FXAA: a ninth target format");
  EXPECT_NE(first, std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("[vk] FXAA: a ninth target format", first + 1), std::string::npos) << r.output;
}
