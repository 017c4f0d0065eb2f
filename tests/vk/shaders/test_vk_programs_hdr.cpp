// The HDR variant of a program: the fragment key's HDR pass makes a program of its own, compiled from
// the wrapped text of the game's shader, beside the guarded game shader of the same program.
#include <gtest/gtest.h>

#include <string>

#include "nvn/nvn_program.h"
#include "nvn/vulkan/hdr/hdr.h"
#include "nvn/vulkan/shaders/programs.h"
#include "nvn/vulkan/shaders/shader_jobs.h"
#include "shell/log.h"
#include "support/child.h"
#include "vk/vk_fixture.h"
#include "vk/vk_programs.h"

namespace {

bool has_binding(const vk_program *p, uint32_t set, uint32_t binding) {
  for (uint32_t i = 0; i < p->binding_count; i++)
    if (p->bindings[i].set == set && p->bindings[i].binding == binding) return true;
  return false;
}

// A program asked for with the HDR pass in its fragment key is a program of its own, built from the
// wrapped text (its fragment stage reads the HDR parameters at set 1, binding 23, and the build is
// logged); the same program without it is the guarded game shader, without binding 23.
TEST(HdrVariant, TheFragmentKeysPassBuildsTheWrappedProgram) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  vk_case c;
  c.env = {"VORN_NO_PIPELIST=1", "VORN_NO_PREWARM=1", "VORN_NO_PROGRAM_CACHE=1"};
  child_result r = vk_run(dir, c, [] {
    nvn_program po = test_program();
    translation_key vk = {}, fk = {};
    vk.form = fk.form = 1;
    vk_program *plain = get_program(&po, vk, fk);
    fk.variant = HDR_KIND_GRADING;
    vk_program *graded = get_program(&po, vk, fk);
    CHILD_CHECK(plain && graded && plain != graded);
    CHILD_CHECK(await_build(plain->status, plain, 30000000000ull, 1));
    CHILD_CHECK(await_build(graded->status, graded, 30000000000ull, 1));
    CHILD_CHECK(graded->status.load() == PROG_READY);
    CHILD_CHECK(has_binding(graded, 1, 23) && !has_binding(plain, 1, 23));
    log_printf("fragment hash %016llx\n", (unsigned long long)graded->code_hashes[1]);
    return 0;
  });
  EXPECT_VK_OK(r);
  size_t at = r.output.find("fragment hash ");
  ASSERT_NE(at, std::string::npos) << r.output;
  std::string hash = r.output.substr(at + 14, 16);
  EXPECT_TRUE(r.has_line("[hdr] HDR variant of pass 1 (fragment program " + hash + "): built\n")) << r.output;
}

}  // namespace
