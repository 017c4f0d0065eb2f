// The upscaler on lavapipe with the validation layer on: the capability query against the device's own
// answers, a context's life (memory usage, refusals, a stale handle), the quality of a jittered static
// scene against a native render and against plain scaling, a moving pattern without a ghost trail, and
// each input (reset, reactive mask, motion vectors, jitter, sharpening) changing the result.
#include <gtest/gtest.h>

#include <atomic>

#include <cstdio>
#include <string>
#include <thread>

#include "ffx_fsr3_shaderblobs.h"
#include "vk/fsr/fsr_scene.h"
#include "vk/vk_fixture.h"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// The device is made for the upscaler only with it on (storage writes without a format).
// Lines of the child's log that hold figures for the closing notes, shown on the test's own output.
void show(const child_result &r, const char *prefix) {
  for (size_t at = r.output.find(prefix); at != std::string::npos; at = r.output.find(prefix, at + 1))
    fprintf(stderr, "%s\n", r.output.substr(at, r.output.find('\n', at) - at).c_str());
}

vk_case fsr_case() {
  vk_case c;
  c.ini += "[Upscaler]\nFSR = on\n";
  return c;
}

TEST(VkFsr, CapabilitiesAreTheDevicesOwn) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, fsr_case(), [] {
    FfxVkPortableDeviceCapabilities caps = {sizeof caps};
    CHILD_CHECK(ffxVkPortableQueryDeviceCapabilities(g_vk.phys, &caps) == 0);
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(g_vk.phys, &props);
    CHILD_CHECK(caps.size == sizeof caps && caps.api_version == props.apiVersion && caps.vendor_id == props.vendorID);
    CHILD_CHECK(caps.device_id == props.deviceID && caps.driver_version == props.driverVersion);
    VkPhysicalDeviceSubgroupProperties sub = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES};
    VkPhysicalDeviceProperties2 p2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &sub};
    vkGetPhysicalDeviceProperties2(g_vk.phys, &p2);
    VkPhysicalDeviceVulkan12Features f12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
    VkPhysicalDeviceFeatures2 f2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &f12};
    vkGetPhysicalDeviceFeatures2(g_vk.phys, &f2);
    CHILD_CHECK(caps.subgroup_size == sub.subgroupSize);
    CHILD_CHECK(caps.shader_float16 == f12.shaderFloat16 && caps.shader_int8 == f12.shaderInt8);
    CHILD_CHECK(caps.timeline_semaphore == f12.timelineSemaphore);
    CHILD_CHECK(caps.storage_buffer_8bit == f12.storageBuffer8BitAccess);
    CHILD_CHECK(caps.has_compute_queue == 1 && caps.subgroup_operations == 1 && caps.storage_formats == 1);
    CHILD_CHECK(caps.upscale_supported == 1 && caps.upscale_timeline_supported == 1);
    log_printf("capabilities: subgroup %u (min %u), fp16 %u, int8 %u, dot product %u, sync2 %u, upscale %u, 8-bit path %u\n",
               caps.subgroup_size, caps.min_subgroup_size, caps.shader_float16, caps.shader_int8,
               caps.integer_dot_product, caps.synchronization2, caps.upscale_supported, caps.dot8_path_supported);
    return 0;
  });
  EXPECT_VK_OK(r);
  EXPECT_TRUE(r.has_line("upscale 1")) << r.output;
}

