// The upscaler's portability wrapper without a device: the issue names, the result and library-code
// mappings, the library's surface formats and states, the record validators case by case, frame
// generation answering "not supported", the log hook's 64-line cap and the wide-text messages.
#include <gtest/gtest.h>
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <cmath>
#include <string>
#include <vector>

#include "ffx_vk_portable.h"
#include "support/child.h"
#include "vorn_upscaler.h"

namespace {

// The rows cover zero and the fifteen single bits from 1 to 16384. The last three pin the
// fallback: 3 joins two named bits and still gives "unknown", so the lookup compares whole values
// and does not take a mask apart, and 32768 is the first bit past the named ones.
TEST(FsrWrapper, IssueNamesForEveryBit) {
  struct {
    uint32_t value;
    const char *name;
  } cases[] = {
      {0, "none"},
      {1, "struct size"},
      {2, "null handle"},
      {4, "zero extent"},
      {8, "render size exceeds maximum"},
      {16, "output size exceeds maximum"},
      {32, "resource too small"},
      {64, "resource format undefined"},
      {128, "resource usage"},
      {256, "non-finite value"},
      {512, "frame time"},
      {1024, "pre-exposure"},
      {2048, "sharpness"},
      {4096, "camera"},
      {8192, "interpolation rectangle"},
      {16384, "luminance range"},
      {3, "unknown"},
      {32768, "unknown"},
      {0x80000000u, "unknown"},
  };
  // The validator tests below compare the same bits as numbers, so an expected 8 | 32 there reads
  // as "render size exceeds maximum" together with "resource too small". Streaming the value tells
  // which row failed.
  for (auto &c : cases) EXPECT_STREQ(ffxVkPortableValidationIssueName(c.value), c.name) << c.value;
}

// The index in the array is the library code less 0x80000000, so entry 7, which is -5, is what
// code 0x80000007 must give. Adding a code to the mapping means extending the array and moving the
// past-the-end check that follows it.
TEST(FsrWrapper, LibraryCodesAndVulkanResultsMapToResults) {
  const int32_t expected[15] = {-1, -7, -4, -7, -7, -7, -7, -5, -7, -4, -4, -4, -1, -7, -5};
  for (uint32_t i = 0; i < 15; i++) EXPECT_EQ(ffx_vk_result_of(0x80000000u + i), expected[i]) << i;
  EXPECT_EQ(ffx_vk_result_of(0), 0);
  // This is index 15, one past the array, and it takes the -7 default. So do 1 and 0x7FFFFFFF,
  // which lack the top bit: zero is the one code here that counts as success.
  EXPECT_EQ(ffx_vk_result_of(0x8000000Fu), -7);
  EXPECT_EQ(ffx_vk_result_of(1), -7);
  EXPECT_EQ(ffx_vk_result_of(0x7FFFFFFFu), -7);
  // The library's own names for the codes the wrapper maps.
  EXPECT_EQ(ffx_vk_result_of(TU_ERROR_OUT_OF_MEMORY), -5);
  // The named codes tie the numeric array to the library's header. If the header renumbered its
  // errors, the loop above would still pass and these lines would fail. Both memory errors must
  // give -5, a value the array holds exactly twice.
  EXPECT_EQ(ffx_vk_result_of(TU_ERROR_INSUFFICIENT_MEMORY), -5);
  EXPECT_EQ(ffx_vk_result_of(TU_ERROR_BACKEND_API), -7);
  EXPECT_EQ(ffx_vk_result_of(TU_ERROR_NULL_DEVICE), -1);
  EXPECT_EQ(ffx_vk_result_of(TU_ERROR_INVALID_ARGUMENT), -4);
  // Vulkan results take a function of their own, because their numbers overlap in meaning with
  // neither the library's codes nor the wrapper's. Results are grouped: a missing format and a
  // missing feature both give -6, host and device memory both -5, and a lost device and a failed
  // initialisation both -3.
  struct {
    VkResult r;
    int32_t res;
  } vk[] = {{VK_SUCCESS, 0},
            {VK_ERROR_FORMAT_NOT_SUPPORTED, -6},
            {VK_ERROR_FEATURE_NOT_PRESENT, -6},
            {VK_ERROR_OUT_OF_HOST_MEMORY, -5},
            {VK_ERROR_OUT_OF_DEVICE_MEMORY, -5},
            {VK_ERROR_DEVICE_LOST, -3},
            {VK_ERROR_INITIALIZATION_FAILED, -3}};
  for (auto &c : vk) EXPECT_EQ(ffx_vk_result_of_vulkan(c.r), c.res) << c.r;
}

// Four format numbers have a Vulkan equivalent: 8, 18, 20 and 28. The undefined list holds close
// neighbours such as 9, 19, 27 and 29, so a lookup that is off by one is caught as well as one
// that answers for everything.
TEST(FsrWrapper, SurfaceFormatsAndStates) {
  EXPECT_EQ(tu_surface_format_vk(8), VK_FORMAT_R32_UINT);
  EXPECT_EQ(tu_surface_format_vk(18), VK_FORMAT_R16G16_SFLOAT);
  EXPECT_EQ(tu_surface_format_vk(20), VK_FORMAT_R16G16_SINT);
  EXPECT_EQ(tu_surface_format_vk(28), VK_FORMAT_R32_SFLOAT);
  for (uint32_t other : {0u, 1u, 9u, 19u, 27u, 29u, 1000u}) EXPECT_EQ(tu_surface_format_vk(other), VK_FORMAT_UNDEFINED);
  // Each pair is the wrapper's state and the library state it must become, for instance 3 to 2 and
  // 6 to 256. States run from 0 to 8; 9 is the first one out of range and falls back to 1, the
  // same answer as state 0.
  const uint32_t states[10][2] = {{0, 1}, {1, 20}, {2, 4}, {3, 2}, {4, 16}, {5, 32}, {6, 256}, {7, 512}, {8, 128}, {9, 1}};
  for (auto &s : states) {
    // Seeding with 77 shows that the function writes the flags on every path, including those
    // where the answer is 0.
    uint32_t flags = 77;
    EXPECT_EQ(ffx_vk_state_of(s[0], &flags), s[1]) << s[0];
    // Flag value 2 comes with state 0 alone. State 9 returns the same library state 1 but with
    // flags 0, so the flag is what tells the two apart.
    EXPECT_EQ(flags, s[0] == 0 ? 2u : 0u) << s[0];
  }
  uint32_t flags;
  // The largest input takes the same fallback as 9, so the range check holds at the far end too.
  // Only the returned state is compared here.
  EXPECT_EQ(ffx_vk_state_of(0xFFFFFFFFu, &flags), 1u);
}

// Each case copies a valid record and breaks one field, so the expected mask holds a single bit. A
// null record reports bit 1, the struct size issue, and not bit 2, which is kept for null handles
// inside a record.
TEST(FsrWrapper, CreateRecordValidation) {
  EXPECT_EQ(ffxVkPortableValidateUpscaleCreateInfo(nullptr), 1u);
  FfxVkPortableUpscaleCreateInfo c = {sizeof c, 0, 960, 540, 1920, 1080};
  EXPECT_EQ(ffxVkPortableValidateUpscaleCreateInfo(&c), 0u);
  // A size tag that is too short is reported by itself, while the other fields are still valid.
  FfxVkPortableUpscaleCreateInfo small = c;
  small.size = 23;
  EXPECT_EQ(ffxVkPortableValidateUpscaleCreateInfo(&small), 1u);
  FfxVkPortableUpscaleCreateInfo zero = c;
  zero.output_height = 0;
  EXPECT_EQ(ffxVkPortableValidateUpscaleCreateInfo(&zero), 4u);
  // The output may not be smaller than the render size: 959 against 960 gives 16. The record after
  // it, with 960x540 on both sides, shows that equality passes, so running at native size is
  // allowed.
  FfxVkPortableUpscaleCreateInfo down = c;
  down.output_width = 959;
  EXPECT_EQ(ffxVkPortableValidateUpscaleCreateInfo(&down), 16u);
  FfxVkPortableUpscaleCreateInfo same = {sizeof c, 0, 960, 540, 960, 540};
  EXPECT_EQ(ffxVkPortableValidateUpscaleCreateInfo(&same), 0u);
}

// Builds an image record that passes the checks as long as the usage suits its role. The handle is
// a made-up non-zero number: the validators may compare it with null, but it must not reach a
// Vulkan call. Aspect 1 and state 3 are accepted values, while the dispatch table shows aspect 0
// and state 9 each giving 128.
FfxVkPortableImage image(uint32_t w, uint32_t h, uint32_t usage) {
  FfxVkPortableImage im = {sizeof im};
  im.image = (VkImage)(uintptr_t)0x1000;
  im.format = VK_FORMAT_R8G8B8A8_UNORM;
  im.width = w, im.height = h;
  im.mip_levels = 1, im.layers = 1;
  im.usage = usage;
  im.aspect = 1;
  im.state = 3;
  return im;
}

// A create record and a dispatch record that agree with each other and validate to 0. Tests
// construct a new one and change a field, so the expected mask comes from that change alone. The
// default values matter: altering one here can add bits to many rows below.
struct records {
  FfxVkPortableUpscaleCreateInfo create = {sizeof create, 0, 960, 540, 1920, 1080};
  FfxVkPortableUpscaleDispatchInfo d = {};
  records() {
    d.size = sizeof d;
    d.command_buffer = (VkCommandBuffer)(uintptr_t)0x2000;
    // The last argument is a mask of Vulkan image usage bits. 23 holds sampled (4) but not storage
    // (8), 12 holds both, and 31 holds both plus the transfer and attachment bits. The inputs need
    // sampled and the output needs storage.
    d.color = image(960, 540, 23);
    d.depth = image(960, 540, 12);
    d.motion_vectors = image(960, 540, 12);
    d.output = image(1920, 1080, 31);
    // These three images are optional and stay null, yet their size tags must be filled in: the
    // "transparency size tag 0" row gets issue 1 for an image that is absent.
    d.exposure.size = d.reactive.size = d.transparency.size = sizeof(FfxVkPortableImage);
    d.motion_scale_x = d.motion_scale_y = 1;
    d.render_width = 960, d.render_height = 540;
    d.output_width = 1920, d.output_height = 1080;
    d.frame_time_ms = 16.7f;
    d.pre_exposure = 1;
    d.camera_near = 8, d.camera_far = 50000, d.camera_fov_y = 1.0f, d.metres_per_unit = 0.01f;
    d.sharpness = 0.5f;
    d.sharpening = 1;
  }
};

// Issues add up in one mask. With render_height 541, the height passes the created maximum of 540
// (8) and the 540-high colour, depth and motion images no longer cover it (32), so the answer is
// 40. The lambdas capture nothing, which lets them be stored as plain function pointers.
TEST(FsrWrapper, DispatchRecordValidation) {
  struct change {
    const char *what;
    void (*apply)(records &);
    uint32_t issues;
  } cases[] = {
      {"valid", [](records &) {}, 0},
      {"size tag 431", [](records &r) { r.d.size = 431; }, 1},
      {"create record missing", [](records &r) { r.create.size = 0; }, 1},
      {"null command buffer", [](records &r) { r.d.command_buffer = nullptr; }, 2},
      {"zero render width", [](records &r) { r.d.render_width = 0; }, 4},
      {"render above the maximum", [](records &r) { r.d.render_height = 541; }, 8 | 32},
      {"output above the maximum", [](records &r) { r.d.output_width = 1921; }, 16 | 32},
      {"colour missing", [](records &r) { r.d.color.image = nullptr; }, 2},
      {"colour size tag 47", [](records &r) { r.d.color.size = 47; }, 1},
      {"depth format 0", [](records &r) { r.d.depth.format = 0; }, 64},
      {"motion vectors one pixel narrow", [](records &r) { r.d.motion_vectors.width = 959; }, 32},
      {"depth not sampled", [](records &r) { r.d.depth.usage = VK_IMAGE_USAGE_STORAGE_BIT; }, 128},
      {"colour with two layers", [](records &r) { r.d.color.layers = 2; }, 128},
      {"colour with no levels", [](records &r) { r.d.color.mip_levels = 0; }, 128},
      {"colour state 9", [](records &r) { r.d.color.state = 9; }, 128},
      {"colour aspect 0", [](records &r) { r.d.color.aspect = 0; }, 128},
      {"output not storage", [](records &r) { r.d.output.usage = VK_IMAGE_USAGE_SAMPLED_BIT; }, 128},
      {"output too small", [](records &r) { r.d.output.height = 1079; }, 32},
      {"exposure 1x1", [](records &r) { r.d.exposure = image(1, 1, 4); }, 0},
      {"exposure of zero extent", [](records &r) { r.d.exposure = image(0, 1, 4); }, 32},
      {"reactive below the render size", [](records &r) { r.d.reactive = image(480, 540, 4); }, 32},
      {"reactive without format", [](records &r) { r.d.reactive = image(960, 540, 4), r.d.reactive.format = 0; }, 64},
      {"reactive not sampled", [](records &r) { r.d.reactive = image(960, 540, 2); }, 128},
      {"transparency size tag 0", [](records &r) { r.d.transparency.size = 0; }, 1},
      {"jitter NaN", [](records &r) { r.d.jitter_x = NAN; }, 256},
      {"motion scale infinite", [](records &r) { r.d.motion_scale_y = INFINITY; }, 256},
      {"frame time 0", [](records &r) { r.d.frame_time_ms = 0; }, 512},
      {"pre-exposure 0", [](records &r) { r.d.pre_exposure = 0; }, 1024},
      {"sharpness 1.0", [](records &r) { r.d.sharpness = 1.0f; }, 0},
      {"sharpness 1.0001", [](records &r) { r.d.sharpness = 1.0001f; }, 2048},
      {"sharpness -0.1", [](records &r) { r.d.sharpness = -0.1f; }, 2048},
      {"near 10, far 5", [](records &r) { r.d.camera_near = 10, r.d.camera_far = 5; }, 4096},
      {"near 10, far 5, infinite depth", [](records &r) { r.d.camera_near = 10, r.d.camera_far = 5, r.create.flags = 16; }, 0},
      {"field of view exactly pi", [](records &r) { r.d.camera_fov_y = 3.1415927f; }, 4096},
      {"field of view just below pi", [](records &r) { r.d.camera_fov_y = 3.14159f; }, 0},
      {"metres factor 0", [](records &r) { r.d.metres_per_unit = 0; }, 4096},
      {"near 0", [](records &r) { r.d.camera_near = 0; }, 4096},
      {"far NaN", [](records &r) { r.d.camera_far = NAN; }, 256 | 4096},
  };
  for (const change &c : cases) {
    // A fresh pair for each row keeps changes from piling up, including those to the create
    // record. The row with create flags 16 relies on this: near 10 and far 5 give 4096 without the
    // flag and 0 with it.
    records r;
    c.apply(r);
    // Two rows sit on either side of the field of view limit: 3.1415927f is refused and 3.14159f
    // passes. A NaN far plane fails two checks at once, the finite one (256) and the camera one
    // (4096), giving 4352.
    EXPECT_EQ(ffxVkPortableValidateUpscaleDispatchInfo(&r.create, &r.d), c.issues) << c.what;
  }
  records r;
  // A null on either side reports the struct size bit, the same answer as a create record whose
  // size is 0.
  EXPECT_EQ(ffxVkPortableValidateUpscaleDispatchInfo(&r.create, nullptr), 1u);
  EXPECT_EQ(ffxVkPortableValidateUpscaleDispatchInfo(nullptr, &r.d), 1u);
}

// The error code shows how far each call got: -1 for a null pointer, then -2 for a wrong size tag,
// then -4 for a handle that is not known. The order is visible where two faults meet: a null
// context together with the bad size still gives -1.
TEST(FsrWrapper, EntryPointsCheckPointersAndSizesFirst) {
  records r;
  // No context is read before the record's own checks: a size tag of 431 answers -2 whatever the handle.
  FfxVkPortableUpscaleContext *bogus = (FfxVkPortableUpscaleContext *)(uintptr_t)0x10;
  r.d.size = 431;
  EXPECT_EQ(ffxVkPortableUpscaleContextRecordDispatch(bogus, &r.d), -2);
  EXPECT_EQ(ffxVkPortableUpscaleContextRecordDispatch(bogus, nullptr), -1);
  EXPECT_EQ(ffxVkPortableUpscaleContextRecordDispatch(nullptr, &r.d), -1);
  // The size of 23 stays in place for the null-context call too, which shows again that the
  // pointer is tested before the size.
  FfxVkPortableMemoryUsage mu = {23};
  EXPECT_EQ(ffxVkPortableUpscaleContextGetMemoryUsage(bogus, &mu), -2);
  EXPECT_EQ(ffxVkPortableUpscaleContextGetMemoryUsage(nullptr, &mu), -1);
  // Destroying null succeeds and does nothing, so callers can clean up without testing the handle
  // first.
  EXPECT_EQ(ffxVkPortableUpscaleContextDestroy(nullptr), 0);
  // A handle that was never made is refused without a read through it.
  EXPECT_EQ(ffxVkPortableUpscaleContextDestroy(bogus), -4);
  // With the sizes put right, the calls that answered -2 above now get as far as the handle and
  // answer -4.
  mu.size = sizeof mu;
  EXPECT_EQ(ffxVkPortableUpscaleContextGetMemoryUsage(bogus, &mu), -4);
  r.d.size = sizeof r.d;
  EXPECT_EQ(ffxVkPortableUpscaleContextRecordDispatch(bogus, &r.d), -4);

  // The out pointer starts as a non-null value, so finding null afterwards proves that a failed
  // create clears it and leaves no stale handle with the caller.
  FfxVkPortableUpscaleContext *out = bogus;
  EXPECT_EQ(ffxVkPortableUpscaleContextCreate(nullptr, &r.create, &out), -1);
  EXPECT_EQ(out, nullptr);
  FfxVkPortableDeviceInfo dev = {103};
  EXPECT_EQ(ffxVkPortableUpscaleContextCreate(&dev, &r.create, &out), -2);
  // The size is now right but the device handles are still zero, so the answer moves on from -2 to
  // -1.
  dev.size = sizeof dev;
  EXPECT_EQ(ffxVkPortableUpscaleContextCreate(&dev, &r.create, &out), -1) << "no device";
  EXPECT_EQ(ffxVkPortableUpscaleContextCreate(&dev, &r.create, nullptr), -1);
  FfxVkPortableDeviceCapabilities caps = {95};
  // The size 95 is refused before the physical device is used, which is what lets a made-up handle
  // be passed here. The next line keeps the bad size and nulls the device: -1 shows that the null
  // test comes first.
  EXPECT_EQ(ffxVkPortableQueryDeviceCapabilities((VkPhysicalDevice)(uintptr_t)0x10, &caps), -2);
  EXPECT_EQ(ffxVkPortableQueryDeviceCapabilities(nullptr, &caps), -1);
}

// Creating, preparing and recording answer -6 whatever they are given, even nulls, and create
// still clears its out pointer. Since no context can exist, destroy accepts null and refuses any
// other handle with -4. The validators work all the same and are tested below like the upscaler's.
TEST(FsrWrapper, FrameGenerationIsDeclaredNotOffered) {
  FfxVkPortableFrameGenerationContext *out = (FfxVkPortableFrameGenerationContext *)(uintptr_t)0x10;
  EXPECT_EQ(ffxVkPortableFrameGenerationContextCreate(nullptr, nullptr, &out), -6);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(ffxVkPortableFrameGenerationContextPrepare(nullptr, nullptr), -6);
  EXPECT_EQ(ffxVkPortableFrameGenerationContextRecordDispatch(nullptr, nullptr), -6);
  EXPECT_EQ(ffxVkPortableFrameGenerationContextDestroy(nullptr), 0);
  EXPECT_EQ(ffxVkPortableFrameGenerationContextDestroy((FfxVkPortableFrameGenerationContext *)(uintptr_t)0x10), -4);

  // This record is also the reference for the prepare and dispatch checks further down: its
  // 960x540 bounds the render size and its 1920x1080 bounds the interpolation rectangle.
  FfxVkPortableFrameGenerationCreateInfo c = {sizeof c, 0, 960, 540, 1920, 1080, 44, 37};
  EXPECT_EQ(ffxVkPortableValidateFrameGenerationCreateInfo(&c), 0u);
  FfxVkPortableFrameGenerationCreateInfo bad = c;
  bad.size = 31;
  EXPECT_EQ(ffxVkPortableValidateFrameGenerationCreateInfo(&bad), 1u);
  bad = c;
  bad.ui_format = 0;
  EXPECT_EQ(ffxVkPortableValidateFrameGenerationCreateInfo(&bad), 64u);
  bad = c;
  bad.output_width = 900;
  EXPECT_EQ(ffxVkPortableValidateFrameGenerationCreateInfo(&bad), 16u);

  // The valid starting point that the rows below copy. Luminance runs from 0 to 1 and the camera
  // from 1 to 100, so one changed number is enough to put either out of order.
  FfxVkPortableFrameGenerationPrepareInfo p = {};
  p.size = sizeof p;
  p.command_buffer = (VkCommandBuffer)(uintptr_t)0x2000;
  p.depth = image(960, 540, 4);
  p.motion_vectors = image(960, 540, 4);
  p.motion_scale_x = p.motion_scale_y = 1;
  p.render_width = 960, p.render_height = 540;
  p.frame_time_ms = 16;
  p.camera_near = 1, p.camera_far = 100, p.camera_fov_y = 1, p.metres_per_unit = 1;
  p.luminance_min = 0, p.luminance_max = 1;
  EXPECT_EQ(ffxVkPortableValidateFrameGenerationPrepareInfo(&c, &p), 0u);
  // A minimum luminance of 1 equals the maximum and is refused, so the range must not be empty. A
  // render width of 961 passes the maximum of 960 and also outgrows the 960-wide images, hence 8 |
  // 32.
  struct {
    void (*apply)(FfxVkPortableFrameGenerationPrepareInfo &);
    uint32_t issues;
  } prep[] = {
      {[](FfxVkPortableFrameGenerationPrepareInfo &q) { q.size = 231; }, 1},
      {[](FfxVkPortableFrameGenerationPrepareInfo &q) { q.command_buffer = nullptr; }, 2},
      {[](FfxVkPortableFrameGenerationPrepareInfo &q) { q.render_width = 961; }, 8 | 32},
      {[](FfxVkPortableFrameGenerationPrepareInfo &q) { q.depth.usage = 2; }, 128},
      {[](FfxVkPortableFrameGenerationPrepareInfo &q) { q.luminance_min = -1; }, 16384},
      {[](FfxVkPortableFrameGenerationPrepareInfo &q) { q.luminance_min = 1; }, 16384},
      {[](FfxVkPortableFrameGenerationPrepareInfo &q) { q.luminance_mode = 3; }, 16384},
      {[](FfxVkPortableFrameGenerationPrepareInfo &q) { q.frame_time_ms = 0; }, 512},
      {[](FfxVkPortableFrameGenerationPrepareInfo &q) { q.camera_far = 0.5f; }, 4096},
  };
  for (auto &k : prep) {
    FfxVkPortableFrameGenerationPrepareInfo q = p;
    k.apply(q);
    EXPECT_EQ(ffxVkPortableValidateFrameGenerationPrepareInfo(&c, &q), k.issues);
  }

  FfxVkPortableFrameGenerationDispatchInfo d = {};
  d.size = sizeof d;
  d.command_buffer = (VkCommandBuffer)(uintptr_t)0x2000;
  d.output = image(1920, 1080, VK_IMAGE_USAGE_STORAGE_BIT);
  // The optional images are left null with their size tags set, as in the upscaler's dispatch
  // record.
  d.hudless.size = d.ui.size = d.distortion.size = sizeof(FfxVkPortableImage);
  // The rectangle starts at 0,0 and fills the whole output. Moving rect_x to 1 therefore puts its
  // right edge at 1921, past 1920, and gives 8192, as do a negative origin and an empty height.
  d.rect_width = 1920, d.rect_height = 1080;
  d.frame_time_ms = 16;
  d.luminance_max = 1;
  d.camera_near = 1, d.camera_far = 100, d.camera_fov_y = 1, d.metres_per_unit = 1;
  EXPECT_EQ(ffxVkPortableValidateFrameGenerationDispatchInfo(&c, &d), 0u);
  struct {
    void (*apply)(FfxVkPortableFrameGenerationDispatchInfo &);
    uint32_t issues;
  } disp[] = {
      {[](FfxVkPortableFrameGenerationDispatchInfo &q) { q.size = 279; }, 1},
      {[](FfxVkPortableFrameGenerationDispatchInfo &q) { q.rect_x = -1; }, 8192},
      {[](FfxVkPortableFrameGenerationDispatchInfo &q) { q.rect_x = 1; }, 8192},
      {[](FfxVkPortableFrameGenerationDispatchInfo &q) { q.rect_height = 0; }, 8192},
      {[](FfxVkPortableFrameGenerationDispatchInfo &q) { q.output.usage = VK_IMAGE_USAGE_SAMPLED_BIT; }, 128},
      {[](FfxVkPortableFrameGenerationDispatchInfo &q) { q.luminance_mode = 5; }, 16384},
      {[](FfxVkPortableFrameGenerationDispatchInfo &q) { q.hudless = image(4, 4, 2); }, 128},
  };
  // In the last row the hudless image lacks the sampled usage and is only 4x4, and 128 alone is
  // expected: its small extent raises no size issue.
  for (auto &k : disp) {
    FfxVkPortableFrameGenerationDispatchInfo q = d;
    k.apply(q);
    EXPECT_EQ(ffxVkPortableValidateFrameGenerationDispatchInfo(&c, &q), k.issues);
  }
}

// The log is process-wide (its 64-line budget too): each case runs in a child of its own.
std::vector<std::string> *g_lines;
// The hook receives just the text, so the destination has to be a global. g_lines must point at a
// live vector before anything is logged through the hook. The text is copied into a string, so the
// logger may reuse its buffer.
void keep_line(const char *text) { g_lines->push_back(text); }

// Exit code 1 means a wrong number of lines and 2 means the wrong ones were kept.
TEST(FsrWrapper, LogHookKeepsTheFirst64LinesOfTheProcess) {
  child_result r = run_child([] {
    std::vector<std::string> lines;
    g_lines = &lines;
    ffxVkPortableLogf("before a hook: %d", 1);  // nobody to show it to: not one of the 64
    ffxVkPortableSetLog(keep_line);
    // Of these 70 lines, numbers 0 to 63 get through and the last six are dropped.
    for (int i = 0; i < 70; i++) ffxVkPortableLogf("line %d", i);
    if (lines.size() != 64) return 1;
    if (lines.front() != "line 0" || lines.back() != "line 63") return 2;  // the 65th line is dropped
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

// Covers how messages are made into plain text: source paths lose their directories, wide
// characters become ASCII, and overlong text is cut.
TEST(FsrWrapper, BackendErrorsAndWideTextMessages) {
  child_result r = run_child([] {
    std::vector<std::string> lines;
    g_lines = &lines;
    ffxVkPortableSetLog(keep_line);
    // Only what follows the last separator is kept. The three paths cover a slash, a backslash and
    // no separator at all, where the name stays whole.
    ffxVkPortableNoteError("/src/sdk/backends/vk/ffx_vk.cpp", 1234);
    ffxVkPortableNoteError("C:\\sdk\\ffx_fsr3_shaderblobs", 252);
    ffxVkPortableNoteError("plain.c", 7);
    // Each character outside ASCII turns into one question mark, so the accented letter and the
    // symbol give "caf? ?!" while the plain exclamation mark stays.
    ffx_vk_on_message(TU_MESSAGE_WARNING, L"jitter caf\u00e9 \u2603!");
    ffx_vk_on_message(TU_MESSAGE_ERROR, L"");
    ffx_vk_on_message(TU_MESSAGE_ERROR, nullptr);
    // 600 characters are cut to 479, so the line with its 18-character prefix is 497 long. Empty
    // and null texts both become "(no message)".
    std::wstring long_text(600, L'x');
    ffx_vk_on_message(TU_MESSAGE_ERROR, long_text.c_str());
    std::vector<std::string> want = {
        "FidelityFX backend error at ffx_vk.cpp:1234",
        "FidelityFX backend error at ffx_fsr3_shaderblobs:252",
        "FidelityFX backend error at plain.c:7",
        "FidelityFX warning: jitter caf? ?!",
        "FidelityFX error: (no message)",
        "FidelityFX error: (no message)",
        "FidelityFX error: " + std::string(479, 'x'),
    };
    // The received lines go to stderr because the parent prints the child's output when the
    // comparison fails, and the exit code alone would not show which line differs.
    for (size_t i = 0; i < lines.size(); i++) fprintf(stderr, "got: %s\n", lines[i].c_str());
    return lines == want ? 0 : 1;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

}  // namespace
