// The GPU profile on lavapipe: a profile over two presented frames with passes in them prints each
// frame's marks from real timestamps (frame time = busy + idle, all positive), and a profile in whose
// frames nothing was submitted prints nothing and ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "nvn/vulkan/device/gpuprof.h"
#include "nvn/vulkan/renderer.h"
#include "vk/exec_lists.h"
#include "vk/vk_fixture.h"

namespace {

// Both tests run their GPU work in a child process and then judge the text it printed, so the
// checks inside the child cover the profiler's state and those outside cover its output. Setting
// g_gpuprof_request asks for a profile; the next frame boundary takes the request, and the two
// boundaries after it close the measured frames. This helper gives a frame something to time: a
// pass on the texture holding one clear.
void clear_list(uint64_t tex, float blue) {
  rt_lister l;
  l.targets(tex, 0);
  l.clear_color(0, 0xF, {0, 0, blue, 1});
  l.run();
}

TEST(VkGpuProfile, TwoFramesArePrintedFromRealTimestamps) {
  VK_NEED_DISPLAY();
  nvn_boot();
  temp_dir dir;
  child_result r = vk_run_shown(dir, {}, [] {
    uint64_t tex = make_texture_record(32, 32, 37);
    clear_list(tex, 0.5f);
    g_gpuprof_request = 1;
    backend_present((void *)(uintptr_t)tex);  // the profile starts here
    // The request is already back to 0 while the profile runs, so it cannot start a second one.
    CHILD_CHECK(gp_running() && g_gpuprof_request == 0);
    for (int frame = 0; frame < 2; frame++) {
      clear_list(tex, frame ? 1.0f : 0.25f);
      backend_present((void *)(uintptr_t)tex);
    }
    CHILD_CHECK(!gp_running());
    return 0;
  });
  EXPECT_VK_OK(r);
  const std::string &out = r.output;
  EXPECT_NE(out.find("[gpuprof] -- frame 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[gpuprof] -- frame 2\n"), std::string::npos) << out;
  // The pass holds only a clear, which is not counted as a draw; 32x32 is the texture's size.
  EXPECT_NE(out.find("ms  pass 1 32x32, 0 draws\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ms  end of the present submission (window picture, overlay)\n"), std::string::npos) << out;
  int frames = 0;
  // The match sits mid-line, so rfind steps back to the line's start for parsing, and at++ keeps
  // the next search from finding the same match.
  for (size_t at = 0; (at = out.find("ms  frame (GPU busy ", at)) != std::string::npos; at++) {
    size_t line = out.rfind("[gpuprof]", at);
    double total, busy, idle;
    ASSERT_EQ(sscanf(out.c_str() + line, "[gpuprof] %lf ms  frame (GPU busy %lf ms, idle %lf ms)", &total, &busy, &idle), 3);
    EXPECT_GT(total, 0.0);
    EXPECT_GT(busy, 0.0);
    EXPECT_GE(idle, 0.0);
    // The values come from rounded text, so the sum is compared with a tolerance.
    EXPECT_NEAR(total, busy + idle, 0.002);
    frames++;
  }
  EXPECT_EQ(frames, 2) << out;
  size_t sum = out.find("[gpuprof] GPU idle ");
  ASSERT_NE(sum, std::string::npos) << out;
  EXPECT_NE(out.find(" in 2 frames | CPU: submitted at 0.0", sum), std::string::npos) << out;
  EXPECT_NE(out.find(" (present)", sum), std::string::npos) << out;
  EXPECT_EQ(out.find("no usable timestamps"), std::string::npos) << out;
}

TEST(VkGpuProfile, AProfileWithoutSubmissionsPrintsNothingAndEnds) {
  VK_NEED_DISPLAY();
  nvn_boot();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    vk_lock();
    g_gpuprof_request = 1;
    // Called directly instead of through backend_present, so no frame submits anything: the first
    // call starts the profile, the next two end its empty frames.
    vk_gpuprof_frame();
    CHILD_CHECK(gp_running());
    vk_gpuprof_frame();
    vk_gpuprof_frame();
    CHILD_CHECK(!gp_running() && g_gpuprof_request == 0);
    vk_unlock();
    return 0;
  });
  EXPECT_VK_OK(r);
  EXPECT_EQ(r.output.find("[gpuprof]"), std::string::npos) << r.output;
}

}  // namespace
