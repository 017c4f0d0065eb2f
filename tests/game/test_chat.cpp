// The chat box through the fake game: the splitter's table, the position file, the box's moves, and typed
// texts composed in the real text entry and sent through the game's chat functions, which here are ARM
// code built from C at the game's addresses and run in the interpreter.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "fakegame_enh_fixture.h"
#include "game/chat.h"
#include "game/chat_addrs.h"
#include "game/enhance_input.h"
#include "os/services/swkbd.h"
#include "shell/config.h"
#include "shell/startup_deps.h"
#include "shell/textinput.h"

namespace {
namespace ca = chat_addr;

// Collects the messages as the sender would meet them. An empty message is the only end sign, so
// the splitter has to give one when nothing but spaces is left, and then the result has no
// entries.
std::vector<std::string> split(const std::string &text) {
  std::vector<std::string> out;
  char message[CHAT_MSG_MAX + 1];
  const char *p = text.c_str();
  for (;;) {
    p = chat_split_next(p, message);
    if (!message[0]) return out;
    out.push_back(message);
  }
}
// Repeats a whole string, which the std::string constructor can't do for characters of several
// bytes.
std::string rep(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

// Two limits work together here: 40 columns a line, and the bytes of a message. Two full Chinese
// lines would be 60 + 1 + 60 = 121 bytes and are split into two messages, while 60 + 1 + 30 = 91
// bytes stay together. The number of lines isn't limited as such: the row of short lines before
// long words puts five into one message of 85 bytes.
TEST(ChatSplit, MessagesLinesAndColumns) {
  // The Chinese character takes three bytes and two columns, the smile four bytes and two columns.
  // In the rows with a broken sequence the literals are cut before "b", as it would otherwise be
  // read as one more hex digit of the escape.
  const std::string a30(30, 'a'), b15(15, 'b'), a40(40, 'a'), han = "\xe4\xbd\xa0", smile = "\xf0\x9f\x98\x80";
  const struct {
    const char *what;
    std::string text;
    std::vector<std::string> want;
  } rows[] = {
      {"two lines at the space", a30 + " " + b15, {a30 + "\n" + b15}},
      {"300 letters", std::string(300, 'x'),
       {rep("x", 40) + "\n" + rep("x", 40), rep("x", 40) + "\n" + rep("x", 40), rep("x", 40) + "\n" + rep("x", 40),
        rep("x", 40) + "\n" + rep("x", 20)}},
      {"Chinese: 20 a line, one line a message", rep(han, 40), {rep(han, 20), rep(han, 20)}},
      {"Chinese: a shorter second line fits", rep(han, 30), {rep(han, 20) + "\n" + rep(han, 10)}},
      {"exactly 40 columns", a40, {a40}},
      {"41 columns cut at the last space", std::string(20, 'a') + " " + std::string(20, 'b'),
       {std::string(20, 'a') + "\n" + std::string(20, 'b')}},
      {"cut on a space", a40 + " b", {a40 + "\nb"}},
      {"leading, trailing and repeated spaces", "   hi   " + a40 + "   ", {"hi\n" + a40}},
      {"spaces only", "     ", {}},
      {"empty", "", {}},
      {"four-byte sequences count 2", rep(smile, 21), {rep(smile, 20) + "\n" + smile}},
      {"two-byte sequences count 1", rep("\xc3\xa9", 41), {rep("\xc3\xa9", 40) + "\n\xc3\xa9"}},
      {"short lines before long words", "x " + std::string(39, 'b') + " x " + std::string(39, 'b') + " x",
       {"x\n" + std::string(39, 'b') + "\nx\n" + std::string(39, 'b') + "\nx"}},
      // Broken sequences: a lead byte with too few continuation bytes, stray continuation bytes.
      {"lead byte at the end", "ab\xe4\xbd", {"ab\xe4\xbd"}},
      {"lead byte in the middle", "a\xf0\x9f" "b" + std::string(38, 'c'), {"a\xf0\x9f" "b" + std::string(36, 'c') + "\ncc"}},
      {"stray continuation bytes", std::string(41, '\x80'), {std::string(40, '\x80') + "\n\x80"}},
  };
  // Broken bytes must neither be dropped nor stop the splitter. In the row with the lead byte in
  // the middle, the two broken bytes take two columns: with a, b and 36 times c that makes 40, and
  // the last two letters go to the second line.
  for (const auto &r : rows) EXPECT_EQ(split(r.text), r.want) << r.what;
  // A message of 81 bytes (two 40-letter lines): a third would make 122.
  EXPECT_EQ(split(std::string(300, 'x'))[0].size(), 81u);
}

// Both numbers must lie in 0 to 1, with the ends allowed, and the line break may be missing. NaN
// needs care, since a comparison with it is false and a test for "below 0 or above 1" would let it
// through.
TEST(ChatPosition, TheFileLine) {
  float l = -1, b = -1;
  const struct {
    const char *text;
    bool ok;
    float left, bottom;
  } rows[] = {{"0.25 0.5\n", true, 0.25f, 0.5f}, {"0 1", true, 0, 1},    {"1.2 0.5\n", false, 0, 0},
              {"0.5 -0.1", false, 0, 0},         {"0.5", false, 0, 0},  {"nan 0.5", false, 0, 0},
              {"", false, 0, 0},                 {"x y", false, 0, 0}};
  for (const auto &r : rows) {
    // Values outside the allowed range show that a refused line leaves both outputs untouched, so
    // that a caller's defaults survive a damaged file.
    l = b = -1;
    EXPECT_EQ(chat_parse_position(r.text, &l, &b), r.ok) << r.text;
    EXPECT_EQ(l, r.ok ? r.left : -1.0f) << r.text;
    EXPECT_EQ(b, r.ok ? r.bottom : -1.0f) << r.text;
  }
}

// Each case runs in its own working folder.
class ChatBox : public ::testing::Test {
 protected:
  // mkdtemp writes the folder's name over the X's, so this must be a writable array. The framework
  // makes a new fixture object for each case, which brings the template back.
  char dir[64] = "/tmp/chat_test_XXXXXX";
  char old[4096];
  // The chat opens its position file by a relative name, so the working folder is changed before
  // anything can read it. The reset then drops a position that an earlier case had loaded.
  void SetUp() override {
    ASSERT_TRUE(getcwd(old, sizeof old));
    ASSERT_TRUE(mkdtemp(dir));
    ASSERT_EQ(chdir(dir), 0);
    chat_reset();
  }
  // The order matters at the end: the file has to go before rmdir, which removes only an empty
  // folder, and the process must be back in the old folder before the next case asks for its path.
  void TearDown() override {
    chat_reset();
    textinput_end();
    unlink("chat_box.txt");
    EXPECT_EQ(chdir(old), 0);
    rmdir(dir);
  }
  static void write_file(const char *text) {
    FILE *f = fopen("chat_box.txt", "w");
    fputs(text, f);
    fclose(f);
  }
  // A missing file gives "(none)", which can't be confused with an empty one.
  static std::string read_file() {
    char buf[128] = {0};
    FILE *f = fopen("chat_box.txt", "r");
    if (!f) return "(none)";
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    return std::string(buf, n);
  }
};

TEST_F(ChatBox, DefaultsAndADamagedFile) {
  float l, b;
  std::string log = fakegame_logged([&] { chat_position(&l, &b); });
  EXPECT_EQ(l, 0.016f);
  EXPECT_EQ(b, 0.74f);
  EXPECT_EQ(log, "") << "a missing file is no fault";
  // The position is kept after the first read, so the damaged file is only looked at after a
  // reset. The write of 0.3 further down has no reset before it and therefore changes nothing.
  chat_reset();
  write_file("1.2 0.5\n");
  log = fakegame_logged([&] { chat_position(&l, &b); });
  EXPECT_EQ(l, 0.016f);
  EXPECT_EQ(b, 0.74f);
  EXPECT_NE(log.find("[chat] chat_box.txt"), std::string::npos) << log;
  // Read once.
  write_file("0.3 0.3\n");
  chat_position(&l, &b);
  EXPECT_EQ(l, 0.016f);
}

// Saving rounds: 0.016 + 0.123456 = 0.139456 is written as 0.1395, and 0.74 - 0.2 as 0.5400. The
// reload gives the rounded values, not the ones the box had before.
TEST_F(ChatBox, SaveAndReloadKeepFourDecimals) {
  float l, b;
  chat_position(&l, &b);
  // A move is limited by the size of the last box, so one is set first. At 0.3 wide and 0.2 high
  // it leaves room for this move, and the clamp doesn't touch the numbers.
  chat_set_box(0.0f, 0.5f, 0.3f, 0.7f);
  chat_move(0.123456f, -0.2f);
  chat_save_position();
  EXPECT_EQ(read_file(), "0.1395 0.5400\n");
  chat_reset();
  chat_position(&l, &b);
  EXPECT_FLOAT_EQ(l, 0.1395f);
  EXPECT_FLOAT_EQ(b, 0.54f);
  // No temporary file is left beside it.
  EXPECT_EQ(access("chat_box.txt.tmp", F_OK), -1);
}

// The bottom edge is measured downwards from the top of the screen. Far to the right and down, the
// left edge stops at 1 - 0.3 = 0.7 and the bottom at 1.0; far to the left and up, they stop at 0
// and at 0.2, the box's own height. chat_move returns the new bottom.
TEST_F(ChatBox, MovesClampAgainstTheLastBox) {
  float l, b;
  chat_position(&l, &b);
  chat_set_box(0.1f, 0.4f, 0.4f, 0.6f);  // 0.3 wide, 0.2 high
  // Both corners belong to the box, so a press exactly on the edge still counts.
  EXPECT_TRUE(chat_in_box(0.1f, 0.4f));
  EXPECT_TRUE(chat_in_box(0.4f, 0.6f));
  EXPECT_FALSE(chat_in_box(0.41f, 0.5f));
  EXPECT_FLOAT_EQ(chat_move(5.0f, 5.0f), 1.0f);
  chat_position(&l, &b);
  EXPECT_FLOAT_EQ(l, 0.7f);
  EXPECT_FLOAT_EQ(chat_move(-5.0f, -5.0f), 0.2f);
  chat_position(&l, &b);
  EXPECT_FLOAT_EQ(l, 0.0f);
}

// ---- Sending through the fake game ----

enum : uint32_t { REC = FGE_SCRATCH, NET = 0x8281000, HUNTER = 0x8282000, RECORD = 0x8284000 };

// REC[1] connected, REC[2] n, REC[4] channel, REC[5] hunter; the send records its arguments, the fifth
// from the stack, and the text, and clobbers r12.
const fakegame_callee k_callees[] = {
    {ca::fn_connected, "u32 fn(u32 a) { REC[0] = a; return REC[1]; }"},
    {ca::fn_peer, "u32 fn(u32 a) { (void)a; return REC[2]; }"},
    {ca::fn_channel, "u32 fn(u32 a, u32 b, u32 c, u32 d) { REC[3] = b | c << 8 | d << 16; (void)a; return REC[4]; }"},
    {ca::fn_hunter, "u32 fn(u32 a) { REC[6] = a; return REC[5]; }"},
    {ca::fn_send,
     "void fn(u32 a, u32 b, u32 c, u32 d, u32 e) {\n"
     "  u32 k = REC[7]++;\n"
     "  volatile u32 *r = REC + 16 + 48 * k;\n"
     "  r[0] = a, r[1] = b, r[2] = c, r[3] = d, r[4] = e;\n"
     "  const volatile char *s = (const volatile char *)d;\n"
     "  volatile char *t = (volatile char *)(r + 5);\n"
     "  for (u32 i = 0; i < 120; i++) t[i] = s[i];\n"
     "  __asm__ volatile(\"mov r12, #77\" ::: \"r12\");\n"
     "}"},
};

// Runs the whole way from a typed text to the game's send function. The fixture sets up the
// objects the sender looks for, the callees answer from REC words that a case can change, and the
// send callee leaves its arguments and the text there for the checks.
class ChatSend : public ChatBox {
 protected:
  static void SetUpTestSuite() {
    static bool built;  // once per process: the guide's cases start the same fake game
    // ChatGuide calls this function again for its own suite, so the flag keeps the fake game from
    // being started and the callees from being built a second time.
    if (built) return;
    built = true;
    ASSERT_TRUE(fakegame_enh_start());
    for (uint32_t w : {ca::network_word, ca::msg_root, ca::icon_root, ca::receive_flag}) fakegame_page(w);
    ASSERT_EQ(fakegame_arm_callees(k_callees, sizeof k_callees / sizeof k_callees[0]), "");
  }
  guest_cpu cpu;
  void SetUp() override {
    ChatBox::SetUp();
    prepare();
  }
  // Separate from SetUp because the table of missing objects calls it before each row, to bring
  // back the complete online state that the row before has damaged.
  void prepare() {
    fakegame_enh_reset();
    game_wr32(ca::network_word, 0);
    fakegame_fresh_cpu(&cpu);
    for (int i = 0; i < 15; i++) cpu.r[i] = 0x1000 + i;
    // Set after the loop, which also wrote r13. The expected text address is worked out from this
    // value rounded down to a multiple of 8, so the sender must align the stack itself before its
    // call.
    cpu.r[GUEST_SP] = FG_STACK_TOP - 0x204;
    // Clears the counters and records of earlier sends. The block is 0x4000 bytes long and also
    // covers NET and HUNTER, so the writes that fill these must come after it.
    memset(g_guest_base + REC, 0, 0x4000);
    // Online, with a channel, a hunter and its chat record.
    game_wr32(ca::network_word, NET);
    fakegame_set_hunters(1, 0);
    // Byte offsets here, word numbers in the callees: REC + 4 is REC[1], connected; REC + 8 is
    // REC[2], the n of 3; REC + 16 is REC[4], the channel; REC + 20 is REC[5], the hunter.
    game_wr32(REC + 4, 1);
    game_wr32(REC + 8, 3);
    game_wr32(REC + 16, 0x8283000);
    game_wr32(REC + 20, HUNTER);
    game_wr32(HUNTER + ca::hunter_chat_record, RECORD);
  }
  void TearDown() override {
    game_wr32(ca::network_word, 0);
    ChatBox::TearDown();
  }
  // Opens the entry, types, and lets a single tick do the rest. A negative key leaves the entry
  // open and still being typed in.
  std::string type_and(const char *text, int key) {
    chat_open(0);
    textinput_type(text);
    if (key >= 0) textinput_key(key);
    return fakegame_logged([&] { chat_tick(&cpu); });
  }
  // REC + 28 is REC[7], which the send callee raises by one at each call.
  static uint32_t sent() { return game_rd32(REC + 28); }
  // Mirrors the callee's layout: record k starts at word 16 + 48 * k, which is byte 64 + 192 * k.
  // Five argument words come first, so the text begins 20 bytes in, and its 120 copied bytes end
  // at 140, inside the record.
  static uint32_t rec(uint32_t k, int i) { return game_rd32(REC + 64 + 192 * k + 4 * i); }
  static std::string text_of(uint32_t k) { return (const char *)(g_guest_base + REC + 64 + 192 * k + 20); }
};

TEST_F(ChatSend, AConfirmedTextIsSentAsTheGameTakesIt) {
  // A copy of the registers as the game had them. The chat works in the middle of the game's own
  // code, so r0 to r15 must come back unchanged, although the send callee overwrites r12.
  guest_cpu before = cpu;
  std::string text = std::string(30, 'a') + " " + std::string(15, 'b');
  std::string log = type_and(text.c_str(), TEXT_KEY_CONFIRM);
  ASSERT_EQ(sent(), 1u) << log;
  std::string want = std::string(30, 'a') + "\n" + std::string(15, 'b');
  EXPECT_EQ(text_of(0), want);
  EXPECT_EQ(rec(0, 0), 0x8283000u) << "the channel";
  // The n callee answers 3, and the send gets 3 + 6 = 9.
  EXPECT_EQ(rec(0, 1), 9u) << "n + 6";
  EXPECT_EQ(rec(0, 2), RECORD + 0x514);
  uint32_t s = (FG_STACK_TOP - 0x204) & ~7u;
  EXPECT_EQ(rec(0, 3), s - 0xF0) << "the text on the guest stack";
  EXPECT_EQ(rec(0, 4), 1u) << "the fifth argument where the compiler reads it";
  // The callee packs its second, third and fourth argument into this word, 8 bits apart, so the
  // plain 107 also shows that the last two were zero.
  EXPECT_EQ(game_rd32(REC + 12), 107u) << "the chat channel's kind";
  EXPECT_EQ(game_rd32(REC + 24), FGE_HUNTER_LIST);
  for (int i = 0; i < 16; i++) EXPECT_EQ(cpu.r[i], before.r[i]) << "r" << i;
  EXPECT_NE(log.find("[chat] sent \"" + want + "\"\n"), std::string::npos) << log;
  EXPECT_FALSE(chat_active());
  EXPECT_FALSE(textinput_active());
  // The entry takes 120 characters of 300 letters: two messages, 81 and 40 bytes.
  type_and(std::string(300, 'x').c_str(), TEXT_KEY_CONFIRM);
  // The count goes on from the first text: one send before and two now. The 120 letters give 40 +
  // 1 + 40 = 81 bytes and then 40.
  ASSERT_EQ(sent(), 3u);
  EXPECT_EQ(text_of(1).size(), 81u);
  EXPECT_EQ(text_of(2), std::string(40, 'x'));
}

// Neither a cancelled entry nor one that ended without a key may reach the send function. In the
// second part the chat isn't told of the end; it finds out at its next tick and drops its active
// flag there.
TEST_F(ChatSend, CancelledOrEndedEntriesSendNothing) {
  std::string log = type_and("hello", TEXT_KEY_CANCEL);
  EXPECT_EQ(sent(), 0u);
  EXPECT_FALSE(chat_active());
  EXPECT_EQ(log.find("[chat]"), std::string::npos) << log;
  // Composing: the overlay sees the text; an entry ended by someone else clears the flag.
  chat_open(0);
  textinput_type("abc");
  char shown[64];
  EXPECT_TRUE(chat_composing(shown, sizeof shown));
  EXPECT_STREQ(shown, "abc");
  chat_tick(&cpu);
  EXPECT_TRUE(chat_active()) << "still typing";
  textinput_end();
  chat_tick(&cpu);
  EXPECT_FALSE(chat_active());
  EXPECT_FALSE(chat_composing(shown, sizeof shown));
  // The buffer still held "abc" from the call above, so this shows that it is emptied when nothing
  // is being composed.
  EXPECT_STREQ(shown, "");
  EXPECT_EQ(sent(), 0u);
}

// The reasons also fix the order of the checks. With hunter and channel both missing, the
// connection is reported, so the channel comes before the hunter. A negative n counts as no
// connection, and a hunter without a chat record as no hunter.
TEST_F(ChatSend, EachMissingObjectHasItsReason) {
  const struct {
    const char *what;
    std::function<void()> setup;
    const char *reason;
  } rows[] = {
      {"no network object", [] { game_wr32(ca::network_word, 0); }, "[chat] not sent: no network or player yet\n"},
      {"no hunter list", [] { game_wr32(ca::hunter_list_word, 0); }, "[chat] not sent: no network or player yet\n"},
      {"no hunter", [] { game_wr32(REC + 20, 0); }, "[chat] not sent: no hunter\n"},
      {"no hunter nor channel", [] { game_wr32(REC + 20, 0), game_wr32(REC + 16, 0); }, "[chat] not sent: no chat connection\n"},
      {"no channel", [] { game_wr32(REC + 16, 0); }, "[chat] not sent: no chat connection\n"},
      {"negative n", [] { game_wr32(REC + 8, (uint32_t)-1); }, "[chat] not sent: no chat connection\n"},
      {"no chat record", [] { game_wr32(HUNTER + ca::hunter_chat_record, 0); }, "[chat] not sent: no hunter\n"},
  };
  for (const auto &r : rows) {
    prepare();
    // Run after prepare, so that a row takes away just what it names from an otherwise complete
    // state.
    r.setup();
    std::string log = type_and("hi", TEXT_KEY_CONFIRM);
    EXPECT_EQ(sent(), 0u) << r.what;
    EXPECT_NE(log.find(r.reason), std::string::npos) << r.what << ": " << log;
  }
}

// The hook can't be placed before the game has built the chain of pointers to the function. Until
// then a tick must stay quiet, and a refused address must not be tried again in each frame, which
// would fill the log.
TEST_F(ChatSend, TheIconHookIsTriedUntilTheWayIsThereThenNeverAgain) {
  // No way to the icon-code function yet: nothing is tried.
  std::string log = fakegame_logged([&] { chat_tick(&cpu); });
  EXPECT_EQ(log.find("[hook]"), std::string::npos) << log;
  // A way to a function that is no recompiled function: refused once, then never tried again.
  game_wr32(ca::icon_root, 0x8285000);
  game_wr32(0x8285000, 0x8286000);
  game_wr32(0x8286000 + ca::icon_fn, 0x300000);
  // Three ticks with the same bad address, but a single line from the hook.
  log = fakegame_logged([&] { for (int i = 0; i < 3; i++) chat_tick(&cpu); });
  size_t first = log.find("[hook] 00300000");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("[hook]", first + 1), std::string::npos) << log;
  EXPECT_EQ(chat_key_prompt(), 0);
  // ChatSend's TearDown doesn't clear this word, so the case takes its false way out itself.
  game_wr32(ca::icon_root, 0);
}

// ---- The button guide's label and the message receiver, through their hooks on the fake game ----

enum : uint32_t {
  MSGS = 0x8288000,   // the message root's chain, its table and its texts
  TEXTS = 0x8288400,  // the text array
  WORDS = 0x8288C00,  // the texts themselves, 0x40 apart
  ICONS = 0x8289000,  // the icon root's chain
  GUIDE = 0x828A000,  // the button guide
  AREA = 0x828C000,
};

// Adds a message table, the way to the icon function and a button guide to the online state of
// ChatSend. The label is then checked in the guide's four slots, where an id of 0xFFFFFFFF marks a
// free one.
class ChatGuide : public ChatSend {
 protected:
  static void SetUpTestSuite() {
    ChatSend::SetUpTestSuite();
    fakegame_page(ca::area_word);
    // The static local makes chat_init run once in the process, however often the suite is set up;
    // the comma expression only gives the variable a value to hold.
    static bool hooked = (chat_init(), true);
    (void)hooked;
  }
  void SetUp() override {
    ChatSend::SetUp();
    Config c = config_defaults();  // the chat key "/"
    publish_live(&c, true);
    // The message table: 143 texts, 142 the label's words and 95 the guide's own.
    game_wr32(ca::msg_root, MSGS);
    game_wr32(MSGS + ca::msg_holder, MSGS + 0x100);
    game_wr32(MSGS + 0x100, MSGS + 0x200);
    uint32_t table = MSGS + 0x200 + ca::msg_table;
    game_wr32(table + ca::msg_count, 143);
    game_wr32(table + ca::msg_texts, TEXTS);
    text(142, 0, "Chat");
    text(95, 1, "Guide line");
    // The way to the icon-code function, a town area and the guide: entry 0 offers the chat's message,
    // slot 0 holds another line, the other three are free.
    game_wr32(ca::icon_root, ICONS);
    game_wr32(ICONS, ICONS + 0x100);
    game_wr32(ICONS + 0x100 + ca::icon_fn, FGE_ICON_CODE);
    game_wr32(ca::area_word, AREA);
    game_wr8(AREA + ca::area_byte, 0);
    fge.guide_object = GUIDE;
    // An entry takes 8 bytes, the kind first and the message number as 16 bits at offset 4. They
    // are emptied first, so that the chat's message can be found in entry 0 alone.
    for (uint32_t i = 0; i < 10; i++) game_wr32(GUIDE + ca::guide_entries + 8 * i, 0);
    game_wr32(GUIDE + ca::guide_entries, ca::kind_a);
    game_wr16(GUIDE + ca::guide_entries + 4, (uint16_t)ca::label_msg);
    game_wr32(GUIDE + ca::guide_arg1, 0x11), game_wr32(GUIDE + ca::guide_arg2, 0x22);
    slot(0, 5, 0x1234);
    for (uint32_t j = 1; j < 4; j++) slot(j, 0xFFFFFFFF, 0);
  }
  // These words would lead the next case into objects that are no longer set up, so they are
  // cleared before the base class takes its own state down.
  void TearDown() override {
    for (uint32_t w : {ca::msg_root, ca::icon_root, ca::area_word}) game_wr32(w, 0);
    ChatSend::TearDown();
  }
  // Text `id` of the table at the k-th place of WORDS.
  static uint32_t text(uint32_t id, uint32_t k, const char *words) {
    uint32_t at = WORDS + 0x40 * k;
    memcpy(g_guest_base + at, words, strlen(words) + 1);
    game_wr32(TEXTS + 4 * id, at);
    return at;
  }
  static void slot(uint32_t j, uint32_t id, uint32_t text_at) {
    game_wr32(GUIDE + ca::guide_slots + 8 * j, id);
    game_wr32(GUIDE + ca::guide_slots + 8 * j + 4, text_at);
  }
  static uint32_t slot_id(uint32_t j) { return game_rd32(GUIDE + ca::guide_slots + 8 * j); }
  static uint32_t slot_text(uint32_t j) { return game_rd32(GUIDE + ca::guide_slots + 8 * j + 4); }
  std::string tick() { return fakegame_logged([&] { chat_tick(&cpu); }); }
};

// The label comes and goes with the key. Chat only asks for the guide to be shown again when
// something has changed, which is why the number of shows is checked after each tick: 1, still 1,
// then 2 once typing begins.
TEST_F(ChatGuide, TheLabelTakesAFreeSlotWhileTheKeyCanBeUsed) {
  std::string log = tick();
  ASSERT_NE(chat_key_prompt(), 0) << log;
  EXPECT_EQ(chat_key_prompt(), config_live_chat_key());
  EXPECT_EQ(fge.guide_shows, 1u) << "the guide shown again once";
  EXPECT_EQ(fge.guide_show_r3, 1u) << "the guide told it changed";
  EXPECT_EQ(slot_id(0), 5u) << "the game's own line stays";
  // Slot 0 holds the game's own line, so the label goes into slot 1, the first free one.
  ASSERT_EQ(slot_id(1), ca::label_slot_id);
  uint32_t label = slot_text(1);
  EXPECT_STREQ((const char *)(g_guest_base + label), "<ICON CHATKEY>Chat");
  EXPECT_EQ(slot_id(2), 0xFFFFFFFFu);
  tick();
  EXPECT_EQ(fge.guide_shows, 1u) << "nothing changed: not shown again";
  // Typing: the key is not wanted, and the next show takes the label out.
  chat_open(0);
  tick();
  EXPECT_EQ(chat_key_prompt(), 0);
  EXPECT_EQ(fge.guide_shows, 2u);
  EXPECT_EQ(slot_id(1), 0xFFFFFFFFu);
  EXPECT_EQ(slot_text(1), 0u);
  EXPECT_EQ(slot_id(0), 5u);
  // Ended: back in the first free slot.
  textinput_end();
  // Two ticks, because the first is the one in which the chat finds that its entry has ended.
  tick();
  tick();
  EXPECT_EQ(slot_id(1), ca::label_slot_id);
  EXPECT_NE(chat_key_prompt(), 0);
}

// Both the place and the words change between two ticks. One more show has to deal with both: the
// label's buffer keeps its address and gets the new text, and the label moves from slot 1 to slot
// 0 without staying behind in the old one.
TEST_F(ChatGuide, AMovedEntryRebuildsTheLabelAndClearsTheOldSlot) {
  tick();
  ASSERT_EQ(slot_id(1), ca::label_slot_id);
  uint32_t label = slot_text(1);
  slot(0, 0xFFFFFFFF, 0);  // the game's line went meanwhile
  uint32_t shows = fge.guide_shows;
  text(142, 2, "Talk");
  tick();
  EXPECT_EQ(fge.guide_shows, shows + 1);
  EXPECT_STREQ((const char *)(g_guest_base + label), "<ICON CHATKEY>Talk");
  EXPECT_EQ(slot_id(0), ca::label_slot_id) << "placed again in the first free slot";
  EXPECT_EQ(slot_text(0), label);
  EXPECT_EQ(slot_id(1), 0xFFFFFFFFu) << "the old slot cleared";
  EXPECT_EQ(slot_text(1), 0u);
}

// Entry 0 now offers message 7, so the key isn't prompted either, and the free slots stay free.
TEST_F(ChatGuide, AScreenWithoutTheChatsMessageGetsNoLabel) {
  game_wr16(GUIDE + ca::guide_entries + 4, 7);
  tick();
  EXPECT_EQ(chat_key_prompt(), 0);
  for (uint32_t j = 1; j < 4; j++) EXPECT_EQ(slot_id(j), 0xFFFFFFFFu) << j;
}

// The slot function gets a message number in r3 and the line function a text address in r2, so the
// two hooks compare different things. For the number only the low 16 bits count: 0x70000 with the
// label's message becomes 0x70000 with the guide's, its upper half kept. The neighbours 94 and 143
// pass unchanged.
TEST_F(ChatGuide, TheGuidesSlotAndLineShowTheGuidesMessageForTheLabels) {
  struct {
    uint32_t r3, want;
  } slots[] = {{ca::label_msg, ca::guide_msg}, {0x70000 | ca::label_msg, 0x70000 | ca::guide_msg}, {94, 94}, {143, 143}};
  for (const auto &r : slots) {
    cpu.r[3] = r.r3;
    guest_call(&cpu, ca::fn_guide_slot);
    EXPECT_EQ(fge.guide_slot_r3, r.want) << r.r3;
  }
  uint32_t label_words = game_rd32(TEXTS + 4 * ca::label_msg), guide_words = game_rd32(TEXTS + 4 * ca::guide_msg);
  // The last address is no text of the table and must arrive as it was.
  for (uint32_t r2 : {label_words, guide_words, 0x8288F00u}) {
    cpu.r[2] = r2;
    guest_call(&cpu, ca::fn_guide_extra);
    EXPECT_EQ(fge.guide_extra_r2, r2 == label_words ? guide_words : r2) << std::hex << r2;
  }
}

// The mark is hidden for types 6 to 9 while the flag has bit 0 or bit 1 set. The rows 5 and 10
// test just outside the types, and 0 and 0x80 flags without either bit.
TEST_F(ChatGuide, ReceivedPlayerMessagesReachTheGameUnmarked) {
  const uint32_t msg = 0x828D000;
  struct {
    uint8_t flag, type;
    bool unmarked;
  } rows[] = {{1, 6, true}, {1, 9, true}, {2, 7, true}, {1, 5, false}, {1, 10, false}, {0, 6, false}, {0x80, 6, false}};
  for (const auto &r : rows) {
    game_wr8(ca::receive_flag, r.flag);
    game_wr8(msg + ca::msg_type, r.type);
    game_wr8(msg + ca::msg_mark, 3);
    uint32_t runs = fge.receive_runs;
    cpu.r[1] = msg;
    guest_call(&cpu, ca::fn_receive);
    EXPECT_EQ(fge.receive_runs, runs + 1);
    // The mark as the game's function saw it during the call, 0 or the original 3. Afterwards the
    // message must hold 3 again in both cases, since the change is meant for that call alone.
    EXPECT_EQ(fge.receive_mark, r.unmarked ? 0 : 3) << "flag " << (int)r.flag << " type " << (int)r.type;
    EXPECT_EQ(game_rd8(msg + ca::msg_mark), 3) << "the mark is the message's again after";
  }
  // The fixture's TearDown doesn't clear this flag, so the case does it here.
  game_wr8(ca::receive_flag, 0);
}

}  // namespace
