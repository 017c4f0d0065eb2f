// Presenting a frame: the swapchain of the game's window, kept in step with the window's size and the
// vertical-sync setting; each frame acquires a window image, opens the present pass (cleared black, so
// the bars of the letterbox are black), draws the picture into it and presents it.
#include "nvn/vulkan/frame/present.h"

#include <atomic>
#include <SDL_vulkan.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "input/menulearn.h"
#include "nvn/nvn_device.h"
#include "nvn/nvn_live.h"
#include "nvn/vulkan/fsr/fsr.h"
#include "nvn/vulkan/device/gpuprof.h"
#include "nvn/vulkan/hdr/hdr.h"
#include "nvn/vulkan/passes/pass_dump.h"
#include "nvn/vulkan/passes/passes.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/textures/rt_images.h"
#include "nvn/vulkan/frame/shots.h"
#include "nvn/vulkan/standin_stages.h"
#include "nvn/vulkan/vk.h"
#include "core/exit.h"
#include "input/prompts.h"
#include "os/services/vi.h"
#include "shell/config.h"
#include "shell/log.h"
#include "shell/plat.h"
#include "shell/ui.h"
#include "ui/overlay_vk.h"

// Shows the game's picture in the window through a swapchain. backend_present prepares the picture
// under the renderer lock, frame_begin acquires a window image and opens a render pass, the
// picture and the overlay are drawn, and frame_end submits, presents and takes screenshots. With
// HDR output the pass draws into a floating-point composition image, which frame_end encodes into
// the window image. cur_frame carries the acquired image and the chosen route from frame_begin to
// frame_end, so the two must be paired, and nothing may be drawn after frame_begin returns false.
// Changes of size, vertical sync or HDR setting rebuild the swapchain between frames.
enum { MAX_SC_IMAGES = 16, ACQUIRE_SEMS = 3, MAX_WINDOW_PASSES = 8 };

// The pass that pipelines for the window are built against. With an HDR swapchain it has the
// format of the composition image and not that of the window image.
static VkRenderPass sc_pass;
// One per window image, filled only for an SDR swapchain; an HDR one fills hdr_fb instead.
static VkFramebuffer sc_fb[MAX_SC_IMAGES];
// Used in rotation and not per image, because the image index is known only after the acquire that
// needs the semaphore.
static VkSemaphore acquire_sem[ACQUIRE_SEMS];
// The submission that waits on each acquire semaphore; it must finish before the semaphore is used
// again.
static uint64_t slot_seq[ACQUIRE_SEMS];
static uint32_t slot;
// Signalled by the submission and waited on by the present. There is one per window image because
// acquiring an image again is the sign that its last present is done with the semaphore.
static VkSemaphore done_sem[MAX_SC_IMAGES];
static struct {
  uint32_t image;
  VkSemaphore wait;
  // Set only when frame_begin succeeds; frame_end does nothing without it.
  uint8_t open;
  uint8_t hdr;  // drawn into the composition image, encoded at the end
} cur_frame;
// HDR: the frame is drawn into the composition image (RGBA16F, the window's size) and encoded from it into
// the window image by `hdr_pass`. In tests an offscreen image stands in for the window image.
static vk_image compose;
static VkFramebuffer compose_fb;
// Clears the composition image, while hdr_pass does not clear, since the encode draws over the
// whole window image.
static VkRenderPass compose_pass;
static VkRenderPass hdr_pass;
static VkFramebuffer hdr_fb[MAX_SC_IMAGES];
// The image that stands in for the window image in tests, and the bytes of the last frame read
// back from it.
static struct {
  VkFormat format;  // VK_FORMAT_UNDEFINED: off
  vk_image image;
  VkFramebuffer fb;
  std::vector<uint8_t> pixels;
  uint32_t w, h, texel;
} offscreen;
// Render passes already made, found by format, clear and final layout. Nothing here destroys them,
// so a handle stays the same across swapchains and can be compared to see whether a pipeline still
// fits.
static struct {
  struct {
    VkFormat format;
    uint8_t clear;
    VkImageLayout final_layout;
    VkRenderPass pass;
  } made[MAX_WINDOW_PASSES];
  uint32_t nmade;
} s_window_pass;
// The settings the swapchain was made with; frame_begin compares them with the live ones to see
// when it must be made again.
static int swapchain_vsync = -1;
static int swapchain_hdr = -1;  // the HDR wish the swapchain was made with
static const char *present_name = "?";
// Written by the presenting thread, read by the stall watchdog without a lock.
static std::atomic<uint64_t> g_frames;
// Goes up with each finished swapchain, so other code can tell that the window images have
// changed.
static uint64_t s_sc_generation;

// The blocking call under way (0 for none), its running number and its start time, readable by
// another thread without the lock.
std::atomic<uint32_t> step_now;
std::atomic<uint64_t> step_seq;
std::atomic<uint64_t> step_t0;

const char *step_name(uint32_t step) {
  // Indexed by the numbers given to step_begin, so the order must match those calls.
  static const char *const names[] = {"", "getting a window image (vkAcquireNextImageKHR)", "making the swapchain again",
                                      "submitting the frame (vkQueueSubmit)", "presenting (vkQueuePresentKHR)"};
  return step < 5 ? names[step] : "";
}

