// The settings panel's rows: the builders and their callbacks over a working copy made from the built-in
// defaults, the text rows over the real settings validation, the view stack, the dropdown opener, the
// start values of the panel's statics and the language names the overlay's font can draw.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>

#include "ui/overlay_internal.h"
#include "ui/settings_internal.h"
#include "ui/settings_fixture.h"
#include "ui/settings_text.h"

using namespace sp;

namespace {

// Each test starts and ends with no ImGui context and with the panel's statics reset, so tests can
// run in any order. The working copy and its baseline both begin as the built-in defaults; a test
// reaches the panel through the global s, never through members of the fixture.
class SettingsRows : public testing::Test {
 protected:
  void SetUp() override {
    if (ImGui::GetCurrentContext()) ImGui::DestroyContext();
    state_reset_for_test();
    s.working = config_defaults();
    s.baseline = s.working;
  }
  void TearDown() override {
    if (ImGui::GetCurrentContext()) ImGui::DestroyContext();
    // ImGui frees a context's own fonts together with it, so a font pointer kept here could dangle
    // in the next test. The two tried flags go back too, so that a later test can merge the fonts
    // again.
    g_ui_font = nullptr;
    g_han_tried = g_hangul_tried = false;
    state_reset_for_test();
  }
};

// The values a fresh panel must have. The serials come last because fresh_quest_serials moves
// next_serial away from its start value.
TEST_F(SettingsRows, StartValues) {
  EXPECT_TRUE(s.focus_changed);
  EXPECT_EQ(s.view, 0);
  EXPECT_EQ(s.tab, 0);
  EXPECT_EQ(s.max_len, 255u);
  EXPECT_EQ(s.next_serial, 1u);
  EXPECT_EQ(s.capture_target, -1);
  EXPECT_FALSE(s.accept);
  EXPECT_FALSE(s.paste_only);
  EXPECT_EQ(captured_key.load(), -1);
  EXPECT_TRUE(mods.edit.empty() && mods.saved.empty() && !mods.scan && !mods.have_at_start);
  EXPECT_TRUE(cheat_tab.edit.empty());
  ActionEditor &e = acts();
  EXPECT_EQ(e.capture_action, -1);
  EXPECT_EQ(e.capture_row, -1);
  EXPECT_EQ(e.layout, 2);
  EXPECT_EQ(e.tab, 0);
  // Two calls give the same object, so an edit made through one reference is seen through the
  // other.
  EXPECT_EQ(&e, &acts());
  // Three quests take the serials 1, 2 and 3, which leaves 4 as the next one to hand out.
  s.working.hp.count = 3;
  fresh_quest_serials();
  EXPECT_EQ(s.quest_serials[0], 1u);
  EXPECT_EQ(s.quest_serials[2], 3u);
  EXPECT_EQ(s.next_serial, 4u);
}

TEST_F(SettingsRows, BoolAndFlagRows) {
  std::vector<Row> rows;
  // 5 is neither 0 nor 1: the row has to show it as on, and two toggles must end at 1, since a
  // toggle stores only 0 or 1.
  int32_t field = 5;
  add_bool(rows, "vsync", "VSync", &field, "VSync");
  // The restart mark differs by setting: FSR carries it and VSync does not. A null ini name
  // becomes an empty string and gives no mark.
  add_bool(rows, "fsr", "FSR", &field, "FSR");
  add_bool(rows, "plain", "Plain", &field, nullptr);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].value, "On");
  EXPECT_EQ(rows[0].ini, "VSync");
  EXPECT_EQ(rows[0].restart, 0);
  EXPECT_EQ(rows[1].restart, 1);
  EXPECT_EQ(rows[2].ini, "");
  EXPECT_EQ(rows[2].restart, 0);
  EXPECT_TRUE(rows[0].enabled);
  rows[0].activate();
  EXPECT_EQ(field, 0);
  rows[0].activate();
  EXPECT_EQ(field, 1);  // not back to 5
  // Unlike activate, adjust goes by direction: -1 stores 0 and +1 stores 1, so a repeated press in
  // the same direction changes nothing.
  rows[0].adjust(-1);
  EXPECT_EQ(field, 0);
  rows[0].adjust(+1);
  EXPECT_EQ(field, 1);
  rows[0].adjust(+1);
  EXPECT_EQ(field, 1);  // no wrap

  // flag_row follows the same rules over a single byte: 7 shows as on, then becomes 0 and
  // afterwards 1.
  uint8_t byte = 7;
  flag_row(rows, "act.enable", "Rebind game actions", &byte, "Help line");
  Row &f = rows.back();
  EXPECT_EQ(f.value, "On");
  EXPECT_EQ(f.help, "Help line");
  EXPECT_EQ(f.label, "Rebind game actions");
  f.activate();
  EXPECT_EQ(byte, 0);
  f.activate();
  EXPECT_EQ(byte, 1);
  f.adjust(-1);
  EXPECT_EQ(byte, 0);
  // Adding a row can move the vector's storage, so the reference f must not be used from here on;
  // the new row is read through rows.back().
  flag_row(rows, "act.log", "Log", &byte, nullptr);
  EXPECT_EQ(rows.back().value, "Off");
  EXPECT_EQ(rows.back().help, "");
}

