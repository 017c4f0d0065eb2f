// The settings panel's binding editors over the real action layer and settings layer: what a captured input
// does (action_take, bind_take) as tables of cases, the notes of the keybind rows, the choice lists of the
// keybind, action and action-row rows, the values of the Simple and Advanced rows, the resets, the targets
// entry, the row keys' targets, and both capture loops with Escape, None, the controller timeout and the
// message kept after the pop.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "input/act_live.h"
#include "input/host_input.h"
#include "ui/settings_internal.h"

using namespace sp;

namespace {

// The clock the capture tests move by hand. SetUp sets it to 1000 and installs fake_ticks as
// g_panel_ticks, so a wait of eight seconds or an hour is one addition and no test sleeps.
uint64_t g_now;
uint64_t fake_ticks() { return g_now; }

// Starts a test from default settings and a default action profile, with no window or ImGui frame:
// the tests call the panel's functions and row callbacks directly. The table tests also call SetUp
// and TearDown by hand around each case, so an edit, a status text or an open view of one case
// does not reach the next. A new case may therefore assume defaults, but can't build on the case
// before it.
class SettingsBindings : public testing::Test {
 protected:
  void SetUp() override {
    // Comes before the assignments below, which write the working config and the profile over the
    // freshly reset state.
    state_reset_for_test();
    s.working = config_defaults();
    // The baseline equals the working copy, as the saved profile equals the edited one below, so a
    // test begins with no pending change in either editor.
    s.baseline = s.working;
    ActionEditor &e = acts();
    act_profile_defaults(&e.edit);
    e.saved = e.edit;
    saved_ticks = g_panel_ticks;
    g_now = 1000;
    g_panel_ticks = fake_ticks;
  }
  void TearDown() override {
    g_panel_ticks = saved_ticks;
    // Cases of KeybindNotes give a keybind an override pair through config_mod_bind. That pair is
    // held outside s.working, so assigning default settings doesn't cover it and it gets its own
    // call here.
    for (int i = 0; i < CONFIG_BINDINGS; i++) config_mod_bind(i, nullptr);
    state_reset_for_test();
  }
  uint64_t (*saved_ticks)();
};

// Builds a set binding from a list of alternatives, each a list of inputs pressed together.
// keys({{4}, {5, 6}}) gives count 2, with n 1 for the first alternative and n 2 for the second.
// keys({}) gives set 1 with count 0, the explicit "None", which differs from an unset record (set
// 0) that means the default. Sizes aren't checked, so a caller must stay within the arrays; the
// largest lists used here are three alternatives and two inputs.
ActBinding keys(std::initializer_list<std::initializer_list<input_code>> alts) {
  ActBinding b;
  // Zeroes the counts that the loop below increments, and leaves unused alternatives and codes at
  // 0.
  memset(&b, 0, sizeof b);
  b.set = 1;
  for (auto &alt : alts) {
    // n serves as both write position and length: the code goes in at the old n, which then grows
    // by one.
    for (input_code c : alt) b.alt[b.count].codes[b.alt[b.count].n++] = c;
    b.count++;
  }
  return b;
}

// Flattens a binding to one code per alternative for short comparisons. An alternative of several
// inputs becomes 0, so it can't pass for the single key a case expects: {{4}, {5, 6}} gives 4, 0.
std::vector<input_code> one_keys(const ActBinding &b) {
  std::vector<input_code> out;
  for (uint32_t i = 0; i < b.count; i++) out.push_back(b.alt[i].n == 1 ? b.alt[i].codes[0] : 0);
  return out;
}

// Returns a pointer into the caller's vector, or null when no row has the key. It dangles once
// that vector is reassigned, which is why the tests look a row up again after each rebuild.
const Row *find(const std::vector<Row> &rows, const std::string &key) {
  for (const Row &r : rows)
    if (r.key == key) return &r;
  return nullptr;
}

// Builds the rows of the current s.view as a frame would. This is not a passive read: in the
// capture view it also takes a waiting captured_key, checks the time limit and may switch s.view,
// so the tests use one call as one frame.
std::vector<Row> view_rows() {
  bool open = true;
  return rows_for_view(&open);
}

// The first input the controller's default mapping gives a console button.
input_code pad_source(int button) {
  // Room for sixteen sources, of which the first is used. A button without a source gives 0, which
  // callers must rule out before using the result as an input code.
  input_code codes[16];
  int n = host_input_sw_sources(button, 0, codes, 16);
  return n > 0 ? codes[0] : 0;
}

TEST_F(SettingsBindings, ActionTake) {
  // The controller input that the default mapping gives Dodge. The last case binds it to another
  // row, so it has to exist, hence the assertion below.
  const input_code B_pad = pad_source(act_default_switch(ACT_DODGE));
  ASSERT_NE(B_pad, 0u);
  // One call of action_take. Layout 1 is Simple and 2 Advanced; device 0 is the controller's set
  // and 1 the keyboard and mouse set, the same number that indexes p.set. Row is -1 for a single
  // action, or the index of a Simple row, which binds several actions at once.
  struct Case {
    const char *what;
    int layout, device, action, row;
    bool append;
    std::function<void(action_profile &)> setup;
    int code;
    bool accepted;
    const char *status;
    std::function<void(const action_profile &)> check;
  };
  // Returns a copy of Dodge's general binding in the keyboard set, the record most cases check.
  // The checks hold this lambda by reference, so it must outlive the table.
  auto dodge_kbm = [](const action_profile &p) { return p.set[1].table[0][ACT_DODGE]; };
  // Accepted means the capture may end, not that something was stored: a fourth alternative and a
  // repeated key both return true and leave the binding as it was. Set replaces the whole list, so
  // {4}, {5} becomes {10} for G. A refusal returns false and leaves the record unset; for an input
  // of the other device it gives no message.
  const Case cases[] = {
      {"a stick direction", 2, 0, ACT_DODGE, -1, false, nullptr, 0x2048, false,
       "The sticks' directions can't be bound yet: the game reads each stick as a whole.",
       [](const action_profile &p) { EXPECT_EQ(p.set[0].table[0][ACT_DODGE].set, 0u); }},
      {"F1 is the recomp's own", 2, 1, ACT_DODGE, -1, false, nullptr, SDL_SCANCODE_F1, false,
       "That key is the recomp's own (Settings).",
       [&](const action_profile &p) { EXPECT_EQ(dodge_kbm(p).set, 0u); }},
      {"a key while the controller set is edited", 2, 0, ACT_DODGE, -1, false, nullptr, SDL_SCANCODE_A, false, "",
       [](const action_profile &p) { EXPECT_EQ(p.set[0].table[0][ACT_DODGE].set, 0u); }},
      {"Set replaces", 2, 1, ACT_DODGE, -1, false,
       [](action_profile &p) { p.set[1].table[0][ACT_DODGE] = keys({{4}, {5}}); }, SDL_SCANCODE_G, true, "",
       [&](const action_profile &p) { EXPECT_EQ(one_keys(dodge_kbm(p)), std::vector<input_code>{10}); }},
      {"Add another at three alternatives", 2, 1, ACT_DODGE, -1, true,
       [](action_profile &p) { p.set[1].table[0][ACT_DODGE] = keys({{4}, {5}, {6}}); }, SDL_SCANCODE_G, true, "",
       [&](const action_profile &p) { EXPECT_EQ(one_keys(dodge_kbm(p)), (std::vector<input_code>{4, 5, 6})); }},
      {"the same key twice", 2, 1, ACT_DODGE, -1, true,
       [](action_profile &p) { p.set[1].table[0][ACT_DODGE] = keys({{4}}); }, SDL_SCANCODE_A, true, "",
       [&](const action_profile &p) { EXPECT_EQ(one_keys(dodge_kbm(p)), std::vector<input_code>{4}); }},
      {"Add another to a default binding starts afresh", 2, 1, ACT_DODGE, -1, true, nullptr, SDL_SCANCODE_A, true, "",
       [&](const action_profile &p) { EXPECT_EQ(one_keys(dodge_kbm(p)), std::vector<input_code>{4}); }},
      {"Enable off is turned on", 2, 1, ACT_DODGE, -1, false, [](action_profile &p) { p.Enable = 0; }, SDL_SCANCODE_A,
       true, "Rebind game actions was off: turned on, so this binding is used.",
       [](const action_profile &p) { EXPECT_EQ(p.Enable, 1); }},
      {"a mouse button on the keyboard set", 2, 1, ACT_DODGE, -1, false, nullptr, IN_MOUSE_X1, true, "",
       [&](const action_profile &p) { EXPECT_EQ(one_keys(dodge_kbm(p)), std::vector<input_code>{IN_MOUSE_X1}); }},
      {"a weapon class table", 2, 1, ACT_DODGE, -1, false, nullptr, SDL_SCANCODE_A, true, "",
       [](const action_profile &p) {
         // Table 4 is the chosen weapon class, so the binding goes there and the general table 0
         // stays unset. Taking it also switches the class on; the flags have no entry for the
         // general table, so table 4 has flag 3.
         EXPECT_EQ(p.set[1].table[4][ACT_DODGE].count, 1u);
         EXPECT_EQ(p.set[1].table[0][ACT_DODGE].set, 0u);
         EXPECT_EQ(p.set[1].class_on[3], 1);
       }},
      {"a weapon class chosen, on the Town tab: the general table", 2, 1, ACT_TOWN_INTERACT, -1, false, nullptr,
       SDL_SCANCODE_A, true, "",
       [](const action_profile &p) {
         // Table 4 is still chosen here, but the Town tab's actions have no class tables: the
         // binding lands in table 0 and the class flag stays off.
         EXPECT_EQ(p.set[1].table[0][ACT_TOWN_INTERACT].count, 1u);
         EXPECT_EQ(p.set[1].table[4][ACT_TOWN_INTERACT].set, 0u);
         EXPECT_EQ(p.set[1].class_on[3], 0);
       }},
      {"a row takes a one-key alternative from another", 1, 1, ACT_ATTACK_A, 1, false,
       [](action_profile &p) {
         // Row 3 starts with two alternatives, Space and E, so that losing Space leaves it
         // something.
         ActBinding b = keys({{SDL_SCANCODE_SPACE}, {SDL_SCANCODE_E}});
         act_row_set(&p, 1, 3, &b);
       },
       SDL_SCANCODE_SPACE, true, "Taken from: Dodge / roll (B). Choose a new button for it.",
       [](const action_profile &p) {
         // Row state 1 means set, with the binding copied out through the pointer. The row that
         // lost Space keeps E and stays set, and row 1 now holds Space. In the next case the other
         // row has just its default to lose and becomes state 2, Not set.
         ActBinding b;
         EXPECT_EQ(act_row_state(&p, 1, 3, &b), 1);
         EXPECT_EQ(one_keys(b), std::vector<input_code>{SDL_SCANCODE_E});
         EXPECT_EQ(act_row_state(&p, 1, 1, &b), 1);
         EXPECT_EQ(one_keys(b), std::vector<input_code>{SDL_SCANCODE_SPACE});
       }},
      {"a row takes the default of another, which becomes Not set", 1, 0, ACT_ATTACK_A, 1, false, nullptr, (int)B_pad,
       true, "Taken from: Dodge / roll (B). Choose a new button for it.",
       [](const action_profile &p) { EXPECT_EQ(act_row_state(&p, 0, 3, nullptr), 2); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Resets before the case's own values are written; the profile must be back at its defaults
    // before setup edits it.
    SetUp();
    ActionEditor &e = acts();
    e.layout = c.layout;
    // The layout is held twice, in the editor and in the profile it edits, and both are set so
    // that they agree.
    e.edit.Layout = c.layout;
    e.device = c.device;
    std::string what = c.what;
    // The tab and the table are read from the case's text: "Town tab" selects tab 1 and "weapon
    // class" table 4. One case contains both phrases and gets both. Rewording a case can therefore
    // change what it tests.
    e.tab = what.find("Town tab") != std::string::npos ? 1 : 0;
    e.table = what.find("weapon class") != std::string::npos ? 4 : 0;
    if (c.setup) c.setup(e.edit);
    // Fills the capture fields directly instead of going through action_capture, so action_take
    // runs without the capture view or its timer.
    e.capture_action = c.action;
    e.capture_row = c.row;
    e.append = c.append;
    EXPECT_EQ(action_take(c.code), c.accepted);
    // Compared for accepted inputs too, since an accepted one can still leave a message, such as
    // the row it was taken from.
    EXPECT_EQ(s.status, c.status);
    c.check(e.edit);
    TearDown();
  }
}

TEST_F(SettingsBindings, BindTake) {
  // One call of bind_take. Target -1 is the chat key, -2 the pause key, and 0 or more the index of
  // a keybind; second selects that keybind's second slot.
  struct Case {
    const char *what;
    int target;
    bool second;
    int code;
    bool accepted;
    const char *status;
    const char *chat, *pause;  // expected names, null: unchanged
    int32_t slot0, slot1;      // expected pair of keybind 6, -1: unchanged
  };
  // The three targets refuse different keys: chat takes F1, which a keybind or the pause key would
  // not get, but refuses ';' and '#'. A first key empties the second slot, hence the expected 0
  // there. A second key equal to the first is accepted yet not stored, so the slot stays 0.
  const Case cases[] = {
      {"no code", -1, false, 0, false, "", nullptr, nullptr, -1, -1},
      {"chat takes a reserved key", -1, false, SDL_SCANCODE_F1, true, "", "F1", nullptr, -1, -1},
      {"chat refuses ';'", -1, false, SDL_SCANCODE_SEMICOLON, false, "That key can't be used for chat.", nullptr,
       nullptr, -1, -1},
      {"chat refuses '#'", -1, false, SDL_SCANCODE_NONUSHASH, false, "That key can't be used for chat.", nullptr,
       nullptr, -1, -1},
      {"chat refuses a code without a name", -1, false, 1, false, "That key can't be used for chat.", nullptr, nullptr,
       -1, -1},
      {"chat refuses a mouse button", -1, false, KEY_MOUSE_RIGHT, false, "That key can't be used for chat.", nullptr,
       nullptr, -1, -1},
      {"pause refuses F12", -2, false, SDL_SCANCODE_F12, false, "That key is the recomp's own (Screenshot).", nullptr,
       nullptr, -1, -1},
      {"pause refuses Return", -2, false, SDL_SCANCODE_RETURN, false, "That key can't be used.", nullptr, nullptr, -1,
       -1},
      {"pause refuses keypad Enter", -2, false, SDL_SCANCODE_KP_ENTER, false, "That key can't be used.", nullptr,
       nullptr, -1, -1},
      {"pause refuses ';'", -2, false, SDL_SCANCODE_SEMICOLON, false, "That key can't be used.", nullptr, nullptr, -1,
       -1},
      {"pause takes P", -2, false, SDL_SCANCODE_P, true, "", nullptr, "P", -1, -1},
      {"a keybind refuses Escape", 6, false, SDL_SCANCODE_ESCAPE, false, "That key is the recomp's own (Release mouse).",
       nullptr, nullptr, -1, -1},
      {"a keybind refuses Insert", 6, false, SDL_SCANCODE_INSERT, false, "That key is the recomp's own (Forge menu).",
       nullptr, nullptr, -1, -1},
      {"a keybind refuses a code without a name", 6, false, 1, false, "That key can't be used.", nullptr, nullptr, -1,
       -1},
      {"a keybind takes a mouse button", 6, false, KEY_MOUSE_LEFT, true, "", nullptr, nullptr, KEY_MOUSE_LEFT, 0},
      {"a keybind takes a key, the second emptied", 6, false, SDL_SCANCODE_G, true, "", nullptr, nullptr,
       SDL_SCANCODE_G, 0},
      {"a second key", 6, true, SDL_SCANCODE_G, true, "", nullptr, nullptr, SDL_SCANCODE_SPACE, SDL_SCANCODE_G},
      {"a second key equal to the first is not stored", 6, true, SDL_SCANCODE_SPACE, true, "", nullptr, nullptr,
       SDL_SCANCODE_SPACE, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    // A copy, because bind_take writes to s.working and the unchanged fields are compared with
    // their values from before the call.
    const Config before = s.working;
    // The table is written for a keybind whose first slot is Space; the case of two equal keys
    // would show nothing with another default.
    ASSERT_EQ(before.Keybinds[6][0], SDL_SCANCODE_SPACE);
    s.capture_target = c.target;
    s.capture_second = c.second;
    EXPECT_EQ(bind_take(c.code), c.accepted);
    EXPECT_EQ(s.status, c.status);
    // All four values are checked whatever the target, so a key stored under the wrong target
    // fails the case as well.
    EXPECT_STREQ(s.working.ChatKey, c.chat ? c.chat : before.ChatKey);
    EXPECT_STREQ(s.working.PauseKey, c.pause ? c.pause : before.PauseKey);
    // The test is for 0 or more, not for nonzero, because 0 is a real expectation: an empty slot.
    EXPECT_EQ(s.working.Keybinds[6][0], c.slot0 >= 0 ? c.slot0 : before.Keybinds[6][0]);
    EXPECT_EQ(s.working.Keybinds[6][1], c.slot1 >= 0 ? c.slot1 : before.Keybinds[6][1]);
    TearDown();
  }
}

TEST_F(SettingsBindings, KeybindNotes) {
  struct Case {
    const char *what;
    std::function<void()> setup;
    const char *key;
    const char *value;
    bool warn;
  };
  // The note names one other user of the key. With F1 on keybinds 0 and 1 the reserved use,
  // Settings, is named ahead of the other binding. A row does not count its own key as a use.
  const Case cases[] = {
      {"a key on two bindings, the first row", [] { s.working.Keybinds[0][0] = SDL_SCANCODE_SPACE; }, "bind.0",
       "Space (in use: B)", true},
      {"a key on two bindings, the second row", [] { s.working.Keybinds[0][0] = SDL_SCANCODE_SPACE; }, "bind.6",
       "Space (in use: Move forward)", true},
      {"the chat key", [] { s.working.Keybinds[0][0] = SDL_SCANCODE_SLASH; }, "bind.0", "/ (in use: Chat key)", true},
      {"a reserved key before another binding", [] { s.working.Keybinds[0][0] = s.working.Keybinds[1][0] = 58; },
       "bind.0", "F1 (in use: Settings)", true},
      {"slot 1 alone, no leading comma", [] {
         // With the first slot empty the text must be "I", without the separator that two keys get
         // ("W, I").
         s.working.Keybinds[0][0] = 0;
         s.working.Keybinds[0][1] = SDL_SCANCODE_I;
       }, "bind.0", "I", false},
      {"two keys", [] { s.working.Keybinds[0][1] = SDL_SCANCODE_I; }, "bind.0", "W, I", false},
      {"a mod override on empty slots", [] {
         // Both the slots and the override are shown: the row says None for the empty setting and
         // then the mod's key, with a warning.
         s.working.Keybinds[3][0] = 0;
         int32_t pair[2] = {SDL_SCANCODE_L, 0};
         config_mod_bind(3, pair);
       }, "bind.3", "None (set by a mod: L)", true},
      {"a mod's key is another binding's use", [] {
         // The override counts as keybind 3's key, so another binding on L is warned about it
         // although keybind 3's own setting is left alone.
         int32_t pair[2] = {SDL_SCANCODE_L, 0};
         config_mod_bind(3, pair);
         s.working.Keybinds[0][0] = SDL_SCANCODE_L;
       }, "bind.0", "L (in use: Move right)", true},
      {"the chat row never names itself", [] {}, "chat.key", "/", false},
      {"the chat row names the pause key", [] { snprintf(s.working.PauseKey, 32, "/"); }, "chat.key",
       "/ (in use: Pause/Suspend)", true},
      {"the pause row never names itself", [] {}, "pause.key", "Pause", false},
      {"the pause row names a keybind", [] { s.working.Keybinds[2][1] = SDL_SCANCODE_PAUSE; }, "pause.key",
       "Pause (in use: Move left)", true},
      {"an unknown chat key name", [] { snprintf(s.working.ChatKey, 32, "NoSuchKey"); }, "chat.key", "None", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    c.setup();
    std::vector<Row> rows;
    // Builds the list directly, so these cases depend on neither s.view nor the view's other rows.
    keybind_rows(rows);
    const Row *r = find(rows, c.key);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value, c.value);
    EXPECT_EQ(r->warn, c.warn);
    TearDown();
  }
}

TEST_F(SettingsBindings, KeybindViewAndChoices) {
  s.view = VIEW_KEYBINDS;
  std::vector<Row> rows = view_rows();
  std::vector<std::string> keys;
  for (const Row &r : rows) keys.push_back(r.key);
  // 32 rows in total. The fixed positions below pin the order: the movement heading and five rows
  // fill 0 to 5, and the buttons heading at 6 with sixteen rows fills 6 to 22, which puts the
  // items heading at 23.
  ASSERT_EQ(keys.size(), 23u + 5u + 2u + 2u);
  EXPECT_EQ(keys.front(), "bind.movement");
  EXPECT_EQ(keys[6], "bind.buttons");
  EXPECT_EQ(keys[23], "bind.items");
  EXPECT_EQ(keys[keys.size() - 3], "pause.key");
  EXPECT_EQ(keys.back(), "bind.back");
  // Confirm on a keybind opens Set key / Add a second key / None; "Add a second key" only with slot 0 set and
  // slot 1 empty.
  struct Case {
    int32_t slot0, slot1;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {SDL_SCANCODE_W, 0, {"Set key", "Add a second key", "None"}},
      {SDL_SCANCODE_W, SDL_SCANCODE_I, {"Set key", "None"}},
      {0, SDL_SCANCODE_I, {"Set key", "None"}},
      {0, 0, {"Set key", "None"}},
  };
  for (const Case &c : cases) {
    s.working.Keybinds[0][0] = c.slot0;
    s.working.Keybinds[0][1] = c.slot1;
    // Activating the row opens its dropdown and fills s.choice_texts and s.on_choice; nothing is
    // bound until a choice is made.
    bind_row(0, "bind.0").activate();
    EXPECT_TRUE(s.dropdown_open);
    EXPECT_EQ(s.choice_texts, c.options);
  }
  // "None" empties both slots; "Add a second key" starts the capture of slot 1.
  s.working.Keybinds[0][0] = SDL_SCANCODE_W;
  s.working.Keybinds[0][1] = SDL_SCANCODE_I;
  bind_row(0, "bind.0").activate();
  // on_choice takes a position in the list just shown, not a fixed meaning. Both slots are filled
  // here, so the list is "Set key", "None" and 1 is None.
  s.on_choice(1);
  EXPECT_EQ(s.working.Keybinds[0][0], 0);
  EXPECT_EQ(s.working.Keybinds[0][1], 0);
  s.working.Keybinds[0][0] = SDL_SCANCODE_W;
  bind_row(0, "bind.0").activate();
  // The same index now means "Add a second key": the first slot is W and the second was emptied by
  // None above, so the list has three entries.
  s.on_choice(1);
  EXPECT_EQ(s.view, VIEW_CAPTURE);
  EXPECT_EQ(s.capture_target, 0);
  EXPECT_TRUE(s.capture_second);
  EXPECT_FALSE(s.capture_from_actions);
  // Stands in for the key event; the next view_rows takes it as the capture's input.
  captured_key = SDL_SCANCODE_I;
  // This one call stores the key, leaves the capture and builds the list of the view it returns
  // to, so no frame shows rows of the finished capture.
  rows = view_rows();
  EXPECT_EQ(s.view, VIEW_KEYBINDS);
  EXPECT_EQ(s.working.Keybinds[0][0], SDL_SCANCODE_W);
  EXPECT_EQ(s.working.Keybinds[0][1], SDL_SCANCODE_I);
  EXPECT_TRUE(find(rows, "bind.reset")) << "the view returned to is built in the same frame";
}

TEST_F(SettingsBindings, ResetKeybinds) {
  const Config d = config_defaults();
  // Moves all the bindings off their defaults first; a field left at its default would pass
  // without having been reset.
  for (auto &pair : s.working.Keybinds) pair[0] = pair[1] = SDL_SCANCODE_Z;
  snprintf(s.working.ChatKey, 32, "T");
  snprintf(s.working.PauseKey, 32, "P");
  // Two settings that are not bindings are flipped, to show that the reset leaves them alone.
  s.working.VSync = !d.VSync;
  s.working.MouseInvertY = !d.MouseInvertY;
  // Copied after the changes, then given back the default keybinds, chat key and pause key. The
  // result has default bindings beside the flipped settings, so a reset of the whole config would
  // fail the comparison.
  Config expect = s.working;
  memcpy(expect.Keybinds, d.Keybinds, sizeof d.Keybinds);
  memcpy(expect.ChatKey, d.ChatKey, sizeof d.ChatKey);
  memcpy(expect.PauseKey, d.PauseKey, sizeof d.PauseKey);
  s.view = VIEW_KEYBINDS;
  const Row *r;
  std::vector<Row> rows = view_rows();
  ASSERT_TRUE((r = find(rows, "bind.reset")));
  r->activate();
  EXPECT_TRUE(equal(s.working, expect));
  EXPECT_EQ(memcmp(&s.working.Keybinds, &expect.Keybinds, sizeof expect.Keybinds), 0);
  EXPECT_EQ(s.view, VIEW_KEYBINDS);
}

// Runs the capture started from the keybind list through one frame. A refused key leaves the view
// open with its message, while Escape, None or a usable key returns to the list. None empties the
// target: 0 for a keybind's slot, an empty name for chat and pause.
TEST_F(SettingsBindings, KeyCapture) {
  struct Case {
    const char *what;
    int target;
    int code;  // -1 nothing, 0 the None row
    bool ends;
    int32_t slot0;
    const char *chat, *pause;
    const char *status;
  };
  const Case cases[] = {
      {"Escape cancels", 6, SDL_SCANCODE_ESCAPE, true, SDL_SCANCODE_SPACE, "/", "Pause", ""},
      {"nothing yet", 6, -1, false, SDL_SCANCODE_SPACE, "/", "Pause", ""},
      {"a refusal keeps the capture", 6, SDL_SCANCODE_F11, false, SDL_SCANCODE_SPACE, "/", "Pause",
       "That key is the recomp's own (Full screen)."},
      {"a key", 6, SDL_SCANCODE_G, true, SDL_SCANCODE_G, "/", "Pause", ""},
      {"None on a keybind", 6, 0, true, 0, "/", "Pause", ""},
      {"None on the chat key", -1, 0, true, SDL_SCANCODE_SPACE, "", "Pause", ""},
      {"None on the pause key", -2, 0, true, SDL_SCANCODE_SPACE, "/", "", ""},
      {"Escape on the chat key", -1, SDL_SCANCODE_ESCAPE, true, SDL_SCANCODE_SPACE, "/", "Pause", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    s.view = VIEW_KEYBINDS;
    capture(c.target, false);
    ASSERT_EQ(s.view, VIEW_CAPTURE);
    g_now += 3600 * 1000;  // no time limit
    // Just real codes are posted. For -1 nothing is waiting, and 0 stands for the None row, which
    // is activated further down once the rows exist.
    if (c.code > 0) captured_key = c.code;
    std::vector<Row> rows = view_rows();
    if (c.code == 0) {
      ASSERT_TRUE(find(rows, "capture.none"));
      find(rows, "capture.none")->activate();
    }
    EXPECT_EQ(s.view, c.ends ? VIEW_KEYBINDS : VIEW_CAPTURE);
    if (!c.ends) {
      EXPECT_TRUE(find(rows, "capture.none") && find(rows, "capture.cancel"));
    }
    EXPECT_EQ(s.working.Keybinds[6][0], c.slot0);
    EXPECT_STREQ(s.working.ChatKey, c.chat);
    EXPECT_STREQ(s.working.PauseKey, c.pause);
    EXPECT_EQ(s.status, c.status);
    // Checked after refusals too: a code left waiting would be taken again in the next frame.
    EXPECT_EQ(captured_key.load(), -1);
    TearDown();
  }
}

TEST_F(SettingsBindings, ActionCapture) {
  struct Case {
    const char *what;
    int device;
    uint64_t wait;
    int code;
    bool ends;
    const char *status;
    bool bound;
  };
  // The controller set has a time limit because Escape and the other keys are on the keyboard. The
  // limit is exclusive: started at 1000, the capture is still open at 9000 (8000 ms) and ends at
  // 9001. The keyboard set still waits after an hour.
  const Case cases[] = {
      {"Escape cancels", 1, 0, SDL_SCANCODE_ESCAPE, true, "", false},
      {"the controller set times out", 0, 8001, -1, true, "", false},
      {"the controller set waits 8 s", 0, 8000, -1, false, "", false},
      {"the keyboard set never times out", 1, 3600 * 1000, -1, false, "", false},
      {"an input of the other device is ignored", 0, 10, SDL_SCANCODE_A, false, "", false},
      {"a refusal keeps the capture", 1, 10, SDL_SCANCODE_F1, false, "That key is the recomp's own (Settings).", false},
      {"a key", 1, 10, SDL_SCANCODE_G, true, "", true},
      {"a key after Enable was off keeps its message", 1, 10, SDL_SCANCODE_G, true,
       "Rebind game actions was off: turned on, so this binding is used.", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    ActionEditor &e = acts();
    e.device = c.device;
    // The expected message beginning with R is the one about rebinding having been off, so its
    // case starts with Enable at 0. The other message in the table begins with T and leaves Enable
    // alone.
    if (c.status[0] == 'R') e.edit.Enable = 0;
    s.view = VIEW_ACTIONS;
    // The focus is set before the capture opens, since the capture has its own row and must hand
    // this focus back when it ends.
    s.focus = "act.Dodge";
    action_capture(ACT_DODGE, false);
    ASSERT_EQ(s.view, VIEW_CAPTURE);
    EXPECT_EQ(e.capture_started, g_now);
    g_now += c.wait;
    if (c.code > 0) captured_key = c.code;
    std::vector<Row> rows = view_rows();
    EXPECT_EQ(s.view, c.ends ? VIEW_ACTIONS : VIEW_CAPTURE);
    // Read after the view has changed back, so it also shows that leaving the capture does not
    // clear the message.
    EXPECT_EQ(s.status, c.status);
    if (c.ends) {
      EXPECT_EQ(e.capture_action, -1);
      EXPECT_EQ(s.focus, "act.Dodge");
    } else {
      // While an action is captured, Cancel is the one row; unlike the keybind capture it offers
      // no None, which is in the action's choice list instead.
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].key, "capture.cancel");
    }
    // Indexed by the case's device, so a key ignored by the controller set is checked in the set
    // that was being edited.
    EXPECT_EQ(e.edit.set[c.device].table[0][ACT_DODGE].set, c.bound ? 1u : 0u);
    TearDown();
  }
  // Cancel ends an action capture without a change.
  acts().device = 1;
  s.view = VIEW_ACTIONS;
  action_capture(ACT_DODGE, false);
  std::vector<Row> rows = view_rows();
  ASSERT_TRUE(find(rows, "capture.cancel"));
  find(rows, "capture.cancel")->activate();
  EXPECT_EQ(s.view, VIEW_ACTIONS);
  EXPECT_EQ(acts().capture_action, -1);
}

TEST_F(SettingsBindings, RowCaptureKeepsTakenFrom) {
  ActionEditor &e = acts();
  e.layout = e.edit.Layout = 1;
  e.device = 1;
  ActBinding space = keys({{SDL_SCANCODE_SPACE}});
  // Space is the Dodge row's single alternative, so when Attack A takes it nothing remains and the
  // row must become Not set rather than just shorter.
  act_row_set(&e.edit, 1, 3, &space);
  s.view = VIEW_ACTIONS;
  std::vector<Row> rows = view_rows();
  const Row *r = find(rows, "act.row.AttackA");
  ASSERT_TRUE(r);
  r->activate();
  EXPECT_EQ(s.choice_texts, (std::vector<std::string>{"Set", "Not set", "Default"}));
  // Choice 0 is Set. It opens the capture with the row's index and one action that stands for the
  // row.
  s.on_choice(0);
  ASSERT_EQ(s.view, VIEW_CAPTURE);
  EXPECT_EQ(e.capture_row, 1);
  EXPECT_EQ(e.capture_action, ACT_ATTACK_A);
  captured_key = SDL_SCANCODE_SPACE;
  rows = view_rows();
  EXPECT_EQ(s.view, VIEW_ACTIONS);
  EXPECT_EQ(s.status, "Taken from: Dodge / roll (B). Choose a new button for it.");
  EXPECT_EQ(act_row_state(&e.edit, 1, 3, nullptr), 2);
  // The rows come from the same call that took the key, so the new values of both rows are visible
  // at once.
  EXPECT_EQ(find(rows, "act.row.Dodge")->value, "Not set: choose a button");
  EXPECT_EQ(find(rows, "act.row.AttackA")->value, "Space");
  EXPECT_EQ(find(rows, "act.unset")->value, "2") << "Dodge, and Crouch that follows it";
}

TEST_F(SettingsBindings, ActionChoices) {
  ActionEditor &e = acts();
  e.device = 1;
  s.view = VIEW_ACTIONS;
  // Builds the view, activates the row and returns a copy of its choices. The dropdown stays open,
  // so the s.on_choice call that follows an options_of applies to that row and list.
  auto options_of = [&](const char *key) {
    std::vector<Row> rows = view_rows();
    const Row *r = find(rows, key);
    EXPECT_TRUE(r) << key;
    if (!r) return std::vector<std::string>{};
    r->activate();
    return s.choice_texts;
  };
  // A reference into the edited profile: assigning to it changes what the next view shows, and the
  // result of a choice can be read back through it.
  ActBinding &dodge = e.edit.set[1].table[0][ACT_DODGE];
  using V = std::vector<std::string>;
  // Advanced: "Add another" only for a set binding of 1 or 2 alternatives.
  EXPECT_EQ(options_of("act.Dodge"), (V{"Set", "None", "Default"}));
  dodge = keys({{4}});
  EXPECT_EQ(options_of("act.Dodge"), (V{"Set", "Add another", "None", "Default"}));
  // With "Add another" in the list, index 2 is None, which leaves a record that is set but has no
  // alternatives. The shorter list built next has Default at the same index 2, and that clears
  // set.
  s.on_choice(2);
  EXPECT_EQ(dodge.set, 1u);
  EXPECT_EQ(dodge.count, 0u);
  EXPECT_EQ(options_of("act.Dodge"), (V{"Set", "None", "Default"}));
  s.on_choice(2);
  EXPECT_EQ(dodge.set, 0u);
  // Three alternatives are the most a binding takes, so "Add another" is not offered although the
  // binding is set.
  dodge = keys({{4}, {5}, {6}});
  EXPECT_EQ(options_of("act.Dodge"), (V{"Set", "None", "Default"}));
  dodge = keys({{4}, {5}});
  options_of("act.Dodge");
  s.on_choice(1);
  EXPECT_EQ(s.view, VIEW_CAPTURE);
  EXPECT_EQ(e.capture_action, ACT_DODGE);
  EXPECT_EQ(e.capture_row, -1);
  EXPECT_EQ(e.append, 1);
  // Leaves the capture view, so the next view_rows builds the action rows again and not the
  // capture's Cancel row.
  pop();
  // A weapon class's table on the Hunt tab: None there sets that table's record and its class flag.
  e.table = 3;
  // Dodge has two alternatives in the general table, yet "Add another" is missing: the choices
  // follow the class table's own record, which is still unset.
  EXPECT_EQ(options_of("act.Dodge"), (V{"Set", "None", "Default"}));
  s.on_choice(1);
  EXPECT_EQ(e.edit.set[1].table[3][ACT_DODGE].set, 1u);
  EXPECT_EQ(e.edit.set[1].class_on[2], 1);
  options_of("act.Dodge");
  s.on_choice(3);
  EXPECT_EQ(e.edit.set[1].class_on[2], 0);
  // Simple: Not set stores set-but-empty bindings, Default unset ones, for every action of the row.
  e.layout = e.edit.Layout = 1;
  e.table = 0;
  EXPECT_EQ(options_of("act.row.AttackX"), (V{"Set", "Not set", "Default"}));
  s.on_choice(1);
  EXPECT_EQ(act_row_state(&e.edit, 1, 0, nullptr), 2);
  // Two of the actions the row covers, read from the general table directly. Both must be set,
  // since a row whose actions differ would show as custom.
  EXPECT_EQ(e.edit.set[1].table[0][2].set, 1u);
  EXPECT_EQ(e.edit.set[1].table[0][40].set, 1u);
  options_of("act.row.AttackX");
  s.on_choice(2);
  EXPECT_EQ(act_row_state(&e.edit, 1, 0, nullptr), 0);
  EXPECT_EQ(e.edit.set[1].table[0][2].set, 0u);
  ActBinding three = keys({{4}, {5}, {6}});
  act_row_set(&e.edit, 1, 0, &three);
  EXPECT_EQ(options_of("act.row.AttackX"), (V{"Set", "Not set", "Default"}));
  ActBinding two = keys({{4}, {5}});
  act_row_set(&e.edit, 1, 0, &two);
  EXPECT_EQ(options_of("act.row.AttackX"), (V{"Set", "Add another", "Not set", "Default"}));
}

TEST_F(SettingsBindings, RowValues) {
  ActionEditor &e = acts();
  e.device = 1;
  s.view = VIEW_ACTIONS;
  // Builds the rows anew for each value, so an edit made just before is included. The text is
  // returned by value because the vector ends with the call; warn is filled in only when asked for
  // and found.
  auto value_of = [&](const char *key, uint8_t *warn = nullptr) {
    std::vector<Row> rows = view_rows();
    const Row *r = find(rows, key);
    EXPECT_TRUE(r) << key;
    if (warn && r) *warn = r->warn;
    return r ? r->value : std::string();
  };
  uint8_t warn = 0;
  // Advanced: an action following another, a class table falling back, a shared one-key input.
  ActBinding &base = e.edit.set[1].table[0][ACT_ATTACK_A];
  // Two alternatives, J alone and the pair K with L. The text joins alternatives with a slash and
  // the inputs of one alternative with a plus.
  base = keys({{SDL_SCANCODE_J}, {SDL_SCANCODE_K, SDL_SCANCODE_L}});
  EXPECT_EQ(value_of("act.AttackA"), "J / K + L");
  // Interact has no binding of its own and follows Attack A, so the row shows that binding and
  // says whose it is.
  EXPECT_EQ(value_of("act.Interact"), "J / K + L (same as AttackA)");
  e.table = 2;
  // Weapon class table 2 has no record for the action, so the general binding applies and is
  // marked as such.
  EXPECT_EQ(value_of("act.AttackA"), "J / K + L (all weapons)");
  e.table = 0;
  // J is now a one-key alternative of both actions. One shared alternative is enough for the note,
  // even though K + L is not shared.
  e.edit.set[1].table[0][ACT_ATTACK_X] = keys({{SDL_SCANCODE_J}});
  EXPECT_EQ(value_of("act.AttackA", &warn), "J / K + L (also: AttackX)");
  EXPECT_EQ(warn, 1);
  // Dodge and Interact share an input without a note; Dodge and Attack X do not.
  e.edit.set[1].table[0][ACT_ATTACK_X] = keys({{SDL_SCANCODE_U}});
  e.edit.set[1].table[0][ACT_INTERACT] = keys({{SDL_SCANCODE_H}});
  e.edit.set[1].table[0][ACT_DODGE] = keys({{SDL_SCANCODE_H}});
  EXPECT_EQ(value_of("act.Dodge", &warn), "H");
  EXPECT_EQ(warn, 0);
  // Puts Attack X on the H that Dodge and Interact already share. The note names just Attack X, as
  // sharing with Interact is allowed.
  e.edit.set[1].table[0][ACT_ATTACK_X] = keys({{SDL_SCANCODE_H}});
  EXPECT_EQ(value_of("act.Dodge", &warn), "H (also: AttackX)");
  EXPECT_EQ(warn, 1);
  // A default with a built-in binding: the first Hunter Art's key.
  EXPECT_EQ(value_of("act.HunterArt1"), "Default (1)");
  // Crouch follows Dodge and so inherits its clash; both notes appear, the source first.
  EXPECT_EQ(value_of("act.Crouch"), "H (same as Dodge) (also: AttackX)");
  EXPECT_EQ(value_of((std::string("act.") + act_name(ACT_ITEM_USE)).c_str()), "Default");
  // Simple: the four states and a clash.
  act_profile_defaults(&e.edit);
  e.layout = e.edit.Layout = 1;
  EXPECT_EQ(value_of("act.row.HunterArt1"), "Default (1)");
  EXPECT_EQ(value_of("act.row.Dodge", &warn), "Default");
  ActBinding h = keys({{SDL_SCANCODE_H}});
  act_row_set(&e.edit, 1, 3, &h);
  EXPECT_EQ(value_of("act.row.Dodge", &warn), "H");
  EXPECT_EQ(warn, 0);
  // Row 0, Attack X, gets the key that row 3, Dodge, already has, so the Simple layout shows the
  // clash as the Advanced one does.
  act_row_set(&e.edit, 1, 0, &h);
  EXPECT_EQ(value_of("act.row.Dodge", &warn), "H (also: AttackX)");
  EXPECT_EQ(warn, 1);
  // Set with no alternatives. The row asks for a button and warns, and the clash note goes because
  // the row no longer uses H.
  ActBinding none = keys({});
  act_row_set(&e.edit, 1, 3, &none);
  EXPECT_EQ(value_of("act.row.Dodge", &warn), "Not set: choose a button");
  EXPECT_EQ(warn, 1);
  e.edit.set[1].table[0][2] = h;  // Attack X alone of its row
  // The row's two actions now have different keys, H and U, which one Simple value can't show;
  // hence the text that points to Advanced.
  e.edit.set[1].table[0][40] = keys({{SDL_SCANCODE_U}});
  EXPECT_EQ(value_of("act.row.AttackX", &warn), "Custom (differs by context: see Advanced)");
  EXPECT_EQ(warn, 1);
}

TEST_F(SettingsBindings, ViewRows) {
  ActionEditor &e = acts();
  s.view = VIEW_ACTIONS;
  auto keys_of = [] {
    std::vector<std::string> out;
    for (const Row &r : view_rows()) out.push_back(r.key);
    return out;
  };
  auto has = [](const std::vector<std::string> &k, const char *key) {
    return std::find(k.begin(), k.end(), key) != k.end();
  };
  // The Keys tab: Simple only movement, the item keys, chat and pause; Advanced adds the buttons.
  e.device = 1;
  // Tab numbers depend on the layout: Keys is tab 2 in Simple but tab 3 in Advanced, where tab 2
  // is Menus.
  e.layout = 1;
  e.tab = 2;
  std::vector<std::string> k = keys_of();
  EXPECT_TRUE(has(k, "key.0") && has(k, "key.4") && has(k, "key.21") && has(k, "key.22"));
  EXPECT_TRUE(has(k, "chat.key") && has(k, "pause.key"));
  EXPECT_FALSE(has(k, "key.5") || has(k, "key.20") || has(k, "key.h.buttons"));
  EXPECT_FALSE(has(k, "act.arts"));
  e.layout = 2;
  e.tab = 3;
  k = keys_of();
  EXPECT_TRUE(has(k, "key.h.buttons") && has(k, "key.5") && has(k, "key.20"));
  // The Hunt tab of the Advanced layout, with its switches and weapon choice.
  e.tab = 0;
  k = keys_of();
  for (const char *key : {"act.enable", "act.menus", "act.layout", "act.device", "act.tab", "act.arts", "act.targets",
                          "act.targetlog", "act.sheathed", "act.split", "act.weapon", "act.h0", "act.Dodge",
                          "act.reset", "act.back"})
    EXPECT_TRUE(has(k, key)) << key;
  EXPECT_FALSE(has(k, "menu.chord"));
  // The Menus tab of the controller set has the settings menu's chord.
  e.device = 0;
  e.tab = 2;
  k = keys_of();
  EXPECT_TRUE(has(k, "act.h2") && has(k, "act.h.menu") && has(k, "menu.chord"));
  EXPECT_FALSE(has(k, "act.arts"));
  // Keyboard writes Scheme 2, Controller 1; Simple sets the table back to all weapons.
  std::vector<Row> rows = view_rows();
  // The row steps through two devices and wraps: the first step goes from 0 to 1 and the second,
  // on rebuilt rows, back to 0.
  find(rows, "act.device")->adjust(1);
  EXPECT_EQ(e.device, 1);
  EXPECT_EQ(e.edit.Scheme, 2);
  rows = view_rows();
  find(rows, "act.device")->adjust(1);
  EXPECT_EQ(e.device, 0);
  EXPECT_EQ(e.edit.Scheme, 1);
  // A class table is chosen before switching to Simple. That layout has no weapon choice, so a
  // table left at 5 could not be seen or changed there.
  e.table = 5;
  e.tab = 0;
  rows = view_rows();
  find(rows, "act.layout")->adjust(1);
  EXPECT_EQ(e.layout, 1);
  EXPECT_EQ(e.edit.Layout, 1);
  EXPECT_EQ(e.table, 0);
  k = keys_of();
  EXPECT_TRUE(has(k, "act.g0") && has(k, "act.row.AttackX") && has(k, "act.note"));
  EXPECT_FALSE(has(k, "act.weapon") || has(k, "act.sheathed") || has(k, "act.row.MenuConfirm"));
}

TEST_F(SettingsBindings, ResetAndTargets) {
  ActionEditor &e = acts();
  e.edit.Enable = 1;
  e.edit.ManageMenus = 1;
  e.edit.Scheme = 2;
  e.edit.ConfirmTargets = 0x30;
  e.edit.Layout = 1;
  e.layout = 1;
  e.edit.set[0].table[3][ACT_DODGE] = keys({{IN_PAD + 1}});
  e.edit.set[1].table[0][ACT_DODGE] = keys({{4}});
  e.edit.set[1].class_on[2] = 1;
  // Zeroed first, padding included, because the comparison below is over the raw bytes of the
  // whole struct. The bytes before Layout are then copied from the profile: those must survive the
  // reset, and those from Layout on must become 0.
  action_profile expect;
  memset(&expect, 0, sizeof expect);
  memcpy(&expect, &e.edit, offsetof(action_profile, Layout));
  s.view = VIEW_ACTIONS;
  std::vector<Row> rows = view_rows();
  find(rows, "act.reset")->activate();
  EXPECT_EQ(memcmp(&e.edit, &expect, sizeof expect), 0);
  // The profile's own Layout is 0 after the reset, while the editor shows 2, Advanced.
  EXPECT_EQ(e.layout, 2);
  // The targets entry: the set as numbers, a bad list refused with the entry kept open.
  rows = view_rows();
  // ConfirmTargets is a bit set: 0x30 is 16 + 32, bits 4 and 5, so the text is "4,5". It also
  // shows that the reset kept the targets.
  EXPECT_EQ(find(rows, "act.targets")->value, "4,5");
  find(rows, "act.targets")->activate();
  ASSERT_EQ(s.view, VIEW_ENTRY);
  EXPECT_EQ(s.entry_text, "4,5");
  EXPECT_EQ(s.max_len, 120u);
  std::string message;
  // One bad number refuses the whole list. 64 is above the highest bit of a 64-bit set, and the
  // valid 1 beside it isn't stored either.
  EXPECT_FALSE(s.accept("1, 64", message));
  EXPECT_EQ(message, "Numbers from 1 to 63, separated by commas.");
  EXPECT_EQ(e.edit.ConfirmTargets, 0x30u);
  EXPECT_TRUE(s.accept("2,9", message));
  // The constants are 64 bits wide, as targets go up to 63; here the set is 4 + 512 = 516.
  EXPECT_EQ(e.edit.ConfirmTargets, (1ull << 2) | (1ull << 9));
  e.edit.ConfirmTargets = 0;
  pop();
  rows = view_rows();
  EXPECT_EQ(find(rows, "act.targets")->value, "None");
}

TEST_F(SettingsBindings, FocusTargets) {
  struct Case {
    const char *key;
    int kind, index;
    int simple_group0, advanced_group0, group3;  // key_of
  };
  const Case cases[] = {
      {"act.row.Dodge", 2, 3, 3, -1, -1},
      {"act.row.Nothing", 0, -1, -1, -1, -1},
      {"act.Dodge", 1, ACT_DODGE, -1, ACT_DODGE, -1},
      {"act.enable", 0, -1, -1, -1, -1},
      {"key.21", 3, 21, -1, -1, 21},
      {"key.x", 0, -1, -1, -1, -1},
      {"chat.key", 4, 999, -1, -1, 999},
      {"pause.key", 5, 998, -1, -1, 998},
      {"bind.3", 0, -1, -1, -1, -1},
      {"", 0, -1, -1, -1, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    // Kind and index share one number, kind in the low 32 bits and index in the high 32. For
    // act.row.Dodge, kind 2 and index 3 give 0x300000002; a key without a target gives kind 0 with
    // a high half of 0xffffffff, which is -1.
    uint64_t t = focus_target(c.key);
    EXPECT_EQ(t & 0xffffffffu, (uint64_t)(uint32_t)c.kind);
    // The cast to 32 bits first keeps -1 as 0xffffffff. Widened directly it would fill all 64 bits
    // and could not equal the shifted half.
    EXPECT_EQ(t >> 32, (uint64_t)(uint32_t)c.index);
    // key_of depends on the layout as well as on its group: with layout 1 and group 0,
    // act.row.Dodge gives 3 but act.Dodge gives -1.
    acts().layout = 1;
    EXPECT_EQ(key_of(c.key, 0), c.simple_group0);
    acts().layout = 2;
    EXPECT_EQ(key_of(c.key, 1), c.advanced_group0);
    EXPECT_EQ(key_of(c.key, 3), c.group3);
  }
  EXPECT_EQ(binding_text(keys({})), "None");
  EXPECT_EQ(binding_text(keys({{SDL_SCANCODE_A}, {SDL_SCANCODE_LCTRL, SDL_SCANCODE_B}})), "A / Left Ctrl + B");
}

}  // namespace
