// The text entry: typing rules at UTF-8 and limit boundaries, deletion of whole characters, event
// priority, and what each window-system event means to an open entry (with SDL's real clipboard).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "shell/textinput.h"

namespace {
std::string text_of(const text_edit &e) { return e.text; }

// One entry opened with the initial text, then a single typing call. Two bounds apply together:
// the character limit, and a ceiling of 2,000 bytes that holds even when no limit is set.
struct TypeCase {
  const char *name;
  std::string initial;
  // Counted in characters, not bytes; 0 and negative values both mean no character limit.
  int limit;
  std::string typed;
  std::string want;
  // TEXT_NONE whenever no character was accepted, even if the typed string was not empty.
  int want_event;
};
}  // namespace

TEST(TextEdit, TypingRules) {
  const std::string b1999(1999, 'a'), b2000(2000, 'a');
  // Skipping and refusing differ. A control character or stray continuation byte is passed over,
  // costs nothing against the limit, and typing goes on. A character that doesn't fit ends the
  // call: with 1,999 bytes present, a 2-byte character would make 2,001, and the "z" after it is
  // dropped too although it would fit alone.
  const TypeCase cases[] = {
      {"plain", "", 0, "abc", "abc", TEXT_CHANGED},
      {"limit 16, 15 typed, 10 pasted: one fits", "abcdefghijklmno", 16, "0123456789", "abcdefghijklmno0", TEXT_CHANGED},
      {"limit counts characters, not bytes", "", 3, "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f", "\xc3\xa4\xc3\xb6\xc3\xbc", TEXT_CHANGED},
      {"limit already reached", "abc", 3, "d", "abc", TEXT_NONE},
      {"1,999 bytes: a 2-byte character is refused", b1999, 0, "\xc3\xa4", b1999, TEXT_NONE},
      {"1,999 bytes: a 1-byte character fits", b1999, 0, "z", b1999 + "z", TEXT_CHANGED},
      {"1,999 bytes: the refusal stops the rest", b1999, 0, "\xc3\xa4z", b1999, TEXT_NONE},
      {"2,000 bytes: nothing more", b2000, 0, "z", b2000, TEXT_NONE},
      {"4-byte character", "", 0, "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", TEXT_CHANGED},
      {"tab, line feed, escape and delete are skipped", "", 0, "a\tb\nc\x1b\x7f" "d", "abcd", TEXT_CHANGED},
      {"only control characters: no change", "x", 0, "\t\r", "x", TEXT_NONE},
      {"a stray continuation byte is no character", "", 2, "\x80\xbf" "ab" "\x80" "c", "ab", TEXT_CHANGED},
      {"no limit when negative", "", -1, "abcdef", "abcdef", TEXT_CHANGED},
  };
  for (const TypeCase &c : cases) {
    text_edit e;
    // The struct starts uninitialised; the reset sets text and limit and clears the event, which
    // the TEXT_NONE cases rely on.
    text_edit_reset(&e, c.initial.c_str(), c.limit);
    text_edit_type(&e, c.typed.c_str());
    EXPECT_EQ(text_of(e), c.want) << c.name;
    EXPECT_EQ(e.event, c.want_event) << c.name;
  }
}

TEST(TextEdit, DeleteRemovesWholeCharacters) {
  const struct {
    const char *before, *after;
    int event;
  } cases[] = {
      {"ab\xe2\x82\xac", "ab", TEXT_CHANGED},          // 3-byte euro sign
      {"a\xf0\x9f\x98\x80", "a", TEXT_CHANGED},         // 4-byte emoji
      {"\xc3\xa4", "", TEXT_CHANGED},
      {"abc", "ab", TEXT_CHANGED},
      {"", "", TEXT_NONE},                              // nothing to delete: no event
  };
  for (const auto &c : cases) {
    text_edit e;
    text_edit_reset(&e, c.before, 0);
    // One key press removes the lead byte and all its continuation bytes. Taking a single byte off
    // "a" plus a 4-byte character would leave broken UTF-8 behind.
    text_edit_key(&e, TEXT_KEY_DELETE);
    EXPECT_STREQ(e.text, c.after) << c.before;
    EXPECT_EQ(e.event, c.event) << c.before;
  }
}

