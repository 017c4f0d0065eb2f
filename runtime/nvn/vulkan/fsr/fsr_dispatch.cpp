// The HUD start: the moment the frame's 3D picture is finished, it is upscaled through the portability
// wrapper into the full-screen image's substitute (the own passes around the wrapper's dispatch), or
// scaled plainly with the reason logged; the game's screenshot gets FSR's edges. Also the counting of
// each frame's outcome and the statistics line once a second (VORN_FSR_LOG).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ffx_vk_portable.h"
#include "nvn/nvn_texture.h"
#include "nvn/vulkan/draw/bound_state.h"
#include "nvn/vulkan/fsr/fsr.h"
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

using namespace fsr_in;

namespace {
// Fills the output-size substitute of the full-screen texture when the HUD begins. hud_start makes
// the substitute and tries upscale; if that returns false, blit stretches the picture into it
// instead. upscale prepares depth, motion and the reactive mask with the own passes, records the
// wrapper's dispatch, and only after success stores the camera, jitter and present count that the
// next frame's history test reads. The flags fsr_redirect and fsr_frame_fsr carry the result on to
// fsr_count_frame, whose counters fsr_stats_tick prints and zeroes.
FfxVkPortableUpscaleContext *ctx;
FfxVkPortableUpscaleCreateInfo create_info;
// Set once when creation fails and not cleared again, so later frames go straight to plain scaling
// and do not retry.
bool ctx_failed;
uint64_t frame_id;
uint64_t last_dispatch_ns;
bool have_prev;
camjit_capture prev_cam;
uint64_t prev_fsr_present;
// Below zero means nothing has been seen yet: the first values are taken over silently and only
// later changes are logged.
float logged_sharpness = -1, logged_reactive = -1;
int last_outcome = -1;  // 0 plain scaling, 1 FSR
char last_reason[160] = "none yet";
// Lines written so far of each kind, never zeroed, so a fault repeated in each frame cannot flood
// the log: 20 lines for the first three, 500 for outcome changes.
uint32_t rejected_lines, failed_lines, size_lines, outcome_lines;
// The once-a-second counters.
uint32_t n_fsr, n_scaled, n_neither, n_resets, n_matched[4], n_unmatched, n_reactive;  // n_reactive: upscales given the reactive mask
uint64_t stat_t0;
}  // namespace

static void ffx_log(const char *text) { log_printf("[fsr] %s\n", text); }

static void full_barrier() { vk_full_barrier(vk_cmd()); }

// Stretches the whole of src over dst with linear filtering; the zeroed first offsets start both
// rectangles at the corner. A blit is not allowed inside a render pass, so the caller must have
// ended it, as hud_start does.
static void blit(vk_image *src, vk_image *dst) {
  VkCommandBuffer cb = vk_cmd();
  vk_full_barrier(cb);
  VkImageBlit b = {};
  b.srcSubresource = {src->aspect, 0, 0, 1};
  b.dstSubresource = {dst->aspect, 0, 0, 1};
  b.srcOffsets[1] = {(int32_t)src->width, (int32_t)src->height, 1};
  b.dstOffsets[1] = {(int32_t)dst->width, (int32_t)dst->height, 1};
  vkCmdBlitImage(cb, src->image, VK_IMAGE_LAYOUT_GENERAL, dst->image, VK_IMAGE_LAYOUT_GENERAL, 1, &b, VK_FILTER_LINEAR);
  vk_full_barrier(cb);
}

// A null image gives a description with only its size field set, which is how the dispatch leaves
// out exposure, transparency or the reactive mask.
static FfxVkPortableImage describe(const vk_image *im, uint32_t usage) {
  FfxVkPortableImage d = {sizeof d};
  if (!im) return d;
  d.image = im->image;
  d.format = im->format;
  d.width = im->width, d.height = im->height;
  d.mip_levels = 1, d.layers = 1;
  d.usage = usage;
  d.aspect = 1;
  d.state = 3;
  return d;
}

