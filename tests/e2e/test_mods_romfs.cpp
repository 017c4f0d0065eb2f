// Mods over the game files end to end: the test title opens its romfs storage through fsp-srv and looks
// files up by path through the image's hash tables (its own reader, written from the standard layout),
// with a mods folder of two mods: Alpha replaces a file, beta (a "nativeNX" folder without a romfs folder
// around it) replaces it again and carries a partial archive. The title must see beta's bytes and the
// merged archive, in the headless runner and in vornrecomp; a second start writes no cache file.
#include <gtest/gtest.h>

#include <dirent.h>

#include "mods/mods_fixture.h"

namespace {

const std::string k_guest = std::string(VORN_BUILD_DIR) + "/guest";

std::string fnv_hex(const std::string &b) {
  uint32_t h = 2166136261u;
  for (unsigned char c : b) h = (h ^ c) * 16777619u;
  char out[16];
  snprintf(out, sizeof out, "%08x", h);
  return out;
}

int count_files(const std::string &dir) {
  int n = 0;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

struct mods_game {
  temp_dir game, mods, saves, work;
  std::vector<test_entry> entries = game_entries();
  mods_game() {
    mkdirs(game / "exefs");
    for (const char *f : {"main", "sdk", "main.npdm"}) write_file(game / ("exefs/" + std::string(f)), read_file(k_guest + "/exefs/" + f));
    put_file(game / "romfs/nativeNX/data/common.arc", arc_bytes(entries));
    put_file(game / "romfs/nativeNX/data/text.bin", "the game's text");
    put_file(game / "romfs/top.bin", std::string(70000, 't'));  // read in several pieces
    put_file(mods / "Alpha/romfs/nativeNX/data/text.bin", "Alpha's text");
    put_file(mods / "beta/pack/nativeNX/data/TEXT.BIN", "beta's text");
    std::vector<test_entry> partial = {entries[3], entries[60]};
    partial[1].data = "beta's entry";
    put_file(mods / "beta/pack/nativeNX/data/common.arc", arc_bytes(partial));
    std::vector<test_entry> merged = entries;
    merged[60].data = "beta's entry";
    std::string list;
    for (auto [path, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"nativeNX/data/text.bin", "beta's text"},
             {"nativeNX/data/common.arc", arc_bytes(merged, 1, 0x8000)},
             {"top.bin", std::string(70000, 't')}})
      list += path + " " + std::to_string(bytes.size()) + " " + fnv_hex(bytes) + "\n";
    put_file(saves / "sdcard/romfs_case.txt", list);
  }
  std::vector<std::string> env() const {
    return {"VORN_INFLATE=game", "VORN_SAVE_DIR=" + saves.path, "VORN_MODS_DIR=" + mods.path};
  }
};

void expect_title_saw_the_mods(const std::string &log) {
  for (const char *line : {"[guest] ok romfs_storage_opened\n", "[guest] ok romfs_header\n",
                           "[guest] ok romfs_files_by_path\n", "[guest] ok all_cases\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST(ModsRomfs, TheTitleReadsTheLaterModsBytesAndTheMergedArchive) {
  mods_game g;
  child_result r = run_program({k_guest + "/guest_runner", g.game.path}, g.env(), g.work.path, 60);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  expect_title_saw_the_mods(r.output);
  EXPECT_TRUE(r.has_line("[mods] beta: romfs " + g.mods.path + "/beta/pack\n")) << r.output;
  EXPECT_TRUE(r.has_line("[romfs] archives merged: " + g.game.path + "/romfs/nativeNX/data/common.arc <- 1 entries changed by " +
                         g.mods.path + "/beta/pack/nativeNX/data/common.arc\n"))
      << r.output;
  EXPECT_EQ(count_files(g.work / "cache/arcmerge"), 1);

  child_result again = run_program({k_guest + "/guest_runner", g.game.path}, g.env(), g.work.path, 60);
  EXPECT_EQ(again.exit_code, 0) << again.output;
  expect_title_saw_the_mods(again.output);
  EXPECT_FALSE(again.has_line("archives merged")) << again.output;
  EXPECT_EQ(count_files(g.work / "cache/arcmerge"), 1);
}

TEST(ModsRomfs, TheFileTraceNamesTheHostFile) {
  mods_game g;
  std::vector<std::string> env = g.env();
  env.push_back("VORN_LOG_FILES=1");
  child_result r = run_program({k_guest + "/guest_runner", g.game.path}, env, g.work.path, 60);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("[fs] read " + g.mods.path + "/beta/pack/nativeNX/data/TEXT.BIN\n")) << r.output;
  EXPECT_TRUE(r.has_line("[fs] read cache/arcmerge/")) << r.output;
}

TEST(ModsRomfs, VornrecompServesTheSameImage) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "vornrecomp opens a real window: needs an X display (scripts/test runs under xvfb-run)";
  mods_game g;
  temp_dir home;
  std::vector<std::string> env = g.env();
  for (std::string e : std::vector<std::string>{"HOME=" + home.path, "XDG_DATA_HOME=" + home.path, "VORN_ROMFS_ANY=1",
                        "VORN_GAME_LIB=" + std::string(VORN_BUILD_DIR) + "/standin/vorngame_interp.so"})
    env.push_back(e);
  // The program takes the user folder's mods folder whatever the environment says.
  mkdirs(home / "VORNRecomp/mods");
  ASSERT_EQ(system(("cp -r '" + g.mods.path + "/.' '" + home.path + "/VORNRecomp/mods/'").c_str()), 0);
  for (int run = 0; run < 2; run++) {
    child_result r = run_program({VORN_BINARY, g.game.path}, env, "", 120);
    std::string log = read_file(home.path + "/VORNRecomp/log.txt");
    EXPECT_EQ(r.exit_code, 0) << r.output << log;
    expect_title_saw_the_mods(log);
    EXPECT_EQ(log.find("archives merged") != std::string::npos, run == 0) << log;
    EXPECT_EQ(count_files(home.path + "/VORNRecomp/cache/arcmerge"), 1);  // in the user folder
  }
}

}  // namespace
