// The generated-code contract: every symbol links with C linkage, the CRC tables match zlib and the
// CRC-32C check value, the stand-in's ARM words match the assembler, and the stand-in runs through the
// runtime's entries in its linked form.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/contract.h"
#include "core/gamelib.h"
#include "core/guest_cpu.h"
#include "shell/plat.h"
#include "standin.h"
#include "standin_fixture.h"
#include "support/child.h"

extern "C" int contract_symbol_at(unsigned i, const char **name, const void **address, int *required);

TEST(Contract, EverySymbolLinks) {
  const char *name;
  const void *address;
  int required;
  unsigned n = 0, absent = 0;
  std::string missing;
  for (unsigned i = 0; contract_symbol_at(i, &name, &address, &required); i++) {
    n++;
    if (required) {
      // Only required symbols must have an address; a weak one may be null and is then counted as
      // absent.
      EXPECT_NE(address, nullptr) << name;
    } else if (!address) {
      absent++;
      missing += std::string(" ") + name;
    }
  }
  // The first 22 run from g_guest_base to config_live_fix_kerning, 28 come from
  // CONTRACT_HLE_BRANCHES, and the last 22 are 19 required patch calls plus 3 weak ones. Adding a
  // symbol to the contract list means changing this sum.
  EXPECT_EQ(n, 22u + 28u + 22u);
  if (absent) printf("provided by subsystems not linked here yet (%u):%s\n", absent, missing.c_str());
}

// Bytewise reflected CRC: it starts from all ones and inverts at the end, so empty text gives 0,
// as zlib does.
static uint32_t crc_with(const uint32_t *table, const char *text) {
  uint32_t c = 0xFFFFFFFFu;
  for (const char *p = text; *p; p++) c = table[(c ^ (uint8_t)*p) & 0xFF] ^ (c >> 8);
  return ~c;
}

TEST(Contract, CrcTablesMatchZlibAndTheCrc32cCheckValue) {
  const char *texts[] = {"", "123456789", "The quick brown fox jumps over the lazy dog", "\xff\x00\x80"};
  for (const char *t : texts)
    EXPECT_EQ(crc_with(rt_crc32_tab, t), (uint32_t)crc32(0, (const Bytef *)t, (uInt)strlen(t))) << t;
  EXPECT_EQ(rt_crc32_tab[1], 0x77073096u);
  EXPECT_EQ(rt_crc32_tab[256 + 1], 0xF26B8303u);
  // Skipping 256 words selects the second table, the CRC-32C one.
  EXPECT_EQ(crc_with(rt_crc32_tab + 256, "123456789"), 0xE3069283u);
}

// Assembles the stand-in's ARM text with the real assembler and compares the words.
TEST(Contract, StandinArmWordsMatchTheAssembler) {
  if (system("command -v llvm-mc >/dev/null && command -v llvm-objcopy >/dev/null") != 0) GTEST_SKIP() << "no llvm-mc";
  temp_dir t;
  // Each address range is assembled on its own, so the flat binary starts at its base and does not
  // have to fill the 0x2200000 bytes between them.
  for (uint32_t base : {0x200000u, 0x2400000u}) {
    std::string src = ".text\n";
    uint32_t last = 0;
    for (unsigned i = 0; i < standin_arm_count; i++) {
      const standin_word &w = standin_arm[i];
      if ((w.address >= 0x2400000) != (base >= 0x2400000)) continue;
      char line[160];
      // The assembler's .org cannot move backwards, so the words of one range must be listed in
      // ascending address order.
      snprintf(line, sizeof line, ".org 0x%x\n", w.address - base);
      src += line;
      std::string text = w.text;
      // Branch targets become pc-relative expressions the assembler resolves itself.
      size_t sp = text.find(' ');
      std::string op = text.substr(0, sp);
      if (!text.empty() && (op == "b" || op == "bl" || op == "bne") && text.find("0x") != std::string::npos) {
        uint32_t target = (uint32_t)strtoul(text.c_str() + sp + 1, nullptr, 16);
        // The dot is the branch's own address, so a bl at 0x200010 to 0x200040 becomes "bl .+48";
        // the assembler accounts for the pc reading 8 ahead.
        snprintf(line, sizeof line, "%s .%+d\n", op.c_str(), (int)(target - w.address));
      } else if (text.empty()) {
        snprintf(line, sizeof line, ".word 0x%08x\n", w.word);
      } else {
        snprintf(line, sizeof line, "%s\n", text.c_str());
      }
      src += line;
      last = w.address;
    }
    write_file(t / "a.s", src);
    std::string cmd = "llvm-mc -triple=armv8a -filetype=obj -o " + t / "a.o" + " " + t / "a.s" +
                      " && llvm-objcopy -O binary -j .text " + t / "a.o" + " " + t / "a.bin";
    ASSERT_EQ(system(cmd.c_str()), 0) << src;
    std::string bin = read_file(t / "a.bin");
    // Stops here if the output is short, because the copies below read up to the last word without
    // checking.
    ASSERT_GE(bin.size(), (size_t)(last - base + 4));
    for (unsigned i = 0; i < standin_arm_count; i++) {
      const standin_word &w = standin_arm[i];
      if ((w.address >= 0x2400000) != (base >= 0x2400000)) continue;
      uint32_t got;
      memcpy(&got, bin.data() + (w.address - base), 4);
      EXPECT_EQ(got, w.word) << std::hex << w.address << " " << w.text;
    }
  }
}

