// A mod's IPS patch end to end: the file is named after the build id in the title main's NSO header and
// rewrites title_patch_target (found with llvm-nm in main's ELF), whose generated stand-in returns 1, so
// that its ARM returns 2. It is queued while main loads, written by start-up's mods_patch_code, which
// moves the function to the interpreter, and the title then logs 2, in the headless runner and in
// vornrecomp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "mods/mods_fixture.h"

namespace {

const std::string k_guest = std::string(VORN_BUILD_DIR) + "/guest";

// A symbol's offset in a guest module's ELF (0 and a failure when it has none).
uint32_t symbol_offset(const std::string &elf, const std::string &name) {
  child_result nm = run_program({"llvm-nm", elf});
  size_t at = nm.output.find(" T " + name + "\n");
  EXPECT_NE(at, std::string::npos) << name << " in " << elf << "\n" << nm.output;
  if (at == std::string::npos) return 0;
  return (uint32_t)strtoul(nm.output.substr(nm.output.rfind('\n', at) + 1, 8).c_str(), nullptr, 16);
}

struct patched_title {
  temp_dir game, mods, saves;
  std::string id, ips_name;
  uint32_t target_address = 0;  // title_patch_target's guest address (main loads at 0x200000)
  // With `bytes` empty the patch makes title_patch_target return 2; else the patch writes them there.
  // `main` names the title main's NSO and ELF in the guest folder ("main": exefs/main and main.elf).
  explicit patched_title(const std::string &bytes = "", const std::string &main = "main") {
    mkdirs(game / "exefs");
    std::string nso_path = main == "main" ? k_guest + "/exefs/main" : k_guest + "/" + main + ".nso";
    for (const char *f : {"sdk", "main.npdm"}) write_file(game / ("exefs/" + std::string(f)), read_file(k_guest + "/exefs/" + f));
    std::string nso = read_file(nso_path);
    write_file(game / "exefs/main", nso);
    char hex[3];
    for (int i = 0; i < 32; i++) {
      snprintf(hex, sizeof hex, "%02X", (unsigned char)nso[0x40 + i]);
      id += hex;
    }
    uint32_t image = symbol_offset(k_guest + "/" + main + ".elf", "title_patch_target");
    target_address = 0x200000 + image;
    uint32_t offset = image + 0x100;
    std::string code = bytes.empty() ? std::string("\x02\x00\xA0\xE3\x1E\xFF\x2F\xE1", 8) : bytes;  // mov r0, #2; bx lr
    std::string ips = std::string("PATCH") + (char)(offset >> 16) + (char)(offset >> 8) + (char)offset + '\0' +
                      (char)code.size() + code + "EOF";
    ips_name = id.substr(0, 16) + "-return-two.ips";
    put_file(mods / ("Fix/exefs/" + ips_name), ips);
  }
  std::vector<std::string> env() const {
    return {"VORN_INFLATE=game", "VORN_SAVE_DIR=" + saves.path, "VORN_MODS_DIR=" + mods.path};
  }
};

const std::string k_title_lib = std::string(VORN_BUILD_DIR) + "/standin/vorngame_title.so";

// With the title's generated stand-in (its title_patch_target is a host function returning 1) the patch
// takes effect because the function moves to the interpreter; with no generated code at all every
// function is interpreted already.
TEST(ModsPatchE2E, TheTitleRunsTheModsPatchedFunction) {
  patched_title t;
  for (bool generated : {true, false}) {
    std::vector<std::string> env = t.env();
    if (generated) env.push_back("VORN_GAME_LIB=" + k_title_lib);
    child_result r = run_program({k_guest + "/guest_runner", t.game.path}, env, "", 60);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(r.has_line("[guest] mod patch: the patched function returns 2\n")) << r.output;
    EXPECT_TRUE(r.has_line("[mods] Fix: " + t.ips_name +
                           " for main: 0 data patch(es) applied, 1 code patch(es) (applied once the game's code is set up)\n"))
        << r.output;
    EXPECT_TRUE(r.has_line("[mods] Fix: " + t.ips_name + ": 2 word(s) of code patched, " + (generated ? "1" : "0") +
                           " function(s) run in the interpreter now\n"))
        << r.output;
    EXPECT_TRUE(r.has_line("[guest] ok all_cases\n")) << r.output;
  }
  // Without the mod, the generated function answers as built.
  child_result plain = run_program({k_guest + "/guest_runner", t.game.path},
                                   {"VORN_INFLATE=game", "VORN_SAVE_DIR=" + t.saves.path, "VORN_GAME_LIB=" + k_title_lib},
                                   "", 60);
  EXPECT_TRUE(plain.has_line("[gamelib] " + k_title_lib + " (9 + 0 functions)\n")) << plain.output;
  EXPECT_TRUE(plain.has_line("[guest] mod patch: the patched function returns 1\n")) << plain.output;
  EXPECT_TRUE(plain.has_line("[guest] ok all_cases\n")) << plain.output;
}

// A patch whose BL leads where no module's code is: reported at start-up, and when the title calls the
// function the program stops with the dispatcher's fatal line, the mod's note and the mod's exit code.
TEST(ModsPatchE2E, AJumpWhereNoCodeIsStopsWithTheModsNote) {
  patched_title probe;  // title_patch_target's address, to aim the BL from there
  uint32_t bl = 0xEB000000u | (((0x1000000u - (probe.target_address + 8)) >> 2) & 0xFFFFFF);
  patched_title t(std::string((const char *)&bl, 4));
  child_result r = run_program({k_guest + "/guest_runner", t.game.path}, t.env(), "", 60);
  EXPECT_EQ(r.exit_code, 23) << r.output;
  char from[64];
  snprintf(from, sizeof from, "main+%x -> 01000000", t.target_address - 0x200000);
  EXPECT_TRUE(r.has_line("[mods] Fix: " + t.ips_name + ": 1 jump(s) lead where no module's code is (" + from +
                         "): the game crashes when it gets to one. This build of the mod may be for another version of "
                         "the game or for other mods\n"))
      << r.output;
  EXPECT_TRUE(r.has_line("FATAL: no function at 1000000 (lr=")) << r.output;
  snprintf(from, sizeof from, "from main+%x, where no code is", t.target_address - 0x200000);
  EXPECT_TRUE(r.has_line("  1000000 is where the mod Fix jumps " + std::string(from) +
                         ": the mod doesn't fit the other mods installed (see its [mods] warning at the start of log.txt)\n"))
      << r.output;
}

// A mod's subsdk goes after sdk, away from the game's layout (right after main); a patched branch into
// it, written for the layout, is re-encoded for where the subsdk is, and the interpreter runs it. The
// title's far main (its code more than 2.5 MiB past its start) puts the branch within reach of both.
TEST(ModsPatchE2E, APatchedBranchReachesTheMovedSubsdk) {
  patched_title probe("", "main_far");
  put_file(probe.mods / "Fix/exefs/subsdk0", read_file(k_guest + "/mod.nso"));
  unlink((probe.mods / ("Fix/exefs/" + probe.ips_name)).c_str());
  child_result plain = run_program({k_guest + "/guest_runner", probe.game.path}, probe.env(), "", 60);
  EXPECT_TRUE(plain.has_line("[guest] mod patch: the patched function returns 1\n")) << plain.output;
  size_t at = plain.output.find("[mods] Fix: subsdk0 at ");
  ASSERT_NE(at, std::string::npos) << plain.output;
  uint32_t placed = 0, layout = 0;
  ASSERT_EQ(sscanf(plain.output.c_str() + at, "[mods] Fix: subsdk0 at %x (the game's layout puts it at %x", &placed, &layout), 2)
      << plain.output;
  ASSERT_GE(placed, 0x2400000u);
  // b mod_value at the layout's address, from title_patch_target: its callers get mod_value's 7.
  uint32_t from = probe.target_address + 8, to = layout + symbol_offset(k_guest + "/mod.elf", "mod_value");
  int64_t written = (int64_t)to - from, moved = written + (int64_t)(placed - layout);
  ASSERT_TRUE(llabs(written) < (32 << 20) && llabs(moved) < (32 << 20)) << std::hex << from << " -> " << to << " / " << placed;
  uint32_t b = 0xEA000000u | (((uint32_t)written >> 2) & 0xFFFFFF);
  patched_title t(std::string((const char *)&b, 4), "main_far");
  put_file(t.mods / "Fix/exefs/subsdk0", read_file(k_guest + "/mod.nso"));
  child_result r = run_program({k_guest + "/guest_runner", t.game.path}, t.env(), "", 60);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("[mods] Fix: " + t.ips_name +
                         ": 1 word(s) of code patched, 0 function(s) run in the interpreter now, 1 jump(s) / offset(s) "
                         "into a moved subsdk retargeted\n"))
      << r.output;
  EXPECT_FALSE(r.has_line("can't be encoded")) << r.output;
  EXPECT_TRUE(r.has_line("[guest] mod patch: the patched function returns 7\n")) << r.output;
  EXPECT_TRUE(r.has_line("[guest] ok all_cases\n")) << r.output;
}

TEST(ModsPatchE2E, VornrecompAppliesThePatchToo) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "vornrecomp opens a real window: needs an X display (scripts/test runs under xvfb-run)";
  patched_title t;
  temp_dir home;
  mkdirs(home / "VORNRecomp/mods");  // the program takes the user folder's mods folder
  ASSERT_EQ(system(("cp -r '" + t.mods.path + "/.' '" + home.path + "/VORNRecomp/mods/'").c_str()), 0);
  std::vector<std::string> env = t.env();
  for (std::string e : std::vector<std::string>{"HOME=" + home.path, "XDG_DATA_HOME=" + home.path, "VORN_ROMFS_ANY=1",
                                                "VORN_GAME_LIB=" + k_title_lib})
    env.push_back(e);
  child_result r = run_program({VORN_BINARY, t.game.path}, env, "", 120);
  std::string log = read_file(home.path + "/VORNRecomp/log.txt");
  EXPECT_EQ(r.exit_code, 0) << r.output << log;
  EXPECT_NE(log.find("[guest] mod patch: the patched function returns 2\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[mods] Fix: " + t.ips_name + ": 2 word(s) of code patched, 1 function(s) run in the interpreter now\n"),
            std::string::npos)
      << log;
}

}  // namespace
