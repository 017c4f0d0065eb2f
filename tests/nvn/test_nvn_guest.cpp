// The graphics API end to end: the test title, run in the interpreter by the headless runner with a fake
// renderer, reaches the API through the bootstrap lookups and records and presents a frame. The fake
// reads every submitted list back with the test-side record reader; the test checks the records, the
// order of the renderer and plugin calls, and that every guest-side check reports ok.
#include <gtest/gtest.h>

#include <sstream>

#include "support/child.h"

namespace {

const std::string k_guest = std::string(VORN_BUILD_DIR) + "/guest";

std::vector<std::string> fake_lines(const std::string &output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("[fake] ", 0) == 0) lines.push_back(line.substr(7));
  return lines;
}

TEST(NvnGuest, TheTitleRecordsSubmitsAndPresentsThreeFramesThroughTheApi) {
  child_result r = run_program({k_guest + "/nvn_guest_runner", k_guest + "/exefs"}, {"VORN_INFLATE=game"}, "", 60);
  ASSERT_FALSE(r.timed_out) << r.output;
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_FALSE(r.has_line("[guest] FAIL")) << r.output;
  for (const char *name : {"nvn_bootstrap_lookup", "nvn_device_initialize", "nvn_callback_called_once",
                           "nvn_list_handle_is_the_block_start", "nvn_acquire_order", "nvn_frames_presented"})
    EXPECT_TRUE(r.has_line(std::string("[guest] ok ") + name + "\n")) << name << "\n" << r.output;
  EXPECT_TRUE(r.has_line("[nvn] device initialized\n"));
  EXPECT_TRUE(r.has_line("[nvn] window with 3 textures\n"));
  // The list: head, blend state (its bytes), scissor, depth range (floats passed in s0 and s1), the
  // continuation into the block the callback added, clear, vertex buffer 1 at 0x80001000 + 0x300, two
  // draws (the index buffer at 0x80002000), a copy, a fence, a dispatch and the end.
  const std::string list =
      "execute 52,4[blend 0102030405060708],21,22[0.25-0.75],1,34,12[1:2147487744+768],38,39[2147491840],44,50,42,0";
  std::vector<std::string> want = {"backend_init", "plugins device", list, "wait 1", "plugins textures 3"};
  for (int frame = 0; frame < 3; frame++)
    for (std::string line : {list, "plugins present " + std::to_string(frame), std::string("present (nil)"),
                             std::string("pause"), std::string("present (nil)")})
      want.push_back(line);
  want.push_back("finish 4");
  EXPECT_EQ(fake_lines(r.output), want) << r.output;
}

}  // namespace