TEST(TextEdit, LargerEventWins) {
  const struct {
    const char *name;
    // All three slots are played, so a trailing -1 still types an "x" after the keys named in the
    // case.
    int keys[3];  // -1 types "x"
    int want;
  } cases[] = {
      {"confirm then a change", {TEXT_KEY_CONFIRM, -1, -1}, TEXT_CONFIRMED},
      {"cancel then delete", {TEXT_KEY_CANCEL, TEXT_KEY_DELETE, -1}, TEXT_CANCELLED},
      {"confirm then cancel", {TEXT_KEY_CONFIRM, TEXT_KEY_CANCEL, -1}, TEXT_CANCELLED},
      {"cancel then confirm", {TEXT_KEY_CANCEL, TEXT_KEY_CONFIRM, -1}, TEXT_CANCELLED},
      {"change then confirm", {-1, TEXT_KEY_CONFIRM, -1}, TEXT_CONFIRMED},
  };
  for (const auto &c : cases) {
    text_edit e;
    text_edit_reset(&e, "ab", 0);
    for (int k : c.keys) {
      if (k == -1) text_edit_type(&e, "x");
      else text_edit_key(&e, k);
    }
    // The events are not queued: one field keeps the strongest since the reset, with cancel above
    // confirm and confirm above change, in whatever order they came.
    EXPECT_EQ(e.event, c.want) << c.name;
  }
}

TEST(TextCopy, NeverEndsInsideACharacter) {
  char out[8];
  // The size includes the terminating null, so 4 leaves 3 bytes for text. "a" plus the 3-byte sign
  // needs 4, hence size 5 in the next call.
  text_copy(out, 4, "a\xe2\x82\xac");  // the euro sign does not fit in 3 bytes after "a"
  EXPECT_STREQ(out, "a");
  text_copy(out, 5, "a\xe2\x82\xac");
  EXPECT_STREQ(out, "a\xe2\x82\xac");
  // Size 1 has room for the terminating null only.
  text_copy(out, 1, "abc");
  EXPECT_STREQ(out, "");
  // Six bytes, made of 1 + 3 + 2, but three characters.
  EXPECT_EQ(text_chars("a\xe2\x82\xac\xc3\xa4"), 3);
}

TEST(TextInput, EntryBeginPollPeekEnd) {
  // The entry is state shared by the whole process, so every test has to close the one it opens;
  // this would catch one left over.
  EXPECT_FALSE(textinput_active());
  textinput_type("ignored");  // no entry open
  std::string long_initial = std::string(2002, 'a') + "\xc3\xa4";  // cut to 2,003 bytes would split the character
  testing::internal::CaptureStderr();
  textinput_begin("Hunter", 16);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[textinput] text entry (up to 16 characters, \"Hunter\"): type, Enter confirms, Escape cancels\n");
  EXPECT_TRUE(textinput_active());
  textinput_type("\xc3\xa4");
  char out[64];
  // Peeking copies the text but leaves the pending event, which the poll below still receives.
  textinput_peek(out, sizeof out);
  EXPECT_STREQ(out, "Hunter\xc3\xa4");
  int chars = -1;
  EXPECT_EQ(textinput_poll(out, sizeof out, &chars), TEXT_CHANGED);
  // Six letters and one 2-byte character: 7 characters in 8 bytes.
  EXPECT_EQ(chars, 7);
  // The previous poll took the event, so a second one finds none. The count pointer may be null.
  EXPECT_EQ(textinput_poll(out, sizeof out, nullptr), TEXT_NONE);
  textinput_key(TEXT_KEY_CONFIRM);
  textinput_end();
  EXPECT_FALSE(textinput_active());
  EXPECT_EQ(textinput_poll(out, sizeof out, nullptr), TEXT_NONE);  // the pending event went with the entry

  testing::internal::CaptureStderr();
  textinput_begin(long_initial.c_str(), 0);
  testing::internal::GetCapturedStderr();
  std::string big(3000, 0);
  textinput_peek(big.data(), big.size());
  // Initial text may exceed the 2,000 bytes at which typing stops: all 2,002 letters stay, and
  // only the character that would be split is dropped.
  EXPECT_EQ(std::string(big.c_str()), std::string(2002, 'a'));
  // Begins while the previous entry is still open, which replaces its text; a null initial text
  // counts as empty.
  textinput_begin(nullptr, 0);
  textinput_peek(out, sizeof out);
  EXPECT_STREQ(out, "");
  textinput_end();
}

// Fills in the scancode but leaves the key symbol zero, so the cases using it pass only if the
// handler goes by scancode. A repeat of 1 stands for a key being held down.
static SDL_Event key_event(Uint32 type, SDL_Scancode sc, Uint16 mod = 0, Uint8 repeat = 0) {
  SDL_Event e = {};
  e.type = type;
  e.key.keysym.scancode = sc;
  e.key.keysym.mod = mod;
  e.key.repeat = repeat;
  e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  return e;
}

