// Shader prewarm: programs the game creates are translated and compiled in the background, once each;
// a program without a fragment stage is left alone; the progress reports done when all are finished,
// and a later draw of a prewarmed program finds it in the cache.
#include <gtest/gtest.h>

#include <thread>

#include "nvn/vulkan/programs.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/shader_jobs.h"
#include "shell/config.h"
#include "vk/vk_fixture.h"
#include "vk/vk_programs.h"

namespace {

int prewarm_twice() {
  nvn_program po = test_program();
  nvn_program vertex_only = po;
  vertex_only.stage_mask = 1;
  progcache_open();
  backend_program_created(&vertex_only);
  backend_program_created(&po);
  backend_program_created(&po);
  uint64_t done = 0, created = 0;
  while (shader_prewarm_progress(&done, &created)) std::this_thread::yield();
  CHILD_CHECK(created == 2 && done == 2);
  translation_key k = {};
  k.form = 1;
  vk_program *p = get_program(&po, k, k);
  CHILD_CHECK(p && stat_prog_cached.load() == 1);  // the prewarm's record, found by content
  CHILD_CHECK(await_build(p->status, p, 30000000000ull, 1));
  return 0;
}

TEST(VkPrewarm, OncePerProgramAndOnlyWithBothStages) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  vk_case c;
  c.env = {"VORN_NO_PIPELIST=1"};
  child_result r = vk_run(dir, c, prewarm_twice);
  EXPECT_VK_OK(r);
  EXPECT_TRUE(r.has_line("[shader] prewarm: 1 programs translated, 1 already cached, 0 failed, ")) << r.output;
}

// With VORN_SYNC_SHADERS the prewarm is off: nothing is counted.
TEST(VkPrewarm, OffWithSyncShaders) {
  child_result r = run_child([] {
    setenv("VORN_SYNC_SHADERS", "1", 1);
    g_config.ShaderPrewarm = 1;  // the setting alone would turn it on
    nvn_program po = test_program();
    backend_program_created(&po);
    uint64_t done = 0, created = 0;
    return !shader_prewarm_progress(&done, &created) && created == 0 ? 0 : 1;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

}  // namespace
