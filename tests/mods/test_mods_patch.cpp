// Module patches and deferred code patches over module records in real guest memory: IPS and IPS32
// records and the text patch directives as tables of file bytes -> memory bytes and counters; the
// per-module job and overlap lines from mods' exefs folders; re-encoded jumps into a moved subsdk checked
// against the real assembler (arm-none-eabi-as) and disassembler (llvm-objdump); mods_code_word and the
// note for a jump to where no code is. Runs that fill the process-wide tables go in child processes.
#include <functional>
#include <sstream>

#include "core/dispatch.h"
#include "core/interp.h"
#include "mods/mods_fixture.h"
#include "mods/mods_patch.h"
#include "os/kernel/kernel.h"
#include "os/loader/loader_fixture.h"
#include "standin_fixture.h"

namespace {

const char k_id[] = "0123456789ABCDEF00112233445566778899AABBCCDDEEFF0011223344556677";  // 64 hex digits

// main at 0x200000 (text 0..0x4000 of 0x10000), a mod's subsdk at 0x3400000 (text 0..0x2000 of 0x4000).
void modules() {
  static bool ready = [] {
    guest_window();
    plat_commit(g_guest_base + 0x200000, 0x10000);
    plat_commit(g_guest_base + 0x3400000, 0x4000);
    return true;
  }();
  (void)ready;
  g_modules[0] = guest_module{};
  snprintf(g_modules[0].name, 64, "main");
  g_modules[0].base = 0x200000, g_modules[0].image_size = 0x10000, g_modules[0].text_size = 0x4000;
  g_modules[2] = guest_module{};
  snprintf(g_modules[2].name, 64, "subsdk1");
  g_modules[2].base = 0x3400000, g_modules[2].image_size = 0x4000, g_modules[2].text_size = 0x2000;
  memset(g_guest_base + 0x200000, 0, 0x10000);
  memset(g_guest_base + 0x3400000, 0, 0x4000);
}

std::string mem(uint32_t at, size_t n) { return std::string((const char *)g_guest_base + at, n); }

std::string ips(bool wide, std::vector<std::pair<uint32_t, std::string>> records, bool end = true) {
  std::string b = wide ? "IPS32" : "PATCH";
  for (auto &[offset, data] : records) {
    for (int i = wide ? 3 : 2; i >= 0; i--) b += (char)(offset >> (8 * i));
    b += data;  // the size and data (or the run) as the row writes them
  }
  if (end) b += wide ? "EEOF" : "EOF";
  return b;
}
std::string sized(const std::string &data) { return std::string{(char)(data.size() >> 8), (char)data.size()} + data; }
std::string run(uint16_t count, char byte) { return std::string("\0\0", 2) + (char)(count >> 8) + (char)count + byte; }

struct counts {
  int data, code, outside;
};

TEST(ModsPatch, IpsRecords) {
  struct row {
    const char *what;
    int module;  // 0 main, 2 subsdk1
    std::string file;
    counts want;
    uint32_t at;
    std::string bytes;  // at `at` afterwards
  } rows[] = {
      {"main's text at 0x100: queued, memory untouched", 0, ips(false, {{0x100, sized("ABCD")}}), {0, 1, 0}, 0x200000,
       std::string(4, '\0')},
      {"main's data: written", 0, ips(false, {{0x5100, sized("ABCD")}}), {1, 0, 0}, 0x205000, "ABCD"},
      {"a subsdk's text: written at once", 2, ips(false, {{0x100, sized("ABCD")}}), {1, 0, 0}, 0x3400000, "ABCD"},
      {"offset 0x50 is outside", 2, ips(false, {{0x50, sized("AB")}}), {0, 0, 1}, 0x3400000, std::string(2, '\0')},
      {"a run", 2, ips(true, {{0x110, run(3, 'R')}}), {1, 0, 0}, 0x3400010, "RRR\0"},
      {"a run of count 0 applies nothing", 2, ips(true, {{0x110, run(0, 'R')}}), {0, 0, 0}, 0x3400010, std::string(1, '\0')},
      {"a truncated record ends the parse", 2, ips(false, {{0x100, sized("AB")}, {0x110, "\0\x09xy"}}, false), {1, 0, 0},
       0x3400000, std::string("AB\0\0", 4)},
      {"the end marker ends it", 2, ips(false, {{0x100, sized("AB")}}) + std::string("\0\x01\x10\0\x01Z", 6), {1, 0, 0},
       0x3400010, std::string(1, '\0')},
      {"no header", 2, "HELLO", {0, 0, 1}, 0x3400000, std::string(1, '\0')},
      {"shorter than 5 bytes", 2, "PATC", {0, 0, 1}, 0x3400000, std::string(1, '\0')},
      {"an IPS32 offset near 2^32 does not wrap", 2, ips(true, {{0xFFFFFFF0u, sized(std::string(0x20, 'W'))}}), {0, 0, 1},
       0x3400000, std::string(1, '\0')},
      {"past the image end", 2, ips(true, {{0x100 + 0x3FFE, sized("ABCD")}}), {0, 0, 1}, 0x3403FFE, std::string(2, '\0')},
  };
  for (const row &r : rows) {
    modules();
    patch_job job = {&g_modules[r.module], "M", "p.ips", 0, 0, 0};
    mods_parse_ips(&job, (const uint8_t *)r.file.data(), r.file.size());
    EXPECT_EQ(job.data, r.want.data) << r.what;
    EXPECT_EQ(job.code, r.want.code) << r.what;
    EXPECT_EQ(job.outside, r.want.outside) << r.what;
    EXPECT_EQ(mem(r.at, r.bytes.size()), r.bytes) << r.what;
  }
  mods_patch_code();  // the queued code patch goes, so no child of this process inherits it
}

TEST(ModsPatch, TextPatchDirectives) {
  const std::string id = std::string("@nsobid-") + k_id + "\n";
  struct row {
    const char *what;
    std::string text;
    counts want;
    uint32_t at;
    std::string bytes;
  } rows[] = {
      {"enabled then the id", "@enabled\n" + id + "0104 0A0B0C0D\n", {1, 0, 0}, 0x3400004, "\x0A\x0B\x0C\x0D"},
      {"not enabled", id + "0104 0A0B0C0D\n", {0, 0, 0}, 0x3400004, std::string(4, '\0')},
      {"little-endian", id + "@enabled\n@little-endian\n0x104 0A0B0C0D\n", {1, 0, 0}, 0x3400004, "\x0D\x0C\x0B\x0A"},
      {"big-endian again", id + "@enabled\n@Little-Endian\n@big-endian\n104 0A0B\n", {1, 0, 0}, 0x3400004, "\x0A\x0B"},
      {"offset_shift 0x100: image offsets", id + "@enabled\n@flag offset_shift 0x100\n0008 AA\n", {1, 0, 0}, 0x3400008, "\xAA"},
      {"offset_shift in octal", id + "@enabled\n@flag Offset_Shift 0400\n0008 BB\n", {1, 0, 0}, 0x3400008, "\xBB"},
      {"a quoted text with escapes, and a comment even in quotes",
       id + "@enabled\n  0110 \"a\\n\\t\\0\\q\\\\b // not this\"\n", {1, 0, 0}, 0x3400010, std::string("a\n\t\0q\\b ", 8)},
      {"an unclosed quote runs to the line end", id + "@enabled\n0110 \"xy\\\n", {1, 0, 0}, 0x3400010, "xy\\"},
      {"15 digits of id match nothing", "@enabled\n@nsobid-0123456789ABCDE\n0104 AA\n", {0, 0, 0}, 0x3400004, std::string(1, '\0')},
      {"another id, then ours", "@enabled\n@nsobid-FFFFFFFFFFFFFFFF\n0104 AA\n@NSOBID-0123456789abcdef0011\n0105 BB\n",
       {1, 0, 0}, 0x3400004, std::string("\0\xBB", 2)},
      {"@stop ends the file", id + "@enabled\n0104 AA\n@stop\n0105 BB\n", {1, 0, 0}, 0x3400004, std::string("\xAA\0", 2)},
      {"@disabled", id + "@enabled\n@disabled\n0104 AA\n", {0, 0, 0}, 0x3400004, std::string(1, '\0')},
      {"no blank after the offset", id + "@enabled\n0104AA\n", {0, 0, 0}, 0x3400004, std::string(1, '\0')},
      {"an odd hex digit is dropped", id + "@enabled\n0104 AABBC\n", {1, 0, 0}, 0x3400004, std::string("\xAA\xBB\0", 3)},
      {"a target of 0xFF is outside", id + "@enabled\n00FF AA\n", {0, 0, 1}, 0x3400000, std::string(1, '\0')},
      {"a shift below zero is outside", id + "@enabled\n@flag offset_shift -0x200\n0150 AA\n", {0, 0, 1}, 0x3400000,
       std::string(1, '\0')},
      {"target plus shift near 2^32 does not wrap", id + "@enabled\n@flag offset_shift 0x200\nFFFFFFFF AA\n", {0, 0, 1},
       0x3400000, std::string(1, '\0')},
      {"unknown directives and flags are ignored", id + "@enabled\n@whatever\n@flag other 5\n0104 CC\n", {1, 0, 0},
       0x3400004, "\xCC"},
      {"CRLF and blank lines", id + "@enabled\r\n\r\n   \r\n0104 DD\r\n", {1, 0, 0}, 0x3400004, "\xDD"},
  };
  for (const row &r : rows) {
    modules();
    patch_job job = {&g_modules[2], "M", "p.pchtxt", 0, 0, 0};
    mods_parse_pchtxt(&job, r.text.data(), r.text.size(), k_id);
    EXPECT_EQ(job.data, r.want.data) << r.what;
    EXPECT_EQ(job.code, r.want.code) << r.what;
    EXPECT_EQ(job.outside, r.want.outside) << r.what;
    EXPECT_EQ(mem(r.at, r.bytes.size()), r.bytes) << r.what;
  }
  // At most 2,048 bytes of a value; a 5,000-byte line is read as pieces of 4,095 (the second piece, all
  // hex digits, has no offset with a blank after it).
  modules();
  patch_job job = {&g_modules[2], "M", "p.pchtxt", 0, 0, 0};
  std::string text = id + "@enabled\n0200 \"" + std::string(3000, 'q') + "\"\n1100 " + std::string(4990, 'E') + "\n";
  mods_parse_pchtxt(&job, text.data(), text.size(), k_id);
  EXPECT_TRUE(mem(0x3400100, 2049) == std::string(2048, 'q') + '\0') << "a quoted value is cut at 2,048 bytes";
  EXPECT_TRUE(mem(0x3401000, 2046) == std::string(2045, '\xEE') + '\0') << "the hex run of the first 4,095 bytes";
  EXPECT_EQ(job.data, 2);
}

// Mods' exefs folders through the module patcher: files chosen by name and id, the job line, overlaps.
TEST(ModsPatch, PatchModuleLinesAndOverlaps) {
  temp_dir t;
  std::string mods = t / "mods";
  std::string ipsA = ips(false, {{0x100 + 0x1000, sized("AAAA")}, {0x100 + 0x2000, sized("SAME")}, {0x50, sized("x")}});
  std::string ipsB = ips(false, {{0x100 + 0x1002, sized("BBBB")}, {0x100 + 0x2000, sized("SAME")}});
  put_file(mods + "/A/exefs/0123456789abcdef.ips", ipsA);
  put_file(mods + "/B/x/exefs/0123456789ABCDEF00112233-v2.IPS", ipsB);
  put_file(mods + "/B/x/exefs/FFFFFFFFFFFFFFFF.ips", ips(false, {{0x100, sized("NO")}}));  // another module's
  put_file(mods + "/B/x/exefs/0123456789ABCDEF.txt", "not a patch");
  put_file(mods + "/C/exefs/text.pchtxt", std::string("@enabled\n@nsobid-") + k_id + "\n3104 CCCC\n");
  setenv("VORN_MODS_DIR", mods.c_str(), 1);
  child_result r = run_child([&] {
    modules();
    uint8_t id[32];
    for (int i = 0; i < 32; i++) id[i] = (uint8_t)strtoul(std::string(k_id + 2 * i, 2).c_str(), nullptr, 16);
    g_modules[2].image_size = 0x4000;
    mods_patch_module(&g_modules[2], id);
    return mem(0x3401000, 6) == "AABBBB" && mem(0x3403004, 2) == "\xCC\xCC" && mem(0x3402000, 4) == "SAME" ? 0 : 1;
  });
  unsetenv("VORN_MODS_DIR");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("[mods] A: 0123456789abcdef.ips for subsdk1: 2 data patch(es) applied, 1 outside the module (ignored)\n"))
      << r.output;
  EXPECT_TRUE(r.has_line("[mods] B: 0123456789ABCDEF00112233-v2.IPS for subsdk1: 2 data patch(es) applied\n")) << r.output;
  EXPECT_TRUE(r.has_line("[mods] C: text.pchtxt for subsdk1: 1 data patch(es) applied\n")) << r.output;
  EXPECT_FALSE(r.has_line("FFFFFFFFFFFFFFFF")) << r.output;
  EXPECT_TRUE(r.has_line("[mods] B changes 1 place(s) of subsdk1 that A changes too (subsdk1+1002): B's changes are used "
                         "there (it loads later). Fine if it was made to go with A; if not, one of the two may not work right\n"))
      << r.output;
  EXPECT_FALSE(r.has_line("subsdk1+2000")) << r.output;  // equal bytes: no clash
}