TEST_F(SettingsRows, HeaderAndAction) {
  std::vector<Row> rows;
  header(rows, "bind.movement", "Movement");
  int runs = 0;
  // The last argument sets only the enabled mark. The callback still runs when activate is called
  // directly, so whoever passes presses on has to check enabled first.
  action(rows, "save", "Save", [&] { runs++; }, false);
  EXPECT_TRUE(rows[0].is_header);
  EXPECT_FALSE(rows[0].enabled);
  EXPECT_TRUE(rows[1].wide);
  EXPECT_FALSE(rows[1].enabled);
  EXPECT_TRUE(rows[1].value.empty());
  EXPECT_FALSE(rows[1].adjust);
  rows[1].activate();
  EXPECT_EQ(runs, 1);
  // A row made without a builder starts from the defaults.
  Row plain;
  EXPECT_TRUE(plain.enabled);
  EXPECT_FALSE(plain.restart || plain.wide || plain.warn || plain.is_header || plain.marked || plain.arrow);
  EXPECT_EQ(plain.column, 0);
}

// Each case steps a choice both ways, opens its list and picks from it. The setter only records
// what it receives, so both presses start from the same current value.
TEST_F(SettingsRows, ChoiceRows) {
  struct Case {
    int current;
    int n;
    const char *shown;
    int right, left;  // what set receives on +1 and -1
    const char *focus;  // the item focused when the list opens
  };
  // The expected steps equal (current + d + n) % n, taken from the stored value and not from the
  // clamped one that is shown. With 7 of 3 the row shows the last item "c", yet +1 gives 11 % 3 =
  // 2 and -1 gives 9 % 3 = 0.
  const Case cases[] = {
      {7, 3, "c", 2, 0, "choice.2"},   {-1, 3, "a", 0, 1, "choice.0"}, {0, 1, "a", 0, 0, "choice.0"},
      {2, 3, "c", 0, 1, "choice.2"},   {0, 3, "a", 1, 2, "choice.0"},  {-5, 3, "a", -1, 0, "choice.0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "current " << c.current << " of " << c.n);
    std::vector<std::string> options = {"a", "b", "c"};
    // Cuts the list to n entries; with a single option both directions come back to item 0.
    options.resize(c.n);
    std::vector<int> got;
    std::vector<Row> rows;
    add_choice(rows, "display.mode", "Mode", c.current, options, [&](int i) { got.push_back(i); }, "Mode");
    Row &r = rows[0];
    EXPECT_EQ(r.value, c.shown);
    EXPECT_TRUE(r.arrow);
    EXPECT_EQ(r.ini, "Mode");
    r.adjust(+1);
    r.adjust(-1);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], c.right);
    EXPECT_EQ(got[1], c.left);
    // Activating changes no value: it fills the shared dropdown fields with the owner, the texts,
    // the current index, the callback and the focus. The setter runs only once on_choice is
    // called.
    r.activate();
    EXPECT_TRUE(s.dropdown_open);
    EXPECT_EQ(s.dropdown_owner, "display.mode");
    EXPECT_EQ(s.choice_texts, options);
    EXPECT_EQ(s.choice, c.current);  // stored unchanged: no item claims a value that is not stored
    EXPECT_EQ(s.focus, c.focus);
    EXPECT_TRUE(s.focus_changed);
    s.on_choice(1);
    EXPECT_EQ(got.back(), 1);
    // The list's callback acts on later frames too.
    std::function<void(int)> kept = s.on_choice;
    // The row is destroyed before the kept callback runs, so the callback must hold its own setter
    // and not refer back into the row.
    rows.clear();
    kept(0);
    EXPECT_EQ(got.back(), 0);
  }
}