static bool make_context() {
  if (ctx) return true;
  if (ctx_failed) return false;
  ffxVkPortableSetLog(ffx_log);
  FfxVkPortableDeviceInfo dev = vk_fsr_device_info();
  // Kept at file scope because each dispatch is validated against these same creation values.
  create_info = {sizeof create_info, getenv("VORN_FSR_DEBUG") ? (uint32_t)FFX_VK_CREATE_DEBUG : 0u, rw, rh, ow, oh};
  int32_t r = ffxVkPortableUpscaleContextCreate(&dev, &create_info, &ctx);
  if (r != 0) {
    log_printf("[fsr] FSR 3.1 context could not be created (%d): the picture is scaled instead\n", r);
    ctx_failed = true;
    // A pointer that is not null counts as a ready context at the top of this function, so
    // whatever the failed call left there is wiped.
    ctx = nullptr;
    return false;
  }
  FfxVkPortableMemoryUsage mu = {sizeof mu};
  ffxVkPortableUpscaleContextGetMemoryUsage(ctx, &mu);
  log_printf("[fsr] FSR 3.1 context: %ux%u -> %ux%u, %.1f MB of its own\n", rw, rh, ow, oh,
             (double)mu.total_bytes / (1024.0 * 1024.0));
  return true;
}

// Records the upscale of the frame; false (logged) when it cannot run and the picture is scaled instead.
static bool upscale(const fsr_summary &sum, nvn_texture *full, vk_image *full_im) {
  if (!make_context()) return false;
  vk_image *depth_im = vk_tex(sum.depth, 1);
  if (!depth_im || full_im->width != rw || full_im->height != rh || depth_im->width != rw || depth_im->height != rh) {
    if (size_lines < 20) {
      size_lines++;
      log_printf("[fsr] not upscaled: the picture (%ux%u) or depth (%ux%u) is not %ux%u\n", full_im->width,
                 full_im->height, depth_im ? depth_im->width : 0, depth_im ? depth_im->height : 0, rw, rh);
    }
    return false;
  }
  float sharpness = config_live_fsr_sharpness(), reactive = config_live_fsr_reactive();
  if ((sharpness != logged_sharpness || reactive != logged_reactive) && logged_sharpness >= 0)
    log_printf("[live] FSR sharpness %.2f, reactive %.2f\n", (double)sharpness, (double)reactive);
  logged_sharpness = sharpness, logged_reactive = reactive;
  // The first upscale has no history, and fsr_history_valid can reject a later one. A reset then
  // switches off the reprojection, the object vectors and the motion check below.
  bool reset = !(have_prev && fsr_history_valid(&prev_cam, prev_fsr_present, sum.camera, g_present_count));

  // The own passes are compute work and cannot be recorded inside a render pass; the barrier after
  // it makes the scene's colour and depth writes visible to them.
  vk_end_pass();
  full_barrier();
  float reproject[16] = {};
  // A view-projection that cannot be inverted, or a result that is not finite, becomes a history
  // reset and does not fail the upscale.
  if (!reset && !fsr_reprojection(sum.camera, prev_cam, reproject)) reset = true;
  fsr_prep(depth_im, reproject, !reset);
  // The velocity pass is recorded only with a usable history, and its vectors count as present
  // only if at least one draw found its copy in the previous frame.
  bool object_vectors = g_fsr_objvel && !reset && objvel_pass(vk_cmd(), sum.camera, prev_jitter) > 0;
  vk_image *mask_im = sum.mask ? vk_tex(sum.mask, 0) : nullptr;
  fsr_anim_in ai = {};
  ai.mask = mask_im;
  ai.reset = reset;
  // Previous jitter minus the current one, in pixels: 0.25 before and -0.125 now give 0.375.
  ai.jdx = prev_jitter[0] - sum.camera.jitter_x, ai.jdy = prev_jitter[1] - sum.camera.jitter_y;
  ai.p22 = sum.camera.proj[10], ai.p32 = sum.camera.proj[14];
  ai.count = logging;
  ai.object_vectors = object_vectors;
  vk_image *tiles = fsr_anim_detect(full_im, ai);
  fsr_finish(mask_im, tiles, object_vectors, reset, reactive);
  // Has to run before fsr_prev_store below, which puts this frame's picture in the place of the
  // previous one.
  if (!reset && prev_in_ok)
    fsr_mvcheck(full_im, prev_jitter[0] - sum.camera.jitter_x, prev_jitter[1] - sum.camera.jitter_y);

  uint64_t now = plat_now_ns();
  float frame_time = fsr_frame_time(last_dispatch_ns, now);
  last_dispatch_ns = now;
  FfxVkPortableUpscaleDispatchInfo d = {};
  d.size = sizeof d;
  d.command_buffer = vk_cmd();
  d.color = describe(full_im, 23);
  d.depth = describe(&img_depth, 12);
  d.motion_vectors = describe(&img_mvf, 12);
  d.exposure = describe(nullptr, 0);
  // The mask is handed over when the frame has a mask texture and the strength is above 0, or when
  // the animation detection returned tiles; otherwise the description stays empty.
  d.reactive = describe((sum.mask && reactive > 0) || tiles ? &img_react : nullptr, 12);
  d.transparency = describe(nullptr, 0);
  d.output = describe(&st_h.img, 31);
  d.jitter_x = sum.camera.jitter_x * jitter_sign[0];
  d.jitter_y = sum.camera.jitter_y * jitter_sign[1];
  d.motion_scale_x = d.motion_scale_y = 1;
  d.render_width = rw, d.render_height = rh;
  d.output_width = ow, d.output_height = oh;
  d.frame_time_ms = frame_time;
  d.pre_exposure = 1.0f;
  fsr_camera_planes(sum.camera, &d.camera_near, &d.camera_far, &d.camera_fov_y);
  d.metres_per_unit = 0.01f;
  d.sharpness = sharpness;
  d.sharpening = sharpness > 0;
  d.reset = reset;
  d.frame_index = ++frame_id;
  uint32_t issues = ffxVkPortableValidateUpscaleDispatchInfo(&create_info, &d);
  if (issues) {
    // One line for each set bit: issues 5 tests 1, 2 and 4, names 1 and 4 and stops at 8. With the
    // top bit set the shift ends at 0, which the first test catches.
    for (uint32_t bit = 1; bit && bit <= issues; bit <<= 1)
      if ((issues & bit) && rejected_lines < 20) {
        rejected_lines++;
        log_printf("[fsr] dispatch rejected: %s\n", ffxVkPortableValidationIssueName(bit));
      }
    return false;
  }
  int32_t r = ffxVkPortableUpscaleContextRecordDispatch(ctx, &d);
  if (r != 0) {
    if (failed_lines < 20) {
      failed_lines++;
      log_printf("[fsr] dispatch failed: %d\n", r);
    }
    return false;
  }
  // The dispatch and the own passes bound their own pipelines and sets, so what the draw path
  // remembers as bound no longer holds.
  ss_clear();
  full_barrier();
  if (reset) n_resets++;
  if (d.reactive.image) n_reactive++;
  // Writes into FSR's output, so it can only follow the dispatch and its barrier.
  if (tiles) fsr_anim_bypass(&st_h.img, full_im, tiles, sum.camera.jitter_x, sum.camera.jitter_y);
  fsr_prev_store(full_im);
  // Reached only after a recorded dispatch: after a scaled frame these still describe the last
  // upscaled one, and the present count shows how long ago that was.
  prev_jitter[0] = sum.camera.jitter_x, prev_jitter[1] = sum.camera.jitter_y;
  prev_cam = sum.camera;
  have_prev = true;
  prev_fsr_present = g_present_count;
  fsr_frame_fsr = 1;
  (void)full;
  return true;
}

