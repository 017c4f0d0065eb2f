// The software keyboard applet and the inline keyboard, called through their guest symbols with a
// scripted prompt in place of the text alert: the inline keyboard's state table, its callbacks and their
// argument block, the names given by the environment, and the UTF-16 rules with iconv as the peer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "core/dispatch.h"
#include "core/hle.h"
#include "os/kernel/kernel.h"
#include "os/services/swkbd.h"
#include "shell/plat.h"
#include "support/child.h"

namespace {

// ---- Guest side ----

uint32_t guest_alloc(uint32_t size) {
  // The static makes the first call reserve the full 4 GiB guest range, once per process. It has
  // to happen before hle_alloc hands out addresses in that range.
  static bool ok = plat_reserve_guest(g_guest_base, 1ull << 32);
  EXPECT_TRUE(ok);
  return hle_alloc(size);
}

// One register set for all calls. Registers that a call does not set keep what the previous call
// left, which lets a test look at them afterwards.
guest_cpu g_cpu;
// Calls a guest symbol the way the game would, with regs in r0 onwards, and returns r0. An unknown
// symbol fails the test but does not crash it.
uint32_t sym_call(const char *symbol, std::vector<uint32_t> regs = {}) {
  static uint32_t stack = guest_alloc(0x10000);
  // The middle of the 64 KiB block, so there is room both below the stack pointer and above it.
  g_cpu.r[GUEST_SP] = stack + 0x8000;
  for (size_t i = 0; i < regs.size(); i++) g_cpu.r[i] = regs[i];
  host_fn fn = hle_lookup_impl(symbol);
  EXPECT_NE(fn, nullptr) << symbol;
  if (fn) fn(&g_cpu);
  return g_cpu.r[0];
}
// Builds the mangled name of a member function: "4CalcEv" becomes
// _ZN2nn5swkbd14InlineKeyboard4CalcEv.
std::string ik(const char *rest) { return std::string("_ZN2nn5swkbd14InlineKeyboard") + rest; }
uint32_t ik_call(const char *rest, std::vector<uint32_t> regs = {}) {
  // The object goes in front of the given values, so the first value passed to ik_call ends up in
  // r1.
  regs.insert(regs.begin(), 0x1000000);  // this: the keyboard object, which holds nothing
  return sym_call(ik(rest).c_str(), regs);
}

// The game's callbacks: host functions at guest addresses that note what they were given.
std::string g_calls;
// Adds one entry to g_calls. With an argument block it notes the text, its length in bytes and the
// four counts from offset 2004, as in "enter(\xC3\xA4\xC3\xB6\xC3\xBC,6,3,3,3,3);", which is 6
// bytes and 3 characters.
void note_call(const char *what, guest_cpu *c, bool with_arg) {
  g_calls += what;
  if (!with_arg) {
    // Callbacks without an argument must be called with r0 at 0; anything else leaves a "(?)" that
    // fails the comparison.
    g_calls += c->r[0] ? "(?)" : "";
  } else {
    const uint8_t *block = kmem(c->r[0]);
    g_calls += "(" + std::string((const char *)block) + "," + std::to_string(strlen((const char *)block));
    for (uint32_t i = 0; i < 4; i++) g_calls += "," + std::to_string(kmem_read32(c->r[0] + 2004 + 4 * i));
    g_calls += ")";
  }
  g_calls += ";";
  c->r[1] = c->r[2] = c->r[3] = 0xBAD;  // the callee may change registers: Calc must restore them
}
void cb_init(guest_cpu *c) { note_call("init", c, false); }
void cb_cancel(guest_cpu *c) { note_call("cancel", c, false); }
void cb_enter(guest_cpu *c) { note_call("enter", c, true); }
void cb_released(guest_cpu *c) { note_call("released", c, false); }

// ---- The scripted prompt ----
struct script_answer {
  bool ok;
  std::string text;
};
std::deque<script_answer> g_script;
std::string g_asked;  // what each ask showed, "title|message|placeholder|initial|limit|size;"
// Stands in for the text prompt and takes its answers from g_script in order. With no answer left
// it reports a cancel and does not touch the output.
bool scripted_prompt(const char *title, const char *message, const char *placeholder, const char *initial, int limit,
                     char *out, int size) {
  // Noted before the script is looked at, so even an ask that no test expected is visible in
  // g_asked.
  g_asked += std::string(title) + "|" + message + "|" + placeholder + "|" + initial + "|" + std::to_string(limit) + "|" +
             std::to_string(size) + ";";
  if (g_script.empty()) return false;
  script_answer a = g_script.front();
  g_script.pop_front();
  // The text is written even when the answer is a cancel. The caller has to go by the return
  // value, which the {false, "Yuki"} row of the applet test checks.
  snprintf(out, (size_t)size, "%s", a.text.c_str());
  return a.ok;
}

struct keyboard_test : testing::Test {
  void SetUp() override {
    guest_alloc(0);  // the guest window, for the argument block
    // The keyboard's state is global, so it is put back here and again in TearDown; otherwise a
    // shown keyboard or a registered callback would carry over to the next test.
    ik_reset_for_test();
    swkbd_prompt = scripted_prompt;
    unsetenv("VORN_NAME");
    unsetenv("VORN_INLINE_CANCEL");
    g_calls.clear();
    g_asked.clear();
    g_script.clear();
  }
  void TearDown() override {
    ik_reset_for_test();
    unsetenv("VORN_NAME");
    unsetenv("VORN_INLINE_CANCEL");
  }
};

uint32_t utf16_text(const std::u16string &units) {
  // Allocates one unit more than the text has, to leave room for a terminator.
  uint32_t at = guest_alloc((uint32_t)(units.size() + 1) * 2);
  memcpy(kmem(at), units.data(), units.size() * 2);
  return at;
}

// The part of an ask that is the same in all tests. The initial text, the character limit and the
// buffer size follow it.
const char k_ask[] = "Hunter Name|Type your character name:|Hunter|";

// ---- The inline keyboard's state table ----
enum op { INITIALIZE, CALLBACKS, CALC, APPEAR, DISAPPEAR, WORDS, FINALIZE, INPUT_TEXT };
// One call in the sequence and what it must bring about. State carries over from step to step, so
// the steps cannot be reordered or run alone.
struct step {
  op what;
  int want_r0;             // -1: not checked
  const char *want_calls;  // callbacks made by this step
  const char *want_asked;  // the prompt's initial text when this step asks, null when it does not
  script_answer script;    // the answer for an ask
  std::u16string text;     // INPUT_TEXT
};

TEST_F(keyboard_test, InlineKeyboardFollowsItsStateTable) {
  // Registering gives each host function a guest address, which the keyboard can then call like a
  // function of the game.
  uint32_t init = hle_register("<test ik init>", cb_init), cancel = hle_register("<test ik cancel>", cb_cancel);
  uint32_t enter = hle_register("<test ik enter>", cb_enter), released = hle_register("<test ik released>", cb_released);
  // Calc returns 0 while starting, 1 when hidden and 3 when shown. After an Appear, two Calcs
  // return 3 and the third asks, so a Disappear in between avoids the prompt. The text given by
  // SetInputText stays the initial text even after another name was entered. The callbacks outlive
  // Finalize: the last Calc reports "init;" although they were not set again.
  const step steps[] = {
      {INITIALIZE, 1, "", nullptr, {}, {}},
      {CALC, 0, "", nullptr, {}, {}},  // no initialisation callback yet: still starting
      {CALC, 0, "", nullptr, {}, {}},
      {CALLBACKS, -1, "", nullptr, {}, {}},
      {CALC, 1, "init;", nullptr, {}, {}},
      {CALC, 1, "", nullptr, {}, {}},
      {APPEAR, -1, "", nullptr, {}, {}},
      {CALC, 3, "", nullptr, {}, {}},
      {CALC, 3, "", nullptr, {}, {}},
      {CALC, 1, "cancel;", "Hunter", {false, ""}, {}},  // the third Calc asks
      {CALC, 1, "", nullptr, {}, {}},
      {INPUT_TEXT, -1, "", nullptr, {}, u"Ab\xDC00" u"c"},  // a lone low surrogate ends the text
      {APPEAR, -1, "", nullptr, {}, {}},
      {CALC, 3, "", nullptr, {}, {}},
      {CALC, 3, "", nullptr, {}, {}},
      {CALC, 1, "enter(\xC3\xA4\xC3\xB6\xC3\xBC,6,3,3,3,3);", "Ab", {true, "\xC3\xA4\xC3\xB6\xC3\xBC"}, {}},
      {APPEAR, -1, "", nullptr, {}, {}},
      {CALC, 3, "", nullptr, {}, {}},
      {CALC, 3, "", nullptr, {}, {}},
      {CALC, 1, "cancel;", "Ab", {true, ""}, {}},  // an empty text is a cancel
      {WORDS, -1, "", nullptr, {}, {}},
      {CALC, 1, "released;", nullptr, {}, {}},
      {CALC, 1, "", nullptr, {}, {}},
      {APPEAR, -1, "", nullptr, {}, {}},
      {CALC, 3, "", nullptr, {}, {}},
      {DISAPPEAR, -1, "", nullptr, {}, {}},
      {CALC, 1, "", nullptr, {}, {}},
      {DISAPPEAR, -1, "", nullptr, {}, {}},  // not shown: nothing changes
      {FINALIZE, -1, "", nullptr, {}, {}},
      {INITIALIZE, 1, "", nullptr, {}, {}},
      {CALC, 1, "init;", nullptr, {}, {}},
  };
  int n = 0;
  for (const step &s : steps) {
    SCOPED_TRACE("step " + std::to_string(n++));
    g_calls.clear();
    g_asked.clear();
    // An answer is queued only for a step that should ask, so none is left over to be taken by a
    // later one.
    if (s.want_asked) g_script.push_back(s.script);
    // A value that Calc does not return, so a step that fails to set it cannot pass a check by
    // chance.
    uint32_t r0 = 0xFFFFFFFF;
    switch (s.what) {
      case INITIALIZE: r0 = ik_call("10InitializeEPv", {0x5000}); break;
      case CALLBACKS:
        ik_call("29SetFinishedInitializeCallbackEPFvvE", {init});
        ik_call("24SetDecidedCancelCallbackEPFvvE", {cancel});
        ik_call("27SetDecidedEnterCallbackUtf8EPFvPKNS0_19DecidedEnterArgUtf8EE", {enter});
        ik_call("31SetReleasedUserWordInfoCallbackEPFvvE", {released});
        break;
      case CALC:
        // Calc must give these back. The three values are packed into one number, 112233, and the
        // callbacks overwrite the registers with 0xBAD, so a Calc that calls one without restoring
        // them gives a different number.
        g_cpu.r[1] = 11, g_cpu.r[2] = 22, g_cpu.r[3] = 33;
        r0 = ik_call("4CalcEv");
        EXPECT_EQ(g_cpu.r[1] * 10000 + g_cpu.r[2] * 100 + g_cpu.r[3], 112233u);
        break;
      case APPEAR: ik_call("6AppearERKNS0_9AppearArgE", {guest_alloc(48)}); break;
      case DISAPPEAR: ik_call("9DisappearEv"); break;
      case WORDS: ik_call("15SetUserWordInfoERKNS0_12UserWordInfoE", {guest_alloc(16)}); break;
      case FINALIZE: ik_call("8FinalizeEv"); break;
      case INPUT_TEXT: ik_call("12SetInputTextERKNS0_9InputTextE", {utf16_text(s.text)}); break;
    }
    if (s.want_r0 >= 0) {
      EXPECT_EQ(r0, (uint32_t)s.want_r0);
    }
    EXPECT_EQ(g_calls, s.want_calls);
    // The inline keyboard asks for at most 16 characters and offers a buffer of 2,004 bytes. A
    // step that should not ask must leave g_asked empty.
    EXPECT_EQ(g_asked, s.want_asked ? std::string(k_ask) + s.want_asked + "|16|2004;" : "");
  }
}

// The environment answers without asking; the counts are characters, not bytes.
TEST_F(keyboard_test, EnvironmentAnswersWithoutAsking) {
  uint32_t enter = hle_register("<test ik enter>", cb_enter), cancel = hle_register("<test ik cancel>", cb_cancel);
  ik_call("24SetDecidedCancelCallbackEPFvvE", {cancel});
  ik_call("27SetDecidedEnterCallbackUtf8EPFvPKNS0_19DecidedEnterArgUtf8EE", {enter});
  struct row {
    const char *name, *cancel, *calls;
  } rows[] = {
      {"J\xC3\xB6rg", nullptr, "enter(J\xC3\xB6rg,5,4,4,4,4);"},
      {"Yuki", "1", "cancel;"},
      {nullptr, "1", "cancel;"},
      {"", nullptr, nullptr},  // an empty name is no name: the prompt asks
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name ? r.name : "(unset)");
    if (r.name) setenv("VORN_NAME", r.name, 1);
    else unsetenv("VORN_NAME");
    if (r.cancel) setenv("VORN_INLINE_CANCEL", r.cancel, 1);
    else unsetenv("VORN_INLINE_CANCEL");
    g_calls.clear();
    g_asked.clear();
    ik_call("6AppearERKNS0_9AppearArgE", {guest_alloc(48)});
    // The keyboard shows itself for one Calc even when the environment has the answer, which then
    // comes with the second Calc. A real prompt, as in the last row, waits for the third.
    EXPECT_EQ(ik_call("4CalcEv"), 3u);
    if (r.calls) {
      EXPECT_EQ(ik_call("4CalcEv"), 1u);
      EXPECT_EQ(g_calls, r.calls);
      EXPECT_EQ(g_asked, "");
    } else {
      EXPECT_EQ(ik_call("4CalcEv"), 3u);
      EXPECT_EQ(ik_call("4CalcEv"), 1u);
      // No answer is scripted, so the prompt reports a cancel; what matters here is that it was
      // asked at all.
      EXPECT_NE(g_asked, "");
    }
  }
}