class LinkedStandin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(standin_start());
  }
  guest_cpu cpu{};
  void SetUp() override { standin_fresh_cpu(&cpu); }
};

TEST_F(LinkedStandin, TablesComeFromTheExecutable) {
  const game_tables *t = gamelib_tables();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(*t->main_count, (uint32_t)STANDIN_MAIN_COUNT);
  EXPECT_EQ(t->main_fns[0], &f_200000);
}

TEST_F(LinkedStandin, FlagsAreWordsOfZeroOrOne) {
  // Rows are the operands, their sum and the expected flags: 0x7FFFFFFF + 1 overflows as signed
  // without a carry, while 0x80000000 doubled wraps to 0 with both.
  const struct { uint32_t a, b, r, n, z, c, v; } rows[] = {
      {1, 2, 3, 0, 0, 0, 0},
      {0x7FFFFFFF, 1, 0x80000000, 1, 0, 0, 1},
      {0xFFFFFFFF, 1, 0, 0, 1, 1, 0},
      {0x80000000, 0x80000000, 0, 0, 1, 1, 1},
  };
  for (const auto &row : rows) {
    cpu.r[0] = row.a, cpu.r[1] = row.b;
    f_200040(&cpu);
    EXPECT_EQ(cpu.r[0], row.r);
    EXPECT_EQ(cpu.n, row.n);
    EXPECT_EQ(cpu.z, row.z);
    EXPECT_EQ(cpu.c, row.c);
    EXPECT_EQ(cpu.v, row.v);
  }
}

TEST_F(LinkedStandin, CallsReturnsAndAPoppedPcLeftInTheTarget) {
  // f_200000 calls f_200040 directly, then r2 through the dispatcher (here f_200040 again).
  cpu.r[0] = 5, cpu.r[1] = 7, cpu.r[2] = 0x200040, cpu.r[4] = 0x44, cpu.r[GUEST_LR] = 0x12345678;
  f_200000(&cpu);
  // The direct call makes 5 + 7 = 12, and the dispatched one adds r1 again: 12 + 7 = 19.
  EXPECT_EQ(cpu.r[0], 19u);
  EXPECT_EQ(cpu.r[4], 0x44u);
  EXPECT_EQ(cpu.r[GUEST_SP], 0x8010000u);
  EXPECT_EQ(cpu.target, 0x12345678u);  // the popped pc, not compared with anything
}

TEST_F(LinkedStandin, JumpTableReadsGuestMemory) {
  const struct { uint32_t r0, result; } rows[] = {{0, 10}, {1, 11}, {3, 0xFFFFFFFF}};
  for (const auto &row : rows) {
    cpu.r[0] = row.r0;
    f_200080(&cpu);
    EXPECT_EQ(cpu.r[0], row.result) << row.r0;
  }
  // Case 2 tail-calls f_200040 (r0 = 2 + r1).
  cpu.r[0] = 2, cpu.r[1] = 40;
  f_200080(&cpu);
  EXPECT_EQ(cpu.r[0], 42u);
  // A table entry rewritten at run time to a target unknown to the generated code goes to the dispatcher.
  uint32_t *entry = (uint32_t *)(g_guest_base + STANDIN_JUMP_TABLE);
  // The table lives in guest memory, so the new target must be picked up by the next call.
  entry[0] = 0x2400040;
  cpu.r[0] = 0;
  f_200080(&cpu);
  // The original entry would give 10, so 0 shows that the new target ran.
  EXPECT_EQ(cpu.r[0], 0u);  // 0 << 1 by the replacement
  // Puts the original case 0 target back, as later tests in this process use the same table.
  entry[0] = 0x200098;
}

TEST_F(LinkedStandin, ExclusiveIncrementsLeaveTheMonitorClosed) {
  plat_commit(g_guest_base + 0x8100000, 4);
  *(uint32_t *)(g_guest_base + 0x8100000) = 5;
  cpu.r[0] = 0x8100000, cpu.r[1] = 3;
  f_2001c0(&cpu);
  EXPECT_EQ(*(uint32_t *)(g_guest_base + 0x8100000), 8u);
  EXPECT_EQ(cpu.excl_addr, 0xFFFFFFFFu);
  EXPECT_EQ(cpu.r[1], 0u);
}

TEST(ContractLinked, LinkedTablesWinOverTheLibraryPath) {
  child_result r = run_child([] {
    // A path that cannot be loaded: success shows that the linked tables were used instead.
    setenv("VORN_GAME_LIB", "/nonexistent/vorngame.so", 1);
    g_tables = nullptr;  // as at start-up, whatever this process loaded before
    char reason[512];
    // The second load must succeed too, and without logging again, since the whole output is
    // compared with a single line.
    return gamelib_load(reason, sizeof reason) && gamelib_load(reason, sizeof reason) ? 0 : 1;
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, "[gamelib] statically linked (11 + 2 functions)\n");
}