TEST(VkFsr, ContextLifeAndRefusals) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, fsr_case(), [] {
    fsr_bench b(96, 54, 192, 108);
    FfxVkPortableDeviceInfo dev = fsr_device_info();
    FfxVkPortableUpscaleContext *c = nullptr;
    FfxVkPortableUpscaleCreateInfo flags256 = {sizeof flags256, 256, 96, 54, 192, 108};
    CHILD_CHECK(ffxVkPortableUpscaleContextCreate(&dev, &flags256, &c) == -4 && !c);
    FfxVkPortableUpscaleCreateInfo small = {23, 0, 96, 54, 192, 108};
    CHILD_CHECK(ffxVkPortableUpscaleContextCreate(&dev, &small, &c) == -2);
    FfxVkPortableUpscaleCreateInfo down = {sizeof down, 0, 96, 54, 48, 27};
    CHILD_CHECK(ffxVkPortableUpscaleContextCreate(&dev, &down, &c) == -4);
    FfxVkPortableDeviceInfo no_write = dev;
    no_write.storage_write_without_format = 0;
    CHILD_CHECK(ffxVkPortableUpscaleContextCreate(&no_write, &b.create, &c) == -6 && !c);

    CHILD_CHECK(b.make() == 0 && b.ctx);
    FfxVkPortableMemoryUsage mu = {sizeof mu};
    CHILD_CHECK(ffxVkPortableUpscaleContextGetMemoryUsage(b.ctx, &mu) == 0);
    CHILD_CHECK(mu.total_bytes >= 2ull * 192 * 108 * 8 && mu.aliasable_bytes == 0);
    log_printf("context memory: %llu bytes\n", (unsigned long long)mu.total_bytes);
    FfxVkPortableUpscaleDispatchInfo d = b.record(0, 0);
    d.size = 431;
    CHILD_CHECK(ffxVkPortableUpscaleContextRecordDispatch(b.ctx, &d) == -2);
    d = b.record(0, 0);
    d.sharpness = 1.0001f;
    CHILD_CHECK(ffxVkPortableUpscaleContextRecordDispatch(b.ctx, &d) == -4);
    CHILD_CHECK(b.dispatch(b.record(0, 0)) == 0);
    renderer_sync();

    FfxVkPortableUpscaleContext *stale = b.ctx;
    CHILD_CHECK(ffxVkPortableUpscaleContextDestroy(stale) == 0);
    CHILD_CHECK(ffxVkPortableUpscaleContextDestroy(stale) == -4);
    CHILD_CHECK(ffxVkPortableUpscaleContextGetMemoryUsage(stale, &mu) == -4);
    d = b.record(0, 0);
    CHILD_CHECK(ffxVkPortableUpscaleContextRecordDispatch(stale, &d) == -4);
    vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
    renderer_sync();

    // With debug checking its messages reach the log hook.
    ffxVkPortableSetLog([](const char *t) { log_printf("[fsr] %s\n", t); });
    CHILD_CHECK(b.make(FFX_VK_CREATE_DEBUG) == 0);
    CHILD_CHECK(b.dispatch(b.record(1.5f, 0)) == 0);
    renderer_sync();
    CHILD_CHECK(ffxVkPortableUpscaleContextDestroy(b.ctx) == 0);
    return 0;
  });
  EXPECT_VK_OK(r);
  EXPECT_TRUE(r.has_line("[fsr] FidelityFX warning: jitter offset lies outside -1..1 render pixels")) << r.output;
}

// Calls on a context from other threads while it is destroyed: each answers OK while the context lives
// and "invalid" once it is gone, never touching a freed one (the look-up and the context's lock are one
// step, and the destroy waits for the call in progress).
TEST(VkFsr, CallsWhileTheContextIsDestroyed) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, fsr_case(), [] {
    fsr_bench b(96, 54, 192, 108);
    for (int round = 0; round < 40; round++) {
      CHILD_CHECK(b.make() == 0 && b.ctx);
      FfxVkPortableUpscaleContext *c = b.ctx;
      std::atomic<int> started{0}, wrong{0};
      std::vector<std::thread> callers;
      for (int t = 0; t < 4; t++)
        callers.emplace_back([&, c] {
          started++;
          for (;;) {
            FfxVkPortableMemoryUsage mu = {sizeof mu};
            int32_t got = ffxVkPortableUpscaleContextGetMemoryUsage(c, &mu);
            if (got == -4) return;
            if (got != 0 || mu.total_bytes == 0) wrong++;
          }
        });
      while (started.load() < 4) std::this_thread::yield();
      CHILD_CHECK(ffxVkPortableUpscaleContextDestroy(c) == 0);
      for (auto &t : callers) t.join();
      CHILD_CHECK(wrong.load() == 0);
    }
    return 0;
  });
  EXPECT_VK_OK(r);
}

// Converges on the static scene for `frames` jittered frames, then reads the output back.
std::vector<uint8_t> converge(fsr_bench &b, uint32_t frames, uint32_t phases, bool sharpen = false) {
  for (uint32_t n = 0; n < frames; n++)
    if (b.jittered_frame(fsr_scene, phases, n == 0, sharpen, sharpen ? 0.5f : 0) != 0) return {};
  return fsr_read(b.output, 4);
}