static void step_begin(uint32_t step) {
  step_t0.store(plat_now_ns(), std::memory_order_relaxed);
  step_seq.fetch_add(1, std::memory_order_relaxed);
  // The step is stored last and with release order, so a reader that loads it with acquire order
  // also sees the start time and number belonging to it.
  step_now.store(step, std::memory_order_release);
}
static void step_end() {
  uint32_t step = step_now.exchange(0, std::memory_order_acq_rel);
  uint64_t took = plat_now_ns() - step_t0.load(std::memory_order_relaxed);
  // Only calls that took 5 seconds or more are logged, when they do return.
  if (step && took > 4999999999ull) log_printf("[vk] %s returned after %.1f s\n", step_name(step), took / 1e9);
}

// Fits a w by h picture into a W by H window, centred and with its shape kept. A 1280x720 picture
// in a 1920x1200 window is scaled by 1.5 to 1920x1080, with bars of 60 pixels above and below. A
// picture without a size gets the whole window.
letterbox present_letterbox(uint32_t W, uint32_t H, uint32_t w, uint32_t h) {
  if (!w || !h) return {0, 0, (double)W, (double)H};
  double s = std::min((double)W / w, (double)H / h);
  return {(W - s * w) / 2, (H - s * h) / 2, s * w, s * h};
}

const char *present_mode_name(VkPresentModeKHR mode) {
  return mode == VK_PRESENT_MODE_MAILBOX_KHR ? "mailbox" : mode == VK_PRESENT_MODE_IMMEDIATE_KHR ? "immediate" : "fifo";
}

// VORN_VK_PRESENT comes first, then VORN_VSYNC, then the live setting. An unknown name in the
// first means mailbox, and text that is no number in the second counts as 0 and so means
// immediate.
VkPresentModeKHR present_mode_wanted(int live_vsync) {
  if (const char *name = getenv("VORN_VK_PRESENT")) {
    if (!strcmp(name, "fifo")) return VK_PRESENT_MODE_FIFO_KHR;
    if (!strcmp(name, "immediate")) return VK_PRESENT_MODE_IMMEDIATE_KHR;
    return VK_PRESENT_MODE_MAILBOX_KHR;
  }
  if (const char *v = getenv("VORN_VSYNC")) return strtol(v, nullptr, 10) ? VK_PRESENT_MODE_FIFO_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
  // With the setting on, mailbox is asked for and not FIFO: it does not tear either, but a newer
  // frame replaces a waiting one where FIFO would queue it.
  return live_vsync ? VK_PRESENT_MODE_MAILBOX_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
}

// FIFO needs no lookup, since Vulkan requires every surface to offer it, and so it is the last
// resort. Immediate falls back to mailbox first, which also does not hold frames in a queue. An
// empty list ends at FIFO for every wish.
VkPresentModeKHR present_mode_pick(VkPresentModeKHR wanted, const VkPresentModeKHR *offered, uint32_t n) {
  auto has = [&](VkPresentModeKHR m) { return std::find(offered, offered + n, m) != offered + n; };
  if (wanted == VK_PRESENT_MODE_FIFO_KHR || has(wanted)) return wanted;
  if (wanted == VK_PRESENT_MODE_IMMEDIATE_KHR && has(VK_PRESENT_MODE_MAILBOX_KHR)) {
    log_printf("[vk] present mode immediate not available: mailbox\n");
    return VK_PRESENT_MODE_MAILBOX_KHR;
  }
  log_printf("[vk] present mode %s not available: FIFO (vsync)\n", present_mode_name(wanted));
  return VK_PRESENT_MODE_FIFO_KHR;
}

// Passes that differ only in clear or final layout are compatible in Vulkan's sense, so
// framebuffers and pipelines made for one work with the other.
VkRenderPass window_pass(VkFormat format, bool clear, VkImageLayout final_layout) {
  for (uint32_t k = 0; k < s_window_pass.nmade; k++) {
    auto &m = s_window_pass.made[k];
    if (m.format == format && m.clear == clear && m.final_layout == final_layout) return m.pass;
  }
  VkAttachmentDescription a = {};
  a.format = format;
  a.samples = VK_SAMPLE_COUNT_1_BIT;
  a.loadOp = clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // The old contents are dropped even without a clear, so a pass that does not clear has to be
  // drawn over completely.
  a.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  a.finalLayout = final_layout;
  VkAttachmentReference ref = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription sub = {};
  sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  sub.colorAttachmentCount = 1;
  sub.pColorAttachments = &ref;
  VkSubpassDependency dep = {};
  dep.srcSubpass = VK_SUBPASS_EXTERNAL;
  dep.dstSubpass = 0;
  // What this pass samples may come from earlier passes, copies or shaders, so it waits for all
  // earlier commands before it reads or writes.
  dep.srcStageMask = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  dep.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT |
                      VK_ACCESS_SHADER_WRITE_BIT;
  dep.dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
  dep.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT;
  VkRenderPassCreateInfo ci = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
  ci.attachmentCount = 1;
  ci.pAttachments = &a;
  ci.subpassCount = 1;
  ci.pSubpasses = &sub;
  ci.dependencyCount = 1;
  ci.pDependencies = &dep;
  VkRenderPass rp;
  VK_CHECK(vkCreateRenderPass(g_vk.dev, &ci, NULL, &rp));
  // When the table is full the pass is still made and returned, but not remembered.
  if (s_window_pass.nmade < MAX_WINDOW_PASSES) s_window_pass.made[s_window_pass.nmade++] = {format, clear, final_layout, rp};
  return rp;
}

// The pass to build pipelines for in the current frame. It may differ from the pass actually open
// when the picture covers the window, but the two are compatible.
VkRenderPass vk_window_pass() { return cur_frame.hdr ? compose_pass : sc_pass; }

