// Cheats: rows of (cheat text, guest memory before, keys per frame) -> (guest memory after, log lines)
// over real guest memory with kernel regions; the decoder's refusals, one row per reason; the files,
// _off.txt and pasting with every message; code writes over the contract stand-in's generated
// functions, switched once and put back.
#include <array>
#include <cmath>
#include <csignal>

#include "input/input_pub.h"
#include "mods/cheats.h"
#include "mods/mods_fixture.h"
#include "os/kernel/kernel.h"
#include "os/loader/loader_fixture.h"
#include "shell/plat.h"
#include "standin_fixture.h"

// Feeds cheat text or whole cheat folders to the engine, steps it frame by frame and compares
// guest memory, the stderr log and the returned messages with what each row expects. The cheat
// list, the statics, the present counter and guest memory belong to the process, so cases clear
// what they depend on with memory() and no_cheats() before parsing. frame() then drives one pass:
// keys in, counter up, cheats_frame(). Cases that change signal handlers, the present counter or
// the loaded modules run in a child and answer through its exit code and output.
extern uint64_t g_present_count;

namespace {

// The static initialiser maps both regions on the first call only, while the clearing runs on
// every call. Only the 64 KiB at 0x200000 are cleared: what a cheat wrote to the heap region at
// 0x8000000 stays for later cases.
void memory() {
  static bool ready = [] {
    guest_window();
    kernel_map_region(0x200000, 0x10000, MEM_DATA, PERM_RW);
    kernel_map_region(0x8000000, 0x10000, MEM_DATA, PERM_RW);
    return true;
  }();
  (void)ready;
  memset(g_guest_base + 0x200000, 0, 0x10000);
}

// The freed pointers stay in g_cheats, so nothing may walk the list until the count is back at 0.
// The statics and guest memory are left as they were.
void no_cheats() {
  int n = g_ncheats.load();
  for (int i = 0; i < n; i++) cheats_free(g_cheats[i]);
  g_ncheats.store(0);
}

// Copies the bytes because rows also read at addresses that are not a multiple of 8, such as
// 0x200804.
uint64_t g64(uint32_t a) {
  uint64_t v;
  memcpy(&v, g_guest_base + a, 8);
  return v;
}
// Keeps the low half, which on a little-endian host is the word at a. It still reads 8 bytes, so a
// + 7 must be mapped too.
uint32_t g32(uint32_t a) { return (uint32_t)g64(a); }

// One presented frame with these keys.
void frame(uint64_t buttons, std::array<int32_t, 4> sticks = {0, 0, 0, 0}) {
  // The keys are set before the counter moves, so the pass for this frame already sees them.
  input_set(buttons, sticks[0], sticks[1], sticks[2], sticks[3]);
  __atomic_add_fetch(&g_present_count, 1, __ATOMIC_RELEASE);
  cheats_frame();
}

// One machine case. The length of keys is also the number of frames run, so {0, 0, 0} means three
// passes without a key, and memory is looked at only after the last one.
struct vm_row {
  const char *what;
  std::string text;
  std::vector<std::pair<uint32_t, uint32_t>> before;  // guest address, u32
  std::vector<uint64_t> keys;                          // one frame each
  uint32_t at;
  uint64_t want;
};

TEST(Cheats, MachineRows) {
  // Loads the word at main+0x400, adds 1, stores it back and closes the block that the row's first
  // code opened. The word at 0x200400 therefore counts how often the block ran: keys 1, 1, 1, 0,
  // 1, 1 hold two presses and give 2, or one run per held frame with repeat.
  const std::string count_body = "54000000 00000400\n74000000 00000001\nA4000400 00000400\n20000000\n";
  // Offsets count from the region's start: 0x1234 in region 0 lands at 0x201234, 0x10 in region 1
  // at 0x8000010. Rows that expect 0 or no change mostly fill the word first, so that a write left
  // out or one too many shows up. In the rows above 2^32 the register holds 0x100200A00, whose low
  // 32 bits are a mapped address: a truncated write would turn the 9 there into 5.
  const vm_row rows[] = {
      {"a constant every frame", "[A]\n04000000 00001234 0000002A\n", {}, {0}, 0x201234, 42},
      {"region 1 is the heap", "[A]\n04100000 00000010 00000007\n", {}, {0}, 0x8000010, 7},
      {"a loop of 3", "[L]\n40000000 00000000 00000000\n30010000 00000003\n74000000 00000001\n31010000\nA4000400 00000100\n",
       {}, {0}, 0x200100, 3},
      {"a loop leaves its register at 0", "[L]\n30010000 00000003\n31010000\nA4100400 00000104\n", {{0x200104, 9}}, {0},
       0x200104, 0},
      {"a loop of 0 skips its body", "[L]\n30010000 00000000\n04000000 00000100 00000005\n31010000\n", {}, {0}, 0x200100, 0},
      {"if holds: X, and the else skips Y",
       "[I]\n14050000 00000200 00000007\n04000000 00000300 00000001\n21000000\n04000000 00000300 00000002\n20000000\n",
       {{0x200200, 7}}, {0}, 0x200300, 1},
      {"if fails: Y", "[I]\n14050000 00000200 00000007\n04000000 00000300 00000001\n21000000\n04000000 00000300 00000002\n20000000\n",
       {{0x200200, 8}}, {0}, 0x200300, 2},
      {"an if without an end closes at the end", "[I]\n14050000 00000200 00000007\n04000000 00000300 00000001\n",
       {{0x200200, 8}}, {0}, 0x200300, 0},
      {"keys held", "[K]\n80000003\n04000000 00000300 00000001\n20000000\n", {}, {3}, 0x200300, 1},
      {"keys not all held", "[K]\n80000003\n04000000 00000300 00000001\n20000000\n", {}, {1}, 0x200300, 0},
      {"a key above bit 23 never matches", "[K]\n81000000\n04000000 00000300 00000001\n20000000\n", {}, {0xFFFFFF}, 0x200300, 0},
      {"0xC4 runs once per press", "[P]\nC4000000 00000000 00000001\n" + count_body, {}, {1, 1, 1, 0, 1, 1}, 0x200400, 2},
      {"0xC4 with repeat runs every frame", "[P]\nC4100000 00000000 00000001\n" + count_body, {}, {1, 1, 1, 0, 1}, 0x200400, 4},
      {"float add 1.5 + 2.25", "[F]\n40000000 00000000 3FC00000\n94A00100 40100000\nA8000400 00000500\n", {}, {0}, 0x200500,
       0x40700000},
      {"shift left by 64 gives 0", "[S]\n40000000 00000000 00000001\n78003000 00000040\nA8000400 00000500\n", {}, {0}, 0x200500, 0},
      {"shift right by 64 gives 0", "[S]\n40000000 FFFFFFFF FFFFFFFF\n78004000 00000040\nA8000400 00000500\n",
       {{0x200500, 5}}, {0}, 0x200500, 0},
      {"a write at 2^32 and above does nothing (not a write at its low 32 bits)",
       "[W]\n40010000 00000001 00200A00\n64010000 00000000 00000005\n", {{0x200A00, 9}}, {0}, 0x200A00, 9},
      {"a read at 2^32 and above gives 0", "[W]\n40010000 00000001 00200A00\n54010100 00000000\nA4100400 00000A04\n",
       {{0x200A00, 9}, {0x200A04, 7}}, {0}, 0x200A04, 0},
      {"unmapped memory reads 0, writes do nothing", "[U]\n54000000 00030000\nA4000400 00000600\n04000000 00020000 00000001\n",
       {{0x200600, 9}}, {0}, 0x200600, 0},
      {"statics keep across frames", "[T]\nC3000000\n74000000 00000001\nC3000800\nA4000400 00000700\n", {}, {0, 0, 0}, 0x200700, 3},
      {"store register with increment", "[R]\n40010000 00000000 00200800\n40000000 00000000 00000005\nA4011000\nA4011000\n", {}, {0},
       0x200804, 5},
      {"9-type register add", "[N]\n40010000 00000000 00000002\n40020000 00000000 00000003\n94031020\nA4300400 00000900\n", {}, {0},
       0x200900, 5},
  };
  for (const vm_row &r : rows) {
    memory();
    no_cheats();
    // Statics outlive a frame and a cheat, so without this a row that adds to one would start from
    // an earlier row's value.
    memset(g_cheat_statics, 0, sizeof g_cheat_statics);
    // The starting words go in after memory() has cleared the region and before the first frame.
    for (auto [a, v] : r.before) memcpy(g_guest_base + a, &v, 4);
    stderr_capture cap;
    cheats_parse_text("t.txt", r.text.data(), r.text.size());
    for (uint64_t k : r.keys) frame(k);
    std::string log = cap.finish();
    // Each text holds one named cheat. A count of 0 means the decoder refused it, and the memory
    // check below would then say nothing about the machine.
    ASSERT_EQ(cheats_count(), 1) << r.what << "\n" << log;
    // Compares 32 bits unless the expected value needs more or the row's description begins with
    // 'f' or 's', which compares all 64. Rewording a description can therefore change the width
    // compared: the shift rows store 8 bytes and depend on it.
    EXPECT_EQ(g64(r.at) & (r.want > 0xFFFFFFFFu || r.what[0] == 'f' || r.what[0] == 's' ? ~0ull : 0xFFFFFFFFull), r.want)
        << r.what << "\n" << log;
  }
}

// The loop has an empty body and a count of 0xFFFFFFFF. Two frames must give two log lines, which
// shows that the stop ends one pass and does not switch the cheat off.
TEST(Cheats, RunawayIsStoppedEachFrame) {
  memory();
  no_cheats();
  std::string text = "[Run]\n30000000 FFFFFFFF\n31000000\n";
  stderr_capture cap;
  cheats_parse_text("t.txt", text.data(), text.size());
  frame(0);
  frame(0);
  std::string log = cap.finish();
  size_t n = 0;
  // Moving at on by one after a hit makes the next find start behind it, so each line is counted
  // once and npos ends the loop.
  for (size_t at = 0; (at = log.find("[cheats] Run: ran too long (a loop that never ends?): stopped for this frame\n", at)) != std::string::npos; at++) n++;
  EXPECT_EQ(n, 2u) << log;
}

// Each stick direction has a key bit of its own and the limit is strict: 16384 gives nothing,
// while -16385 on the first axis gives 1 << 16. The last two axes give bits 20 and 21 in one row,
// so directions add up.
TEST(Cheats, KeysFromTheSticks) {
  const struct {
    std::array<int32_t, 4> sticks;
    uint64_t want;
  } rows[] = {
      {{16384, 16384, -16384, -16384}, 0},  // 16,384 itself does not count
      {{-16385, 0, 0, 0}, 1 << 16},        {{0, 16385, 0, 0}, 1 << 17}, {{16385, 0, 0, 0}, 1 << 18},
      {{0, -16385, 0, 0}, 1 << 19},        {{0, 0, -32767, 32767}, (1 << 20) | (1 << 21)},
      {{16001, 0, 0, 0}, 0},  // the input layer's own stick bits start at 16,000; the cheats' do not
  };
  // Bits 16 to 20 are passed in already set and must be dropped, then made again from the axes
  // alone; the buttons in 0x8001 pass through. With the first axis at -16385 the result is
  // 0x18001.
  for (auto &r : rows) EXPECT_EQ(cheats_keys(0x1F0000 | 0x8001, r.sticks.data()), 0x8001 | r.want);
}

// Every row puts one bad cheat in front of a good one in the same text, so it checks both the
// reason logged and that reading goes on at the next name.
TEST(Cheats, Refusals) {
  // Two ways to be too long: many has 1025 lines of one word each, words has 4097 words on a
  // single line. Both must end in the same message.
  std::string many(1025 * 9, ' '), words;
  // "C1000000\n" is exactly 9 characters, so the copies fill the string without gaps and the
  // literal's terminating zero is not copied.
  for (int i = 0; i < 1025; i++) memcpy(&many[(size_t)i * 9], "C1000000\n", 9);
  std::string deep;
  // 65 conditions opened inside each other and none closed. A missing end alone is accepted, as a
  // machine row shows, so the depth is what gets this refused.
  for (int i = 0; i < 65; i++) deep += "80000001\n";
  for (int i = 0; i < 4097; i++) words += "C1000000 ";
  const std::pair<std::string, std::string> rows[] = {
      {"B0000000", "an unknown or invalid code"},
      {"04900000 00000000 00000000", "an unknown or invalid code"},  // a width of 9
      {"04000000 00001234", "a code is cut short"},
      {many, "too many codes"},
      {words, "too many codes"},
      {deep, "blocks nested too deep"},
      {"31000000", "an end of loop without its start"},
      {"20000000", "an end of block without its start"},
      {"30000000 00000001 20000000", "a block and a loop overlap"},
      {"30000000 00000001 31010000", "a loop ends on another register"},
      {"80000001 21000000 21000000", "two elses in one block"},
      {"0400000Z", "something that is not a code word (8 hex digits)"},
  };
  for (auto &[codes, reason] : rows) {
    no_cheats();
    std::string text = "[Bad]\n" + codes + "\n[Good]\n04000000 00000000 00000001\n";
    stderr_capture cap;
    cheats_parse_text("t.txt", text.data(), text.size());
    std::string log = cap.finish();
    EXPECT_NE(log.find("[cheats] t.txt: [Bad]: " + reason + ", the cheat is left out\n"), std::string::npos) << reason << "\n" << log.substr(0, 400);
    // The one cheat left is [Good]: a refusal costs only the cheat it is about.
    EXPECT_EQ(cheats_count(), 1) << reason;
  }
}

// One folder goes through start-up, lookup and saving. Of its two cheat files three cheats
// survive, and their order in the list is the index used by all the calls below.
TEST(Cheats, FileGrammarAndStates) {
  temp_dir t;
  setenv("VORN_CHEATS_DIR", t.path.c_str(), 1);
  no_cheats();
  // The word above the first name belongs to no cheat and is reported. Braces in place of brackets
  // mark a master cheat.
  write_file(t / "b.txt", "// comment\n00000000\n[Infinite]\n04000000 00000000 00000001\n04000000 00000004 00000002\n"
                          "{Master Code}\n04000000 00000008 00000003 # trailing comment\n");
  // The first name runs over a line end and is still one name. The second never gets its ']', so
  // it is reported and its codes add no cheat.
  write_file(t / "A.TXT", "[Two\nLines]\n04000000 00000010 00000001\n[Open\n04000000 00000014 00000001\n");
  // A line needs a tab between file and name, and the one without it switches nothing off. The
  // cheat named over two lines is listed with a blank in place of the line end.
  write_file(t / "_off.txt", "# header\nb.txt\tInfinite\nb.txt\tMaster Code\nno tab here\nA.TXT\tTwo Lines\n");
  write_file(t / "x.dat", "[Not]\n04000000 00000000 00000001\n");
  // Cleared before cheats_init(), because that call already runs the cheats once and the words
  // read further down come from that run.
  memory();
  stderr_capture cap;
  cheats_init();
  std::string log = cap.finish();
  unsetenv("VORN_CHEATS_DIR");
  EXPECT_NE(log.find("[cheats] A.TXT: a name without its ']'\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[cheats] A.TXT: 1 cheat(s): Two Lines\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[cheats] b.txt: codes before the first [name] are left out\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[cheats] b.txt: 2 cheat(s): Infinite, {Master Code}\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[cheats] Infinite: off (turned off in the settings)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[cheats] Two Lines: off (turned off in the settings)\n"), std::string::npos) << log;
  ASSERT_EQ(cheats_count(), 3);
  EXPECT_STREQ(cheats_name(0), "Two Lines");  // read in name order ignoring case; line ends become blanks
  EXPECT_STREQ(cheats_file(1), "b.txt");
  EXPECT_TRUE(cheats_master(2));
  EXPECT_TRUE(cheats_on(2));  // _off.txt has no effect on a master cheat
  EXPECT_FALSE(cheats_on(1));
  // An index past the end gives an empty string.
  EXPECT_STREQ(cheats_name(7), "");
  EXPECT_EQ(g32(0x200008), 3u);  // the engine ran once at start: the master wrote
  EXPECT_EQ(g32(0x200000), 0u);

  // Saving the states recreates a deleted folder; the off cheat's line round-trips as one line.
  system(("rm -rf '" + t.path + "'").c_str());
  setenv("VORN_CHEATS_DIR", t.path.c_str(), 1);
  // One byte per cheat in list order. The master's byte is 0 too, yet the saved file below lists
  // only Two Lines.
  uint8_t states[3] = {0, 1, 0};
  char msg[256] = "";
  ASSERT_EQ(cheats_set(states, 3, msg, sizeof msg), 1) << msg;
  EXPECT_EQ(read_file(t / "_off.txt"),
            "# Cheats turned off in the settings (the Cheats tab writes this file): <file><tab><cheat name>\nA.TXT\tTwo Lines\n");
  EXPECT_TRUE(cheats_on(1));
  // A folder already sits at the temporary file's path, so opening a file there for writing fails.
  mkdirs(t / "_off.txt.tmp");  // the temporary file cannot be made: nothing changes
  uint8_t all_off[3] = {0, 0, 0};
  EXPECT_EQ(cheats_set(all_off, 3, msg, sizeof msg), 0);
  EXPECT_EQ(std::string(msg), "Could not write " + t.path + "/_off.txt");
  // Still on from the save before: a failed save must leave the running states as they were, not
  // only the file.
  EXPECT_TRUE(cheats_on(1));
  unsetenv("VORN_CHEATS_DIR");
}

// The start-up run stands for the frames before the first present: the main loop's passes before it
// run nothing, the first presented frame runs the cheats once more.
TEST(Cheats, OnceBeforeTheFirstPresent) {
  temp_dir t;
  write_file(t / "c.txt", "[Count]\n54000000 00000400\n74000000 00000001\nA4000400 00000400\n");
  setenv("VORN_CHEATS_DIR", t.path.c_str(), 1);
  child_result r = run_child([&] {
    no_cheats();
    memory();
    // The counter has to be 0 before cheats_init(), since earlier cases in this process have
    // already moved it and the case is about the time before any present.
    __atomic_store_n(&g_present_count, 0, __ATOMIC_RELEASE);
    cheats_init();
    for (int i = 0; i < 3; i++) cheats_frame();  // main-loop passes before anything is presented
    // 1 here is the start-up run alone. Had the three calls above run the cheat as well, it would
    // be 4.
    uint32_t before = g32(0x200400);
    frame(0);
    printf("runs %u %u\n", before, g32(0x200400));
    return before == 1 && g32(0x200400) == 2 ? 0 : 1;
  });
  unsetenv("VORN_CHEATS_DIR");
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

// Cheat files and _off.txt that are FIFOs are refused with a line each (reading one would wait for a
// writer for ever); the regular files beside them are read.
TEST(Cheats, FilesThatAreNoRegularFiles) {
  temp_dir t;
  write_file(t / "a.txt", "[A]\n04000000 00000010 00000001\n");
  ASSERT_EQ(mkfifo((t / "b.txt").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((t / "_off.txt").c_str(), 0644), 0);
  setenv("VORN_CHEATS_DIR", t.path.c_str(), 1);
  child_result r = run_child([] {
    no_cheats();
    memory();
    cheats_init();
    // Only a.txt gave a cheat, and getting here at all means that neither FIFO was waited on.
    return cheats_count() == 1 ? 0 : 1;
  });
  unsetenv("VORN_CHEATS_DIR");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("[cheats] b.txt is not a regular file: skipped\n")) << r.output;
  EXPECT_TRUE(r.has_line("[cheats] _off.txt is not a regular file: skipped\n")) << r.output;
}

// An exit asked for by SIGTERM (with a handler of SDL's kind in place) ends the cheat pass between
// operations: a loop of log operations stops at once, and runs whole again once the ask was seen.
TEST(Cheats, AnExitAskEndsThePass) {
  // Runs in a child because the SIGTERM handler and the exit request are state of the whole
  // process.
  child_result r = run_child([] {
    struct sigaction sa = {};
    sa.sa_handler = [](int) {};  // what SDL's handler would be: it queues a quit event
    sigaction(SIGTERM, &sa, nullptr);
    // Comes after sigaction() so that the watch is laid over a handler that is already there, the
    // order this case is about.
    plat_watch_exit_signals();
    no_cheats();
    memory();
    // 0x64 turns of a loop with one log operation, so a pass that is not cut short logs 100 lines,
    // the number counted at the end.
    std::string text = "[Logger]\n30000000 00000064\nFFF40400\n31000000\n";
    cheats_parse_text("l.txt", text.data(), text.size());
    // raise() returns only after the handler has run, so the request is in place before the frame
    // starts.
    raise(SIGTERM);
    frame(0);
    plat_exit_ask_seen();
    // Splits the output in two: what the interrupted pass logged stands before this marker, what
    // the full pass logged after it.
    fprintf(stderr, "-- seen --\n");
    frame(0);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  size_t seen = r.output.find("-- seen --");
  ASSERT_NE(seen, std::string::npos) << r.output;
  std::string before = r.output.substr(0, seen), after = r.output.substr(seen);
  EXPECT_NE(before.find("[cheats] the program is asked to end: the cheats stop for this frame\n"), std::string::npos) << before;
  EXPECT_EQ(before.find("[cheats] Logger: log 0:"), std::string::npos) << before;
  size_t lines = 0;
  for (size_t at = after.find("[cheats] Logger: log 0:"); at != std::string::npos; at = after.find("[cheats] Logger: log 0:", at + 1))
    lines++;
  EXPECT_EQ(lines, 100u);
}

// The refusals come first, while added.txt does not exist yet, so finding it after one of them
// would prove that something was written.
TEST(Cheats, PastingMessages) {
  temp_dir t;
  setenv("VORN_CHEATS_DIR", t.path.c_str(), 1);
  no_cheats();
  const std::pair<const char *, const char *> refusals[] = {
      {"04000000 00000000 00000001", "No cheat name: the codes need a [Name] line above them"},
      {"   # nothing\n", "No cheat found: paste a [Name] line and its codes"},
      {"04000000 00000000 00000001\n[A]\n04000000 00000000 00000001", "Codes before the first [Name] line: give them a name"},
      {"[Odd]\n04000000 00000000 00000001\nB0000000", "[Odd]: an unknown or invalid code"},
      {"[Open\n04000000", "[Open]: a name without its ']'"},
  };
  for (auto &[text, want] : refusals) {
    char msg[256] = "";
    EXPECT_EQ(cheats_add(text, msg, sizeof msg), 0) << text;
    EXPECT_STREQ(msg, want) << text;
    EXPECT_FALSE(exists(t / "added.txt")) << text;  // nothing written on a refusal
  }
  char msg[256] = "";
  ASSERT_EQ(cheats_add("[Pasted]\n04000000 00000000 00000001", msg, sizeof msg), 1) << msg;
  // The pasted text has no final line end. The file gets an empty line before it and a line end
  // after it, so text appended later begins on a line of its own.
  EXPECT_EQ(read_file(t / "added.txt"), "\n[Pasted]\n04000000 00000000 00000001\n");
  ASSERT_EQ(cheats_count(), 1);
  EXPECT_STREQ(cheats_file(0), "added.txt");
  EXPECT_TRUE(cheats_on(0));
  // Only slot 0 holds a cheat, so nothing may walk the list while the count claims it is full.
  g_ncheats.store(CHEATS_MAX);  // a full list
  EXPECT_EQ(cheats_add("[More]\n04000000 00000000 00000001", msg, sizeof msg), 0);
  EXPECT_STREQ(msg, "Too many cheats");
  // Back to the real count, so that the next no_cheats() frees the one cheat there is and does not
  // touch the empty slots.
  g_ncheats.store(1);
  unsetenv("VORN_CHEATS_DIR");
}

TEST(Cheats, RescanKeepsStatesAndPutsBackChangedCheats) {
  temp_dir t;
  setenv("VORN_CHEATS_DIR", t.path.c_str(), 1);
  no_cheats();
  memory();
  write_file(t / "a.txt", "[Keep]\n04000000 00000000 00000001\n[Edit]\n04000000 00000004 00000002\n[Gone]\n04000000 00000008 00000003\n");
  stderr_capture quiet;
  cheats_init();
  // Set directly in the list and not through cheats_set(), so _off.txt knows nothing of it: the
  // rescan has to carry the state over from the old list.
  g_cheats[0]->on.store(0);  // the user's state, kept across the re-read
  frame(0);
  quiet.finish();
  // Keep is unchanged, Edit writes 5 in place of 2, Gone is missing and New is added. That gives
  // the 1 new, 1 with new codes and 1 gone in the log line, and again 3 cheats.
  write_file(t / "a.txt", "[Keep]\n04000000 00000000 00000001\n[Edit]\n04000000 00000004 00000005\n[New]\n04000000 0000000C 00000004\n");
  stderr_capture cap;
  cheats_rescan();
  std::string log = cap.finish();
  EXPECT_NE(log.find("[cheats] folder read again: 1 new, 1 with new codes, 1 gone; 3 cheat(s) now\n"), std::string::npos) << log;
  ASSERT_EQ(cheats_count(), 3);
  EXPECT_FALSE(cheats_on(0));
  EXPECT_TRUE(cheats_on(1));
  EXPECT_TRUE(cheats_on(2));
  // After the rescan one more frame must write Edit's new value, 5, and New's 4.
  frame(0);
  EXPECT_EQ(g32(0x200004), 5u);
  EXPECT_EQ(g32(0x20000C), 4u);
  stderr_capture none;
  cheats_rescan();  // nothing changed: no line
  std::string again = none.finish();
  EXPECT_EQ(again.find("folder read again"), std::string::npos) << again;
  unsetenv("VORN_CHEATS_DIR");
}

// Code writes over the contract stand-in's generated functions, in a child (the interpreter's moves
// are for the process).
TEST(Cheats, CodeWritesSwitchOnceAndArePutBack) {
  temp_dir t;
  child_result r = run_child([&] {
    if (!standin_start()) return 9;
    no_cheats();
    if (!kernel_mapped(0x200000, 0x1000)) kernel_map_region(0x200000, 0x1000, MEM_DATA, PERM_RW);
    // Describes a module main at 0x200000 whose first 0x1000 bytes are code, so that offsets 0x40
    // and 0x44 count as code writes and the log can name them main+0x40.
    g_modules[0] = guest_module{};
    snprintf(g_modules[0].name, 64, "main");
    g_modules[0].base = 0x200000, g_modules[0].image_size = 0x10000, g_modules[0].text_size = 0x1000;
    g_modules[0].rodata_offset = 0x1000;
    g_nexefs = 1;
    uint32_t before = g32(0x200040);
    // Two and Same write the same word to the same place, so both hold it. Again's word is read
    // from memory at 0x200044 and printed as 8 hex digits, so its write changes nothing.
    std::string text = "[Two]\n04000000 00000040 E3A00002\n[Same]\n04000000 00000040 E3A00002\n[Again]\n04000000 00000044 " +
                       std::string([&] {
                         char b[16];
                         snprintf(b, sizeof b, "%08X", g32(0x200044));
                         return std::string(b);
                       }()) + "\n";
    cheats_parse_text("t.txt", text.data(), text.size());
    // Two frames, since a write repeated on the second one must neither switch the function again
    // nor log again.
    frame(0);
    frame(0);
    if (g32(0x200040) != 0xE3A00002) return 1;
    g_cheats[0]->on.store(0);  // kept: Same holds the word
    frame(0);
    if (g32(0x200040) != 0xE3A00002) return 2;
    // Same was the last cheat holding the word, so the next frame must restore the one saved in
    // before. Exit codes 1, 2 and 3 tell which of the three stages failed.
    g_cheats[1]->on.store(0);
    frame(0);
    return g32(0x200040) == before ? 0 : 3;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  size_t switched = 0;
  for (size_t at = 0; (at = r.output.find("runs in the interpreter now", at)) != std::string::npos; at++) switched++;
  // One line for two cheats over several frames: only the first write that changes the word
  // switches the function.
  EXPECT_EQ(switched, 1u) << r.output;
  EXPECT_TRUE(r.has_line("[cheats] Two: changes the code at main+0x40: the function at main+0x40 runs in the interpreter now\n"))
      << r.output;
  EXPECT_TRUE(r.has_line("[cheats] Two: off, 1 word(s) of code kept by cheats still on\n")) << r.output;
  EXPECT_TRUE(r.has_line("[cheats] Same: off, 1 word(s) of code put back\n")) << r.output;
  EXPECT_FALSE(r.has_line("main+0x44")) << r.output;  // the bytes were there already: nothing
}

}  // namespace
