// Samplers from the game's records on lavapipe: filters, wraps, levels of detail and border colours as a
// table (each must create cleanly), the cache answering by the record's stored index across growth,
// the anisotropy setting limited by the device, and a changed upscaler bias making new samplers.
#include <cmath>
#include <cstring>

#include "nvn/nvn_texture.h"
#include "nvn/vulkan/textures/textures.h"
#include "shell/config.h"
#include "vk/vk_fixture.h"

namespace {

nvn_sampler make(uint32_t minf, uint32_t magf, uint32_t wrap, float lo, float hi, float bias, float aniso,
                 float r = 0, float g = 0, float b = 0, float a = 0, uint32_t compare = 0, uint32_t func = 0) {
  nvn_sampler s = {};
  s.min_filter = minf, s.mag_filter = magf;
  s.wrap[0] = s.wrap[1] = s.wrap[2] = wrap;
  s.compare_mode = compare, s.compare_func = func;
  s.min_lod = lo, s.max_lod = hi, s.lod_bias = bias, s.max_anisotropy = aniso;
  float c[4] = {r, g, b, a};
  memcpy(s.border, c, sizeof c);
  return s;
}

TEST(VkSamplers, EveryRecordShapeCreatesCleanly) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  vk_case logged;
  logged.env = {"VORN_SAMPLER_LOG=1"};
  child_result r = vk_run(dir, logged, [] {
    vk_lock();
    const nvn_sampler cases[] = {
        make(0, 0, 0, 0, 10, 0, 1),           make(1, 1, 1, 2, 1, 0, 1),      // max below min
        make(5, 1, 2, 0, 5000, 1, 16),        make(3, 1, 3, 0, 4, -1, 4),     // mirror clamp
        make(4, 0, 4, 0, 4, 0, 1),            make(5, 1, 5, 0, 4, 0, 1, 0, 0, 0, 1),
        make(2, 0, 4, 0, 4, 0, 1, 1, 1, 1, 1), make(2, 0, 4, 0, 4, 0, 1, 0.2f, 0.4f, 0.9f, 0.7f),
        make(9, 9, 99, NAN, NAN, 1e30f, NAN), make(1, 1, 6, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0),  // compare func 0
        make(1, 1, 7, 0, 1, 0, 1, 0, 0, 0, 0, 1, 99),
    };
    for (const nvn_sampler &c : cases) {
      nvn_sampler s = c;
      CHILD_CHECK(vk_sampler(&s, 1) != VK_NULL_HANDLE);
    }
    CHILD_CHECK(vk_default_sampler(0) && vk_default_sampler(1) && vk_default_sampler(0) != vk_default_sampler(1));
    vk_unlock();
    return 0;
  });
  EXPECT_VK_OK(r);
  EXPECT_TRUE(r.has_line("[sampler] min 1 mag 1 wrap 1,1,1 lod 2..2.25 bias 0 aniso 1 (used 1) compare 0\n")) << r.output;
}

TEST(VkSamplers, TheCacheKeepsIndicesAcrossGrowth) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    vk_lock();
    nvn_sampler first = make(1, 1, 0, 0, 1, 0, 1);
    VkSampler s0 = vk_sampler(&first, 0);
    CHILD_CHECK(first.zero == 1);
    for (int i = 0; i < 200; i++) {  // the cache moves twice
      nvn_sampler s = make(1, 1, 0, (float)i * 0.01f + 0.5f, 8, 0, 1);
      vk_sampler(&s, 0);
    }
    uint32_t n;
    const vk_sampler_entry *e = vk_sampler_entries(&n);
    CHILD_CHECK(n == 201 && e[0].sampler == s0);
    CHILD_CHECK(vk_sampler(&first, 0) == s0 && n == 201);
    // A copy of another record carries that one's index: it is not handed that sampler.
    nvn_sampler copy = make(0, 0, 1, 0, 1, 0, 1);
    copy.zero = 1;
    CHILD_CHECK(vk_sampler(&copy, 0) != s0 && copy.zero == 202);
    nvn_sampler bad = make(0, 0, 1, 0, 1, 0, 1);
    bad.zero = 1u << 31;  // out of range: searched
    CHILD_CHECK(vk_sampler(&bad, 0) == vk_sampler(&copy, 0));
    vk_unlock();
    return 0;
  });
  EXPECT_VK_OK(r);
}

TEST(VkSamplers, AnisotropyAndBias) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    vk_lock();
    g_vk.max_aniso = 8;  // a device limited to 8
    config_set_live_aniso(16);
    nvn_sampler trilinear = make(5, 1, 0, 0, 8, 0, 1);
    nvn_sampler point = make(0, 0, 0, 0, 8, 0, 1);
    nvn_sampler compare = make(5, 1, 0, 0, 8, 0, 1, 0, 0, 0, 0, 1, 2);
    vk_sampler(&trilinear, 1);
    vk_sampler(&point, 1);
    vk_sampler(&compare, 1);
    uint32_t n;
    const vk_sampler_entry *e = vk_sampler_entries(&n);
    CHILD_CHECK(n == 3 && e[0].aniso == 8 && e[1].aniso == 1 && e[2].aniso == 1);
    config_set_live_aniso(0);
    nvn_sampler t2 = make(5, 1, 0, 0, 8, 0, 16);
    vk_sampler(&t2, 1);
    e = vk_sampler_entries(&n);
    CHILD_CHECK(n == 4 && e[3].aniso == 1);
    // A new upscaler bias makes a new sampler; the old one stays.
    VkSampler before = vk_sampler(&trilinear, 0);
    g_fsr_lod_bias = -0.5f;
    VkSampler after = vk_sampler(&trilinear, 0);
    e = vk_sampler_entries(&n);
    CHILD_CHECK(after != before && e[n - 1].bias == -0.5f);
    g_fsr_lod_bias = 0;
    CHILD_CHECK(vk_sampler(&trilinear, 0) == before);
    vk_unlock();
    return 0;
  });
  EXPECT_VK_OK(r);
}

}  // namespace