// Combines the screenshot, the render-size picture and FSR's output into img_shot at the
// screenshot's size, then copies that back. Must follow upscale, because it needs fsr_frame_fsr
// and the filled substitute.
static void screenshot_pass(nvn_texture *full, vk_image *full_im) {
  nvn_texture *s = fsr_screenshot;
  if (!s) return;
  vk_image *si = (vk_image *)(uintptr_t)s->image;
  if (!si) return;
  if (!fsr_frame_fsr) {
    log_printf("[fsr] frame %llu: the game's screenshot %p taken in a frame without FSR: left as it is\n",
               (unsigned long long)g_present_count + 1, (void *)s);
    return;
  }
  if (!shot_ok) return;
  if (si->format != VK_FORMAT_R8G8B8A8_UNORM || si->samples > 1) {
    log_printf("[fsr] the game's screenshot %p left as it is (format %d)\n", (void *)s, (int)si->format);
    return;
  }
  // The image is reused until the screenshot's size changes. The old one goes to vk_defer_image
  // and is not destroyed here, since commands already recorded may still use it.
  if (!img_shot.image || img_shot.width != si->width || img_shot.height != si->height) {
    if (img_shot.image) {
      vk_views_forget(&img_shot);
      vk_defer_image(img_shot.image, img_shot.mem);
    }
    const VkImageUsageFlags u = VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    if (!own_image(&img_shot, VK_FORMAT_R8G8B8A8_UNORM, si->width, si->height, u)) return;
  }
  fsr_set_entry e[4] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, si, 1},
                        {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, full_im, 1},
                        {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, &st_h.img, 1},
                        {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, &img_shot, 0}};
  run_pass(shot, make_set(shot.set_layout, e, 4), nullptr, 0, si->width, si->height);
  VkImageCopy c = {};
  c.srcSubresource = c.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.extent = {si->width, si->height, 1};
  // The pass samples the screenshot, so it writes to an image of its own first; the barrier at the
  // end of run_pass makes that result readable for this copy.
  vkCmdCopyImage(vk_cmd(), img_shot.image, VK_IMAGE_LAYOUT_GENERAL, si->image, VK_IMAGE_LAYOUT_GENERAL, 1, &c);
  full_barrier();
  log_printf("[fsr] frame %llu: FSR's edges into the game's screenshot %p (quest rewards)\n",
             (unsigned long long)g_present_count + 1, (void *)s);
  (void)full;
}

