// The upscaler in the frame: start-up checks with the own images and passes, the building blocks the
// passes share, the state the upscaler's units share, and the present step's end of frame with the
// camera jitter. The own passes are in fsr_passes.cpp, the output-size substitutes in fsr_substitutes.cpp,
// the HUD start's upscale and the statistics in fsr_dispatch.cpp, the scene tracking in fsr_scene.cpp.
// The upscaler behind the wrapper is the runtime's own temporal upscaler (this platform has no
// FidelityFX SDK).
#include "nvn/vulkan/fsr/fsr.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ffx_vk_portable.h"
#include "nvn/nvn_texture.h"
#include "nvn/vulkan/draw/bound_state.h"
#include "nvn/vulkan/fsr/fsr_internal.h"
#include "nvn/vulkan/fsr/fsr_objvel.h"
#include "nvn/vulkan/passes/passes.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/standin_stages.h"
#include "nvn/vulkan/textures/textures.h"
#include "nvn/vulkan/vk.h"
#include "shell/config.h"
#include "shell/log.h"
#include "shell/plat.h"

// Sets up a temporal upscaler once at start-up and then closes each presented frame for it.
// vk_fsr_init checks the settings and the GPU, builds the passes, images and buffers that the
// upscaler's units share through fsr_in, and raises g_fsr_on near its end. Until that flag is set,
// vk_fsr_present hands its texture straight back. Once it is set, each present picks the picture
// to show, learns the full-screen image from the frame's last draw, switches the camera jitter,
// and gathers statistics before the tracking is closed. The pure functions at the top hold the
// arithmetic for jitter length, frame time, camera planes and history validity.
uint8_t g_fsr_on;
void (*g_fsr_present_observer)(uint64_t present);
uint8_t g_fsr_objvel;

// ---- Pure parts ----

uint32_t fsr_jitter_phases(uint32_t ow, uint32_t rw) {
  // A render width of 0 would divide by zero, so it gets the count for no scaling, 8.
  if (!rw) return 8;
  double r = (double)ow / rw;
  // The small addend keeps a product that rounding left just under a whole number from being
  // truncated one too low. For 1920 from 1280, r is 1.5 and 8 x 2.25 gives 18 phases.
  uint32_t p = (uint32_t)(8.0 * r * r + 1e-9);
  // An output less than about a third of the render width truncates to 0, for example r = 0.25
  // gives 0.5, and is raised to 1.
  return p ? p : 1;
}

// A previous time of 0 means there is none. The subtraction is unsigned, so a clock value below
// the previous one wraps to a huge number and comes out as 100; a pause of 250 ms also gives 100.
float fsr_frame_time(uint64_t previous_ns, uint64_t now_ns) {
  if (!previous_ns) return 16.7f;
  double ms = (double)(now_ns - previous_ns) / 1e6;
  return (float)(ms < 1 ? 1 : ms > 100 ? 100 : ms);
}

void fsr_camera_planes(const camjit_capture &cam, float *near_plane, float *far_plane, float *fov) {
  // Near and far are accepted or replaced as a pair, so a captured plane is never mixed with a
  // default one. A NaN fails the comparisons and so selects the defaults too.
  bool planes = cam.near_plane > 0 && cam.near_plane < cam.far_plane;
  *near_plane = planes ? cam.near_plane : 8.0f;
  *far_plane = planes ? cam.far_plane : 50000.0f;
  *fov = cam.fov_y > 0.05f && cam.fov_y < 3.0f ? cam.fov_y : 1.0f;
}

// Matrices act on row vectors, so the translation is in v[12..14] and equals minus the eye times
// the rotation. Multiplying by the transposed rotation undoes that, provided the 3 x 3 part is a
// pure rotation. With an identity rotation and translation (-10, 0, 5) the eye is (10, 0, -5).
void fsr_eye_of(const camjit_capture &c, double eye[3]) {
  const float *v = c.view;
  for (int i = 0; i < 3; i++) eye[i] = -((double)v[12] * v[i * 4 + 0] + (double)v[13] * v[i * 4 + 1] + (double)v[14] * v[i * 4 + 2]);
}