TEST_F(keyboard_test, TheArgumentBlockKeepsWholeCharactersOf1999Bytes) {
  std::string long_name;
  for (int i = 0; i < 700; i++) long_name += "\xE2\x82\xAC";  // 2,100 bytes of 3-byte characters
  // The text may take 1,999 bytes, and 666 characters of 3 bytes are 1,998, so a 667th does not
  // fit. The four counts must follow the cut text and not the 700 passed in.
  uint32_t block = cb_arg(long_name.c_str(), 700);
  EXPECT_EQ(strlen((const char *)kmem(block)), 1998u);  // 666 whole characters
  for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(kmem_read32(block + 2004 + 4 * i), 666u);
  // The counts end at 2004 + 16 = 2020, and the rest of the 2,048-byte block must be zero.
  for (uint32_t i = 2020; i < 2048; i++) EXPECT_EQ(*kmem(block + i), 0) << i;
  EXPECT_EQ(cb_arg("ab", 2), block);  // one block, reused
  EXPECT_EQ(kmem_read32(block + 2016), 2u);
  // The long name had a byte here, so a zero after the terminator of "ab" shows that the old text
  // was cleared and not just ended.
  EXPECT_EQ(*kmem(block + 3), 0);
}

// ---- The applet ----
TEST_F(keyboard_test, ShowKeyboardWritesTheNameCutAtACharacter) {
  // A size of 16 holds 15 bytes and the terminator, and a 2-byte character that would be split is
  // dropped, which leaves 14. A cancelled prompt or an empty answer gives "Hunter". A name from
  // the environment is taken without asking.
  struct row {
    const char *env;
    std::vector<script_answer> script;
    uint32_t size;
    const char *want;
    bool asks;
  } rows[] = {
      {"ABCDEFGHIJKLMNOPQRST", {}, 16, "ABCDEFGHIJKLMNO", false},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", {}, 16,
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", false},  // 14 bytes, not 15
      {nullptr, {{true, "Yuki"}}, 64, "Yuki", true},
      {nullptr, {{false, "Yuki"}}, 64, "Hunter", true},
      {nullptr, {{true, ""}}, 64, "Hunter", true},
      {"", {{true, "Mika"}}, 64, "Mika", true},
      {"Aki", {}, 0, "", false},  // no buffer: nothing written
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.want);
    if (r.env) setenv("VORN_NAME", r.env, 1);
    else unsetenv("VORN_NAME");
    g_script.assign(r.script.begin(), r.script.end());
    g_asked.clear();
    uint32_t out = guest_alloc(8), buffer = guest_alloc(64);
    memset(kmem(buffer), 'x', 64);
    // The guest's string object is two words, the address of the buffer and then its size in
    // bytes.
    kmem_write32(out, buffer);
    kmem_write32(out + 4, r.size);
    EXPECT_EQ(sym_call("_ZN2nn5swkbd12ShowKeyboardEPNS0_6StringERKNS0_15ShowKeyboardArgE", {out, 0}), 0u);
    if (r.size) {
      EXPECT_STREQ((const char *)kmem(buffer), r.want);
      // Everything after the name, up to the given size, must be zero, not just one terminator.
      for (uint32_t i = (uint32_t)strlen(r.want); i < r.size; i++) EXPECT_EQ(*kmem(buffer + i), 0) << i;
    } else {
      EXPECT_EQ(*kmem(buffer), 'x');
    }
    // The applet offers the prompt 256 bytes, where the inline keyboard offers 2,004.
    EXPECT_EQ(g_asked, r.asks ? std::string(k_ask) + "Hunter|16|256;" : "");
  }
}

