// The late-write check over a stand-in guest memory: a range written after its copy is reported once
// with its vertices before and after, an unchanged one is not, depth-only quads are counted apart, the
// notes are emptied at each present and the summary comes every 600 presents.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "nvn/vulkan/draw/latewrite.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/vk.h"
#include "shell/plat.h"
#include "support/child.h"

namespace {

TEST(VkLateWrite, ReportsRangesWrittenAfterTheirCopy) {
  child_result r = run_child([] {
    setenv("VORN_LATE_WRITES", "1", 1);
    static uint8_t guest[4096];
    g_guest_base = guest;
    float v[12] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
    memcpy(guest + 0x100, v, sizeof v);
    memcpy(guest + 0x200, v, sizeof v);
    g_present_count = 7;
    vk_latewrite_note(0x100, sizeof v, 16, 3, 0xabc, 360.0f, false);
    vk_latewrite_note(0x200, sizeof v, 16, 4, 0xdef, 0.0f, true);  // unchanged depth-only quad
    vk_latewrite_note(0x300, 600, 16, 4, 0, 0, false);             // too long: not noted
    float moved = 2.5f;
    memcpy(guest + 0x100 + 16, &moved, 4);
    vk_latewrite_frame();
    memcpy(guest + 0x100 + 32, &moved, 4);
    for (int i = 1; i < 600; i++) vk_latewrite_frame();  // the notes were emptied: nothing more reported
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("[latew] present 7: vs abc colour vp y 360, 3 vertices at 100 (48 bytes) changed after the copy\n"
                         "[latew]   copied: (1 2 3) (4 5 6) (7 8 9)\n"
                         "[latew]   now:    (1 2 3) (2.5 5 6) (7 8 9)\n"))
      << r.output;
  EXPECT_TRUE(r.has_line("[latew] 600 frames: 2 small vertex ranges checked (1 depth-only 4-vertex), 1 changed after their copy\n"))
      << r.output;
  EXPECT_EQ(r.output.find("[latew] present"), r.output.rfind("[latew] present")) << r.output;
}

TEST(VkLateWrite, OffWithoutTheSwitch) {
  child_result r = run_child([] {
    unsetenv("VORN_LATE_WRITES");
    static uint8_t guest[256];
    g_guest_base = guest;
    vk_latewrite_note(0, 16, 16, 1, 1, 0, false);
    guest[0] = 1;
    for (int i = 0; i < 600; i++) vk_latewrite_frame();
    return vk_latewrite_on() ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_FALSE(r.has_line("[latew]")) << r.output;
}

}  // namespace
