// Cheats end to end in vornrecomp: a cheats folder whose cheat writes a word of the title's data (found
// with llvm-nm in main's ELF), a second cheat kept off by _off.txt, and, with the title's stand-in
// generated code, a cheat writing "mov r0, #2" over the generated function: the title reports the word,
// the untouched second word, and 2 from its call, and the log has the one interpreter line.
#include <gtest/gtest.h>

#include "mods/mods_fixture.h"

namespace {

const std::string k_guest = std::string(VORN_BUILD_DIR) + "/guest";

uint32_t symbol(const std::string &name) {
  child_result nm = run_program({"llvm-nm", k_guest + "/main.elf"});
  size_t at = nm.output.find(" " + name + "\n");
  EXPECT_NE(at, std::string::npos) << name << nm.output;
  return (uint32_t)strtoul(nm.output.substr(nm.output.rfind('\n', at) + 1, 8).c_str(), nullptr, 16);
}

TEST(CheatsE2E, VornrecompRunsTheTitlesCheats) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "vornrecomp opens a real window: needs an X display (scripts/test runs under xvfb-run)";
  temp_dir game, home, saves;
  mkdirs(game / "exefs");
  for (const char *f : {"main", "sdk", "main.npdm"}) write_file(game / ("exefs/" + std::string(f)), read_file(k_guest + "/exefs/" + f));
  char text[512];
  snprintf(text, sizeof text,
           "[Value]\n04000000 %08X 00003039\n[Kept Off]\n04000000 %08X 00000001\n[Two]\n04000000 %08X E3A00002\n",
           symbol("B title_cheat_value"), symbol("B title_cheat_off"), symbol("T title_patch_target"));
  std::string cheats = home / "VORNRecomp/cheats";  // the program takes the user folder's cheats folder
  put_file(cheats + "/title.txt", text);
  write_file(cheats + "/_off.txt", "# header\ntitle.txt\tKept Off\n");
  child_result r = run_program({VORN_BINARY, game.path},
                               {"HOME=" + home.path, "XDG_DATA_HOME=" + home.path, "VORN_SAVE_DIR=" + saves.path,
                                "VORN_INFLATE=game", "VORN_ROMFS_ANY=1",
                                "VORN_GAME_LIB=" + std::string(VORN_BUILD_DIR) + "/standin/vorngame_title.so"},
                               "", 120);
  std::string log = read_file(home.path + "/VORNRecomp/log.txt");
  EXPECT_EQ(r.exit_code, 0) << r.output << log;
  for (const char *line : {"[cheats] title.txt: 3 cheat(s): Value, Kept Off, Two\n",
                           "[cheats] Kept Off: off (turned off in the settings)\n", "[guest] cheat words: 12345 0\n",
                           "[guest] mod patch: the patched function returns 2\n", "[guest] ok all_cases\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  size_t moved = 0;
  for (size_t at = 0; (at = log.find("runs in the interpreter now", at)) != std::string::npos; at++) moved++;
  EXPECT_EQ(moved, 1u) << log;
  EXPECT_NE(log.find("[cheats] Two: changes the code at main+"), std::string::npos) << log;
}

}  // namespace