// Each case: a field, its bounds and step, a press, the value stored and whether the setter ran.
TEST_F(SettingsRows, IntNumberRows) {
  struct Case {
    int value, min, max, step, d;
    int expect;
  };
  // A press adds d * step and then clamps: 350 - 80 = 270 becomes 320, and 195 + 10 = 205 becomes
  // 200. A value already outside its bounds lands on the nearer bound whichever way it is pressed:
  // 1920 with a maximum of 1024 gives 1024 for both +1 and -1.
  const Case cases[] = {
      {1920, 320, 16384, 80, +1, 2000}, {1920, 320, 16384, 80, -1, 1840}, {350, 320, 16384, 80, -1, 320},
      {320, 320, 16384, 80, +1, 400},   {195, 50, 200, 10, +1, 200},      {360, 320, 1024, 80, -1, 320},
      {200, 50, 200, 10, +1, 200},      {1920, 320, 1024, 80, +1, 1024},  {1920, 320, 1024, 80, -1, 1024},
      {30, 30, 240, 1, -1, 30},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " step " << c.d * c.step);
    int32_t field = c.value;
    std::vector<Row> rows;
    number(rows, "display.width", "Width", &field, c.min, c.max, c.step, nullptr);
    // The row shows the stored number even when it is out of bounds; only a press brings it into
    // range.
    EXPECT_EQ(rows[0].value, std::to_string(c.value));
    EXPECT_FALSE(rows[0].activate);
    rows[0].adjust(c.d);
    EXPECT_EQ(field, c.expect);
  }
  // The setter runs even at the bound.
  int sets = 0;
  std::vector<Row> rows;
  // 30 + 1 is clamped back to 30 and still handed to the setter, so a setter must cope with being
  // given the value it already has.
  add_number(
      rows, "k", "K", [] { return 30.0; }, [&](double v) {
        sets++;
        EXPECT_EQ(v, 30.0);
      }, 0, 30, 1, true, nullptr,
      nullptr);
  EXPECT_EQ(rows[0].value, "30");
  rows[0].adjust(+1);
  EXPECT_EQ(sets, 1);
}

TEST_F(SettingsRows, FloatNumberRows) {
  float fov = 1.98f;
  std::vector<Row> rows;
  number(rows, "fov", tr("Field of view"), &fov, 0.5f, 2.0f, 0.05f, "FOV");
  EXPECT_EQ(rows[0].value, "1.98");
  // 1.98 + 0.05 = 2.03 is clamped to the maximum. The comparison is exact, so the field must hold
  // the bound itself and not a value near it.
  rows[0].adjust(+1);
  EXPECT_EQ(fov, 2.0f);
  rows.clear();
  number(rows, "fov", "Field of view", &fov, 0.5f, 2.0f, 0.05f, "FOV");
  EXPECT_EQ(rows[0].value, "2.00");
  float thirty = 30;
  number(rows, "t", "T", &thirty, 0, 100, 1, nullptr);
  EXPECT_EQ(rows[1].value, "30.00");
  // Starts on the minimum: 0.1 - 0.05 is below it, and the clamp has to give back exactly the
  // float passed as the bound.
  float mouse = 0.1f;
  number(rows, "mouse", "Mouse", &mouse, 0.1f, 10, 0.05f, nullptr);
  rows[2].adjust(-1);
  EXPECT_EQ(mouse, 0.1f);
}