// Without a full-screen texture, its image or a substitute it returns before setting fsr_redirect,
// and nothing is drawn into the substitute.
void hud_start(const char *reason) {
  vk_end_pass();
  nvn_texture *full = fsr_full_screen;
  vk_image *full_im = full ? vk_tex(full, 1) : nullptr;
  if (!full_im || !stand(&st_h, full)) return;
  fsr_redirect = 1;
  fsr_summary sum = fsr_frame_summary();
  bool ran = sum.run && upscale(sum, full, full_im);
  screenshot_pass(full, full_im);
  if (!ran) blit(full_im, &st_h.img);
  int outcome = ran ? 1 : 0;
  // The first matching reason wins: a frame with 12 depth draws is reported as having no 3D scene
  // even if a camera was found.
  const char *why = ran                                   ? ""
                    : !sum.depth || sum.depth_draws < 16 ? "no 3D scene this frame (fewer than 16 depth-writing draws)"
                    : sum.camera_found                   ? "FSR did not run (see the lines above)"
                                                         : "the main camera was not computed (event camera, menu)";
  if (outcome != last_outcome && outcome_lines < 500) {
    outcome_lines++;
    log_printf("[fsr] frame %llu: %s%s\n", (unsigned long long)g_present_count + 1, ran ? "FSR upscaling" : "plain scaling: ", why);
  }
  last_outcome = outcome;
  // The depth substitute may still hold values from an earlier frame, so it is cleared to 1.0
  // before the rest of the frame draws against it.
  if (st_d.exists) {
    VkCommandBuffer cb = vk_cmd();
    vk_full_barrier(cb);
    VkClearDepthStencilValue one = {1.0f, 0};
    VkImageSubresourceRange r = {st_d.img.aspect, 0, 1, 0, 1};
    vkCmdClearDepthStencilImage(cb, st_d.img.image, VK_IMAGE_LAYOUT_GENERAL, &one, 1, &r);
    vk_full_barrier(cb);
  }
  if (logging) snprintf(last_reason, sizeof last_reason, "%s, %u post draws before it, depth draws %u", reason, fsr_h_draws, sum.depth_draws);
}

namespace fsr_in {

// Sorts an upscaled frame by how far its matched camera capture lies behind the newest: newest 41
// and matched 40 count in slot 1, a lag of 7 in slot 3. A matched number of 0 means no match.
void fsr_count_frame() {
  if (fsr_frame_fsr) {
    n_fsr++;
    camjit_capture newest;
    if (fsr_matched_seq && camjit_latest(&newest)) {
      uint64_t lag = newest.seq - fsr_matched_seq;
      n_matched[lag < 3 ? lag : 3]++;
    } else {
      n_unmatched++;
    }
  } else if (fsr_redirect) {
    n_scaled++;
  } else {
    n_neither++;
  }
}

// The first call only starts the clock. The counts cover the time since the last line, which can
// be more than a second, and without logging they simply run on.
void fsr_stats_tick() {
  uint64_t now = plat_now_ns();
  if (!stat_t0) stat_t0 = now;
  if (logging && now - stat_t0 >= 1000000000ull) {
    log_printf("[fsr] 1s: FSR %u, scaled %u, neither %u | history resets %u | camera matched %u (newest %u, 1 back %u, "
               "2 back %u, more %u), not %u | object motion %u frames, reactive %u | last HUD start: %s\n",
               n_fsr, n_scaled, n_neither, n_resets, n_matched[0] + n_matched[1] + n_matched[2] + n_matched[3],
               n_matched[0], n_matched[1], n_matched[2], n_matched[3], n_unmatched, objvel_object_frames(), n_reactive,
               last_reason);
    // Must come after the line above, which reads the object frame count this call zeroes, and
    // before n_fsr is zeroed below.
    objvel_print(n_fsr);
    fsr_mvcheck_print(mvc_totals);
    fsr_anim_print(anim_totals);
    n_fsr = n_scaled = n_neither = n_resets = n_unmatched = n_reactive = 0;
    memset(n_matched, 0, sizeof n_matched);
    stat_t0 = now;
  }
}

}  // namespace fsr_in
