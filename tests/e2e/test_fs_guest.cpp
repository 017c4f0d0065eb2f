// The test title's save through fsp-srv in the headless runner: the first run writes and commits it,
// a second run with the same save folder reads it back.
#include <gtest/gtest.h>

#include "support/child.h"

namespace {

const std::string k_guest = std::string(VORN_BUILD_DIR) + "/guest";

TEST(FsGuest, ASaveWrittenByOneRunIsReadByTheNext) {
  temp_dir saves;
  std::vector<std::string> env = {"VORN_INFLATE=game", "VORN_SAVE_DIR=" + saves.path};
  child_result first = run_program({k_guest + "/guest_runner", k_guest + "/exefs"}, env, "", 60);
  ASSERT_EQ(first.exit_code, 0) << first.output;
  EXPECT_TRUE(first.has_line("[guest] ok fs_save_commit\n")) << first.output;
  EXPECT_FALSE(first.has_line("fs: the previous run's save read back")) << first.output;
  EXPECT_TRUE(first.has_line("[fs] mounted host directory " + saves.path + "/save_1\n")) << first.output;
  std::string bytes = read_file(saves / "save_1/guest.sav");
  ASSERT_EQ(bytes.size(), 300u);
  for (size_t i = 0; i < bytes.size(); i++) ASSERT_EQ((uint8_t)bytes[i], (uint8_t)(i * 7 + 3)) << i;

  child_result second = run_program({k_guest + "/guest_runner", k_guest + "/exefs"}, env, "", 60);
  ASSERT_EQ(second.exit_code, 0) << second.output;
  EXPECT_TRUE(second.has_line("fs: the previous run's save read back")) << second.output;
  EXPECT_TRUE(second.has_line("[guest] ok fs_previous_run\n")) << second.output;
  EXPECT_TRUE(second.has_line("[guest] ok all_cases\n")) << second.output;
}

}  // namespace
