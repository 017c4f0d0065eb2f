// Renderer tests run each case in a child process with a real device: lavapipe (the only driver the
// loader may see), the validation layer on, a hidden SDL window on the X server, and a fresh working
// folder. The case's body runs after backend_init; the child then reports the validation messages the
// layer sent, which must be none.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/exit.h"
#include "nvn/vulkan/frame/shots.h"
#include "nvn/vulkan/vk.h"
#include "shell/log.h"
#include "shell/ui.h"
#include "support/child.h"

#define VK_NEED_DISPLAY() \
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/test runs under xvfb-run)"

static const char k_lavapipe[] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

struct vk_case {
  std::string ini = "[Display]\nMode = Windowed\nResolution = 320x180\n";
  std::vector<std::string> env;  // "NAME=value" entries set in the child before start-up
  bool validation = true;
};

// Runs backend_init and then body in a child working in `dir`; the child prints
// "validation messages: N" after the body (unless the body ends the process itself).
inline child_result vk_run(const temp_dir &dir, const vk_case &c, const std::function<int()> &body,
                           double timeout_s = 60) {
  write_file(dir / "vornrecomp.ini", c.ini);
  return run_child(
      [&] {
        setvbuf(stdout, nullptr, _IONBF, 0);
        if (chdir(dir.path.c_str()) != 0) return 99;
        setenv("VK_ICD_FILENAMES", k_lavapipe, 1);
        setenv("XDG_RUNTIME_DIR", dir.path.c_str(), 1);
        setenv("VORN_HIDDEN", "1", 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        unsetenv("VORN_CONFIG");
        if (c.validation) setenv("VORN_VK_VALIDATION", "1", 1);
        for (const std::string &e : c.env) putenv(strdup(e.c_str()));
        crash_handler_install();
        ui_init();
        backend_init();
        int rc = body();
        log_printf("validation messages: %u\n", vk_debug_count());
        return rc;
      },
      timeout_s);
}

// A benchmark's renderer in its own process: works in `dir` with a small windowed settings file, on
// lavapipe, with a hidden window on the X server. Call before ui_init and backend_init.
inline bool vk_bench_env(const temp_dir &dir) {
  dir.remove_when_process_ends();
  if (chdir(dir.path.c_str()) != 0) return false;
  write_file(dir / "vornrecomp.ini", "[Display]\nMode = Windowed\nResolution = 320x180\n");
  setenv("VK_ICD_FILENAMES", k_lavapipe, 1);
  setenv("XDG_RUNTIME_DIR", dir.path.c_str(), 1);
  setenv("VORN_HIDDEN", "1", 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  return true;
}

// The same for cases that present pictures or take screenshots: the window is shown before the body.
inline child_result vk_run_shown(const temp_dir &dir, const vk_case &c, const std::function<int()> &body) {
  return vk_run(dir, c, [&] {
    SDL_ShowWindow(ui_window());
    SDL_PumpEvents();
    return body();
  });
}

// Messages of validation layer 1.3.239 that are known to be wrong, by message id, and only where they
// are wrong: with VORN_VK_NO_POLL the layer learns of a submission's end only when the fence thread's
// vkWaitForFences on another thread is retired, which can come after the renderer, having seen the fence
// thread advance, reuses the slot. The driver reported the fence of every reused slot signalled (checked by hand with
// vkGetFenceStatus at each reuse while the messages came), so the command buffers are not in use.
struct vk_allowed {
  const char *id;
  const char *vuid;
};
static const vk_allowed k_vk_fence_thread_allowed[] = {
    {"MessageID = 0x84029a9f", "VUID-vkBeginCommandBuffer-commandBuffer-00049"},
    {"MessageID = 0x2e2f4d65", "VUID-vkQueueSubmit-pCommandBuffers-00071"},
};

// Every message the layer sent is printed as a "[vk] " line (the first 500): none may remain once the
// allowed ones are taken out, and the child's count must match the lines.
inline bool vk_clean(const child_result &r, bool fence_thread = false) {
  size_t total = 0, bad = 0, at = 0;
  while ((at = r.output.find("[vk] Validation", at)) != std::string::npos) {
    size_t end = r.output.find('\n', at);
    std::string line = r.output.substr(at, end - at);
    total++;
    bool ok = false;
    if (fence_thread)
      for (const vk_allowed &a : k_vk_fence_thread_allowed)
        ok |= line.find(a.id) != std::string::npos && line.find(a.vuid) != std::string::npos;
    bad += !ok;
    at = end;
  }
  return bad == 0 && r.has_line("validation messages: " + std::to_string(total) + "\n");
}

#define EXPECT_VK_OK(r)                                       \
  do {                                                        \
    EXPECT_EQ((r).exit_code, 0) << (r).output;                \
    EXPECT_TRUE(vk_clean(r)) << (r).output;                   \
  } while (0)

// Screenshots are written on a thread of their own: waits (up to 10 s) until every shot started so far
// is written and its line logged (the file appears at its rename, a moment before the line). True when
// the file is there.
inline bool vk_wait_for_file(const char *path) {
  shots_wait_written(10000000000ull);
  struct stat sb;
  if (stat(path, &sb) == 0) return true;
  log_printf("%s was not written\n", path);
  return false;
}

// A screenshot read back as RGBA8 with stb_image (empty when it does not decode).
std::vector<uint8_t> vk_read_png(const std::string &path, int *w, int *h);

// In a case's body: on failure, logs the condition and ends the body with 1.
#define CHILD_CHECK(cond)                                              \
  do {                                                                 \
    if (!(cond)) {                                                     \
      log_printf("check failed at line %d: %s\n", __LINE__, #cond);    \
      return 1;                                                        \
    }                                                                  \
  } while (0)

// A render pass of one colour attachment, cleared at its start and stored, for tests that draw or clear
// through a pass of their own.
inline VkRenderPass vk_test_colour_pass(VkFormat format, VkSampleCountFlagBits samples, VkImageLayout initial,
                                        VkImageLayout final_layout) {
  VkAttachmentDescription a = {};
  a.format = format;
  a.samples = samples;
  a.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  a.initialLayout = initial;
  a.finalLayout = final_layout;
  VkAttachmentReference ref = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription sub = {};
  sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  sub.colorAttachmentCount = 1;
  sub.pColorAttachments = &ref;
  VkRenderPassCreateInfo ci = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
  ci.attachmentCount = 1;
  ci.pAttachments = &a;
  ci.subpassCount = 1;
  ci.pSubpasses = &sub;
  VkRenderPass rp;
  VK_CHECK(vkCreateRenderPass(g_vk.dev, &ci, nullptr, &rp));
  return rp;
}