// The mods folder's patches applied to subsdk1 in a child; `check` gives the child's exit code.
child_result patch_subsdk(const std::string &mods, const std::function<int()> &check) {
  setenv("VORN_MODS_DIR", mods.c_str(), 1);
  child_result r = run_child([&] {
    modules();
    uint8_t id[32];
    for (int i = 0; i < 32; i++) id[i] = (uint8_t)strtoul(std::string(k_id + 2 * i, 2).c_str(), nullptr, 16);
    mods_patch_module(&g_modules[2], id);
    return check();
  });
  unsetenv("VORN_MODS_DIR");
  return r;
}

// Many records at one place: two mods with 50,000 one-byte records each are 2.5 billion places, counted
// in 64 bits over one comparison per group of equal records; distinct records past the walk's bound end
// the walk with one line.
TEST(ModsPatch, OverlapsOfManyRecordsAtOnePlace) {
  auto same_byte = [](char byte) {
    std::vector<std::pair<uint32_t, std::string>> r(50000, {0x100 + 0x1000, sized(std::string(1, byte))});
    return ips(false, r);
  };
  auto distinct = [](int first) {
    std::vector<std::pair<uint32_t, std::string>> r;
    for (int k = first; k < first + 5000; k++) r.push_back({0x100 + 0x1000, sized(std::string{(char)(k >> 8), (char)k})});
    return ips(false, r);
  };
  struct row {
    const char *what;
    std::string a, b, want;
    bool bounded;
  } rows[] = {
      {"one byte 50,000 times each", same_byte('A'), same_byte('B'),
       "[mods] B changes 2500000000 place(s) of subsdk1 that A changes too (subsdk1+1000, subsdk1+1000, subsdk1+1000, "
       "...)",
       false},
      {"5,000 distinct records each", distinct(0), distinct(5000), "[mods] B changes ", true},
  };
  for (const row &w : rows) {
    temp_dir t;
    std::string mods = t / "mods";
    put_file(mods + "/A/exefs/0123456789abcdef.ips", w.a);
    put_file(mods + "/B/exefs/0123456789abcdef.ips", w.b);
    child_result r = patch_subsdk(mods, [] { return 0; });
    EXPECT_EQ(r.exit_code, 0) << w.what << r.output.substr(0, 2000);
    EXPECT_TRUE(r.has_line(w.want)) << w.what << r.output.substr(0, 2000);
    EXPECT_EQ(r.has_line("[mods] subsdk1: too many overlapping patches to compare them all"), w.bounded) << w.what;
  }
}