TEST_F(keyboard_test, SizesAndTheCallsThatDoNothing) {
  EXPECT_EQ(sym_call("_ZN2nn5swkbd25GetRequiredWorkBufferSizeEb", {1}), 0xD000u);
  EXPECT_EQ(sym_call("_ZN2nn5swkbd27GetRequiredStringBufferSizeEv"), 2004u);
  // The size grows with the number of words: three words need 3 * 128 + 256 = 640 bytes.
  EXPECT_EQ(sym_call("_ZN2nn5swkbd12UserWordInfo25GetRequiredWorkBufferSizeEi", {3}), 3u * 128 + 256);
  EXPECT_EQ(ik_call("25GetRequiredWorkBufferSizeEv"), 0x40000u);
  uint32_t a = guest_alloc(4), b = guest_alloc(4);
  kmem_write32(a, 7), kmem_write32(b, 7);
  ik_call("25GetImageMemoryRequirementEPjS2_", {a, b});
  EXPECT_EQ(kmem_read32(a), 0x10000u);
  EXPECT_EQ(kmem_read32(b), 4096u);
  // Null result pointers must be skipped without a crash.
  ik_call("25GetImageMemoryRequirementEPjS2_", {0, 0});
  // Set to 7 again so that the zeros for the window size have to come from the next call.
  kmem_write32(a, 7), kmem_write32(b, 7);
  sym_call("_ZNK2nn5swkbd14InlineKeyboard13GetWindowSizeEPiS2_", {0x1000000, a, b});
  EXPECT_EQ(kmem_read32(a) + kmem_read32(b), 0u);
  EXPECT_EQ(ik_call("8GetImageEPvj", {a, 4}), 0u);
  EXPECT_EQ(ik_call("26IsUsedTouchPointByKeyboardEii", {10, 10}), 0u);
  for (const char *rest : {"C1Ev", "D1Ev", "11SetUtf8ModeEb", "12SetCursorPosEi", "14SetKeytopAlphaEf",
                           "14SetKeytopScaleEf", "18SetKeytopTranslateEff", "17UnsetCustomizeDicEv",
                           "17UnsetUserWordInfoEv", "27SetFinishedKeyboardCallbackEPFvvE",
                           "15SetCustomizeDicEPKvjRKNS0_16CustomizeDicInfoE",
                           "28SetChangedStringCallbackUtf8EPFvPKNS0_20ChangedStringArgUtf8EE",
                           "26SetMovedCursorCallbackUtf8EPFvPKNS0_18MovedCursorArgUtf8EE"})
    EXPECT_NE(hle_lookup_impl(ik(rest).c_str()), nullptr) << rest;
}

