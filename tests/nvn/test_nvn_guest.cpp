// The graphics API end to end: the test title, run in the interpreter by the headless runner with a fake
// renderer, reaches the API through the bootstrap lookups and records and presents a frame. The fake
// reads every submitted list back with the test-side record reader; the test checks the records, the
// order of the renderer and plugin calls, and that every guest-side check reports ok.
#include <gtest/gtest.h>

#include <algorithm>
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
  temp_dir saves;  // the title writes a save: a folder of its own, as the other runs of it go on at once
  child_result r = run_program({k_guest + "/nvn_guest_runner", k_guest + "/exefs"},
                               {"VORN_INFLATE=game", "VORN_SAVE_DIR=" + saves.path}, "", 60);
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
      "execute 52,4[blend 0102030405060708],21,22[0.25-0.75],1,34[0,127.5,255,255],12[1:2147487744+768],38[mode 4:0+3],"
      "39[2147491840],44,50,42,0";
  std::vector<std::string> want = {"backend_init", "plugins device", list, "wait 1", "plugins textures 3"};
  for (int frame = 0; frame < 3; frame++)
    for (std::string line : {list, "plugins present " + std::to_string(frame), std::string("present (nil)"),
                             std::string("pause"), std::string("present (nil)")})
      want.push_back(line);
  want.push_back("finish 4");
  // The picture frames of the title's drawing cases follow (below).
  std::vector<std::string> lines = fake_lines(r.output);
  lines.resize(std::min(lines.size(), want.size()));
  EXPECT_EQ(lines, want) << r.output;
}

// The title's picture frames (draw_cases.c): a window of two textures, then per frame one list (render
// target, viewport, scissor, the frame's clear colour, the six states, program, vertex attributes and
// streams, both pools, the vertex buffer, the BC1 texture for the indexed quad and the ASTC texture for
// the strip) and a present of the texture acquired, alternating between the two.
TEST(NvnGuest, TheTitlesPictureFramesRecordTheirDrawsAndAlternateTheirTwoTextures) {
  temp_dir saves;  // the title writes a save: a folder of its own, as the other runs of it go on at once
  child_result r = run_program({k_guest + "/nvn_guest_runner", k_guest + "/exefs"},
                               {"VORN_INFLATE=game", "VORN_SAVE_DIR=" + saves.path}, "", 60);
  ASSERT_FALSE(r.timed_out) << r.output;
  EXPECT_EQ(r.exit_code, 0) << r.output;
  for (const char *name : {"draw_device", "draw_pools", "draw_textures", "draw_texture_handle", "draw_buffers",
                           "draw_program", "draw_window", "draw_frames_presented"})
    EXPECT_TRUE(r.has_line(std::string("[guest] ok ") + name + "\n")) << name << "\n" << r.output;
  std::vector<std::string> lines = fake_lines(r.output);
  auto from = std::find(lines.begin(), lines.end(), "finish 4");
  ASSERT_NE(from, lines.end()) << r.output;
  std::vector<std::string> got(from + 1, lines.end());
  ASSERT_EQ(got.size(), 2u + 4 * 5 + 1) << r.output;
  EXPECT_EQ(got.back(), "finish 8");
  EXPECT_EQ(got[0], "plugins device");
  EXPECT_EQ(got[1], "plugins textures 2");
  // The vertex buffer's address, then the index buffer 4 KiB above it.
  const std::string &first = got[2];
  size_t vb = first.find(",12[0:");
  ASSERT_NE(vb, std::string::npos) << first;
  unsigned long long vertices = std::stoull(first.substr(vb + 6));
  const char *clears[4] = {"16,96,200,255", "56,76,170,255", "96,56,140,255", "136,36,110,255"};
  std::string present[2];
  for (int frame = 0; frame < 4; frame++) {
    const std::string *at = &got[2 + 5 * frame];
    EXPECT_EQ(at[0], std::string("execute 52,19,20,21,34[") + clears[frame] +
                         "],4[blend 0002010201010100],5,6,7,9,8,3,10,11,17,18,12[0:" + std::to_string(vertices) +
                         "+128],15[stage 1:0 0x200003],39[" + std::to_string(vertices + 0x1000) +
                         "],15[stage 1:0 0x200005],38[mode 5:4+4],0");
    EXPECT_EQ(at[1], "plugins present " + std::to_string(frame & 1));
    EXPECT_EQ(at[2].rfind("present 0x", 0), 0u) << at[2];
    EXPECT_EQ(at[3], "pause");
    EXPECT_EQ(at[4], at[2]);
    if (frame < 2) present[frame] = at[2];
    else EXPECT_EQ(at[2], present[frame & 1]);
  }
  EXPECT_NE(present[0], present[1]);
}

}  // namespace