// Patch files that are no regular files are refused with a line each, never read: a FIFO would wait for
// a writer for ever, /dev/zero never ends.
TEST(ModsPatch, FilesThatAreNoRegularFiles) {
  temp_dir t;
  std::string mods = t / "mods";
  put_file(mods + "/A/exefs/ok.pchtxt", std::string("@enabled\n@nsobid-") + k_id + "\n0104 AA\n");
  ASSERT_EQ(mkfifo((mods + "/A/exefs/fifo.pchtxt").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", (mods + "/A/exefs/zero.pchtxt").c_str()), 0);
  child_result r = patch_subsdk(mods, [] { return mem(0x3400004, 1) == "\xAA" ? 0 : 1; });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("[mods] A: fifo.pchtxt is not a regular file: skipped\n")) << r.output;
  EXPECT_TRUE(r.has_line("[mods] A: zero.pchtxt is not a regular file: skipped\n")) << r.output;
}

// ---- Deferred code patches ----

// The word arm-none-eabi-as makes of one instruction at a guest address.
uint32_t assembled(const std::string &instruction, uint32_t at) {
  temp_dir t;
  write_file(t / "a.s", ".arm\n.text\n" + instruction + "\n");
  child_result r = run_program({"arm-none-eabi-as", "-o", t / "a.o", t / "a.s"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  r = run_program({"arm-none-eabi-objcopy", "-O", "binary", "-j", ".text", t / "a.o", t / "a.bin"});
  std::string b = read_file(t / "a.bin");
  uint32_t w = 0;
  if (b.size() >= 4) memcpy(&w, b.data(), 4);
  (void)at;
  return w;
}

// What llvm-objdump decodes a word at a guest address as (the mnemonic and its operands).
std::string disassembled(uint32_t word, uint32_t at) {
  temp_dir t;
  char src[64], vma[32];
  snprintf(src, sizeof src, ".arm\n.text\n.inst 0x%08x\n", word);
  write_file(t / "w.s", src);
  child_result r = run_program({"arm-none-eabi-as", "-o", t / "w.o", t / "w.s"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  snprintf(vma, sizeof vma, "--adjust-vma=0x%x", at);
  r = run_program({"llvm-objdump", "-d", "--triple=armv7a", vma, t / "w.o"});
  char addr[16];
  snprintf(addr, sizeof addr, "%x:", at);
  size_t line = r.output.find(addr);
  return line == std::string::npos ? r.output : r.output.substr(line, r.output.find('\n', line) - line);
}

TEST(ModsCode, ModifiedImmediatesAgainstTheAssembler) {
  for (uint32_t v : {0xFFu, 0x100u, 0x104u, 0x3FCu, 0xFF0u, 0x101u, 0x102u}) {
    int enc = mods_modified_immediate(v);
    child_result r = run_program({"sh", "-c", "printf '.arm\\nadd pc, pc, #" + std::to_string(v) + "\\n' | arm-none-eabi-as -o /dev/null -"});
    EXPECT_EQ(enc >= 0, r.exit_code == 0) << std::hex << v << r.output;
    if (enc >= 0) {
      EXPECT_EQ(0xE28FF000u | (uint32_t)enc, assembled("add pc, pc, #" + std::to_string(v), 0)) << std::hex << v;
    }
  }
  EXPECT_EQ(mods_modified_immediate(0x104), 0xF41);  // rotation field 15: 0x41 rotated right by 30
}

// A mod's subsdk the loader placed `move` bytes away from its layout address, and one patch word at
// main+0x100, in a child: the word the interpreter fetches there and the word memory holds, and the log.
struct moved_case {
  uint32_t word, layout, move;
};

struct moved_result {
  child_result r;
  uint32_t fetched = 0, memory = 0;
};

moved_result patch_in_child(const moved_case &c) {
  moved_result m;
  m.r = run_child([&] {
    modules();
    g_modules[2].base = c.layout + c.move;
    g_modules[2].moved_from = c.layout;
    snprintf(g_modules[2].mod_name, 64, "Sub");
    plat_commit(g_guest_base + (g_modules[2].base & ~0xFFFu), 0x10000);
    g_nexefs = 3;
    g_modules[1] = guest_module{};
    mods_queue_code(&g_modules[0], 0x100, 4, (const uint8_t *)&c.word, "Sub", "sub.ips");
    mods_patch_code();
    uint32_t w;
    memcpy(&w, g_guest_base + 0x200100, 4);
    uint32_t f = w;
    mods_code_word(0x200100, &f);
    printf("words %08x %08x\n", f, w);
    fflush(stdout);
    return 0;
  });
  size_t at = m.r.output.find("words ");
  if (at != std::string::npos) {
    m.fetched = (uint32_t)strtoul(m.r.output.substr(at + 6, 8).c_str(), nullptr, 16);
    m.memory = (uint32_t)strtoul(m.r.output.substr(at + 15, 8).c_str(), nullptr, 16);
  }
  return m;
}

TEST(ModsCode, JumpsIntoAMovedSubsdk) {
  const uint32_t at = 0x200100, layout = 0x1000000;
  // The BL: memory keeps the mod's word, the interpreter fetches the moved one, which the assembler makes
  // of a BL to the real address and llvm-objdump decodes to it.
  uint32_t bl = assembled("bl .+" + std::to_string(layout + 0x40 - at), at);
  moved_result m = patch_in_child({bl, layout, 0x800000});
  EXPECT_EQ(m.memory, bl) << m.r.output;
  EXPECT_EQ(m.fetched, assembled("bl .+" + std::to_string(layout + 0x800040 - at), at)) << m.r.output;
  char want[32];
  snprintf(want, sizeof want, "0x%x", layout + 0x800040);
  std::string decoded = disassembled(m.fetched, at);
  EXPECT_NE(decoded.find(want), std::string::npos) << decoded;
  EXPECT_TRUE(m.r.has_line("[mods] Sub: sub.ips: 1 word(s) of code patched, 0 function(s) run in the interpreter now, 1 "
                           "jump(s) / offset(s) into a moved subsdk retargeted\n"))
      << m.r.output;

  // A move that puts the target beyond +32 MiB: left as it is, and the summary says some failed.
  m = patch_in_child({bl, layout, 0x1F00000});
  EXPECT_EQ(m.fetched, bl) << m.r.output;
  EXPECT_TRUE(m.r.has_line("[mods] Sub: sub.ips: the jump at main+100 into a moved subsdk can't be encoded there (left as "
                           "it is)\n"))
      << m.r.output;
  EXPECT_TRUE(m.r.has_line(", 0 jump(s) / offset(s) into a moved subsdk retargeted (some failed)\n")) << m.r.output;

  // An ADD of PC to PC into the moved module whose new value is 0x104: rotation field 15.
  m = patch_in_child({assembled("add pc, pc, #4", at), at + 12, 0x100});
  EXPECT_EQ(m.fetched, assembled("add pc, pc, #0x104", at)) << m.r.output;
  EXPECT_EQ(m.fetched, 0xE28FFF41u);

  // A data word holding the distance from itself to a table inside the moved module: corrected in memory.
  m = patch_in_child({layout + 0x80 - at, layout, 0x800000});
  EXPECT_EQ(m.memory, layout + 0x800080 - at) << m.r.output;
  EXPECT_EQ(m.fetched, m.memory);
}

TEST(ModsCode, JumpsWhereNoCodeIsAndLaterChanges) {
  const uint32_t at = 0x200100;
  uint32_t bl = assembled("bl .+" + std::to_string(0x1000000 - at), at);
  child_result r = run_child([&] {
    modules();
    g_nexefs = 1;
    mods_queue_code(&g_modules[0], 0x100, 4, (const uint8_t *)&bl, "Far", "far.pchtxt");
    mods_patch_code();
    char note[400];
    if (!mods_jump_note(0x1000000, note, sizeof note)) return 1;
    log_printf("note: %s\n", note);
    return mods_jump_note(0x1000004, note, sizeof note) ? 2 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("[mods] Far: far.pchtxt: 1 jump(s) lead where no module's code is (main+100 -> 01000000): the game "
                         "crashes when it gets to one. This build of the mod may be for another version of the game or for "
                         "other mods\n"))
      << r.output;
  EXPECT_TRUE(r.has_line("note: 1000000 is where the mod Far jumps from main+100, where no code is: the mod doesn't fit the "
                         "other mods installed (see its [mods] warning at the start of log.txt)\n"))
      << r.output;
}

TEST(ModsCode, PatchedFunctionsMoveToTheInterpreter) {
  // The stand-in's generated functions at 0x200040 and 0x200080: a 6-byte patch at 0x20007E holds one
  // whole word (0x200080) and touches two word addresses, so both functions are switched.
  child_result r = run_child([&] {
    if (!standin_start()) return 9;
    g_modules[0] = guest_module{};
    snprintf(g_modules[0].name, 64, "main");
    g_modules[0].base = 0x200000, g_modules[0].image_size = 0x10000, g_modules[0].text_size = 0x1000;
    g_nexefs = 1;
    const uint8_t bytes[6] = {0, 0, 0x1E, 0xFF, 0x2F, 0xE1};
    mods_queue_code(&g_modules[0], 0x7E, 6, bytes, "M", "m.ips");
    mods_patch_code();
    return dispatch_interpret(0x200040, 0x200080) == 0 && dispatch_interpret(0x200080, 0x2000c0) == 0 ? 0 : 1;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("[mods] M: m.ips: 2 word(s) of code patched, 2 function(s) run in the interpreter now\n")) << r.output;
}

TEST(ModsCode, CodeWordOnlyWhileMemoryHoldsThePatch) {
  child_result r = run_child([&] {
    modules();
    g_modules[2].base = 0x1100000;
    g_modules[2].moved_from = 0x1000000;
    g_nexefs = 3;
    uint32_t empty = 0x12345678;
    if (mods_code_word(0x200100, &empty) || empty != 0x12345678) return 1;  // an empty table: nothing
    uint32_t bl = 0xEB000000u | (((0x1000040u - (0x200100u + 8)) >> 2) & 0xFFFFFF);
    mods_queue_code(&g_modules[0], 0x100, 4, (const uint8_t *)&bl, "Sub", "s.ips");
    mods_patch_code();
    uint32_t w = bl;
    if (!mods_code_word(0x200100, &w) || w == bl) return 2;
    uint32_t changed = 0xE1A00000;  // something else wrote the word again: its word wins
    if (mods_code_word(0x200100, &changed) || changed != 0xE1A00000) return 3;
    uint32_t other = bl;
    return mods_code_word(0x200104, &other) ? 4 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

}  // namespace