TEST(TextInput, WindowEvents) {
  const struct {
    const char *name;
    SDL_Event event;
    // True means the entry kept the event, even if nothing changed; false leaves it for host input
    // to handle.
    bool consumed;
    const char *text_after;  // from "ab"
    int event_after;
  } cases[] = {
      {"Return confirms", key_event(SDL_KEYDOWN, SDL_SCANCODE_RETURN), true, "ab", TEXT_CONFIRMED},
      {"keypad Enter confirms", key_event(SDL_KEYDOWN, SDL_SCANCODE_KP_ENTER), true, "ab", TEXT_CONFIRMED},
      {"held Return does not confirm", key_event(SDL_KEYDOWN, SDL_SCANCODE_RETURN, 0, 1), true, "ab", TEXT_NONE},
      {"Alt+Enter is left to host input", key_event(SDL_KEYDOWN, SDL_SCANCODE_RETURN, KMOD_LALT), false, "ab", TEXT_NONE},
      {"Escape cancels", key_event(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE), true, "ab", TEXT_CANCELLED},
      {"held Escape does not cancel", key_event(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE, 0, 1), true, "ab", TEXT_NONE},
      {"Backspace deletes", key_event(SDL_KEYDOWN, SDL_SCANCODE_BACKSPACE), true, "a", TEXT_CHANGED},
      {"held Backspace deletes", key_event(SDL_KEYDOWN, SDL_SCANCODE_BACKSPACE, 0, 1), true, "a", TEXT_CHANGED},
      {"F1 is left to host input", key_event(SDL_KEYDOWN, SDL_SCANCODE_F1), false, "ab", TEXT_NONE},
      {"F12 is left to host input", key_event(SDL_KEYDOWN, SDL_SCANCODE_F12), false, "ab", TEXT_NONE},
      {"V alone waits for its text event", key_event(SDL_KEYDOWN, SDL_SCANCODE_V), true, "ab", TEXT_NONE},
      {"other keys are swallowed", key_event(SDL_KEYDOWN, SDL_SCANCODE_W), true, "ab", TEXT_NONE},
      {"key up is swallowed", key_event(SDL_KEYUP, SDL_SCANCODE_RETURN), true, "ab", TEXT_NONE},
  };
  for (const auto &c : cases) {
    testing::internal::CaptureStderr();
    // A fresh entry for each case, so neither text nor event carries over. The capture around it
    // swallows the hint that opening an entry prints.
    textinput_begin("ab", 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(textinput_event(&c.event), c.consumed) << c.name;
    char out[16];
    EXPECT_EQ(textinput_poll(out, sizeof out, nullptr), c.event_after) << c.name;
    // The poll fills the buffer even when it returns TEXT_NONE, so the text can be compared in
    // every case.
    EXPECT_STREQ(out, c.text_after) << c.name;
    textinput_end();
  }
  SDL_Event text = {};
  text.type = SDL_TEXTINPUT;
  snprintf(text.text.text, sizeof text.text.text, "%s", "\xc3\xa4!");
  SDL_Event motion = {};
  motion.type = SDL_MOUSEMOTION;
  // The same event is refused here and accepted after textinput_begin, so only the open entry
  // makes the difference.
  EXPECT_FALSE(textinput_event(&text));  // no entry open
  textinput_begin("", 0);
  EXPECT_TRUE(textinput_event(&text));
  // An open entry takes keyboard and text events but lets mouse motion through.
  EXPECT_FALSE(textinput_event(&motion));
  char out[16];
  EXPECT_EQ(textinput_poll(out, sizeof out, nullptr), TEXT_CHANGED);
  EXPECT_STREQ(out, "\xc3\xa4!");
  textinput_end();
}

// Ctrl+V types the clipboard through the same rules, so the limit holds for pasted text.
TEST(TextInput, PasteFromTheRealClipboard) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  ASSERT_EQ(SDL_SetClipboardText("0123456789\tx"), 0) << SDL_GetError();
  testing::internal::CaptureStderr();
  textinput_begin("abcdefghijklmno", 16);
  testing::internal::GetCapturedStderr();
  // The right Ctrl key, which must work for pasting as well. The event is reused for the second
  // paste.
  SDL_Event paste = key_event(SDL_KEYDOWN, SDL_SCANCODE_V, KMOD_RCTRL);
  EXPECT_TRUE(textinput_event(&paste));
  char out[32];
  EXPECT_EQ(textinput_poll(out, sizeof out, nullptr), TEXT_CHANGED);
  // Fifteen characters are present and the limit is 16, so just the first pasted digit fits.
  EXPECT_STREQ(out, "abcdefghijklmno0");
  textinput_end();
  textinput_begin("", 0);
  EXPECT_TRUE(textinput_event(&paste));
  EXPECT_EQ(textinput_poll(out, sizeof out, nullptr), TEXT_CHANGED);
  EXPECT_STREQ(out, "0123456789x");  // the tab is skipped
  textinput_end();
  SDL_Quit();
}
