// The per-frame update on real SDL2 with a fake clock: the keyboard stick, VORN_INPUT steps, rumble as
// the virtual controller's Rumble callback receives it, mouse capture through the relative-mode seam
// and the mouse stick, face-button modes, the settings chord; and the control channel against a real
// file the test appends to, with its access rule and the guarded guest-memory commands.
#include <sys/stat.h>
#include <unistd.h>

#include "act_fixture.h"
#include "game/game_constants.h"
#include "input/input_pub.h"
#include "nvn/vulkan/renderer.h"
#include "sdl_fixture.h"
#include "shell/plat.h"
#include "support/arm_guest.h"
#include "support/child.h"
#include "ui/overlay_internal.h"

extern uint8_t *g_guest_base;

namespace {


class HostUpdate : public HostInput {};

TEST_F(HostUpdate, KeyboardStick) {
  struct row {
    std::vector<SDL_Scancode> keys;
    int32_t lx, ly;
  };
  const row rows[] = {
      {{SDL_SCANCODE_W}, 0, 32767},
      {{SDL_SCANCODE_W, SDL_SCANCODE_D}, 23169, 23169},
      {{SDL_SCANCODE_W, SDL_SCANCODE_D, SDL_SCANCODE_LSHIFT}, 11313, 11313},
      {{SDL_SCANCODE_A, SDL_SCANCODE_D, SDL_SCANCODE_S}, 0, -32767},
      {{SDL_SCANCODE_A, SDL_SCANCODE_LSHIFT}, -16000, 0},
  };
  for (const row &r : rows) {
    memset(g_keys.keys, 0, sizeof g_keys.keys);
    for (SDL_Scancode k : r.keys) key(k, true);
    published p = pass();
    EXPECT_EQ(p.s[0], r.lx);
    EXPECT_EQ(p.s[1], r.ly);
  }
  // [Keybinds] B (Space) gives console B.
  memset(g_keys.keys, 0, sizeof g_keys.keys);
  key(SDL_SCANCODE_SPACE, true);
  EXPECT_EQ(pass().buttons, 1u << BTN_B);
}

TEST_F(HostUpdate, ScriptedInputFromTheEnvironment) {
  setenv("VORN_INPUT", "120:A:10,200:STICK_UP:30,x:A:1,5:a:1,7:B", 1);
  std::string log = captured_log([] { host_input_update(); });
  EXPECT_EQ(log,
            "[input] bad VORN_INPUT step 'x:A:1'\n[input] bad VORN_INPUT step '5:a:1'\n"
            "[input] bad VORN_INPUT step '7:B'\n[input] scripted input: 2 steps\n");
  struct row {
    uint64_t frame, buttons;
    int32_t ly;
  };
  const row rows[] = {{119, 0, 0}, {120, 1, 0}, {129, 1, 0}, {130, 0, 0}, {200, 0, 32767}, {229, 0, 32767}, {230, 0, 0}};
  for (const row &r : rows) {
    g_present_count = r.frame;
    published p = pass();
    EXPECT_EQ(p.buttons, r.buttons) << r.frame;
    EXPECT_EQ(p.s[1], r.ly) << r.frame;
  }
  unsetenv("VORN_INPUT");
}

// The environment is read on the first update after a fresh start.
TEST_F(HostUpdate, AFullStepTableRefusesThe4097th) {
  std::string env;
  for (int i = 0; i < 4097; i++) env += std::string(i ? "," : "") + "0:A:1";
  setenv("VORN_INPUT", env.c_str(), 1);
  g_present_count = 0;
  std::string log = captured_log([] { host_input_update(); });
  EXPECT_EQ(log, "[input] bad VORN_INPUT step '0:A:1'\n[input] scripted input: 4096 steps\n");
  unsetenv("VORN_INPUT");
}

TEST_F(HostUpdate, ARumbleWithoutAController) {
  input_set_rumble(0x100, 0x200);
  pass();
  fake_now += 50 * 1000000ull;
  input_set_rumble(0, 0);
  std::string log = captured_log([] { pass(); });
  EXPECT_EQ(log, "[input] rumble 50 ms, low 256 high 512, 0 strength(s) sent (no controller)\n");
}

struct rumble_log {
  std::vector<std::pair<uint16_t, uint16_t>> calls;
  static int record(void *data, uint16_t low, uint16_t high) {
    ((rumble_log *)data)->calls.push_back({low, high});
    return 0;
  }
};

TEST_F(HostUpdate, RumbleAsTheControllerReceivesIt) {
  rumble_log got;
  attach(0x1234, 1, "Virtual pad 1", rumble_log::record, &got);
  pump();
  input_set_rumble(0x8000, 0x1234);
  pass();
  ASSERT_EQ(got.calls.size(), 1u);
  EXPECT_EQ(got.calls[0], std::make_pair((uint16_t)0x8000, (uint16_t)0x1234));
  fake_now += 40 * 1000000ull;
  pass();  // steady: nothing yet
  EXPECT_EQ(got.calls.size(), 1u);
  fake_now += 60 * 1000000ull;
  // 100 ms: sent again with a fresh 200 ms; SDL hands the hardware only changes, so the controller
  // keeps the same strength without another callback.
  pass();
  EXPECT_EQ(got.calls.size(), 1u);
  fake_now += 60 * 1000000ull;
  input_set_rumble(0x8000 + 3071, 0x1234);
  pass();  // a change of 3071: not sent
  EXPECT_EQ(got.calls.size(), 1u);
  input_set_rumble(0x8000 + 3072, 0x1234);
  pass();
  ASSERT_EQ(got.calls.size(), 2u);
  EXPECT_EQ(got.calls[1].first, 0x8000 + 3072);
  fake_now += 10 * 1000000ull;
  input_set_rumble(0, 0);
  std::string log = captured_log([] { pass(); });
  ASSERT_EQ(got.calls.size(), 3u);
  EXPECT_EQ(got.calls[2], std::make_pair((uint16_t)0, (uint16_t)0));
  EXPECT_EQ(log, "[input] rumble 170 ms, low 35840 high 4660, 2 strength(s) sent\n");
}

int refuse_relative(SDL_bool) { return -1; }
int accept_relative(SDL_bool) { return 0; }

TEST_F(HostUpdate, CaptureFailureMakesClicksButtons) {
  SDL_Window *w = SDL_CreateWindow("t", 0, 0, 320, 200, 0);
  ASSERT_NE(w, nullptr);
  host_input_set_window(w);
  host_input_set_relative_mode(refuse_relative);
  click(1, true);
  click(1, false);
  std::string log = captured_log([] { pass(); });
  EXPECT_NE(log.find("[input] mouse capture failed: "), std::string::npos) << log;
  EXPECT_NE(log.find(" (no mouse look; clicks are buttons)\n"), std::string::npos) << log;
  EXPECT_TRUE(g_mouse.no_capture);
  EXPECT_FALSE(g_mouse.grab);
  click(1, true);
  EXPECT_EQ(g_keys.mouse_held, 2u);
  click(1, false);
  host_input_set_relative_mode(nullptr);
  host_input_set_window(nullptr);
  SDL_DestroyWindow(w);
}

TEST_F(HostUpdate, MouseStickAboveTheDeadZoneIsAtLeast40Percent) {
  SDL_Window *w = SDL_CreateWindow("t", 0, 0, 320, 200, 0);
  host_input_set_window(w);
  host_input_set_relative_mode(accept_relative);
  g_mouse.grab = true;
  pass();
  ASSERT_TRUE(g_mouse.captured);
  fake_now += 4 * 1000000ull;
  pass();
  SDL_Event e;
  SDL_zero(e);
  e.type = SDL_MOUSEMOTION;
  e.motion.xrel = 2;
  push(e);
  fake_now += 4 * 1000000ull;
  published p = pass();
  EXPECT_GE(p.s[2], 32767 * 4 / 10);
  EXPECT_LT(p.s[2], 32767 / 2);
  EXPECT_EQ(p.s[3], 0);
  fake_now += 4 * 1000000ull;
  p = pass();  // no motion: the smoothing decays, the dead zone ends it soon
  for (int i = 0; i < 20; i++) {
    fake_now += 4 * 1000000ull;
    p = pass();
  }
  EXPECT_EQ(p.s[2], 0);
  host_input_set_relative_mode(nullptr);
  host_input_set_window(nullptr);
  SDL_DestroyWindow(w);
}

TEST_F(HostUpdate, ControllerFacesTriggersAndTheChord) {
  virtual_pad p = attach(0x1234, 1, "Virtual pad 1");
  pump();
  pass();
  button(p, SDL_CONTROLLER_BUTTON_A, true);  // south: console B by position
  EXPECT_EQ(pass().buttons, 1u << BTN_B);
  // FaceButtons switched while it is held: ignored until released.
  Config c = config_defaults();
  c.FaceButtons = 1;
  publish_live(&c, true);
  EXPECT_EQ(pass().buttons, 0u);
  button(p, SDL_CONTROLLER_BUTTON_A, false);
  pass();
  button(p, SDL_CONTROLLER_BUTTON_A, true);
  EXPECT_EQ(pass().buttons, 1u << BTN_A);  // a virtual controller is labelled A at south
  button(p, SDL_CONTROLLER_BUTTON_A, false);
  axis(p, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -16700);
  axis(p, SDL_CONTROLLER_AXIS_LEFTY, 2999);
  axis(p, SDL_CONTROLLER_AXIS_RIGHTY, -20000);
  published q = pass();
  EXPECT_EQ(q.buttons, 1u << BTN_ZR);
  EXPECT_EQ(q.s[1], 0);      // the dead zone
  EXPECT_EQ(q.s[3], 20000);  // y up is positive
  axis(p, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
  axis(p, SDL_CONTROLLER_AXIS_RIGHTY, 0);
  // Plus and Minus together open the overlay's settings once; the game never sees them. The panel is
  // closed again at once, so that what the game sees afterwards is not the open menu's share.
  g_enabled = true;
  button(p, SDL_CONTROLLER_BUTTON_START, true);
  button(p, SDL_CONTROLLER_BUTTON_BACK, true);
  EXPECT_EQ(pass().buttons, 0u);
  EXPECT_TRUE(g_settings_open.load());
  g_settings_open = false;
  set_open(false);
  EXPECT_EQ(pass().buttons, 0u);
  EXPECT_FALSE(g_settings_open.load());  // held on: no second chord
  button(p, SDL_CONTROLLER_BUTTON_BACK, false);
  EXPECT_EQ(pass().buttons, 0u);  // still latched while Plus is held
  button(p, SDL_CONTROLLER_BUTTON_START, false);
  pass();
  button(p, SDL_CONTROLLER_BUTTON_START, true);
  EXPECT_EQ(pass().buttons, 1u << BTN_PLUS);
  EXPECT_FALSE(overlay_menu_open());
  button(p, SDL_CONTROLLER_BUTTON_START, false);  // nothing left held for the next case's controllers
  pass();
  Config d = config_defaults();  // and FaceButtons back with nothing held, so no switch is left waiting
  publish_live(&d, true);
  pass();
  g_enabled = false;
}

// ---- The control channel ----

class Control : public HostInput {
 protected:
  void SetUp() override {
    HostInput::SetUp();
    control_reset();
    path = dir / "control.txt";
  }
  void TearDown() override {
    control_reset();
    unsetenv("VORN_CONTROL");
    HostInput::TearDown();
  }
  void append(const std::string &text) {
    FILE *f = fopen(path.c_str(), "ab");
    fputs(text.c_str(), f);
    fclose(f);
    chmod(path.c_str(), 0600);
  }
  std::string poll() {
    fake_now += 60 * 1000000ull;
    return captured_log([] { control_poll(); });
  }
  temp_dir dir;
  std::string path;
};

TEST_F(Control, LinesAsTheyArrive) {
  auto on = profile_of("");
  act_use_profile(on.get());
  setenv("VORN_CONTROL", path.c_str(), 1);
  append("frame\nfra");
  g_present_count = 40;
  EXPECT_EQ(poll(), "[control] frame 40\n");
  EXPECT_EQ(poll(), "");  // the half line waits
  append("me\nfps 90\nframe");
  EXPECT_EQ(poll(), "[control] frame 40\n[control] frame rate target 90\n");
  fake_now += 10 * 1000000ull;
  EXPECT_EQ(captured_log([] { control_poll(); }), "");  // within 50 ms: no poll at all
  // A file rewritten shorter runs again from its start.
  write_file(path, "frame\n");
  EXPECT_EQ(poll(), "[control] frame 40\n");
  // A 5 60: A for 5 frames from 61 frames on; an unknown word; an unknown action.
  append("A 5 60\nJUMP\nact Jump\nact Dodge 3\nptr 100 200 1\nptr off\n");
  std::string log = poll();
  EXPECT_NE(log.find("[control] A 5 at frame 101\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[control] unknown command 'JUMP'\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[control] act Jump: no such action\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[control] act Dodge 3\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[control] ptr 100\n[control] ptr off\n"), std::string::npos) << log;
  auto off = profile_of("[Actions]\nEnable=0\n");
  act_use_profile(off.get());
  append("act Dodge\n");
  EXPECT_EQ(poll(), "[control] act Dodge: [Actions] Enable is 0\n");
  // Five vpad lines: four controllers; the fifth sets button 0 of the first up.
  append("vpad\nvpad\nvpad\nvpad\nvpad\n");
  log = poll();
  EXPECT_NE(log.find("[control] vpad 4: attached\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("[control] vpad 5"), std::string::npos) << log;
  pump();
  EXPECT_EQ(host_input_pad_count(), 4);
  append("vpad 0 0 1\n");
  poll();
  pump();
  EXPECT_EQ(pass().buttons, 1u << BTN_B);
  append("vpad 0 0 0\n");
  poll();
  pump();
  EXPECT_EQ(pass().buttons & (1u << BTN_B), 0u);
  unsetenv("VORN_CONTROL");
}

TEST_F(Control, TextArrivesWholeAndInOrder) {
  std::string text;
  for (int i = 0; i < 50; i++) text += "\xc3\xa9";  // 100 bytes of two-byte characters
  char line[300];
  snprintf(line, sizeof line, "sdltext %s", text.c_str());
  control_run_line(line);
  std::string got;
  SDL_Event e;
  int events = 0;
  while (SDL_PollEvent(&e))
    if (e.type == SDL_TEXTINPUT) {
      EXPECT_EQ(strlen(e.text.text) % 2, 0u);  // never cut inside a character
      got += e.text.text;
      events++;
    }
  EXPECT_EQ(got, text);
  EXPECT_EQ(events, 4);
}

TEST_F(Control, PositionsOutOfRangeAreKeptInRange) {
  control_run_line("mouse 1e30 nan click");
  SDL_Event e;
  int motions = 0, buttons = 0;
  while (SDL_PollEvent(&e)) {
    if (e.type == SDL_MOUSEMOTION) {
      EXPECT_EQ(e.motion.x, 1000000);
      EXPECT_EQ(e.motion.y, 0);
      motions++;
    }
    buttons += e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP;
  }
  EXPECT_EQ(motions, 1);
  EXPECT_EQ(buttons, 2);
}

TEST_F(Control, OnlyTheUsersOwnFile) {
  struct row {
    const char *name;
    std::function<void(const std::string &)> make;
  };
  const row rows[] = {
      {"group-writable", [](const std::string &p) { write_file(p, "frame\n"); chmod(p.c_str(), 0620); }},
      {"a symbolic link", [&](const std::string &p) {
         write_file(dir / "real", "frame\n");
         chmod((dir / "real").c_str(), 0600);
         symlink("real", p.c_str());
       }},
      {"another owner", [](const std::string &p) {
         write_file(p, "frame\n");
         chmod(p.c_str(), 0600);
         if (geteuid() == 0) {
           EXPECT_EQ(chown(p.c_str(), 65534, 65534), 0);
         }
       }},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    if (strcmp(r.name, "another owner") == 0 && geteuid() != 0) continue;  // only root can give a file away
    // Each row in a child: the channel stays off for the rest of a run once it refused.
    std::string p = dir / (std::string(r.name) + ".txt");
    r.make(p);
    child_result c = run_child([&] {
      setenv("VORN_CONTROL", p.c_str(), 1);
      control_poll();
      return 0;
    });
    EXPECT_NE(c.output.find(": the control channel is off\n"), std::string::npos) << c.output;
    EXPECT_EQ(c.output.find("[control] frame"), std::string::npos) << c.output;
  }
}

TEST_F(Control, GuardedGuestMemory) {
  arm_guest_window();
  plat_commit(g_guest_base + 0x8200000, 0x10000);
  memset(g_guest_base + 0x8200000, 0, 0x10000);
  struct row {
    std::string line, log;
  };
  temp_dir home;
  setenv("XDG_DATA_HOME", home.path.c_str(), 1);
  char user[1024];
  ASSERT_TRUE(plat_user_dir(user, sizeof user));
  mkdir(home.path.c_str(), 0700);
  mkdir(user, 0700);
  write_file(std::string(user) + "/taken.bin", "keep");
  const row rows[] = {
      {"poke 8200004 deadbeef", "[poke] 08200004: 00000000 -> deadbeef\n"},
      {"peek 8200000 5", "[peek] 08200000: 00000000 deadbeef 00000000 00000000\n[peek] 08200010: 00000000\n"},
      {"peek 9000000 1", "[peek] 09000000: --------\n"},
      {"find efbeadde", "[find] 08200004\n[find] 1 hit(s)\n"},
      {"memsave 8200000 10 ../x", "[memsave] 08200000+10 -> ../x (failed)\n"},
      {"memsave 8200000 10 /tmp/x", "[memsave] 08200000+10 -> /tmp/x (failed)\n"},
      {"memsave 8200000 10 taken.bin", "[memsave] 08200000+10 -> taken.bin (failed)\n"},
      {"memsave 8200000 1000001 big.bin", "[memsave] 08200000+1000001 -> big.bin (failed)\n"},
      {"memsave 8200000 10 dump.bin", "[memsave] 08200000+10 -> dump.bin\n"},
      {"protect 8201000 10", "[protect] 08201000 +1000 read-only: ok\n"},
      {"poke 8201008 1", "[poke] 08201008: read-only (protect), not written\n"},
      {"weapon 3 4", "[control] weapon: no hunter records\n"},
      {"depart 5", "[control] depart: no quest selector\n"},
      // A quest selector: the quest number written, bits 0 and 3 of its state byte set.
      {"poke 1a8ae38 8202000", "[poke] 01a8ae38: 00000000 -> 08202000\n"},
      {"depart 105000", "[control] depart on quest 105000\n"},
      // An object whose fields would lie past the committed memory is none.
      {"poke 1a8ae38 820f2a0", "[poke] 01a8ae38: 08202000 -> 0820f2a0\n"},
      {"depart 7", "[control] depart: no quest selector\n"},
  };
  plat_commit(g_guest_base + (VORN_CONTROL_QUEST_SELECTOR_WORD & ~0xFFFu), 0x1000);
  memset(g_guest_base + VORN_CONTROL_QUEST_SELECTOR_WORD, 0, 4);
  g_guest_base[0x8202000 + VORN_CONTROL_QUEST_STATE_OFFSET] = 0x40;
  for (const row &r : rows) EXPECT_EQ(captured_log([&] { control_run_line(r.line.c_str()); }), r.log) << r.line;
  uint32_t quest;
  memcpy(&quest, g_guest_base + 0x8202000 + VORN_CONTROL_QUEST_OFFSET, 4);
  EXPECT_EQ(quest, 105000u);
  EXPECT_EQ(g_guest_base[0x8202000 + VORN_CONTROL_QUEST_STATE_OFFSET], 0x49);
  memset(g_guest_base + VORN_CONTROL_QUEST_SELECTOR_WORD, 0, 4);
  EXPECT_EQ(read_file(std::string(user) + "/taken.bin"), "keep");
  std::string dump = read_file(std::string(user) + "/dump.bin");
  ASSERT_EQ(dump.size(), 16u);
  EXPECT_EQ((uint8_t)dump[4], 0xef);
  plat_protect(g_guest_base + 0x8201000, 0x1000, 2);
  unsetenv("XDG_DATA_HOME");
}

// Every protected range is recorded, so that poke refuses it: a range reaching the window's 4 GiB end
// keeps its end, and a seventeenth range, which has no room, is refused with its line and left writable.
// In a child: the recorded ranges last for the run.
TEST_F(Control, ProtectedRangesAreRecordedOrRefused) {
  child_result c = run_child([&] {
    arm_guest_window();
    plat_commit(g_guest_base + 0xFFFFE000u, 0x2000);
    plat_commit(g_guest_base + 0x8300000, 0x11000);
    memset(g_guest_base + 0x8300000, 0, 0x11000);
    struct row {
      std::string line, log;
    };
    std::vector<row> rows = {
        {"protect fffff000 1000", "[protect] fffff000 +1000 read-only: ok\n"},
        {"poke fffffffc 1", "[poke] fffffffc: read-only (protect), not written\n"},
        {"protect ffffe000 ffffffff", "[protect] ffffe000 +2000 read-only: ok\n"},
        {"poke ffffe000 1", "[poke] ffffe000: read-only (protect), not written\n"},
    };
    for (uint32_t i = 0; i < 14; i++) {
      char a[16];
      snprintf(a, sizeof a, "%08x", 0x8300000 + 0x1000 * i);
      rows.push_back({std::string("protect ") + a + " 1", std::string("[protect] ") + a + " +1000 read-only: ok\n"});
    }
    rows.push_back({"protect 8310000 1000", "[protect] 08310000 +1000 read-only: failed\n"});
    rows.push_back({"poke 8310004 2", "[poke] 08310004: 00000000 -> 00000002\n"});
    rows.push_back({"poke 830d000 3", "[poke] 0830d000: read-only (protect), not written\n"});
    int wrong = 0;
    for (const row &r : rows) {
      std::string got = captured_log([&] { control_run_line(r.line.c_str()); });
      if (got != r.log) fprintf(stderr, "%s: got \"%s\"\n", r.line.c_str(), got.c_str()), wrong++;
    }
    return wrong;
  });
  EXPECT_EQ(c.exit_code, 0) << c.output;
}

// An over-long line runs its first 299 characters and drops the rest up to its line feed, even when that
// arrives later; a file with more waiting than one pass reads is read a pass at a time, said once.
// In a child: the channel reads VORN_CONTROL once a run.
TEST_F(Control, OverLongLinesAndLargeFiles) {
  child_result c = run_child([&] {
    setenv("VORN_CONTROL", path.c_str(), 1);
    g_present_count = 40;
    int wrong = 0;
    auto expect = [&](const char *what, const std::string &got, const std::string &want) {
      if (got != want) fprintf(stderr, "%s: got \"%s\", not \"%s\"\n", what, got.c_str(), want.c_str()), wrong++;
    };
    const std::string dropped = "[control] a line is longer than 299 characters: the rest of it is ignored\n";
    // 299 characters whose tail would be "fps 90" if a line were cut in two.
    std::string head = "frame" + std::string(294, ' ');
    append(head + "fps 90\nframe\n");
    expect("cut at 299", poll(), "[control] frame 40\n" + dropped + "[control] frame 40\n");
    // Exactly 299 characters and the line feed: a whole line.
    append(std::string("frame") + std::string(294, ' ') + "\n");
    expect("299 and its line feed", poll(), "[control] frame 40\n");
    // The line feed of an over-long line arrives at a later poll: what comes before it is dropped too.
    append(head + std::string(400, 'x'));
    expect("over-long, no line feed yet", poll(), "[control] frame 40\n" + dropped);
    append(" fps 90\nframe\n");
    expect("its end", poll(), "[control] frame 40\n");
    // 70,000 bytes of blank lines, then a command: the command runs at the second pass.
    std::string blank;
    for (int i = 0; i < 700; i++) blank += std::string(99, ' ') + "\n";
    append(blank + "frame\n");
    expect("first pass", poll(), "[control] " + path + " has 70006 bytes to run: 65536 are read at each poll\n");
    expect("second pass", poll(), "[control] frame 40\n");
    append(blank + "frame\n");
    expect("said once", poll(), "");
    expect("its second pass", poll(), "[control] frame 40\n");
    return wrong;
  });
  EXPECT_EQ(c.exit_code, 0) << c.output;
}

}  // namespace