static void drop_image(vk_image &im, VkFramebuffer &fb) {
  // The framebuffer is destroyed at once, so the GPU must be done with it; callers that replace an
  // image in use wait for the device first. The image itself goes through deferred destruction.
  if (fb) vkDestroyFramebuffer(g_vk.dev, fb, NULL);
  fb = VK_NULL_HANDLE;
  if (im.image) {
    // The cached views are found through the record, so they are dropped before it is cleared.
    views_forget(&im);
    vk_defer_image(im.image, im.mem);
  }
  im = {};
}

// An image of our own of the window's size with a framebuffer on `pass`; false when it cannot be had.
static bool window_sized_image(vk_image &im, VkFramebuffer &fb, VkFormat format, VkRenderPass pass, uint32_t w,
                               uint32_t h, VkImageUsageFlags usage) {
  // The usual case for each frame: size and format are unchanged and nothing is made.
  if (im.image && im.width == w && im.height == h && im.format == (uint32_t)format) return true;
  if (im.image) {
    renderer_sync();
    vkDeviceWaitIdle(g_vk.dev);
  }
  drop_image(im, fb);
  if (!own_image(&im, format, w, h, usage | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT)) return false;
  VkImageView view = vk_plain_view(&im, format, VK_IMAGE_ASPECT_COLOR_BIT);
  VkFramebufferCreateInfo fi = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
  fi.renderPass = pass;
  fi.attachmentCount = 1;
  fi.pAttachments = &view;
  fi.width = w;
  fi.height = h;
  fi.layers = 1;
  if (!view || vkCreateFramebuffer(g_vk.dev, &fi, NULL, &fb) != VK_SUCCESS) {
    // A failed creation leaves no framebuffer, so the handle is nulled before drop_image could
    // destroy it.
    fb = VK_NULL_HANDLE;
    drop_image(im, fb);
    return false;
  }
  return true;
}

// The composition image of HDR output; on failure HDR stays off until restart.
static bool make_compose(uint32_t w, uint32_t h) {
  // The pass ends in the general layout, in which the composition can be both sampled by the
  // encode and copied for a screenshot.
  compose_pass = window_pass(VK_FORMAT_R16G16B16A16_SFLOAT, true, VK_IMAGE_LAYOUT_GENERAL);
  if (window_sized_image(compose, compose_fb, VK_FORMAT_R16G16B16A16_SFLOAT, compose_pass, w, h,
                         VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT))
    return true;
  log_printf("[hdr] could not create the %ux%u composition image: SDR\n", w, h);
  hdr_broken = 1;
  return false;
}

void vk_hdr_offscreen(VkFormat format) {
  if (offscreen.format == format) return;
  // The old image may still be in use by submitted frames, so everything is finished before it is
  // dropped.
  renderer_sync();
  vkDeviceWaitIdle(g_vk.dev);
  drop_image(offscreen.image, offscreen.fb);
  offscreen.format = format;
  offscreen.pixels.clear();
  offscreen.w = offscreen.h = 0;
}

// The pointer stays valid until the next encoded frame or a change of format, both of which
// rewrite the vector. It is null until a frame has been read back.
const uint8_t *vk_hdr_offscreen_pixels(uint32_t *w, uint32_t *h, uint32_t *texel_bytes) {
  if (offscreen.pixels.empty()) return nullptr;
  *w = offscreen.w, *h = offscreen.h, *texel_bytes = offscreen.texel;
  return offscreen.pixels.data();
}
uint64_t vk_frame_counter() { return g_frames.load(std::memory_order_relaxed); }
const char *vk_present_name() { return present_name; }
uint64_t vk_swapchain_generation() { return s_sc_generation; }

static void window_pixels(uint32_t *w, uint32_t *h) {
  int iw = 0, ih = 0;
  // The size in pixels, which on scaled displays is larger than the window's size in screen units.
  // Negative values become 0, which callers take as no window area.
  SDL_Vulkan_GetDrawableSize(ui_window(), &iw, &ih);
  *w = iw > 0 ? (uint32_t)iw : 0;
  *h = ih > 0 ? (uint32_t)ih : 0;
}

