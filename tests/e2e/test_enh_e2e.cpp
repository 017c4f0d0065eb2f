// The enhancements end to end: vornrecomp on the test title's enhancements variant (tests/guest/enh_cases.c),
// whose game objects sit at the game's fixed guest addresses and whose monster hate update is a generated
// function of its game library (enh_gen.cpp), under the hook hatestep_init installs. The title's monster
// loop runs at the 60-fps step and calls the update every frame; the title reports what the update saw.
// Asked by its SD-card marker, the title then shows its title screen's Main Menu, whose update (also a
// generated function) sits under the title exit's hook; the control channel's virtual pad presses Back.
// Asked by another, it sets up the game's network object and hunter list and polls its controller until
// its chat send function (plain ARM code, run by the interpreter) is called.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "guest/enh_title.h"
#include "support/child.h"

namespace {

// The title's folder with the enhancements' main, and the user folder's settings.
struct enh_game {
  temp_dir home, saves, work, game;
  std::string user;
  explicit enh_game(const std::string &ini_extra = "") {
    const std::string guest = std::string(VORN_BUILD_DIR) + "/guest";
    mkdir((game / "exefs").c_str(), 0755);
    write_file(game / "exefs/main", read_file(guest + "/main_enh.nso"));
    for (const char *f : {"sdk", "main.npdm"}) write_file(game / ("exefs/" + std::string(f)), read_file(guest + "/exefs/" + f));
    mkdir((saves / "sdcard").c_str(), 0755);
    user = home / "VORNRecomp";
    mkdir(user.c_str(), 0755);
    write_file(user + "/vornrecomp.ini", "[Display]\nMode = Windowed\nResolution = 640x360\n[Performance]\nLoadingIndicator = Off\n" +
                                             ini_extra);
  }
  std::vector<std::string> env() const {
    return {"HOME=" + home.path, "XDG_DATA_HOME=" + home.path, "VORN_SAVE_DIR=" + saves.path, "VORN_INFLATE=game",
            "VORN_SYNC_SHADERS=1", "VORN_GAME_LIB=" + std::string(VORN_BUILD_DIR) + "/standin/vorngame_enh.so"};
  }
};

TEST(EnhE2E, TheMonsterHateUpdateRunsEverySecondFrameAtTheThirtyFpsStep) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "vornrecomp opens a real window: needs an X display (scripts/test runs under xvfb-run)";
  enh_game g;
  child_result r = run_program({VORN_BINARY, g.game.path}, g.env(), g.work.path, 150);
  std::string out = r.output + read_file(g.user + "/log.txt");
  EXPECT_FALSE(r.timed_out) << out;
  EXPECT_EQ(r.exit_code, 0) << out;
  EXPECT_EQ(out.find("[hook] 002bbf98"), std::string::npos) << "the hate hook is installed: " << out;
  for (const char *line : {"[guest] ok enh_hate_runs\n", "[guest] ok enh_hate_every_second_frame\n",
                           "[guest] ok enh_hate_saw_step_2\n", "[guest] ok enh_monster_step_restored\n",
                           "[guest] ok all_cases\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  EXPECT_EQ(out.find("[guest] FAIL"), std::string::npos) << out;
}

// Back pressed and released on the title's Main Menu through the control channel's virtual pad, with
// ConfirmExit off: the program ends from the title screen with code 0. With TitleBackExit off the title
// runs on to the end of its frames.
TEST(EnhE2E, BackOnTheTitlesMainMenuEndsTheProgram) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "vornrecomp opens a real window: needs an X display (scripts/test runs under xvfb-run)";
  for (bool exit_on : {true, false}) {
    SCOPED_TRACE(exit_on ? "TitleBackExit on" : "TitleBackExit off");
    enh_game g(std::string("[Application]\nConfirmExit = Off\n[Controls]\nTitleBackExit = ") + (exit_on ? "On" : "Off") + "\n");
    // Long enough for the presses when the program ends them; ten seconds when the title runs on.
    write_file(g.saves / ("sdcard" ENH_TITLE_MARKER), exit_on ? "3000\n" : "600\n");
    std::string control = g.work / "control.txt", log = g.user + "/log.txt";
    write_file(control, "");
    chmod(control.c_str(), 0600);
    std::vector<std::string> env = g.env();
    env.push_back("VORN_CONTROL=" + control);
    env.push_back("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS=1");
    // The title has no primary input update, where the action layer takes its snapshot of the menus'
    // actions: Cancel is then console B itself.
    env.push_back("VORN_ACTIONS_MENUS=0");
    child_result r;
    std::thread runner([&] { r = run_program({VORN_BINARY, g.game.path}, env, g.work.path, 150); });
    bool shown = wait_for_text(log, "[guest] ok enh_title_menu\n", 90);
    if (shown) std::ofstream(control, std::ios::app) << "vpad\n";
    bool attached = shown && wait_for_text(log, "[control] vpad 1: attached\n", 30);
    // South on a virtual controller is console B (Back) with FaceButtons on Position.
    if (attached) std::ofstream(control, std::ios::app) << "vpad 0 0 1\n";
    bool held = attached && wait_for_text(log, "[enh title] Back held\n", 30);
    if (held) std::ofstream(control, std::ios::app) << "vpad 0 0 0\n";
    bool released = held && wait_for_text(log, "[enh title] Back released\n", 30);
    runner.join();
    std::string out = r.output + read_file(log);
    ASSERT_TRUE(shown) << out;
    ASSERT_TRUE(held) << out;
    EXPECT_TRUE(released) << out;
    EXPECT_FALSE(r.timed_out) << out;
    EXPECT_EQ(r.exit_code, 0) << out;
    EXPECT_EQ(out.find("[hook] 0087b544"), std::string::npos) << "the title exit's hook is installed: " << out;
    EXPECT_EQ(out.find("exit from the title screen\n") != std::string::npos, exit_on) << out;
    EXPECT_EQ(out.find("[guest] ok enh_title_menu_runs\n") != std::string::npos, !exit_on) << "ran on to its end: " << out;
    EXPECT_EQ(out.find("[guest] FAIL"), std::string::npos) << out;
  }
}

// The chat key through the control channel opens the chat's text entry; 60 letters typed and Enter cut
// into one message of two lines, sent from the game's controller poll through its chat functions.
TEST(EnhE2E, AChatLineTypedThroughTheControlChannelReachesTheGamesSendFunction) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "vornrecomp opens a real window: needs an X display (scripts/test runs under xvfb-run)";
  enh_game g;
  write_file(g.saves / ("sdcard" ENH_CHAT_MARKER), "6000\n");  // at most 100 s of polling
  std::string control = g.work / "control.txt", log = g.user + "/log.txt";
  write_file(control, "");
  chmod(control.c_str(), 0600);
  std::vector<std::string> env = g.env();
  env.push_back("VORN_CONTROL=" + control);
  std::string text;
  for (int i = 0; i < 60; i++) text += (char)((i % 2 ? 'A' : 'a') + i % 26);
  child_result r;
  std::thread runner([&] { r = run_program({VORN_BINARY, g.game.path}, env, g.work.path, 180); });
  bool ready = wait_for_text(log, "[guest] ok enh_chat_ready\n", 90);
  if (ready) std::ofstream(control, std::ios::app) << "sdlkey /\n";
  bool open = ready && wait_for_text(log, "[textinput] text entry (up to 120 characters", 30);
  if (open) std::ofstream(control, std::ios::app) << "type " << text << "\ntextkey enter\n";
  bool sent = open && wait_for_text(log, "[chat] sent", 30);
  runner.join();
  std::string out = r.output + read_file(log);
  ASSERT_TRUE(ready) << out;
  ASSERT_TRUE(open) << out;
  ASSERT_TRUE(sent) << out;
  EXPECT_FALSE(r.timed_out) << out;
  EXPECT_EQ(r.exit_code, 0) << out;
  const std::string first = text.substr(0, 40), second = text.substr(40);
  EXPECT_NE(out.find("[chat] sent \"" + first + "\n" + second + "\"\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[guest] chat message \"" + first + "|" + second + "\"\n"), std::string::npos) << out;
  for (const char *line : {"[guest] ok enh_chat_one_message\n", "[guest] ok enh_chat_two_lines\n", "[guest] ok enh_chat_channel\n",
                           "[guest] ok enh_chat_peer_slot\n", "[guest] ok enh_chat_sender\n",
                           "[guest] ok enh_chat_fifth_argument\n", "[guest] ok all_cases\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  EXPECT_EQ(out.find("[chat] not sent"), std::string::npos) << out;
  EXPECT_EQ(out.find("[guest] FAIL"), std::string::npos) << out;
}

// The monster-action tracer and the training dummy through the control channel: with VORN_EMTRACE=1, the
// title's large monster gets the action "emact 3 5 0" asks for, through the hooked set-action function the
// tracer calls from its frame hook; "dummy 300 90" moves the dummy.
TEST(EnhE2E, ForcedMonsterActionAndTheDummyFromTheControlChannel) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "vornrecomp opens a real window: needs an X display (scripts/test runs under xvfb-run)";
  enh_game g;
  write_file(g.saves / ("sdcard" ENH_EM_MARKER), "3000\n");
  std::string control = g.work / "control.txt", log = g.user + "/log.txt";
  write_file(control, "");
  chmod(control.c_str(), 0600);
  std::vector<std::string> env = g.env();
  env.push_back("VORN_CONTROL=" + control);
  env.push_back("VORN_EMTRACE=1");
  child_result r;
  std::thread runner([&] { r = run_program({VORN_BINARY, g.game.path}, env, g.work.path, 150); });
  bool ready = wait_for_text(log, "[guest] ok enh_em_ready\n", 90);
  if (ready) std::ofstream(control, std::ios::app) << "dummy 300 90\nemact 3 5 0\n";
  bool forced = ready && wait_for_text(log, "[guest] ok enh_em_forced\n", 60);
  runner.join();
  std::string out = r.output + read_file(log);
  ASSERT_TRUE(ready) << out;
  EXPECT_TRUE(forced) << out;
  EXPECT_FALSE(r.timed_out) << out;
  EXPECT_EQ(r.exit_code, 0) << out;
  for (const char *line : {"[em] tracing large monster actions (level 1)\n",
                           "[dummy] now 300 cm in front, turned 90 degrees from the hunter's heading\n",
                           "[guest] ok enh_em_group\n", "[guest] ok enh_em_index\n", "[guest] ok enh_em_mode\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  EXPECT_NE(out.find(" 3:5 mode 0 (status 00000101, scale 0.0000)\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" set action 3:5 mode 0 (was 00000101) lr "), std::string::npos) << "the hook on the forced call: " << out;
  EXPECT_EQ(out.find("[guest] FAIL"), std::string::npos) << out;
}

// The quick hunt as CI runs it on the test title: with VORN_QUICKHUNT=town the presses of A reach the
// title screen and the town's idle update marks the town; with a quest id and VORN_KILL_AFTER=1 the
// title sees the quest ordered with both state bits, departs, and its monster's HP reaches 0 through the
// game's damage function; the program ends with code 0.
TEST(EnhE2E, TheQuickHuntWalksToTheTownAndHuntsTheQuest) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "vornrecomp opens a real window: needs an X display (scripts/test runs under xvfb-run)";
  for (const char *quest : {"town", "105000"}) {
    SCOPED_TRACE(quest);
    bool town = std::string(quest) == "town";
    enh_game g;
    write_file(g.saves / ("sdcard" ENH_HUNT_MARKER), std::string("3000 ") + (town ? "0" : quest) + "\n");
    std::vector<std::string> env = g.env();
    env.push_back(std::string("VORN_QUICKHUNT=") + quest);
    if (!town) env.push_back("VORN_KILL_AFTER=1");
    child_result r = run_program({VORN_BINARY, g.game.path}, env, g.work.path, 120);
    std::string out = r.output + read_file(g.user + "/log.txt");
    EXPECT_FALSE(r.timed_out) << out;
    EXPECT_EQ(r.exit_code, 0) << out;
    std::vector<std::string> lines = {"[guest] ok enh_hunt_ready\n", "[guest] ok enh_hunt_town\n", "[guest] ok all_cases\n"};
    if (town) {
      lines.insert(lines.end(), {"[quickhunt] pressing A to the town\n", "[quickhunt] in town\n", "[guest] ok enh_hunt_town_only\n"});
    } else {
      lines.insert(lines.end(), {"[quickhunt] quest 105000: pressing A to the town, then departing\n",
                                 "[quickhunt] in town: ordered quest 105000, departing\n", "[guest] ok enh_hunt_ordered\n",
                                 "[guest] ok enh_hunt_done\n"});
    }
    for (const std::string &line : lines) EXPECT_NE(out.find(line), std::string::npos) << line << out;
    EXPECT_EQ(out.find("[quickhunt] killed monster ") != std::string::npos, !town) << out;
    EXPECT_EQ(out.find("[guest] FAIL"), std::string::npos) << out;
  }
}

}  // namespace