TEST(VkFsr, JitteredStaticSceneConvergesTowardsTheNativeRender) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, fsr_case(), [] {
    const uint32_t rw = 192, rh = 108, ow = 384, oh = 216;
    fsr_bench b(rw, rh, ow, oh);
    CHILD_CHECK(b.make() == 0);
    std::vector<uint8_t> fsr = converge(b, 64, 32);
    CHILD_CHECK(!fsr.empty());
    std::vector<uint8_t> fsr_sharp = converge(b, 64, 32, true);
    // Plain scaling of the unjittered render-size picture.
    std::vector<uint8_t> pic = fsr_render(rw, rh, 0, 0);
    fsr_upload(b.color, pic.data(), pic.size());
    fsr_blit(b.color, b.output);
    std::vector<uint8_t> blit = fsr_read(b.output, 4);
    std::vector<uint8_t> native = fsr_render(ow, oh, 0, 0, 4), native_point = fsr_render(ow, oh, 0, 0);
    double p_fsr = fsr_psnr(fsr, native), p_sharp = fsr_psnr(fsr_sharp, native), p_blit = fsr_psnr(blit, native);
    log_printf("PSNR against the native render (4x4 samples a pixel): upscaled %.2f dB, sharpened %.2f dB, plain %.2f dB\n",
               p_fsr, p_sharp, p_blit);
    log_printf("PSNR against the native render (1 sample a pixel): upscaled %.2f dB, plain %.2f dB\n",
               fsr_psnr(fsr, native_point), fsr_psnr(blit, native_point));
    CHILD_CHECK(p_fsr > p_blit + 6.0);
    CHILD_CHECK(p_fsr > 34.0);
    CHILD_CHECK(p_sharp > p_blit + 6.0);
    CHILD_CHECK(fsr_psnr(fsr, native_point) > fsr_psnr(blit, native_point));
    CHILD_CHECK(ffxVkPortableUpscaleContextDestroy(b.ctx) == 0);
    return 0;
  });
  EXPECT_VK_OK(r);
  show(r, "PSNR");
}

// The passes built to read their neighbourhoods from texels their workgroup shares give the picture of
// every invocation fetching its own, byte for byte: at several scales (whole and partial
// workgroups, none, where a workgroup's neighbourhoods span the most texels), with motion, a reactive
// mask and sharpening.
TEST(VkFsr, SharedTilesGiveTheSamePictureAsOwnFetches) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, fsr_case(), [] {
    const uint32_t sizes[][4] = {{192, 108, 384, 216}, {192, 108, 288, 162}, {100, 60, 333, 199}, {192, 108, 192, 108}};
    for (const auto &z : sizes) {
      std::vector<uint8_t> pictures[2];
      for (int each = 0; each < 2; each++) {
        fsr3_set_shared_tiles(each != 0);
        fsr_bench b(z[0], z[1], z[2], z[3]);
        CHILD_CHECK(b.make() == 0);
        b.set_motion(1.5f, -0.5f);
        b.set_reactive(0.25f);
        // The last two frames' outputs: accumulated alone, then sharpened.
        for (uint32_t n = 0; n < 6; n++) {
          CHILD_CHECK(b.jittered_frame(fsr_scene, 8, n == 0, n % 2 == 1, 0.5f) == 0);
          if (n >= 4) {
            std::vector<uint8_t> out = fsr_read(b.output, 4);
            pictures[each].insert(pictures[each].end(), out.begin(), out.end());
          }
        }
        CHILD_CHECK(ffxVkPortableUpscaleContextDestroy(b.ctx) == 0);
      }
      fsr3_set_shared_tiles(false);
      size_t differ = 0;
      for (size_t i = 0; i < pictures[0].size(); i++) differ += pictures[0][i] != pictures[1][i];
      if (differ) log_printf("%ux%u -> %ux%u: %zu bytes differ\n", z[0], z[1], z[2], z[3], differ);
      CHILD_CHECK(!pictures[0].empty() && differ == 0);
    }
    return 0;
  });
  EXPECT_VK_OK(r);
}

// A bright square (16 x 16 render pixels) moving right by 2 render pixels a frame over a dark field.
double g_square_x;
void square_scene(double u, double v, double rgb[3]) {
  const double w = 192, h = 108;
  double x = u * w, y = v * h;
  bool in = x >= g_square_x && x < g_square_x + 16 && y >= 40 && y < 56;
  rgb[0] = rgb[1] = rgb[2] = in ? 0.95 : 0.1;
}

TEST(VkFsr, MovingPatternLeavesNoTrail) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, fsr_case(), [] {
    const uint32_t rw = 192, rh = 108, ow = 384, oh = 216;
    fsr_bench b(rw, rh, ow, oh);
    CHILD_CHECK(b.make() == 0);
    std::vector<uint8_t> out;
    for (int n = 0; n < 40; n++) {
      g_square_x = 20 + 2 * n;
      // The square's texels came from 2 pixels to the left; the field does not move.
      std::vector<float> m((size_t)rw * rh * 2, 0.0f);
      for (uint32_t y = 40; y < 56; y++)
        for (uint32_t x = (uint32_t)g_square_x; x < (uint32_t)g_square_x + 16; x++) m[((size_t)y * rw + x) * 2] = -2;
      fsr_upload(b.mv, m.data(), m.size() * 4);
      CHILD_CHECK(b.jittered_frame(square_scene, 32, n == 0) == 0);
    }
    out = fsr_read(b.output, 4);
    // Output pixels: the square spans x 2 (g_square_x) .. 2 (g_square_x + 16), y 80 .. 112.
    int left = (int)(2 * g_square_x), right = left + 32;
    int trail_max = 0, inside_min = 255;
    for (int y = 84; y < 108; y++) {
      for (int x = left - 40; x < left - 3; x++) trail_max = std::max<int>(trail_max, out[((size_t)y * ow + x) * 4]);
      for (int x = left + 4; x < right - 4; x++) inside_min = std::min<int>(inside_min, out[((size_t)y * ow + x) * 4]);
    }
    log_printf("moving square: trail at most %d (field 26), inside at least %d (square 242)\n", trail_max, inside_min);
    CHILD_CHECK(trail_max <= 26 + 12);
    CHILD_CHECK(inside_min >= 242 - 24);
    return 0;
  });
  EXPECT_VK_OK(r);
  show(r, "moving square");
}

