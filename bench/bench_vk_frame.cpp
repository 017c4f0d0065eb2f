// The renderer's frame, beside its anchors: the executor's walk over state records (records per second)
// beside memcpy of the same bytes, and presents of a 640x360 picture through the real swapchain beside a
// minimal Vulkan present written here that does the same work on the same device (a window of its own:
// acquire, one full-window draw of a 640x360 texture, submit, present; two frames in flight). Run it
// under Xvfb with lavapipe, as `xvfb-run -a -s "-screen 0 1920x1080x24" bench_vk_frame`, with
// --benchmark_enable_random_interleaving and repetitions, so both see the same machine.
#include <benchmark/benchmark.h>
#include <SDL.h>
#include <SDL_vulkan.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "nvn/nvn_fixture.h"
#include "nvn/vulkan/draw/exec.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/vk.h"
#include "shell/ui.h"
#include "support/child.h"
#include "vk/exec_lists.h"
#include "vk/simple_pipeline.h"

namespace {

// The walk and the copy both multiply their iterations by this count, so their items per second
// compare directly. With six kinds in turn, 10000 records give 1667 each of the first four kinds
// and 1666 each of the last two.
enum { STATE_RECORDS = 10000 };

// A list of the state records a frame is full of: programs, blends, scissors and viewports, textures,
// uniform buffers and stencil values, in turn.
struct state_list {
  // A guest address and a length in bytes. Host code must add g_guest_base to start before
  // touching the bytes, as bm_state_memcpy does, while exec_list takes the guest address as it is.
  uint64_t start = 0, bytes = 0;
  // nvn_boot comes before galloc, since the list lives in guest memory. The room is a budget
  // rather than an exact size: 160 bytes a record plus 4096 spare makes 1604096 bytes, so a larger
  // payload below has to stay within that or the factor must grow.
  state_list() {
    nvn_boot();
    list_builder b(galloc(STATE_RECORDS * 160 + 4096, 8));
    start = b.at;
    // The payloads are built once outside the loop and reused by each record of their kind.
    // Scissor and viewport are four 4-byte values each, 16 bytes for one rectangle.
    std::vector<uint8_t> scissor = bytes_of(std::vector<int32_t>{0, 0, 1280, 720});
    std::vector<uint8_t> viewport = bytes_of(std::vector<float>{0, 0, 1280, 720});
    std::vector<uint8_t> blend(8, 1), textures(8 * 4, 7), ubo(16, 3);
    for (int i = 0; i < STATE_RECORDS; i++) {
      switch (i % 6) {
        // The value grows with i, so no two program records are alike: the first is 0x1000, the
        // next 0x1006, and so on. The other kinds repeat the same content each time.
        case 0: b.rec(NVN_OP_BIND_PROGRAM, {0x1000u + (uint64_t)i}); break;
        case 1: b.rec(NVN_OP_BIND_BLEND, {}, blend); break;
        case 2: b.rec(NVN_OP_SET_SCISSORS, {0, 1}, scissor); break;
        case 3: b.rec(NVN_OP_SET_VIEWPORTS, {0, 1}, viewport); break;
        // The count of 4 has to match the payload, which is 32 bytes for four 8-byte entries.
        case 4: b.rec(NVN_OP_BIND_TEXTURES, {1, 0, 4}, textures); break;
        default: b.rec(NVN_OP_BIND_UNIFORM_BUFFERS, {1, 2, 1}, ubo); break;
      }
    }
    // The list is ended before its length is taken, so bytes includes whatever end() writes and
    // the copy moves the whole list that the walk reads.
    b.end();
    bytes = b.at - start;
  }
};

// Built on the first call rather than at program start, so nvn_boot does not run before main. Both
// state benchmarks share the one list and therefore handle identical bytes.
state_list &states() {
  static state_list l;
  return l;
}

// Building the list and vk_exec_init happen before the loop and are not timed; an iteration is one
// walk of the whole list. Handing st.program to DoNotOptimize keeps the state left by the walk
// observable, so the compiler can't drop it.
void bm_state_walk(benchmark::State &s) {
  state_list &l = states();
  vk_exec_init();
  for (auto _ : s) {
    exec_list(l.start, 0);
    benchmark::DoNotOptimize(st.program);
  }
  s.SetItemsProcessed((int64_t)s.iterations() * STATE_RECORDS);
  s.SetBytesProcessed((int64_t)s.iterations() * (int64_t)l.bytes);
}

void bm_state_memcpy(benchmark::State &s) {
  state_list &l = states();
  // The vector zero-fills its storage here, so the destination pages have been touched before
  // timing starts and the first copy doesn't pay for faulting them in.
  std::vector<uint8_t> to(l.bytes);
  for (auto _ : s) {
    memcpy(to.data(), g_guest_base + l.start, l.bytes);
    benchmark::DoNotOptimize(to.data());
  }
  s.SetItemsProcessed((int64_t)s.iterations() * STATE_RECORDS);
  s.SetBytesProcessed((int64_t)s.iterations() * (int64_t)l.bytes);
}

// The renderer started once in a fresh folder with a 640x360 window, vsync off and the immediate mode;
// the picture is one 640x360 target cleared blue.
uint64_t present_picture() {
  // The lambda runs once however often the benchmarks are entered, and the_anchor relies on it
  // too. The settings file, working directory and environment variables must all be in place
  // before ui_init and backend_init; changing them later in the process would come after startup
  // has finished.
  static uint64_t picture = [] {
    nvn_boot();
    // Static because the process keeps this folder as its working directory and XDG_RUNTIME_DIR
    // long after the lambda returns.
    static temp_dir dir;
    dir.remove_when_process_ends();
    write_file(dir / "vornrecomp.ini", "[Display]\nMode = Windowed\nResolution = 640x360\n[Performance]\nVSync = Off\n");
    if (chdir(dir.path.c_str()) != 0) abort();
    // The last argument of 1 makes setenv replace values inherited from the caller, so the run
    // doesn't depend on the shell it starts from.
    setenv("VORN_VK_PRESENT", "immediate", 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("XDG_RUNTIME_DIR", dir.path.c_str(), 1);
    ui_init();
    backend_init();
    SDL_ShowWindow(ui_window());
    SDL_PumpEvents();
    uint64_t tex = make_texture_record(640, 360, 37);
    rt_lister l;
    l.targets(tex, 0);
    l.clear_color(0, 0xF, {0, 0, 1, 1});
    l.run();
    return tex;
  }();
  return picture;
}

// DISPLAY is tested before present_picture, because that call starts the UI with the x11 video
// driver and would have no display to open. The first entry pays for the startup, outside the
// timed loop.
void bm_present(benchmark::State &s) {
  if (!getenv("DISPLAY")) {
    s.SkipWithError("needs an X display (run under xvfb-run)");
    return;
  }
  uint64_t tex = present_picture();
  for (auto _ : s) {
    backend_present((void *)(uintptr_t)tex);
    SDL_PumpEvents();
  }
  // Runs after the loop and so outside the timing; it lets the renderer's outstanding work finish
  // before another benchmark uses the same device.
  renderer_sync();
  s.SetItemsProcessed((int64_t)s.iterations());  // frames
}


// ---- The minimal present ----

struct anchor {
  // Two kinds of index are used in here. images, views, fbs and done go by swapchain image; cbs,
  // fences and acquired go by frame slot, 0 or 1. The struct holds plain handles and has no
  // destructor, so copying it out of the setup lambda neither duplicates nor releases a Vulkan
  // object.
  SDL_Window *window = nullptr;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  // The swapchain, its views and the render pass all take their format from this field, because
  // framebuffers need the three to agree.
  VkFormat format = VK_FORMAT_B8G8R8A8_UNORM;
  uint32_t nimages = 0;
  VkImage images[8];
  VkImageView views[8];
  VkFramebuffer fbs[8];
  // Indexed by image rather than by slot: a slot's fence tells that its submission is done, not
  // that the present has finished waiting on the semaphore. Getting the same image from a later
  // acquire is what shows the semaphore is free again.
  VkSemaphore done[8];
  VkRenderPass pass = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer cbs[2];
  VkFence fences[2];
  VkSemaphore acquired[2];
  // Only the low bit matters, so wrapping round is harmless: 0xFFFFFFFF is slot 1 and the
  // following 0 is slot 0.
  uint32_t frame = 0;
};

// One oversized triangle made from the vertex index, with no vertex buffer. Indices 0, 1 and 2
// give p = (0,0), (2,0) and (0,2), which become positions (-1,-1), (3,-1) and (-1,3). The window
// is the part of it where uv runs from 0 to 1.
const char k_anchor_vert[] = R"(#version 450
layout(location = 0) out vec2 uv;
void main() {
  vec2 p = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
  uv = p;
}
)";
const char k_anchor_frag[] = R"(#version 450
layout(set = 0, binding = 0) uniform sampler2D t;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 o;
void main() { o = vec4(texture(t, uv).rgb, 1.0); }
)";

