// The overlay's drawing on the present thread (CPU time to record one snapshot's draw), beside Debian's
// stock 1.86 Vulkan backend recording the same draw data (no user textures), both into an offscreen
// 1280x720 pass. Run it under Xvfb with lavapipe and validation off:
// `xvfb-run -a -s "-screen 0 1920x1080x24" bench_overlay_vk`.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_impl_vulkan.h>
#include <unistd.h>

#include "nvn/vulkan/frame/present.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/vk.h"
#include "shell/ui.h"
#include "support/child.h"
#include "ui/overlay_internal.h"
#include "ui/overlay_snapshot.h"
#include "ui/overlay_vk.h"

namespace {

struct Offscreen {
  VkRenderPass pass;
  VkFramebuffer fb;
};

// The renderer started in a fresh folder, the overlay's renderer on it, and a snapshot of ImGui's demo
// window (all its sections open) as the draw data.
Offscreen &setup() {
  static Offscreen o = [] {
    static temp_dir dir;
    dir.remove_when_process_ends();
    write_file(dir / "vornrecomp.ini", "[Display]\nMode = Windowed\nResolution = 1280x720\n[Performance]\nVSync = Off\n");
    if (chdir(dir.path.c_str()) != 0) abort();
    setenv("VORN_VK_PRESENT", "immediate", 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("XDG_RUNTIME_DIR", dir.path.c_str(), 1);
    ui_init();
    backend_init();
    overlay_init_early();
    ImGui::GetIO().IniFilename = nullptr;
    backend_present(nullptr);
    g_open = true;
    overlay_frame(nullptr);  // the atlas uploaded
    {
      std::lock_guard<std::mutex> g(g_frame_lock);
      for (int i = 0; i < 2; i++) {
        ImGui::GetIO().DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        ImGui::SetNextWindowSize(ImVec2(1200, 700));
        ImGui::SetNextWindowPos(ImVec2(20, 10));
        ImGui::ShowDemoWindow();
        ImGui::Render();
      }
      snapshot_publish(ImGui::GetDrawData());
    }
    Offscreen r;
    r.pass = window_pass(VK_FORMAT_R8G8B8A8_UNORM, true, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkImageCreateInfo ii = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ii.imageType = VK_IMAGE_TYPE_2D;
    ii.format = VK_FORMAT_R8G8B8A8_UNORM;
    ii.extent = {1280, 720, 1};
    ii.mipLevels = ii.arrayLayers = 1;
    ii.samples = VK_SAMPLE_COUNT_1_BIT;
    ii.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    VmaAllocationCreateInfo ai = {0, VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE};
    VkImage image;
    VmaAllocation mem;
    vmaCreateImage(g_vk.vma, &ii, &ai, &image, &mem, nullptr);
    VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vi.image = image;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = ii.format;
    vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkImageView view;
    vkCreateImageView(g_vk.dev, &vi, nullptr, &view);
    VkFramebufferCreateInfo fi = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    fi.renderPass = r.pass;
    fi.attachmentCount = 1;
    fi.pAttachments = &view;
    fi.width = 1280;
    fi.height = 720;
    fi.layers = 1;
    vkCreateFramebuffer(g_vk.dev, &fi, nullptr, &r.fb);
    return r;
  }();
  return o;
}

// One timed recording inside the offscreen pass; the frame is submitted every 64 recordings.
template <class F>
void record(benchmark::State &state, F draw) {
  Offscreen &o = setup();
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    vk_lock();
    VkCommandBuffer cb = vk_cmd();
    VkClearValue clear = {};
    VkRenderPassBeginInfo bi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    bi.renderPass = o.pass;
    bi.framebuffer = o.fb;
    bi.renderArea = {{0, 0}, {1280, 720}};
    bi.clearValueCount = 1;
    bi.pClearValues = &clear;
    vkCmdBeginRenderPass(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
    state.ResumeTiming();
    draw(cb, o);
    state.PauseTiming();
    vkCmdEndRenderPass(cb);
    vk_unlock();
    if (++n % 64 == 0) renderer_flush(), renderer_sync();
    state.ResumeTiming();
  }
  renderer_flush();
  renderer_sync();
  std::lock_guard<std::mutex> g(g_snap_lock);
  state.counters["vertices"] = g_snap.data.TotalVtxCount;
}

void BM_OverlayDraw(benchmark::State &state) {
  record(state, [](VkCommandBuffer cb, Offscreen &o) {
    OverlayTarget t = {g_vk.instance, g_vk.phys, g_vk.dev, g_vk.qfam, g_vk.queue, g_vk.pcache, o.pass, 1280, 720};
    overlay_draw(cb, &t);
  });
}
BENCHMARK(BM_OverlayDraw)->Iterations(3000);

// Debian's 1.86 backend on the same device and pass, its own pool and font texture.
void BM_StockRenderDrawData(benchmark::State &state) {
  Offscreen &o = setup();
  static bool ready = [&] {
    VkDescriptorPoolSize ps = {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 16};
    VkDescriptorPoolCreateInfo pi = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    pi.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    pi.maxSets = 16;
    pi.poolSizeCount = 1;
    pi.pPoolSizes = &ps;
    VkDescriptorPool pool;
    vkCreateDescriptorPool(g_vk.dev, &pi, nullptr, &pool);
    ImGui_ImplVulkan_InitInfo info = {};
    info.Instance = g_vk.instance;
    info.PhysicalDevice = g_vk.phys;
    info.Device = g_vk.dev;
    info.QueueFamily = g_vk.qfam;
    info.Queue = g_vk.queue;
    info.PipelineCache = g_vk.pcache;
    info.DescriptorPool = pool;
    info.MinImageCount = 2;
    info.ImageCount = 8;
    info.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
    ImTextureID ours = ImGui::GetIO().Fonts->TexID;  // the stock backend writes its own font set there
    if (!ImGui_ImplVulkan_Init(&info, o.pass)) return false;
    vk_lock();
    ImGui_ImplVulkan_CreateFontsTexture(vk_cmd());
    vk_unlock();
    renderer_flush();
    renderer_sync();
    ImGui_ImplVulkan_DestroyFontUploadObjects();
    ImGui::GetIO().Fonts->SetTexID(ours);
    return true;
  }();
  if (!ready) {
    state.SkipWithError("the stock backend did not start");
    return;
  }
  record(state, [](VkCommandBuffer cb, Offscreen &) {
    std::lock_guard<std::mutex> g(g_snap_lock);
    ImGui_ImplVulkan_RenderDrawData(&g_snap.data, cb);
  });
}
BENCHMARK(BM_StockRenderDrawData)->Iterations(3000);

}  // namespace

BENCHMARK_MAIN();
