// scripts/setup --check, on a copy of the script whose lists name things this machine lacks: every
// missing package and run-time file gets one line naming the package, and the check fails.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/child.h"

namespace {

// A copy of scripts/setup in its own tree, with one line of its lists replaced.
struct setup_copy {
  temp_dir dir;
  setup_copy(const std::string &from, const std::string &to) {
    std::string text = read_file(std::string(VORN_SOURCE_DIR) + "/scripts/setup");
    if (!from.empty()) {
      size_t at = text.find(from);
      EXPECT_NE(at, std::string::npos) << from;
      if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    mkdir((dir.path + "/scripts").c_str(), 0755);
    write_file(dir.path + "/scripts/setup", text);
  }
  child_result check() const { return run_program({"bash", dir.path + "/scripts/setup", "--check"}, {}, "", 60); }
};

TEST(SetupCheck, ThisMachineHasEverything) {
  setup_copy s("", "");
  child_result r = s.check();
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("setup: every package and run-time file is present")) << r.output;
}

TEST(SetupCheck, EachMissingThingNamesItsPackage) {
  struct row {
    const char *from, *to, *line;
  } rows[] = {
      {"  libstb-dev\n", "  libstb-dev vorn-no-such-package\n",
       "setup: package vorn-no-such-package is not installed (apt-get install vorn-no-such-package)\n"},
      {"  \"libvulkan.so.1 libvulkan1\"\n", "  \"libvorn-nothere.so.7 libvulkan1\"\n",
       "setup: libvorn-nothere.so.7 is missing: install the package libvulkan1 (apt-get install --reinstall libvulkan1)\n"},
      {"/usr/share/vulkan/icd.d/lvp_icd.", "/usr/share/vulkan/icd.d/vorn_nothere.",
       "is missing: install the package mesa-vulkan-drivers (apt-get install --reinstall mesa-vulkan-drivers)\n"},
  };
  for (const row &c : rows) {
    setup_copy s(c.from, c.to);
    child_result r = s.check();
    EXPECT_EQ(r.exit_code, 1) << c.to << r.output;
    EXPECT_TRUE(r.has_line(c.line)) << c.to << r.output;
    EXPECT_FALSE(r.has_line("every package and run-time file is present")) << r.output;
  }
}

}  // namespace