// Makes the swapchain and everything that depends on its images, replacing the old ones.
// Framebuffers and views are destroyed directly, so if there is an old swapchain the device must
// be idle, as remake_swapchain sees to. With a window of no size it returns early and leaves all
// as it was.
void create_swapchain() {
  VkSurfaceCapabilitiesKHR caps;
  VK_CHECK(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(g_vk.phys, g_vk.surface, &caps));
  uint32_t w = caps.currentExtent.width, h = caps.currentExtent.height;
  // This width means that the surface takes its size from the swapchain, so the window is asked
  // instead.
  if (w == 0xFFFFFFFFu) window_pixels(&w, &h);
  if (!w || !h) return;

  VkSurfaceFormatKHR formats[64];
  uint32_t nformats = 64;
  VkResult fr = vkGetPhysicalDeviceSurfaceFormatsKHR(g_vk.phys, g_vk.surface, &nformats, formats);
  // VK_INCOMPLETE only means that the surface has more than 64 formats; the first 64 are enough to
  // choose from.
  if (fr != VK_SUCCESS && fr != VK_INCOMPLETE) vk_fail("vkGetPhysicalDeviceSurfaceFormatsKHR", fr, __FILE__, __LINE__);
  if (!nformats) {
    log_printf("FATAL: the window's surface offers no format\n");
    rt_fatal_trace();
  }
  // The first format offered serves when the preferred 8-bit one is missing.
  VkSurfaceFormatKHR format = formats[0];
  for (uint32_t k = 0; k < nformats; k++)
    if (formats[k].format == VK_FORMAT_B8G8R8A8_UNORM && formats[k].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) format = formats[k];
  // The HDR wish: an HDR window image when the display offers one.
  VkSurfaceFormatKHR hdr_format;
  swapchain_hdr = hdr_wanted();
  int hdr_mode = hdr_swapchain_choice(formats, nformats, swapchain_hdr, colorspace_ext != 0, &hdr_format);
  if (hdr_mode) format = hdr_format;

  // One more than the minimum and at least 3, so a frame can be drawn while others are shown or
  // queued. A minimum of 2 without a maximum (0 means no limit) gives 3; a maximum of 2 brings
  // that down to 2.
  uint32_t asked = std::max(caps.minImageCount + 1, 3u);
  if (caps.maxImageCount) asked = std::min(asked, caps.maxImageCount);
  asked = std::min<uint32_t>(asked, MAX_SC_IMAGES);
  VkCompositeAlphaFlagBitsKHR alpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  if (!(caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)) {
    if (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR) alpha = VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
    else if (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR) alpha = VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR;
  }

  int vsync = config_live_vsync();
  VkPresentModeKHR modes[16];
  uint32_t nmodes = 16;
  // Only errors are negative: VK_INCOMPLETE still gives a usable list, and an error leaves it
  // empty, which leads to FIFO.
  if (vkGetPhysicalDeviceSurfacePresentModesKHR(g_vk.phys, g_vk.surface, &nmodes, modes) < 0) nmodes = 0;
  VkPresentModeKHR mode = present_mode_pick(present_mode_wanted(vsync), modes, nmodes);
  swapchain_vsync = vsync;
  present_name = present_mode_name(mode);

  VkSwapchainCreateInfoKHR ci = {VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  ci.surface = g_vk.surface;
  ci.minImageCount = asked;
  ci.imageFormat = format.format;
  ci.imageColorSpace = format.colorSpace;
  ci.imageExtent = {w, h};
  ci.imageArrayLayers = 1;
  // Transfer source use lets frame_end copy the window image for a screenshot.
  ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ci.preTransform = caps.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR ? VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR
                                                                                       : caps.currentTransform;
  ci.compositeAlpha = alpha;
  ci.presentMode = mode;
  ci.clipped = VK_TRUE;
  VkSwapchainKHR old = g_vk.swapchain;
  // Naming the old swapchain retires it and lets the driver hand over its resources; it still has
  // to be destroyed below.
  ci.oldSwapchain = old;
  VK_CHECK(vkCreateSwapchainKHR(g_vk.dev, &ci, NULL, &g_vk.swapchain));
  for (uint32_t k = 0; k < g_vk.sc_count; k++) {
    if (sc_fb[k]) vkDestroyFramebuffer(g_vk.dev, sc_fb[k], NULL);
    if (hdr_fb[k]) vkDestroyFramebuffer(g_vk.dev, hdr_fb[k], NULL);
    // The views refer to images the old swapchain owns, so they go before it does.
    if (g_vk.sc_views[k]) vkDestroyImageView(g_vk.dev, g_vk.sc_views[k], NULL);
    // The handles are cleared because this function may call itself below while sc_count still
    // holds the old count, and the second run must not destroy them again.
    sc_fb[k] = hdr_fb[k] = VK_NULL_HANDLE;
    g_vk.sc_views[k] = VK_NULL_HANDLE;
  }
  if (old) vkDestroySwapchainKHR(g_vk.dev, old, NULL);

  // The offscreen encode of tests sets the output mode itself.
  if (!offscreen.format) g_hdr_out = hdr_mode;
  // With HDR the overlay and picture pipelines draw into the composition image, so this pass takes
  // its format and layout.
  sc_pass = window_pass(hdr_mode ? VK_FORMAT_R16G16B16A16_SFLOAT : format.format, true,
                        hdr_mode ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  hdr_pass = VK_NULL_HANDLE;
  if (hdr_mode) {
    hdr_pass = window_pass(format.format, false, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    if (!make_compose(w, h)) {
      if (!offscreen.format) g_hdr_out = 0;
      // No composition image could be made, and make_compose has set hdr_broken. The swapchain is
      // made once more, with the one just created now being the old one.
      create_swapchain();
      return;
    }
  } else if (!offscreen.format) {
    // An SDR swapchain has no use for the composition image, unless the offscreen encode of tests
    // draws through it.
    drop_image(compose, compose_fb);
  }
  g_vk.sc_format = format.format;
  g_vk.width = w;
  g_vk.height = h;
  uint32_t n = 0;
  VK_CHECK(vkGetSwapchainImagesKHR(g_vk.dev, g_vk.swapchain, &n, NULL));
  // The number asked for is only a minimum and the driver may make more, so the count is checked
  // before the images are written to fixed arrays.
  if (n > MAX_SC_IMAGES) {
    log_printf("FATAL: the window's swapchain has %u images (asked for %u): at most %d are supported\n", n, asked, MAX_SC_IMAGES);
    rt_fatal_trace();
  }
  VK_CHECK(vkGetSwapchainImagesKHR(g_vk.dev, g_vk.swapchain, &n, g_vk.sc_images));
  g_vk.sc_count = n;
  for (uint32_t i = 0; i < n; i++) {
    VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vi.image = g_vk.sc_images[i];
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = format.format;
    vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VK_CHECK(vkCreateImageView(g_vk.dev, &vi, NULL, &g_vk.sc_views[i]));
    VkFramebufferCreateInfo fi = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    // The framebuffer goes to the pass that writes the window image: the encode with HDR, the
    // drawing itself without.
    fi.renderPass = hdr_mode ? hdr_pass : sc_pass;
    fi.attachmentCount = 1;
    fi.pAttachments = &g_vk.sc_views[i];
    fi.width = w;
    fi.height = h;
    fi.layers = 1;
    VK_CHECK(vkCreateFramebuffer(g_vk.dev, &fi, NULL, hdr_mode ? &hdr_fb[i] : &sc_fb[i]));
  }
  s_sc_generation++;
  if (hdr_mode) {
    // HDR metadata belongs to one swapchain, so the new one has to be told again.
    hdr_metadata_reset();
    hdr_send_metadata(g_vk.swapchain);
  }
  log_printf("[vk] swapchain %ux%u, %u images (asked for %u), format %d%s, %s\n", w, h, n, asked, (int)format.format,
             hdr_mode == 1 ? " (HDR10)" : hdr_mode == 2 ? " (scRGB)" : "", present_name);
}

// Waits for everything submitted and the device, then makes the swapchain again (a timed step).
static void remake_swapchain() {
  step_begin(2);
  renderer_sync();
  vkDeviceWaitIdle(g_vk.dev);
  create_swapchain();
  step_end();
}

static VkResult acquire(VkSemaphore sem) {
  step_begin(1);
  // Waits without a time limit; the step around it is what lets a hang here be named.
  VkResult r = vkAcquireNextImageKHR(g_vk.dev, g_vk.swapchain, UINT64_MAX, sem, VK_NULL_HANDLE, &cur_frame.image);
  step_end();
  return r;
}

// Acquires a window image and opens the frame's pass over the whole window. Without a picture
// size, as on the loading screen, the window is cleared. On false no pass is open, and commands
// already recorded are still waiting to be submitted.
bool frame_begin(uint32_t picture_w, uint32_t picture_h) {
  cur_frame.open = 0;
  uint32_t w, h;
  window_pixels(&w, &h);
  if (!w || !h || ui_window_away()) return false;
  if (!g_vk.swapchain || w != g_vk.width || h != g_vk.height || config_live_vsync() != swapchain_vsync ||
      hdr_wanted() != swapchain_hdr)
    remake_swapchain();
  // create_swapchain makes nothing for a surface without a size, so there may still be none.
  if (!g_vk.swapchain) return false;
  slot = (slot + 1) % ACQUIRE_SEMS;
  if (!acquire_sem[slot]) {
    VkSemaphoreCreateInfo si = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    VkSemaphore s;
    VK_CHECK(vkCreateSemaphore(g_vk.dev, &si, NULL, &s));
    acquire_sem[slot] = s;
  }
  // A semaphore may not be given to an acquire while an earlier wait on it is pending, so the
  // submission that used this slot last has to finish. This also limits how far the CPU runs ahead
  // of the GPU.
  vk_wait_seq(slot_seq[slot]);
  VkResult r = acquire(acquire_sem[slot]);
  // A failed acquire does not signal its semaphore, so the same one is used for the single retry
  // on the new swapchain.
  if (r == VK_ERROR_OUT_OF_DATE_KHR) {
    remake_swapchain();
    r = acquire(acquire_sem[slot]);
  }
  // A suboptimal image is still acquired and has to be presented; frame_end rebuilds the swapchain
  // if the present reports the same.
  if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) {
    log_printf("[vk] acquire failed: %d\n", r);
    return false;
  }
  cur_frame.wait = acquire_sem[slot];
  // The submission now being recorded is the one that will wait on this semaphore.
  slot_seq[slot] = vk_pending_seq();
  // HDR output: the frame is composed in floating point and encoded at its end (offscreen in tests).
  cur_frame.hdr = 0;
  // make_compose returns at once when the size is unchanged. If it fails, this frame goes on
  // without HDR.
  if (g_hdr_out && !hdr_broken && (hdr_pass || offscreen.format))
    cur_frame.hdr = make_compose(g_vk.width, g_vk.height);
  VkCommandBuffer cb = vk_cmd();
  // Makes everything recorded so far, the picture included, visible to the pass that samples it.
  vk_full_barrier(cb);
  VkClearValue clear = {};
  // Alpha 1 makes the cleared bars opaque black.
  clear.color.float32[3] = 1.0f;
  // A picture that fills the whole window leaves nothing to clear: the same pass with the window image's
  // old contents dropped (the two passes are compatible, so the framebuffers and pipelines serve both).
  letterbox fit = present_letterbox(g_vk.width, g_vk.height, picture_w, picture_h);
  // A 1280x720 picture in a 1920x1080 window scales by exactly 1.5 and covers it. The comparison
  // is exact, so the slightest bar or rounding error falls back to the clear.
  bool covered = picture_w && picture_h && fit.x == 0 && fit.y == 0 && fit.w == g_vk.width && fit.h == g_vk.height;
  VkRenderPassBeginInfo bi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  if (cur_frame.hdr) {
    bi.renderPass = covered ? window_pass(VK_FORMAT_R16G16B16A16_SFLOAT, false, VK_IMAGE_LAYOUT_GENERAL) : compose_pass;
    bi.framebuffer = compose_fb;
  } else {
    bi.renderPass = covered ? window_pass((VkFormat)g_vk.sc_format, false, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR) : sc_pass;
    bi.framebuffer = sc_fb[cur_frame.image];
  }
  bi.renderArea = {{0, 0}, {g_vk.width, g_vk.height}};
  bi.clearValueCount = 1;
  bi.pClearValues = &clear;
  vkCmdBeginRenderPass(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
  VkViewport vp = {0, 0, (float)g_vk.width, (float)g_vk.height, 0, 1};
  vkCmdSetViewport(cb, 0, 1, &vp);
  VkRect2D sc = {{0, 0}, {g_vk.width, g_vk.height}};
  vkCmdSetScissor(cb, 0, 1, &sc);
  cur_frame.open = 1;
  return true;
}

// Moves a window image between the present layout and the copy source layout for a screenshot.
static void window_image_barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to) {
  VkImageMemoryBarrier b = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  // The same masks serve both directions: the first barrier waits for the drawing, the second for
  // the screenshot copy.
  b.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT;
  b.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                       VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, NULL, 0, NULL, 1, &b);
}

static void begin_window_pass(VkCommandBuffer cb, VkRenderPass pass, VkFramebuffer fb) {
  VkClearValue clear = {};
  clear.color.float32[3] = 1.0f;
  VkRenderPassBeginInfo bi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  bi.renderPass = pass;
  bi.framebuffer = fb;
  bi.renderArea = {{0, 0}, {g_vk.width, g_vk.height}};
  // A pass that does not clear ignores this value, so one helper serves both kinds.
  bi.clearValueCount = 1;
  bi.pClearValues = &clear;
  vkCmdBeginRenderPass(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
}

static void copy_to_readback(VkCommandBuffer cb, VkImage image, const vk_span &rb, uint64_t at, uint32_t w, uint32_t h) {
  VkBufferImageCopy region = {};
  region.bufferOffset = rb.offset + at;
  // The row length and image height stay 0, which means tightly packed rows; the readers of the
  // span count on that.
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {w, h, 1};
  vkCmdCopyImageToBuffer(cb, image, VK_IMAGE_LAYOUT_GENERAL, rb.buf, 1, &region);
}

// The encode of the composition into the window image, or in tests into the offscreen image, which is read
// back (the window image is then only cleared). The read-back span holds the offscreen frame first
// (`*encoded` bytes) and then, for a screenshot, the composition (8 bytes a pixel).
static vk_span hdr_encode_frame(VkCommandBuffer cb, uint32_t image, bool shot, uint64_t *encoded) {
  uint32_t w = g_vk.width, h = g_vk.height;
  *encoded = 0;
  // The composition has just been drawn, and the encode samples it.
  vk_full_barrier(cb);
  VkRenderPass pass = hdr_pass;
  VkFramebuffer fb = hdr_fb[image];
  if (offscreen.format) {
    pass = window_pass(offscreen.format, false, VK_IMAGE_LAYOUT_GENERAL);
    // If the offscreen image cannot be made, the framebuffer is null, the encode is skipped and no
    // encoded bytes are reported.
    fb = window_sized_image(offscreen.image, offscreen.fb, offscreen.format, pass, w, h, VK_IMAGE_USAGE_TRANSFER_SRC_BIT)
             ? offscreen.fb
             : VK_NULL_HANDLE;
    offscreen.texel = offscreen.format == VK_FORMAT_R16G16B16A16_SFLOAT ? 8 : 4;
    if (fb) *encoded = (uint64_t)w * h * offscreen.texel;
  }
  if (fb) {
    begin_window_pass(cb, pass, fb);
    vk_hdr_encode(cb, pass, &compose);
    vkCmdEndRenderPass(cb);
  }
  vk_span rb = {};
  if (*encoded || shot) {
    // A 1920x1080 frame with 4-byte texels takes 8294400 bytes, and the composition for a
    // screenshot follows with 16588800 more. frame_end uses the encoded size to find the second
    // part.
    rb = vk_readback(*encoded + (shot ? (uint64_t)w * h * 8 : 0));
    vk_full_barrier(cb);
    if (*encoded) copy_to_readback(cb, offscreen.image.image, rb, 0, w, h);
    if (shot) copy_to_readback(cb, compose.image, rb, *encoded, w, h);
  }
  if (offscreen.format) {
    offscreen.w = w, offscreen.h = h;
    // A pass without draws: its load operation clears the window image, which still has to be
    // presented.
    begin_window_pass(cb, sc_pass, sc_fb[image]);
    vkCmdEndRenderPass(cb);
  }
  return rb;
}

// An HDR screenshot: the composition (half floats) clipped to 0..1 in 8 bits.
static void hdr_shot(const char *path, const uint8_t *halves, uint32_t w, uint32_t h) {
  std::vector<uint8_t> rgba((size_t)w * h * 4);
  // One output byte comes from one half float, alpha included, so the size of rgba is also the
  // number of halves.
  for (size_t i = 0; i < rgba.size(); i++) {
    uint16_t v;
    memcpy(&v, halves + i * 2, 2);
    uint32_t e = (v >> 10) & 31, m = v & 1023;
    // Decodes a half float by hand: negative values and NaN become 0, infinity becomes 1, and
    // exponent 0 marks the tiny values without a leading 1. 0x3800 has exponent 14 and mantissa 0,
    // so it is 0.5 and is stored as 128; 0x3E00 is 1.5 and is clipped to 255.
    float f = v & 0x8000 ? 0.0f : e == 31 ? (m ? 0.0f : 1.0f) : e == 0 ? m / 16777216.0f : ldexpf(1.0f + m / 1024.0f, (int)e - 15);
    rgba[i] = (uint8_t)lrintf(std::min(f, 1.0f) * 255.0f);
  }
  shot_start(path, rgba.data(), w, h, false);
}

// Closes the pass, encodes HDR, submits, presents and then reads back what was asked for. Without
// a read-back it does not wait for the GPU to finish the frame.
void frame_end(const char *shot_path) {
  if (!cur_frame.open) return;
  VkCommandBuffer cb = vk_cmd();
  vkCmdEndRenderPass(cb);
  uint32_t image = cur_frame.image;
  // Kept locally because remake_swapchain may change the window size below, while the read-back
  // still has the size of this frame.
  uint32_t w = g_vk.width, h = g_vk.height;
  // The screenshot writer has to swap red and blue when the window image stores blue first.
  bool swap_rb = g_vk.sc_format == VK_FORMAT_B8G8R8A8_UNORM || g_vk.sc_format == VK_FORMAT_B8G8R8A8_SRGB;
  vk_span rb = {};
  uint64_t encoded = 0;
  if (cur_frame.hdr) rb = hdr_encode_frame(cb, image, shot_path != nullptr, &encoded);
  else if (shot_path) {
    rb = vk_readback((uint64_t)w * h * 4);
    // The pass left the image in the present layout. It is moved to the copy layout and back
    // again, since presenting needs the first.
    window_image_barrier(cb, g_vk.sc_images[image], VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy region = {};
    region.bufferOffset = rb.offset;
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {w, h, 1};
    vkCmdCopyImageToBuffer(cb, g_vk.sc_images[image], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, rb.buf, 1, &region);
    window_image_barrier(cb, g_vk.sc_images[image], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  }
  if (!done_sem[image]) {
    VkSemaphoreCreateInfo si = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    VK_CHECK(vkCreateSemaphore(g_vk.dev, &si, NULL, &done_sem[image]));
  }
  // Taken before the submit, which closes this submission; the waits below are for exactly these
  // commands.
  uint64_t seq = vk_pending_seq();
  step_begin(3);
  // The GPU work waits until the window image is really available, and signals when it is ready to
  // be presented.
  vk_submit_extra(cur_frame.wait, done_sem[image]);
  step_end();
  VkPresentInfoKHR pi = {VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
  pi.waitSemaphoreCount = 1;
  pi.pWaitSemaphores = &done_sem[image];
  pi.swapchainCount = 1;
  pi.pSwapchains = &g_vk.swapchain;
  pi.pImageIndices = &image;
  step_begin(4);
  VkResult r = vkQueuePresentKHR(g_vk.queue, &pi);
  step_end();
  if (cur_frame.hdr && !offscreen.format) hdr_send_metadata(g_vk.swapchain);
  // The window no longer matches the swapchain. This frame is already handed over, so the rebuild
  // serves the next one.
  if (r == VK_SUBOPTIMAL_KHR || r == VK_ERROR_OUT_OF_DATE_KHR) remake_swapchain();
  cur_frame.open = 0;
  if (encoded) {
    // The bytes can be read only after the GPU has run the copy into the span.
    vk_wait_seq(seq);
    offscreen.pixels.assign(rb.ptr, rb.ptr + encoded);
  }
  if (shot_path) {
    vk_wait_seq(seq);
    // The composition lies behind the encoded bytes; without an offscreen encode there are none
    // and it starts the span.
    if (cur_frame.hdr) hdr_shot(shot_path, rb.ptr + encoded, w, h);
    else shot_start(shot_path, rb.ptr, w, h, swap_rb);
  }
}

// Draws a picture into the open present pass at (x, y, w, h) of the window: one triangle over the
// viewport, sampling the picture with a linear sampler.
static void vk_present_draw(VkCommandBuffer cb, const vk_rt *image, float x, float y, float w, float h) {
  // Made at the first picture and kept, since none of these objects depends on the window.
  static VkDescriptorSetLayout set_layout;
  static VkPipelineLayout layout;
  static VkSampler sampler;
  // Variant 1 takes a picture graded for HDR output (BT.2020 in the intermediate encoding).
  static VkPipeline pipelines[2];
  // The pass each pipeline was built for. A change between SDR and HDR output changes the pass and
  // so rebuilds the pipeline, while a mere resize finds the same pass and keeps it.
  static VkRenderPass pipeline_passes[2];
  if (!image || !image->view || image->depth) return;
  if (!set_layout) {
    VkDescriptorSetLayoutBinding b = {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, NULL};
    VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    li.bindingCount = 1;
    li.pBindings = &b;
    VK_CHECK(vkCreateDescriptorSetLayout(g_vk.dev, &li, NULL, &set_layout));
    VkPushConstantRange pr = {VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 48};
    VkPipelineLayoutCreateInfo ci = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    ci.setLayoutCount = 1;
    ci.pSetLayouts = &set_layout;
    ci.pushConstantRangeCount = 1;
    ci.pPushConstantRanges = &pr;
    VK_CHECK(vkCreatePipelineLayout(g_vk.dev, &ci, NULL, &layout));
    VkSamplerCreateInfo si = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    si.magFilter = si.minFilter = VK_FILTER_LINEAR;
    // Clamping keeps the linear filter from mixing in the opposite edge at the borders of the
    // picture.
    si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    // A level of detail up to 0.25 rounds to the base level, so no smaller mip is read, while the
    // sampler can still tell shrinking from enlarging.
    si.maxLod = 0.25f;
    VK_CHECK(vkCreateSampler(g_vk.dev, &si, NULL, &sampler));
  }
  int variant = vk_hdr_presented_bt2020() ? 1 : 0;
  VkRenderPass pass = vk_window_pass();
  VkPipeline &pipeline = pipelines[variant];
  if (!pipeline || pipeline_passes[variant] != pass) {
    if (pipeline) vkDestroyPipeline(g_vk.dev, pipeline, NULL);
    VkPipelineColorBlendAttachmentState att = {};
    att.colorWriteMask = 15;
    fs_pipeline_desc d = {"present.vert", variant ? "present.frag.hdr" : "present.frag", pass, 1, layout, {}, &att, 1, false};
    d.ds.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    VkResult r;
    pipeline = vk_fs_pipeline(d, &r);
    if (!pipeline) vk_fail("vkCreateGraphicsPipelines(g_vk.dev, g_vk.pcache, 1, &pi, NULL, &pipeline)", r, __FILE__,
                           __LINE__);
    pipeline_passes[variant] = pass;
  }
  VkDescriptorSet set = vk_alloc_set(set_layout);
  VkDescriptorImageInfo ii = {sampler, image->view, VK_IMAGE_LAYOUT_GENERAL};
  VkWriteDescriptorSet wr = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  wr.dstSet = set;
  wr.descriptorCount = 1;
  wr.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  wr.pImageInfo = &ii;
  vkUpdateDescriptorSets(g_vk.dev, 1, &wr, 0, NULL);
  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
  vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 0, NULL);
  // The viewport is the letterbox rectangle, and clipping keeps the oversized triangle inside it,
  // so the bars stay as they were cleared.
  VkViewport vp = {x, y, w, h, 0, 1};
  vkCmdSetViewport(cb, 0, 1, &vp);
  float gamma = 0, reference;
  // Only the HDR variant gets a gamma; the plain one is handed 0.
  if (variant) vk_hdr_gamma(config_live_hdr_gamma(), &gamma, &reference);
  // Twelve floats fill the 48 bytes of the push constant range declared above, so the two must
  // change together.
  float pc[12] = {nvn_window_origin() == 0 ? 1.0f : 0.0f, 0, 0, 0, 0, 0, 1, 1, gamma, 0, 0, 0};
  vkCmdPushConstants(cb, layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof pc, pc);
  vkCmdDraw(cb, 3, 1, 0, 0);
}

// The game's present call. The frame is counted and the per-frame work runs even when there is no
// picture or no window to show it in.
void backend_present(void *picture) {
  vi_apply_framerate();
  vk_lock();
  // The game's last render pass may still be open, and the work below needs it closed.
  vk_end_pass();
  // The picture is the API's texture record: looked up live before anything of it is read; with the
  // upscaler on, its output-size substitute is shown in its place.
  vk_rt rt;
  nvn_texture *live = (nvn_texture *)nvn_live_find(NVN_KIND_TEXTURE, (uint64_t)(uintptr_t)picture);
  if (live && g_hdr_out) vk_hdr_present(live);
  // Without a live picture the record fails, and the frame shows just the black window and the
  // overlay.
  bool have = rt_record(live ? vk_fsr_present(live) : nullptr, &rt);
  if (have) rt.image->presented = 1;
  // A picture drawn multisampled is in its companion until resolved.
  if (have && vk_ms_resolve) vk_ms_resolve(rt.image);
  overlay_user_textures_prepare(user_tex_view);
  // Comes before frame_begin, which opens a render pass that would not admit work of this kind.
  if (have && g_hdr_out) vk_hdr_analyze(vk_cmd(), rt.image);
  if (frame_begin(have ? rt.width : 0, have ? rt.height : 0)) {
    if (have) {
      letterbox b = present_letterbox(g_vk.width, g_vk.height, rt.width, rt.height);
      vk_present_draw(vk_cmd(), &rt, (float)b.x, (float)b.y, (float)b.w, (float)b.h);
    }
    OverlayTarget target = {g_vk.instance, g_vk.phys, g_vk.dev,     g_vk.qfam,
                            g_vk.queue,    g_vk.pcache, sc_pass, g_vk.width, g_vk.height};
    overlay_draw(vk_cmd(), &target);
    char path[300];
    // The counter has not moved yet, so adding 1 gives the number of this frame, counted from 1.
    frame_end(shot_decide(g_frames + 1, path, sizeof path) ? path : nullptr);
  } else {
    // There is no window image, but the frame's commands still have to reach the GPU; with no
    // acquire and no present there is nothing to wait on or signal.
    vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
  }
  // The first step away from 0 also ends the loading screen, whose thread checks this counter
  // under the same lock.
  g_frames++;
  g_present_count = g_frames;
  vk_latewrite_frame();
  dump_frame_done();
  vk_gpuprof_frame();
  menulearn_frame();
  prompts_frame(0);
  vk_unlock();
  static const bool fps_log = getenv("VORN_FPS") != nullptr;
  static uint64_t t0, f0;
  uint64_t now = plat_now_ns();
  if (!t0) t0 = now, f0 = g_frames;
  else if (now - t0 > 2000000000ull) {
    if (fps_log) log_printf("[vk] %.1f fps (frame %llu)\n", (g_frames - f0) * 1e9 / (now - t0), (unsigned long long)g_frames.load());
    t0 = now;
    f0 = g_frames;
  }
}