// ---- UTF-16 to UTF-8, with iconv as the peer on the part that is kept ----
std::string iconv_utf8(const std::u16string &units) {
  // The text goes through a file because UTF-16 contains zero bytes, which a command-line argument
  // cannot carry.
  temp_dir dir;
  write_file(dir / "in", std::string((const char *)units.data(), units.size() * 2));
  child_result r = run_program({"sh", "-c", "iconv -f UTF-16LE -t UTF-8 '" + dir / "in" + "'"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return r.output;
}

TEST(SwkbdUtf16, TextEndsAtALoneSurrogateOrThe500thUnit) {
  struct row {
    std::u16string text;
    // Only this part is given to iconv, because the rest may hold a lone surrogate, which is not
    // valid UTF-16 and which iconv would refuse.
    size_t kept_units;  // the part iconv converts for the expected text
  } rows[] = {
      {u"Hunter", 6},
      {u"\u00E4\u00F6\u00FC\u20AC", 4},
      {u"a\xD83D\xDE00" u"b", 4},  // a pair is one 4-byte character
      {u"ab\xDC00" u"cd", 2},      // a lone low surrogate
      {u"ab\xD800", 2},            // a high one at the end
      {u"ab\xD800" u"c", 2},       // a high one before no low one
      {u"\xD800\xD800\xDC00", 0},
      {std::u16string(600, u'a'), 500},
      {std::u16string(499, u'a') + u"\xD83D\xDE00", 499},  // the pair would need a 501st unit
      {std::u16string(700, u'\u20AC'), 500},
  };
  for (const row &r : rows) {
    char out[SWKBD_UTF8_MAX + 1];
    // The caller cuts the text to 500 units before the conversion. For 499 letters and a pair this
    // leaves the high surrogate as the last unit, and the text then ends before it, at 499.
    size_t n = swkbd_utf16_to_utf8((const uint16_t *)r.text.data(), std::min<size_t>(r.text.size(), SWKBD_UTF16_MAX),
                                   out, SWKBD_UTF8_MAX);
    std::string want = iconv_utf8(r.text.substr(0, r.kept_units));
    EXPECT_EQ(std::string(out, n), want) << r.kept_units;
    // The returned length does not count the terminator, which is why the buffer has one byte more
    // than the limit.
    EXPECT_EQ(strlen(out), n);
  }
  // A byte limit keeps whole characters only.
  std::u16string many(600, u'\u00E9');
  char out[SWKBD_UTF8_MAX + 1];
  size_t n = swkbd_utf16_to_utf8((const uint16_t *)many.data(), 500, out, 999);
  // Each character takes 2 bytes, so 499 of them fit in 999 and the odd byte stays unused.
  EXPECT_EQ(n, 998u);
}

}  // namespace