// With a validator, one press goes on in its direction past refused values until one is accepted,
// and only that one is stored. If none is accepted, the value stays as it was.
TEST_F(SettingsRows, NumberValidator) {
  struct Case {
    const char *name;
    double start, min, max;
    int d;
    std::vector<double> refused;  // empty: every value refused
    bool set;
    double expect;
    int calls;
  };
  // From 1 with 2 and 3 refused, the validator sees 2, 3 and 4, which makes three calls. When it
  // refuses everything the search gives up after 257 calls, far short of the maximum. From 99 the
  // only candidate is the bound 100, so one refusal ends it.
  const Case cases[] = {
      {"refuses two", 1, 1, 1000, +1, {2, 3}, true, 4, 3},
      {"refuses all", 10, 0, 100000, +1, {}, false, 10, 257},
      {"stuck at the bound", 99, 0, 100, +1, {100}, false, 99, 1},
      {"down past refusals", 10, 0, 100, -1, {9, 8, 7}, true, 6, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    double value = c.start;
    int calls = 0;
    std::vector<Row> rows;
    add_number(
        rows, "quest.1", "Quest", [&] { return value; }, [&](double v) { value = v; }, c.min, c.max, 1, true, nullptr,
        [&](double v, std::string &message) {
          calls++;
          // The message must arrive empty at every try, although the previous try left "taken" in
          // it.
          EXPECT_TRUE(message.empty());
          message = "taken";
          if (c.refused.empty()) return false;
          for (double r : c.refused)
            if (r == v) return false;
          return true;
        });
    rows[0].adjust(c.d);
    EXPECT_EQ(value, c.expect);
    EXPECT_EQ(calls, c.calls);
  }
}

TEST_F(SettingsRows, TextRows) {
  // This must match the validation table's message letter for letter, because the same string is
  // the key for its translation further down.
  static const char err[] = "Invalid hub server or matchmaking key (no newlines, ';' or '#').";
  std::vector<Row> rows;
  // The size of the field goes in with the pointer, so that the entry can limit its text to one
  // byte less and leave room for the terminating zero.
  text(rows, "server", "Hub server", s.working.Server, sizeof s.working.Server, "(none)", "Server");
  Row &r = rows[0];
  EXPECT_EQ(r.value, "(none)");
  EXPECT_EQ(r.ini, "Server");
  EXPECT_FALSE(r.adjust);
  r.activate();
  EXPECT_EQ(s.view, VIEW_ENTRY);
  EXPECT_EQ(s.focus, "key.0");
  EXPECT_EQ(s.keyboard_title, "Hub server");
  // "(none)" is a placeholder for the row alone; the entry opens with the field's real text, which
  // is empty.
  EXPECT_EQ(s.entry_text, "");
  EXPECT_EQ(s.text_start, "");
  EXPECT_EQ(s.max_len, 255u);
  EXPECT_EQ(s.stack.size(), 1u);
  std::string message;

  // Valid: the whole working copy is replaced, with the text in the field.
  EXPECT_TRUE(s.accept("hub.example.net:39510", message));
  EXPECT_STREQ(s.working.Server, "hub.example.net:39510");
  EXPECT_TRUE(s.accept("hub.example.net:39510", message));

  // Refused: the working copy stays byte for byte, the table's message comes back in the working language.
  s.working.Language = 1;
  Config before = s.working;
  EXPECT_FALSE(s.accept("a;b", message));
  EXPECT_EQ(memcmp(&before, &s.working, sizeof before), 0);
  // The refusal is translated with the language of the working copy, set to 1 above, even though
  // that language has not been saved.
  EXPECT_EQ(message, settings_text(1, err));
  s.working.Language = 0;

  // A text longer than the field is cut before it is checked.
  rows.clear();
  text(rows, "key", "Matchmaking key", s.working.Key, sizeof s.working.Key, "", "Key");
  rows[0].activate();
  EXPECT_EQ(s.max_len, 63u);
  // 300 characters are accepted, but only the first 63 reach the field.
  EXPECT_TRUE(s.accept(std::string(300, 'k'), message));
  EXPECT_EQ(std::string(s.working.Key), std::string(63, 'k'));
  // A full field opens with the cursor after its last byte.
  rows[0].activate();
  EXPECT_EQ(s.entry_text, std::string(63, 'k'));
  EXPECT_EQ(s.cursor, 63u);
}

TEST_F(SettingsRows, PushAndPop) {
  s.focus = "display.mode";
  s.status = "old message";
  s.dropdown_open = true;
  // push puts the view being left on the stack with its focus and scroll, then starts the new view
  // at the top with no status and no dropdown. Without an ImGui context the scroll it stores is 0.
  push(VIEW_RESET, "dialog.cancel");
  EXPECT_EQ(s.view, VIEW_RESET);
  EXPECT_EQ(s.focus, "dialog.cancel");
  EXPECT_TRUE(s.status.empty());
  EXPECT_FALSE(s.dropdown_open);
  EXPECT_TRUE(s.scroll_pending);
  EXPECT_EQ(s.scroll_y, 0);
  ASSERT_EQ(s.stack.size(), 1u);
  EXPECT_EQ(s.stack[0].view, 0);
  EXPECT_EQ(s.stack[0].focus, "display.mode");
  EXPECT_EQ(s.stack[0].scroll, 0);
  s.stack[0].scroll = 40;  // as if the main view had been scrolled
  push(VIEW_ENTRY, "key.0");
  s.status = "typed";
  s.dropdown_open = true;
  // Both flags are cleared by hand, so that finding them set afterwards shows that pop did it.
  s.focus_changed = false;
  s.scroll_pending = false;
  pop();
  EXPECT_EQ(s.view, VIEW_RESET);
  EXPECT_EQ(s.focus, "dialog.cancel");
  EXPECT_TRUE(s.focus_changed);
  EXPECT_TRUE(s.status.empty());
  EXPECT_FALSE(s.dropdown_open);
  pop();
  EXPECT_EQ(s.view, VIEW_MAIN);
  EXPECT_EQ(s.focus, "display.mode");
  EXPECT_TRUE(s.scroll_pending);
  // pop gives back the stored 40 through scroll_y and marks it pending, so the scroll is still to
  // be applied to the window.
  EXPECT_EQ(s.scroll_y, 40);
  s.status = "x";
  // An extra pop does no harm: it falls back to the main view with nothing focused.
  pop();  // empty stack
  EXPECT_EQ(s.view, VIEW_MAIN);
  EXPECT_TRUE(s.focus.empty());
  EXPECT_TRUE(s.status.empty());
  EXPECT_TRUE(s.stack.empty());
}

// With a context and the panel's window, push keeps the window's scroll and drops ImGui's active item.
TEST_F(SettingsRows, PushReadsTheWindowScroll) {
  settings_imgui_context(400, 300);
  // Three frames are needed: the first lets ImGui measure the content, the second asks for the
  // scroll, and the third has it in effect, because ImGui applies SetScrollY at the window's next
  // Begin.
  for (int frame = 0; frame < 3; frame++) {
    ImGui::NewFrame();
    // The window must be shorter than its 40 lines, or ImGui would clamp the scroll of 55 to 0.
    ImGui::SetNextWindowSize(ImVec2(200, 100));
    ImGui::Begin("Settings##main");
    for (int i = 0; i < 40; i++) ImGui::Text("row %d", i);
    if (frame == 1) ImGui::SetScrollY(55);
    // Stands in for a widget being edited, so that push has an active item to drop.
    if (frame == 2) ImGui::SetActiveID(ImGui::GetID("x"), ImGui::GetCurrentWindow());
    ImGui::End();
    if (frame == 2) {
      ASSERT_NE(GImGui->ActiveId, 0u);
      push(VIEW_UNSAVED, "dialog.cancel");
      EXPECT_EQ(GImGui->ActiveId, 0u);
    }
    ImGui::EndFrame();
  }
  ASSERT_EQ(s.stack.size(), 1u);
  EXPECT_EQ(s.stack[0].scroll, 55);
}

TEST_F(SettingsRows, Texts) {
  EXPECT_STREQ(tr(nullptr), "");
  EXPECT_STREQ(tr("Save"), settings_text(0, "Save"));
  EXPECT_EQ(fmt("%d of %s", 3, "five"), "3 of five");
  // A result cut at 511 bytes never ends inside a character.
  std::string wide;
  for (int i = 0; i < 300; i++) wide += "\xc3\xa9";  // é
  // One byte and 255 two-byte characters fill the 511 bytes exactly. Without the leading byte the
  // limit falls inside a character, so the text ends at 510.
  std::string cut = fmt("%s", ("x" + wide).c_str());
  EXPECT_EQ(cut.size(), 511u);
  cut = fmt("%s", wide.c_str());
  EXPECT_EQ(cut.size(), 510u);
  std::string han;
  // For three-byte characters the lengths are 170 * 3 = 510, then 1 + 510 = 511, and with two
  // leading bytes 2 + 169 * 3 = 509, since one more character would need 512.
  for (int i = 0; i < 200; i++) han += "\xe4\xb8\xad";  // 中
  EXPECT_EQ(fmt("%s", han.c_str()).size(), 510u);
  EXPECT_EQ(fmt("a%s", han.c_str()).size(), 511u);
  EXPECT_EQ(fmt("ab%s", han.c_str()).size(), 509u);
}

// A language's own name is used only when the font has the glyph of the given code point;
// otherwise the English name is returned. Before the merges that leaves Chinese in English, while
// the Spanish ñ is already covered by the built-in font.
TEST_F(SettingsRows, LanguageName) {
  EXPECT_EQ(language_name("\xe4\xb8\xad\xe6\x96\x87", "Chinese", 0x4E2D), "Chinese");  // no context
  context_init(nullptr, nullptr, 0);
  // Keeps ImGui from writing its ini file into the folder the test runs in.
  ImGui::GetIO().IniFilename = nullptr;
  EXPECT_EQ(language_name("\xe4\xb8\xad\xe6\x96\x87", "Chinese", 0x4E2D), "Chinese");  // the built-in font
  EXPECT_EQ(language_name("Espa\xc3\xb1ol", "Spanish", 0xF1), "Espa\xc3\xb1ol");
  language_font_merge(2);
  language_font_merge(3);
  EXPECT_EQ(language_name("\xe4\xb8\xad\xe6\x96\x87", "Chinese", 0x4E2D), "\xe4\xb8\xad\xe6\x96\x87");
  EXPECT_EQ(language_name("\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4", "Korean", 0xD55C),
            "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4");
  // A font atlas with no font.
  ImGui::GetIO().FontDefault = nullptr;
  // FontDefault is dropped first because clearing the atlas frees the fonts it could point to.
  // With no font at all even a plain "x" gets the fallback.
  ImGui::GetIO().Fonts->Clear();
  EXPECT_EQ(language_name("x", "fallback", 'x'), "fallback");
}

}  // namespace
