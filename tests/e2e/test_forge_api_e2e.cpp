// The plugin API end to end in the test title: the title's sdk serves nn::fs over its own fsp-srv calls
// (romfs files by path, the save data through the mount the title's save-data mount function makes), and
// main_forge places the save-data singleton, that mount function and the game's flag byte where the plugin
// host looks for them. A plugin carried by a mod reads a romfs file through "app", mounts the save data,
// sizes the title's save file and unmounts it (the commit reaching the file service), reads the input
// snapshot, and gets its three NVN callbacks at the title's presents. Its other variant reads past the
// file's end: the title's nn::fs calls the SDK abort function, which blames the plugin's file call.
#include <gtest/gtest.h>

#include <cstdlib>

#include "e2e/forge_title_run.h"

namespace {

const char k_data[] = "forge api e2e data\n";

// The title with one of the API plugins, the mod's romfs file it reads and a file of the game's romfs.
struct api_title : forge_title_run {
  explicit api_title(const std::string &plugin) : forge_title_run({plugin}) {
    put_file(mods / "Plugins/romfs/forge_api/data.txt", k_data);
    put_file(game / "romfs/forge_api/game.txt", "the game's own romfs file");
  }
};

const char *const k_api_lines[] = {
    "[forge] [INFO] Loading plugin app:/nativeNX/plugins/forge_api_e2e_v0.nro\n",
    "[forge] [INFO] read 19 bytes of app:/forge_api/data.txt: forge api e2e data\n",
    "[forge] [INFO] save data mounted: 1\n",
    "[forge] [INFO] save file savedata:/guest.sav: 300 bytes\n",
    "[forge] [INFO] save data unmounted\n",
    "[forge] [INFO] input: connected 0, A 0, stick 0 0\n",
    "[forge] [INFO] nvn init: proc 1, device 1, queue 1, r3 0\n",
    "[forge] [INFO] nvn ready\n",
    "[forge] [INFO] nvn render 1 at texture 0 (window 1)\n",
    "[forge] [INFO] nvn render 3 at texture 2 (window 1)\n",
    "[guest] ok forge_api_romfs_file\n",
    "[guest] ok forge_api_absent_file\n",
    "[guest] ok forge_api_save_file\n",
    "[guest] ok forge_api_save_mount\n",
    "[guest] ok forge_api_save_committed\n",
    "[guest] ok forge_api_save_unmounted\n",
    "[guest] ok forge_api_save_mutex\n",
    "[guest] ok forge_api_nvn_order\n",
    "[guest] ok forge_api_nvn_renders\n",
    "[guest] ok all_cases\n",
};

void expect_api_run(const child_result &r, const std::string &log) {
  EXPECT_EQ(r.exit_code, 0) << r.output << log;
  for (const char *l : k_api_lines) EXPECT_NE(log.find(l), std::string::npos) << l << log;
  EXPECT_EQ(log.find("[forge] [ERROR]"), std::string::npos) << log;
  EXPECT_EQ(log.find("nvn render 4 "), std::string::npos) << log;
}

TEST(ForgeApiE2E, TheRunnersTitlePluginUsesFilesSaveDataInputAndNvn) {
  api_title t("forge_api_e2e_v0.nro");
  child_result r = t.runner();
  expect_api_run(r, r.output);
}

// The plugin's read past the file's end: the two lines before the read, then the title's nn::fs stops the
// game and the abort report names the plugin's call, its code on the stack and its open file; the plugin
// is blamed with exit code 22.
TEST(ForgeApiE2E, AReadPastTheEndEndsTheGameBlamingThePlugin) {
  api_title t("forge_api_e2e_v1.nro");
  child_result r = t.runner();
  EXPECT_EQ(r.exit_code, 22) << r.output;
  for (const char *l :
       {"FATAL: Tried to read past the end of a file! Plugin forge_api_e2e_v1.nro",
        " read 35 bytes at offset 0 of app:/forge_api/data.txt, which is 19 bytes long (forge_fs_readFile).",
        "[forge] [ERROR] Plugin forge_api_e2e_v1.nro", " read past the end of app:/forge_api/data.txt (35 bytes at offset 0, the file is 19 bytes)\n",
        "[abort] failed check: offset + size <= file size in nn::fs::ReadFile (fs_file.cpp:112)\n",
        "[abort] inside a Forge mod's file call: forge_fs_readFile(app:/forge_api/data.txt, offset 0, 35 bytes) from plugin forge_api_e2e_v1.nro",
        "[abort] Forge plugins' code on the stack: forge_api_e2e_v1.nro+",
        "[abort] a Forge plugin's open file: app:/forge_api/data.txt (mode 1) from plugin forge_api_e2e_v1.nro"})
    EXPECT_TRUE(r.has_line(l)) << l << r.output;
  EXPECT_FALSE(r.has_line("the read past the end came back")) << r.output;
  EXPECT_FALSE(r.has_line("[guest] ok all_cases\n")) << r.output;
}

TEST(ForgeApiE2E, VornrecompsTitlePluginUsesFilesSaveDataInputAndNvn) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "vornrecomp opens a real window: needs an X display (scripts/test runs under xvfb-run)";
  api_title t("forge_api_e2e_v0.nro");
  std::string log;
  child_result r = t.program(&log);
  expect_api_run(r, log);
}

}  // namespace