size_t differing(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  size_t n = 0;
  for (size_t i = 0; i < a.size(); i++) n += a[i] != b[i];
  return n;
}

TEST(VkFsr, ResetReactiveMotionJitterAndSharpeningEachChangeTheResult) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, fsr_case(), [] {
    const uint32_t rw = 96, rh = 54, ow = 192, oh = 108;
    fsr_bench b(rw, rh, ow, oh);
    CHILD_CHECK(b.make() == 0);
    // One frame after a converged history, with one input changed.
    auto after_history = [&](void (*history)(double, double, double *), float jx, float jy, bool reset,
                             const FfxVkPortableImage *reactive, float motion, bool sharpen) {
      b.set_motion(0, 0);
      b.frame = 0;
      for (int n = 0; n < 24; n++) b.jittered_frame(history, 32, n == 0);
      std::vector<uint8_t> pic = fsr_render(rw, rh, jx, jy);
      fsr_upload(b.color, pic.data(), pic.size());
      b.set_motion(motion, 0);
      FfxVkPortableUpscaleDispatchInfo d = b.record(jx, jy);
      d.reset = reset;
      if (reactive) d.reactive = *reactive;
      d.sharpening = sharpen;
      d.sharpness = sharpen ? 1.0f : 0;
      b.dispatch(d);
      return fsr_read(b.output, 4);
    };
    auto dark = [](double u, double v, double *c) {
      fsr_scene(u, v, c);
      c[0] *= 0.3, c[1] *= 0.3, c[2] *= 0.3;
    };
    auto bright = [](double u, double v, double *c) {
      fsr_scene(1 - u, v, c);
      c[0] = 1 - c[0] * 0.5;
    };
    FfxVkPortableImage full = fsr_desc(b.reactive, 12);
    b.set_reactive(1.0f);
    std::vector<uint8_t> base = after_history(dark, 0.1f, -0.2f, false, nullptr, 0, false);
    std::vector<uint8_t> other_history = after_history(bright, 0.1f, -0.2f, false, nullptr, 0, false);
    std::vector<uint8_t> reset_dark = after_history(dark, 0.1f, -0.2f, true, nullptr, 0, false);
    std::vector<uint8_t> reset_bright = after_history(bright, 0.1f, -0.2f, true, nullptr, 0, false);
    std::vector<uint8_t> reactive = after_history(dark, 0.1f, -0.2f, false, &full, 0, false);
    std::vector<uint8_t> moved = after_history(dark, 0.1f, -0.2f, false, nullptr, 3.0f, false);
    std::vector<uint8_t> jittered = after_history(dark, -0.3f, 0.25f, false, nullptr, 0, false);
    std::vector<uint8_t> sharp = after_history(dark, 0.1f, -0.2f, false, nullptr, 0, true);
    b.set_reactive(0.0f);
    std::vector<uint8_t> reactive0 = after_history(dark, 0.1f, -0.2f, false, &full, 0, false);
    log_printf("texels differing from the plain frame: other history %zu, reset %zu, reactive %zu, motion %zu, "
               "jitter %zu, sharpening %zu\n",
               differing(base, other_history), differing(base, reset_dark), differing(base, reactive),
               differing(base, moved), differing(base, jittered), differing(base, sharp));
    size_t some = (size_t)ow * oh / 10;
    CHILD_CHECK(differing(base, other_history) > some);  // the history counts
    CHILD_CHECK(differing(reset_dark, reset_bright) == 0);  // reset drops it
    CHILD_CHECK(differing(base, reset_dark) > some);
    CHILD_CHECK(differing(reactive, reset_dark) == 0);  // a reactive mask of 1 trusts the current frame alone
    CHILD_CHECK(differing(reactive0, base) == 0);  // and of 0 changes nothing
    CHILD_CHECK(differing(base, moved) > some);
    CHILD_CHECK(differing(base, jittered) > some);
    CHILD_CHECK(differing(base, sharp) > some / 4);
    return 0;
  });
  EXPECT_VK_OK(r);
  show(r, "texels differing");
}

}  // namespace