// Everything is created on the first call and kept for the life of the process. The setup needs
// g_vk filled in, which is why it begins by starting the renderer; the window, surface and
// swapchain are its own, while the device, queue and allocator are the renderer's.
anchor &the_anchor() {
  static anchor a = [] {
    present_picture();  // the renderer and its device first
    anchor a;
    VkDevice dev = g_vk.dev;
    a.window = SDL_CreateWindow("anchor", 0, 0, 640, 360, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
    if (!a.window || !SDL_Vulkan_CreateSurface(a.window, g_vk.instance, &a.surface)) abort();
    SDL_PumpEvents();
    VkBool32 ok = VK_FALSE;
    vkGetPhysicalDeviceSurfaceSupportKHR(g_vk.phys, g_vk.qfam, a.surface, &ok);
    VkSurfaceCapabilitiesKHR caps;
    VK_CHECK(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(g_vk.phys, a.surface, &caps));
    VkSwapchainCreateInfoKHR sc = {VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    sc.surface = a.surface;
    // One more than the surface's minimum, and at least three: a minimum of 1 or 2 gives 3, a
    // minimum of 3 gives 4. A maxImageCount of 0 means no upper limit, so the cap below applies
    // only to a nonzero value.
    sc.minImageCount = std::max(caps.minImageCount + 1, 3u);
    if (caps.maxImageCount) sc.minImageCount = std::min(sc.minImageCount, caps.maxImageCount);
    sc.imageFormat = a.format;
    sc.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    sc.imageExtent = {640, 360};
    sc.imageArrayLayers = 1;
    sc.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    sc.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    sc.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    // Presents don't wait for vertical blank, matching the immediate mode asked of the renderer in
    // present_picture; otherwise the refresh rate would set the result.
    sc.presentMode = VK_PRESENT_MODE_IMMEDIATE_KHR;
    sc.clipped = VK_TRUE;
    VK_CHECK(vkCreateSwapchainKHR(dev, &sc, nullptr, &a.swapchain));
    // The count goes in as the capacity of the arrays and comes back as the number of images
    // written. The driver may create more than minImageCount, so later loops use the returned
    // value.
    a.nimages = 8;
    VK_CHECK(vkGetSwapchainImagesKHR(dev, a.swapchain, &a.nimages, a.images));
    // The old contents are neither loaded nor kept (an undefined initial layout), which holds only
    // while the draw covers the whole image. The final layout leaves it ready to present, so
    // anchor_frame needs no barrier of its own.
    VkAttachmentDescription at = {0, a.format, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                  VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                  VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_IMAGE_LAYOUT_UNDEFINED,
                                  VK_IMAGE_LAYOUT_PRESENT_SRC_KHR};
    VkAttachmentReference ref = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub = {};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &ref;
    // The source stage is the same one at which the submission waits for the acquired semaphore.
    // That holds the pass's layout transition back until the image has really been acquired; the
    // implicit dependency would start at the top of the pipe and could run ahead of it.
    VkSubpassDependency dep = {VK_SUBPASS_EXTERNAL, 0, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                               VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, 0};
    VkRenderPassCreateInfo rp = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    rp.attachmentCount = 1;
    rp.pAttachments = &at;
    rp.subpassCount = 1;
    rp.pSubpasses = &sub;
    rp.dependencyCount = 1;
    rp.pDependencies = &dep;
    VK_CHECK(vkCreateRenderPass(dev, &rp, nullptr, &a.pass));
    for (uint32_t i = 0; i < a.nimages; i++) {
      VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
      vi.image = a.images[i];
      vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
      vi.format = a.format;
      vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      VK_CHECK(vkCreateImageView(dev, &vi, nullptr, &a.views[i]));
      VkFramebufferCreateInfo fi = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
      fi.renderPass = a.pass;
      fi.attachmentCount = 1;
      fi.pAttachments = &a.views[i];
      fi.width = 640, fi.height = 360, fi.layers = 1;
      VK_CHECK(vkCreateFramebuffer(dev, &fi, nullptr, &a.fbs[i]));
      VkSemaphoreCreateInfo si = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
      VK_CHECK(vkCreateSemaphore(dev, &si, nullptr, &a.done[i]));
    }
    // The texture: 640x360 RGBA8, blue, sampled.
    VkImageCreateInfo ii = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ii.imageType = VK_IMAGE_TYPE_2D;
    ii.format = VK_FORMAT_R8G8B8A8_UNORM;
    ii.extent = {640, 360, 1};
    ii.mipLevels = ii.arrayLayers = 1;
    ii.samples = VK_SAMPLE_COUNT_1_BIT;
    // The transfer usage is needed because the texture is filled by vkCmdClearColorImage rather
    // than by an upload.
    ii.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    // The image, its view, the sampler and the descriptor pool are kept only in locals. They are
    // never destroyed, and must not be while a.set is in use, since each frame samples through
    // them.
    VkImage tex;
    VmaAllocation mem;
    VmaAllocationCreateInfo ai = {0, VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE};
    VK_CHECK(vmaCreateImage(g_vk.vma, &ii, &ai, &tex, &mem, nullptr));
    VkImageViewCreateInfo tv = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    tv.image = tex;
    tv.viewType = VK_IMAGE_VIEW_TYPE_2D;
    tv.format = VK_FORMAT_R8G8B8A8_UNORM;
    tv.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkImageView tex_view;
    VK_CHECK(vkCreateImageView(dev, &tv, nullptr, &tex_view));
    VkSamplerCreateInfo smi = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    smi.magFilter = smi.minFilter = VK_FILTER_LINEAR;
    VkSampler sampler;
    VK_CHECK(vkCreateSampler(dev, &smi, nullptr, &sampler));
    VkDescriptorSetLayoutBinding b = {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    VkDescriptorSetLayoutCreateInfo dl = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    dl.bindingCount = 1;
    dl.pBindings = &b;
    VkDescriptorSetLayout set_layout;
    VK_CHECK(vkCreateDescriptorSetLayout(dev, &dl, nullptr, &set_layout));
    VkDescriptorPoolSize ps = {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1};
    VkDescriptorPoolCreateInfo dp = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    // One set is enough for two frames in flight, because it is written once here and only read
    // afterwards.
    dp.maxSets = 1;
    dp.poolSizeCount = 1;
    dp.pPoolSizes = &ps;
    VkDescriptorPool dpool;
    VK_CHECK(vkCreateDescriptorPool(dev, &dp, nullptr, &dpool));
    VkDescriptorSetAllocateInfo da = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    da.descriptorPool = dpool;
    da.descriptorSetCount = 1;
    da.pSetLayouts = &set_layout;
    VK_CHECK(vkAllocateDescriptorSets(dev, &da, &a.set));
    // The layout named here is the one the texture must have when a draw samples it. It isn't in
    // that layout yet; the fill at the end of this lambda puts it there.
    VkDescriptorImageInfo di = {sampler, tex_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet wr = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    wr.dstSet = a.set;
    wr.descriptorCount = 1;
    wr.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    wr.pImageInfo = &di;
    vkUpdateDescriptorSets(dev, 1, &wr, 0, nullptr);
    VkPipelineLayoutCreateInfo pl = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    pl.setLayoutCount = 1;
    pl.pSetLayouts = &set_layout;
    VK_CHECK(vkCreatePipelineLayout(dev, &pl, nullptr, &a.layout));
    // Viewport and scissor are dynamic, so anchor_frame has to set both before it draws. The
    // nullptr stands where a vertex input description would go, as the shader needs only the
    // vertex index.
    a.pipeline = simple_pipeline(a.pass, a.layout, k_anchor_vert, k_anchor_frag, nullptr,
                                 {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR});
    VkCommandPoolCreateInfo pi = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // Lets vkBeginCommandBuffer reset a buffer that was recorded before, which anchor_frame
    // depends on each time a slot comes round.
    pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pi.queueFamilyIndex = g_vk.qfam;
    VK_CHECK(vkCreateCommandPool(dev, &pi, nullptr, &a.pool));
    VkCommandBufferAllocateInfo ca = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    ca.commandPool = a.pool;
    ca.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ca.commandBufferCount = 2;
    VK_CHECK(vkAllocateCommandBuffers(dev, &ca, a.cbs));
    for (int i = 0; i < 2; i++) {
      VkFenceCreateInfo fi = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
      // Created signaled because anchor_frame waits before it has submitted anything in a slot; an
      // unsignaled fence would make that first wait last forever.
      fi.flags = VK_FENCE_CREATE_SIGNALED_BIT;
      VK_CHECK(vkCreateFence(dev, &fi, nullptr, &a.fences[i]));
      VkSemaphoreCreateInfo si = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
      VK_CHECK(vkCreateSemaphore(dev, &si, nullptr, &a.acquired[i]));
    }
    // Fill the texture once: cleared blue, then left for sampling.
    VkCommandBuffer cb = a.cbs[0];
    VkCommandBufferBeginInfo bi = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    vkBeginCommandBuffer(cb, &bi);
    // oldLayout stays zero, which is undefined: the new image has no contents worth keeping.
    VkImageMemoryBarrier ib = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    ib.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    ib.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    ib.srcQueueFamilyIndex = ib.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    ib.image = tex;
    ib.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &ib);
    VkClearColorValue blue = {{0, 0, 1, 1}};
    vkCmdClearColorImage(cb, tex, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &blue, 1, &ib.subresourceRange);
    ib.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT, ib.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    ib.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, ib.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 0, nullptr, 1, &ib);
    vkEndCommandBuffer(cb);
    VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cb;
    // The queue is shared with the renderer, and Vulkan requires access to a queue to be
    // serialized, so the submit and the idle wait are both under the lock. The wait also makes
    // cbs[0] free for the first frame; no fence covers this submission.
    vk_lock();
    VK_CHECK(vkQueueSubmit(g_vk.queue, 1, &si, VK_NULL_HANDLE));
    vkQueueWaitIdle(g_vk.queue);
    vk_unlock();
    return a;
  }();
  return a;
}

// One frame of the minimal present: wait for the frame slot, acquire, draw the texture over the whole
// window, submit, present.
void anchor_frame(anchor &a) {
  uint32_t f = a.frame++ & 1;
  // Once the slot's fence signals, its last submission has completed, so its command buffer can be
  // recorded again and its acquired semaphore is free. The fence must be reset before it goes into
  // the submit below.
  VK_CHECK(vkWaitForFences(g_vk.dev, 1, &a.fences[f], VK_TRUE, UINT64_MAX));
  VK_CHECK(vkResetFences(g_vk.dev, 1, &a.fences[f]));
  uint32_t image;
  // The image index is unrelated to the slot: with three images, slot 0 may get image 0 now and
  // image 2 next time. From here on, fbs and done use image; cbs, acquired and fences use f.
  VK_CHECK(vkAcquireNextImageKHR(g_vk.dev, a.swapchain, UINT64_MAX, a.acquired[f], VK_NULL_HANDLE, &image));
  VkCommandBuffer cb = a.cbs[f];
  VkCommandBufferBeginInfo bi = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(cb, &bi);
  VkRenderPassBeginInfo rb = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  rb.renderPass = a.pass;
  rb.framebuffer = a.fbs[image];
  rb.renderArea = {{0, 0}, {640, 360}};
  vkCmdBeginRenderPass(cb, &rb, VK_SUBPASS_CONTENTS_INLINE);
  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, a.pipeline);
  vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, a.layout, 0, 1, &a.set, 0, nullptr);
  VkViewport vp = {0, 0, 640, 360, 0, 1};
  VkRect2D sc = {{0, 0}, {640, 360}};
  vkCmdSetViewport(cb, 0, 1, &vp);
  vkCmdSetScissor(cb, 0, 1, &sc);
  vkCmdDraw(cb, 3, 1, 0, 0);
  vkCmdEndRenderPass(cb);
  vkEndCommandBuffer(cb);
  // Only colour output waits for the image; earlier stages may run while the acquire is still
  // pending.
  VkPipelineStageFlags wait = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.waitSemaphoreCount = 1;
  si.pWaitSemaphores = &a.acquired[f];
  si.pWaitDstStageMask = &wait;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cb;
  si.signalSemaphoreCount = 1;
  si.pSignalSemaphores = &a.done[image];
  // The submit and the present use the same shared queue, so both stay inside one locked section,
  // in this order: the present waits on the semaphore that the submit signals.
  vk_lock();
  VK_CHECK(vkQueueSubmit(g_vk.queue, 1, &si, a.fences[f]));
  VkPresentInfoKHR pi = {VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
  pi.waitSemaphoreCount = 1;
  pi.pWaitSemaphores = &a.done[image];
  pi.swapchainCount = 1;
  pi.pSwapchains = &a.swapchain;
  pi.pImageIndices = &image;
  vkQueuePresentKHR(g_vk.queue, &pi);
  vk_unlock();
}

void bm_present_anchor(benchmark::State &s) {
  if (!getenv("DISPLAY")) {
    s.SkipWithError("needs an X display (run under xvfb-run)");
    return;
  }
  anchor &a = the_anchor();
  for (auto _ : s) {
    anchor_frame(a);
    SDL_PumpEvents();
  }
  // Leaves neither slot in flight when the benchmark ends. If only one frame ran, the other fence
  // is still signaled from its creation, so waiting for both returns.
  vkWaitForFences(g_vk.dev, 2, a.fences, VK_TRUE, UINT64_MAX);
  s.SetItemsProcessed((int64_t)s.iterations());  // frames
}

BENCHMARK(bm_state_walk);
BENCHMARK(bm_state_memcpy);
// Wall time is used because much of a frame passes outside the calling thread's own CPU time. The
// anchor below has the same settings, so the two rows compare directly.
BENCHMARK(bm_present)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(bm_present_anchor)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