bool fsr_history_valid(const camjit_capture *prev, uint64_t prev_present, const camjit_capture &cam,
                       uint64_t present_count) {
  // At present 10 a capture from present 9 passes, since 9 + 1 is not below 10, while one from
  // present 8 fails. The null test must come first because the later terms read prev.
  if (!prev || prev_present + 1 < present_count || prev->camera != cam.camera) return false;
  double a[3], b[3];
  fsr_eye_of(*prev, a);
  fsr_eye_of(cam, b);
  double d2 = (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
  // 90000 is 300 squared, which saves the square root. A NaN or infinite eye also fails here, so a
  // broken view matrix resets the history instead of being reprojected.
  return std::isfinite(d2) && d2 <= 90000.0;
}

// ---- Building blocks ----

bool own_image(vk_image *out, VkFormat format, uint32_t w, uint32_t h, VkImageUsageFlags usage) {
  *out = {};
  VkImageCreateInfo ii = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = format;
  ii.extent = {w, h, 1};
  ii.mipLevels = 1;
  ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  // Transfer destination is added whatever the caller asks for, because the clear below needs it.
  ii.usage = usage | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  VmaAllocationCreateInfo ai = {0, VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE};
  // On failure the record is emptied again, so callers can test out->image as well as the result,
  // as vk_fsr_init does with img_prev.
  if (vmaCreateImage(g_vk.vma, &ii, &ai, &out->image, &out->mem, nullptr) != VK_SUCCESS) {
    *out = {};
    return false;
  }
  out->format = format;
  out->view_type = VK_IMAGE_VIEW_TYPE_2D;
  out->width = w, out->height = h, out->depth = 1, out->layers = 1, out->levels = 1, out->samples = 1;
  out->scale_x = out->scale_y = 1.0f;
  out->aspect = VK_IMAGE_ASPECT_COLOR_BIT;
  out->gpu_owned = out->uploaded = 1;
  // The layout change must be recorded before the clear, which names the general layout. Both go
  // into the upload command buffer, so the zeros are there once that buffer has executed, not when
  // this function returns.
  VkCommandBuffer cb = vk_upload_cmd();
  vk_image_init_layout(cb, out->image, VK_IMAGE_ASPECT_COLOR_BIT);
  VkClearColorValue zero = {};
  VkImageSubresourceRange r = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdClearColorImage(cb, out->image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &r);
  return true;
}

// Logs a failed compile by name, so the caller only has to test for a null module.
VkShaderModule glsl_module(const char *glsl, int stage, const char *name) {
  VkShaderModule m = vk_compile_glsl(glsl, stage, name);
  if (!m) log_printf("[fsr] %s: the shader did not compile (its source: runtime/nvn/vulkan/fsr/)\n", name);
  return m;
}

void vk_one_set_layouts(const VkDescriptorType *types, uint32_t count, VkShaderStageFlags stage, uint32_t push_bytes,
                        VkDescriptorSetLayout *set_layout, VkPipelineLayout *layout) {
  // At most 16 bindings are described; the loop and bindingCount use the same limit, so the layout
  // never reads an unset element.
  VkDescriptorSetLayoutBinding b[16];
  for (uint32_t i = 0; i < count && i < 16; i++) b[i] = {i, types[i], 1, stage, nullptr};
  VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  li.bindingCount = count < 16 ? count : 16;
  li.pBindings = b;
  VK_CHECK(vkCreateDescriptorSetLayout(g_vk.dev, &li, nullptr, set_layout));
  VkPushConstantRange pc = {stage, 0, push_bytes};
  VkPipelineLayoutCreateInfo pl = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  pl.setLayoutCount = 1;
  pl.pSetLayouts = set_layout;
  // Vulkan does not allow a push-constant range of size 0, so a pass without push constants
  // declares no range.
  pl.pushConstantRangeCount = push_bytes ? 1 : 0;
  pl.pPushConstantRanges = &pc;
  VK_CHECK(vkCreatePipelineLayout(g_vk.dev, &pl, nullptr, layout));
}

VkPipeline compute_pipeline(const char *glsl, const char *name, VkPipelineLayout layout, int32_t spec) {
  VkShaderModule m = glsl_module(glsl, 2, name);
  if (!m) return VK_NULL_HANDLE;
  // Maps the four bytes of `spec` to specialisation constant 0. A shader that declares no such
  // constant ignores the entry, so the same path serves both kinds.
  VkSpecializationMapEntry entry = {0, 0, sizeof spec};
  VkSpecializationInfo si = {1, &entry, sizeof spec, &spec};
  VkComputePipelineCreateInfo ci = {VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  ci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  ci.stage.module = m;
  ci.stage.pName = "main";
  ci.stage.pSpecializationInfo = &si;
  ci.layout = layout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  if (vkCreateComputePipelines(g_vk.dev, g_vk.pcache, 1, &ci, nullptr, &pipeline) != VK_SUCCESS) pipeline = VK_NULL_HANDLE;
  // The module is needed only while the pipeline is being created, so it is destroyed whether or
  // not creation succeeded.
  vkDestroyShaderModule(g_vk.dev, m, nullptr);
  return pipeline;
}

bool make_compute(const char *glsl, const char *name, const VkDescriptorType *types, uint32_t count,
                  uint32_t push_bytes, VkDescriptorSetLayout *set_layout, VkPipelineLayout *layout,
                  VkPipeline *pipeline) {
  // The layouts come first because the pipeline is created against them. They are filled in even
  // when the result is false, which reports only a missing pipeline.
  vk_one_set_layouts(types, count, VK_SHADER_STAGE_COMPUTE_BIT, push_bytes, set_layout, layout);
  *pipeline = compute_pipeline(glsl, name, *layout, -1);
  return *pipeline != VK_NULL_HANDLE;
}

// Entry i goes to binding i, so the entries must follow the order and types of the array given to
// make_compute for the same layout. An entry that is not a storage buffer must have a non-null
// image, since its aspect is read at once.
VkDescriptorSet make_set(VkDescriptorSetLayout layout, const fsr_set_entry *e, uint32_t n) {
  VkDescriptorSet set = vk_alloc_set(layout);
  VkWriteDescriptorSet w[16];
  // The writes keep pointers into these two arrays until vkUpdateDescriptorSets has read them, so
  // they must live outside the loop.
  VkDescriptorImageInfo ii[16];
  VkDescriptorBufferInfo bi[16];
  for (uint32_t i = 0; i < n && i < 16; i++) {
    w[i] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w[i].dstSet = set;
    w[i].dstBinding = i;
    w[i].descriptorCount = 1;
    w[i].descriptorType = e[i].type;
    if (e[i].type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER) {
      bi[i] = {e[i].buffer, e[i].offset, e[i].range};
      w[i].pBufferInfo = &bi[i];
      continue;
    }
    vk_image *im = e[i].image;
    // A depth image is read through its depth aspect.
    uint32_t aspect = (im->aspect & VK_IMAGE_ASPECT_DEPTH_BIT) ? (uint32_t)VK_IMAGE_ASPECT_DEPTH_BIT : im->aspect;
    ii[i] = {};
    ii[i].imageView = vk_plain_view(im, im->format, aspect);
    // The general layout is valid for both sampled and storage access, and it is the one own_image
    // leaves its images in, so passes can write an image and later sample it without a layout
    // change.
    ii[i].imageLayout = VK_IMAGE_LAYOUT_GENERAL;
    if (e[i].type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER) ii[i].sampler = vk_default_sampler(e[i].linear);
    w[i].pImageInfo = &ii[i];
  }
  vkUpdateDescriptorSets(g_vk.dev, n < 16 ? n : 16, w, 0, nullptr);
  return set;
}

// The leading size field is set first and the rest is copied from g_vk. The handles stay owned by
// the renderer, so the record is usable only as long as its device.
FfxVkPortableDeviceInfo vk_fsr_device_info() {
  FfxVkPortableDeviceInfo dev = {sizeof dev};
  dev.instance = g_vk.instance;
  dev.physical_device = g_vk.phys;
  dev.device = g_vk.dev;
  dev.get_device_proc_addr = vkGetDeviceProcAddr;
  dev.queue = g_vk.queue;
  dev.queue_family = g_vk.qfam;
  dev.half_precision = g_vk.fsr_half;
  dev.storage_write_without_format = g_vk.storage_write_no_format;
  return dev;
}

// ---- Module state ----

namespace fsr_in {
// Render width and height, then output width and height, in pixels; vk_fsr_init sets them once and
// sizes the images from them.
uint32_t rw, rh, ow, oh;
bool logging;
pass prep, finish, shot, mvc, anim, anim_tiles, prev_mean, bypass_list, bypass;
VkPipeline finish_variant[16];
// False leaves the upscaler running without the screenshot pass, which is optional.
bool shot_ok;
// The motion-vector check (VORN_FSR_MVCHECK): its pass, the 16 sums' buffer, the submission whose sums
// are pending (0 none), and the totals since the last statistics line.
bool mvc_on;
VkBuffer mvc_buf;
VmaAllocation mvc_mem;
const uint32_t *mvc_sums;
uint64_t mvc_seq;
uint64_t mvc_totals[16];
// Animated surfaces: the two tile images used in turn, whether they hold a previous result, the
// statistics buffer with its pending submission and totals (frames counted, then the four sums).
bool anim_on;
vk_image img_tile[2];
uint32_t tile_cur;
bool tile_ok;
VkBuffer anim_buf;
VmaAllocation anim_mem;
const uint32_t *anim_sums;
uint64_t anim_seq;
uint64_t anim_totals[5];
// anim_acc holds 32 bytes for each tile of 8 x 8 render pixels; bypass_list_buf holds a 16-byte
// head and then 4 bytes for each tile.
VkBuffer anim_acc, bypass_list_buf;
VmaAllocation anim_acc_mem, bypass_list_mem;
vk_image img_mean[2];
uint32_t mean_cur;
bool mean_ok;
const vk_image *mean_src;
// The previous upscaled frame's picture (before FSR) and its jitter.
vk_image img_prev;
bool prev_in_ok;
float prev_jitter[2];
// The images from img_depth to img_vel are render size and made once in vk_fsr_init, which turns
// the upscaler off if one is missing. img_vel alone is also a colour attachment.
vk_image img_depth, img_mv, img_mvf, img_react, img_sil[2], img_vel, img_shot;
uint32_t sil_cur;  // the silhouette image this frame's finish reads as the previous one
bool sil_ok;       // the previous frame had a mask texture

// vk_fsr_present shows st_h in place of the full-screen image and st_p in place of a render-size
// window texture, each only when it exists.
substitute st_h, st_d, st_p;

float jitter_sign[2] = {1, 1};  // VORN_FSR_JITTER_SIGN
}  // namespace fsr_in

using namespace fsr_in;

namespace {
// Starting at the cap keeps the jitter off until FSR has first run.
uint32_t not_scene = 1000;  // presents since FSR last ran, up to 1000
}  // namespace

// The full-screen image and the other records the tracking keeps across frames may be freed by the game:
// each reference goes before the record does, so a new record at the same address is never taken for it.
static void forget(nvn_texture *t) { fsr_scene_forget(t); }

// A storage buffer of the device's own, zero-filled (`indirect`: also read as an indirect dispatch).
static bool own_buffer(VkDeviceSize size, bool indirect, VkBuffer *buf, VmaAllocation *mem) {
  VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = size;
  // Transfer destination is required by the fill below.
  bi.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
             (indirect ? (VkBufferUsageFlags)VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT : 0u);
  VmaAllocationCreateInfo ai = {0, VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE};
  if (vmaCreateBuffer(g_vk.vma, &bi, &ai, buf, mem, nullptr) != VK_SUCCESS) {
    *buf = VK_NULL_HANDLE;
    return false;
  }
  // The memory is meant to be device-local and is not mapped here, so the zeros are written by a
  // GPU command. As with own_image, they are in place once the upload commands have executed.
  VkCommandBuffer cb = vk_upload_cmd();
  vkCmdFillBuffer(cb, *buf, 0, VK_WHOLE_SIZE, 0);
  return true;
}

// A pass's sums, in a mapped host-visible storage buffer.
static bool host_buffer(VkDeviceSize size, VkBuffer *buf, VmaAllocation *mem, const uint32_t **words) {
  *words = (const uint32_t *)vk_host_storage_buffer(size, buf, mem);
  // The mapped pointer doubles as the success flag.
  return *words != nullptr;
}

bool fsr_logging() { return logging; }

// Order matters: settings and GPU support first, then the parts the upscaler cannot do without,
// then the optional ones. Each early return comes before g_fsr_on is set, so the game's picture
// then passes through vk_fsr_present unchanged. An optional part that fails only switches its own
// feature off.
void vk_fsr_init() {
  if (!g_config.FSR || !g_fsr_output[0] || !g_fsr_output[1]) return;
  rw = g_render_size[0], rh = g_render_size[1], ow = g_fsr_output[0], oh = g_fsr_output[1];
  logging = getenv("VORN_FSR_LOG") != nullptr;
  if (g_vk.api11) {
    log_printf("[fsr] FSR 3.1 needs Vulkan 1.2: FSR off, the picture is scaled from %ux%u\n", rw, rh);
    return;
  }
  FfxVkPortableDeviceCapabilities caps = {sizeof caps};
  // Storage writes without a format are tested separately from the wrapper's own answer, so both
  // must agree before anything is built.
  if (ffxVkPortableQueryDeviceCapabilities(g_vk.phys, &caps) != 0 || !caps.upscale_supported ||
      !g_vk.storage_write_no_format) {
    log_printf("[fsr] this GPU lacks what FSR 3.1 needs (subgroup operations, storage formats, storage writes "
               "without a format): FSR off, the picture is scaled from %ux%u\n", rw, rh);
    return;
  }
  bool objvel = false;
  if (g_config.ObjectMotion) {
    VkPhysicalDeviceFeatures f;
    vkGetPhysicalDeviceFeatures(g_vk.phys, &f);
    // Both features are needed, as object motion writes from the vertex and the fragment stage.
    // Without either, start-up goes on with camera motion only.
    objvel = f.vertexPipelineStoresAndAtomics && f.fragmentStoresAndAtomics;
    if (!objvel)
      log_printf("[fsr] object motion needs vertexPipelineStoresAndAtomics and fragmentStoresAndAtomics, which "
                 "this GPU lacks: camera motion only (the reactive mask still covers moving objects)\n");
  }
  const VkImageUsageFlags own = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
  const VkDescriptorType S = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, I = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  // The position in each array is the binding number in the shader. In finish_types the last
  // sampled image, binding 7, comes after the three storage images, so the kinds are not grouped.
  const VkDescriptorType prep_types[3] = {S, I, I}, finish_types[8] = {S, S, S, S, I, I, I, S}, shot_types[4] = {S, S, S, I};
  // The chain stops at the first failure, and one missing pass or image turns the whole upscaler
  // off.
  bool ok = make_compute(k_prep, "fsr_prep", prep_types, 3, 80, &prep.set_layout, &prep.layout, &prep.pipeline) &&
            make_compute(k_finish, "fsr_finish", finish_types, 8, 16, &finish.set_layout, &finish.layout,
                         &finish.pipeline) &&
            own_image(&img_depth, VK_FORMAT_R32_SFLOAT, rw, rh, own) &&
            own_image(&img_mv, VK_FORMAT_R32G32_SFLOAT, rw, rh, own) &&
            own_image(&img_mvf, VK_FORMAT_R32G32_SFLOAT, rw, rh, own) &&
            own_image(&img_react, VK_FORMAT_R32_SFLOAT, rw, rh, own) &&
            own_image(&img_sil[0], VK_FORMAT_R32_SFLOAT, rw, rh, own) &&
            own_image(&img_sil[1], VK_FORMAT_R32_SFLOAT, rw, rh, own) &&
            own_image(&img_vel, VK_FORMAT_R16G16B16A16_SFLOAT, rw, rh, own | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
  if (!ok) {
    log_printf("[fsr] the prep shader could not be built: FSR off\n");
    g_fsr_objvel = 0;
    return;
  }
  shot_ok = make_compute(k_shot, "fsr_screenshot", shot_types, 4, 0, &shot.set_layout, &shot.layout, &shot.pipeline);
  if (!shot_ok)
    log_printf("[fsr] the quest rewards' pass could not be set up: their picture stays as the game makes it\n");
  // Runs only when the GPU has the features, and after the required images have been made.
  if (objvel && !objvel_init()) {
    log_printf("[fsr] object motion could not be set up: camera motion only\n");
    objvel = false;
  }
  g_fsr_objvel = objvel;
  bool mvcheck = getenv("VORN_FSR_MVCHECK") != nullptr;
  // The motion check and the animated surfaces share this image. If it cannot be made, its null
  // handle makes both of their chains below fail at the first test.
  if ((mvcheck || g_config.AnimSurf) && !own_image(&img_prev, VK_FORMAT_R8G8B8A8_UNORM, rw, rh, own)) img_prev = {};
  if (g_config.AnimSurf) {
    const VkDescriptorType B = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    const VkDescriptorType anim_types[8] = {S, S, S, S, S, S, B, I}, tile_types[4] = {S, I, B, B},
                           mean_types[2] = {S, I}, list_types[2] = {S, B}, bypass_types[4] = {I, S, S, B};
    // Tiles are 8 x 8 pixels, rounded up so that a partial tile at the edge is covered: 1280 x 720
    // gives 160 x 90, and a width of 1366 gives 171. At 160 x 90 the accumulation buffer takes
    // 460,800 bytes and the list 57,616.
    uint32_t tw = (rw + 7) / 8, th = (rh + 7) / 8;
    // Everything must succeed for anim_on to be set; a later failure leaves the feature off
    // although earlier parts exist.
    anim_on = img_prev.image && host_buffer(32, &anim_buf, &anim_mem, &anim_sums) &&
              own_buffer((VkDeviceSize)tw * th * 32, false, &anim_acc, &anim_acc_mem) &&
              own_buffer(16 + (VkDeviceSize)tw * th * 4, true, &bypass_list_buf, &bypass_list_mem) &&
              make_compute(k_anim, "fsr_animsurf", anim_types, 8, 32, &anim.set_layout, &anim.layout, &anim.pipeline) &&
              make_compute(k_anim_tiles, "fsr_animsurf_tiles", tile_types, 4, 8, &anim_tiles.set_layout,
                           &anim_tiles.layout, &anim_tiles.pipeline) &&
              make_compute(k_prev_mean, "fsr_animsurf_mean", mean_types, 2, 0, &prev_mean.set_layout,
                           &prev_mean.layout, &prev_mean.pipeline) &&
              make_compute(k_bypass_list, "fsr_animsurf_list", list_types, 2, 0, &bypass_list.set_layout,
                           &bypass_list.layout, &bypass_list.pipeline) &&
              make_compute(k_bypass, "fsr_animsurf_bypass", bypass_types, 4, 16, &bypass.set_layout, &bypass.layout,
                           &bypass.pipeline) &&
              own_image(&img_mean[0], VK_FORMAT_R16G16B16A16_SFLOAT, rw, rh, own) &&
              own_image(&img_mean[1], VK_FORMAT_R16G16B16A16_SFLOAT, rw, rh, own) &&
              own_image(&img_tile[0], VK_FORMAT_R8G8B8A8_UNORM, tw, th, own) &&
              own_image(&img_tile[1], VK_FORMAT_R8G8B8A8_UNORM, tw, th, own);
    if (!anim_on) log_printf("[fsr] animated surfaces could not be set up: off\n");
  }
  if (mvcheck) {
    const VkDescriptorType B = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, check_types[7] = {S, S, S, S, S, S, B};
    // 64 bytes hold the 16 sums of 4 bytes each, matching mvc_totals.
    mvc_on = img_prev.image &&
             make_compute(k_mvcheck, "fsr_mvcheck", check_types, 7, 8, &mvc.set_layout, &mvc.layout, &mvc.pipeline) &&
             host_buffer(64, &mvc_buf, &mvc_mem, &mvc_sums);
    log_printf(mvc_on ? "[fsr] motion vector check on (VORN_FSR_MVCHECK)\n" : "[fsr] motion vector check unavailable\n");
  }
  if (const char *s = getenv("VORN_FSR_JITTER_SIGN")) {
    float x, y;
    // Both numbers must parse, as in "1,-1"; otherwise the signs stay at 1 and 1.
    if (sscanf(s, "%f,%f", &x, &y) == 2) jitter_sign[0] = x, jitter_sign[1] = y;
  }
  // Registered only after the required parts were built, since the returns above leave nothing
  // that tracks textures.
  vk_on_texture_destroyed(forget);
  fsr_rw = rw, fsr_rh = rh;
  g_fsr_on = 1;
  // Jitter starts off, so the 8 phases are only a starting value; vk_fsr_present passes the count
  // for the real sizes when it switches jitter on.
  camjit_set(false, rw, rh, 8);
  log_printf("[fsr] on (FSR 3.1): %ux%u -> %ux%u, sharpness %.2f, fp16 %d, object motion %s, reactive %.2f\n", rw,
             rh, ow, oh, (double)g_config.Sharpness, g_vk.fsr_half, g_fsr_objvel ? "on" : "off",
             (double)g_config.Reactive);
  log_printf("[fsr] the upscaler is the runtime's own temporal upscaler behind the FSR 3.1 interface (AMD's "
             "FidelityFX SDK is not on this platform)\n");
}

// ---- The present step ----

nvn_texture *vk_fsr_present(nvn_texture *t) {
  if (!g_fsr_on) return t;
  // 1.
  nvn_texture *shown = t;
  // After the HUD start the rest of the frame was drawn into output-size substitutes, so the
  // picture to show is there and not in the game's texture. The choice is made before step 2 can
  // change fsr_full_screen and before the tracking is closed.
  if (fsr_redirect && t) {
    if (t == fsr_full_screen && st_h.exists)
      shown = &st_h.rec;
    else if (t->width == rw && t->height == rh && st_p.exists && window_texture(t))
      shown = &st_p.rec;
  }
  // 2.
  if (t && t == fsr_last_color && fsr_last_sampled && fsr_last_sampled->width == rw && fsr_last_sampled->height == rh &&
      !renderer_format_is_depth(fsr_last_sampled->format) && fsr_last_sampled != fsr_full_screen) {
    // The frame's last draw went into the presented texture and sampled a render-size colour
    // texture, so that texture holds the full-screen picture. It is learnt after step 1, so it
    // first affects the next frame.
    fsr_full_screen = fsr_last_sampled;
    log_printf("[fsr] full-screen image: %p %ux%u (nvn format %#x)\n", (void *)fsr_full_screen, fsr_full_screen->width,
               fsr_full_screen->height, fsr_full_screen->format);
  }
  // 3.
  not_scene = fsr_frame_fsr ? 0 : not_scene < 1000 ? not_scene + 1 : 1000;
  // An FSR frame sets the counter to 0. Two presents without FSR give 1 and 2 and keep the jitter
  // on; the third gives 3 and turns it off, so a short gap does not toggle it.
  bool want = not_scene < 3;
  // The camera hooks are called only when the state changes, not at every present.
  if (want != (fsr_jitter_on != 0)) {
    fsr_jitter_on = want;
    camjit_set(want, rw, rh, fsr_jitter_phases(ow, rw));
    if (logging) log_printf("[fsr] camera jitter %s\n", want ? "on" : "off");
  }
  // 4.
  fsr_count_frame();
  // 6.
  fsr_mvcheck_collect(mvc_totals);
  fsr_anim_collect(anim_totals);
  objvel_present();
  // Comes after both collect calls, so the totals already include the sums of submissions that
  // have completed.
  fsr_stats_tick();
  // 7.
  fsr_scene_close();
  // The counter has not yet moved on for this present, so 1 is added to give the number being
  // closed. The observer runs after the tracking has been closed.
  if (g_fsr_present_observer) g_fsr_present_observer(g_present_count + 1);
  return shown;
}
