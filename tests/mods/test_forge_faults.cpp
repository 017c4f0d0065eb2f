// The plugin host's fault warnings as a table of access sequences and the lines they give (once per
// instruction, muted after 20 warnings, per module, not for the game's own code, not at level error), and
// the stack scan for plugin return addresses over a synthetic stack with the three call forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/guest_cpu.h"
#include "core/interp.h"
#include "mods/forge.h"
#include "mods/forge_api.h"
#include "os/kernel/kernel.h"
#include "os/loader/loader.h"
#include "os/loader/loader_fixture.h"

namespace {

constexpr uint32_t kPlugin = 0x3200000, kMod = 0x3300000, kStack = 0x8000000;

// Writes straight through the guest base, so the target page must be mapped first: modules()
// covers the plugin's words, and the stack region is mapped before any stack word is written.
void put(uint32_t a, uint32_t v) { memcpy(g_guest_base + a, &v, 4); }

// main, sdk, the plugin "p.nro" and a mod's module "subsdk9", each 64 KiB of mapped memory.
void modules() {
  guest_window();
  const struct { const char *name; uint32_t base; } layout[4] = {
      {"main", 0x200000}, {"sdk", 0x2400000}, {"p.nro", kPlugin}, {"subsdk9", kMod}};
  for (int i = 0; i < 4; i++) {
    memset(&g_modules[i], 0, sizeof g_modules[i]);
    snprintf(g_modules[i].name, sizeof g_modules[i].name, "%s", layout[i].name);
    // Each image spans 0x10000 bytes from its base, so 0x3200040 belongs to p.nro as +0x40, while
    // 0x7000000 belongs to no module.
    g_modules[i].base = layout[i].base, g_modules[i].image_size = 0x10000;
    kernel_map_region(layout[i].base, 0x10000, MEM_CODE, PERM_RW);
  }
  g_nmodules = 4;
  memset(&g_forge_plugins[0], 0, sizeof g_forge_plugins[0]);
  snprintf(g_forge_plugins[0].name, sizeof g_forge_plugins[0].name, "p.nro");
  // Index 2 is p.nro in the layout above, so reordering that table means changing this index. The
  // module subsdk9 gets no plugin entry, yet its faults are still expected to warn under the
  // module's own name.
  g_forge_plugins[0].module = &g_modules[2];
  g_forge_nplugins = 1;
}

// One call to forge_guest_fault. A kind of 0 prints as read and 1 as write; size 0 with kind -1
// prints just "access".
struct fault {
  uint32_t pc, address;
  int size, kind;
  const char *reason;
};

struct fault_row {
  const char *what;
  std::vector<fault> faults;
  int level;
  bool context;
  std::vector<std::string> lines;
  size_t warnings;  // lines with "by code at"
  size_t suppressed;
};

// Only the pc varies, in steps of 4, while the data address stays 0x20. Warnings are recorded per
// instruction, so n faults use n separate records.
std::vector<fault> distinct(uint32_t base, int n) {
  std::vector<fault> v;
  for (int i = 0; i < n; i++) v.push_back({base + 4 * (uint32_t)i, 0x20, 4, 0, "null page"});
  return v;
}

TEST(ForgeFaults, WarningsFromSequences) {
  std::vector<fault> loop(5, fault{kPlugin + 0x40, 0x10, 4, 0, "null page"});
  // Twenty plugin faults are already enough to bring the suppression line. The mod's fault after
  // them must still print, which gives 21 warnings and one suppression in total.
  std::vector<fault> muted_then_mod = distinct(kPlugin, 20);
  muted_then_mod.push_back({kMod + 0x10, 0x3F800000, 4, 0, "float bit pattern used as an address"});
  // In the 25-address row the twentieth fault is at 0x100 + 19 * 4 = 0x14C, so that warning must
  // be the last one, with the suppression line directly after it.
  const fault_row rows[] = {
      {"a loop warns once", loop, FORGE_INFO, false,
       {"[forge] [WARN] p.nro: 4-byte read at 0x00000010 (null page) by code at +0x40 (pc 03200040)\n"}, 1, 0},
      {"25 addresses give 20 warnings and the suppression line", distinct(kPlugin + 0x100, 25), FORGE_INFO, false,
       {"by code at +0x14C (pc 0320014C)\n[forge] [WARN] p.nro: further memory warnings from this plugin are suppressed"},
       20, 1},
      {"the 4-byte write to the null page", {{kPlugin + 8, 0x10, 4, 1, "null page"}}, FORGE_DEBUG, false,
       {"[forge] [WARN] p.nro: 4-byte write at 0x00000010 (null page) by code at +0x8 (pc 03200008)\n"}, 1, 0},
      {"no size and no direction", {{kPlugin + 8, 0x3F800000, 0, -1, "float bit pattern used as an address"}}, FORGE_INFO, false,
       {"[forge] [WARN] p.nro: access at 0x3F800000 (float bit pattern used as an address) by code at +0x8 (pc 03200008)\n"},
       1, 0},
      {"a mod's module by its own name, with its own record", muted_then_mod, FORGE_INFO, false,
       {"[forge] [WARN] subsdk9: 4-byte read at 0x3F800000 (float bit pattern used as an address) by code at +0x10 (pc 03300010)"},
       21, 1},
      {"the registers of the thread's guest context", {{kPlugin + 8, 0x10, 2, 1, "null page"}}, FORGE_INFO, true,
       {"p.nro: 2-byte write at 0x00000010 (null page) by code at +0x8 (pc 03200008) r0=A r1=B r2=C r3=D lr=3200100\n"}, 1, 0},
      {"the game's main and sdk", {{0x200100, 0x10, 4, 0, "null page"}, {0x2400100, 0x10, 4, 0, "null page"}}, FORGE_INFO,
       false, {}, 0, 0},
      {"outside every module", {{0x7000000, 0x10, 4, 0, "null page"}}, FORGE_INFO, false, {}, 0, 0},
      {"nothing at level error", {{kPlugin + 8, 0x10, 4, 1, "null page"}}, FORGE_ERROR, false, {}, 0, 0},
  };
  for (const fault_row &r : rows) {
    // Each row runs in its own child, so the warning records of one row don't silence the next;
    // several rows reuse the instruction at kPlugin + 8.
    child_result c = run_child([&] {
      modules();
      forge_set_level(r.level);
      guest_cpu ctx{};
      // Registers are printed in hex without padding, so 10 to 13 appear as A to D and lr as
      // 3200100.
      ctx.r[0] = 10, ctx.r[1] = 11, ctx.r[2] = 12, ctx.r[3] = 13, ctx.r[GUEST_LR] = kPlugin + 0x100;
      g_ip_cpu = r.context ? &ctx : nullptr;
      for (const fault &f : r.faults) forge_guest_fault(f.pc, f.address, f.size, f.kind, f.reason);
      return 0;
    });
    EXPECT_EQ(c.exit_code, 0) << r.what << "\n" << c.output;
    // Expected lines are searched for as substrings, so they may leave out the prefix or span a
    // newline. The counts below catch surplus warnings that this search would miss.
    for (const std::string &l : r.lines) EXPECT_NE(c.output.find(l), std::string::npos) << r.what << ": " << l << "\n" << c.output;
    EXPECT_EQ(c.times("by code at"), r.warnings) << r.what << "\n" << c.output;
    EXPECT_EQ(c.times("are suppressed"), r.suppressed) << r.what << "\n" << c.output;
    if (!r.context) {
      EXPECT_EQ(c.times(" r0="), 0u) << r.what << "\n" << c.output;
    }
  }
}

// Return sites in the plugin: after a BL, a BLX register and a BLX immediate; and after a plain move.
constexpr uint32_t kBl = kPlugin + 0x104, kBlxReg = kPlugin + 0x204, kBlxImm = kPlugin + 0x304, kMov = kPlugin + 0x404;

// Each call instruction sits 4 bytes before its return site, since the scan has to look at the
// preceding word to tell a return address from a plain code pointer. Call it after modules(),
// which maps the plugin.
void call_sites() {
  put(kBl - 4, 0x1B000010);      // blne (any condition)
  put(kBlxReg - 4, 0xE12FFF33);  // blx r3
  put(kBlxImm - 4, 0xFA000004);  // blx #imm
  put(kMov - 4, 0xE1A00000);     // mov r0, r0
  put(kPlugin, 0xEB000000);      // a call at the base: its return site is the base + 4
}

struct stack_row {
  const char *what;
  std::vector<uint32_t> words;  // from kStack up
  uint32_t sp;
  size_t size;
  bool plugins;
  int count;
  const char *text;
};

TEST(ForgeFaults, StackScan) {
  // Rejected here are 0x1234 (in no module), kMov (no call before it), kBlxImm + 2 (misaligned)
  // and kPlugin (nothing before it in the image). Seven valid addresses remain, and the list stops
  // at six though the 400-byte buffer has room.
  const std::vector<uint32_t> seven = {kBl, 0x1234, kBlxReg, kMov, kBlxImm + 2, kPlugin, kBlxImm, kBl, kBlxReg, kBlxImm, kBl};
  // Each entry such as " p.nro+104" takes 10 characters. With a size of 100, two entries leave 80
  // bytes, so a third is added; then 70 remain and the scan ends.
  const stack_row rows[] = {
      {"seven return addresses of the three forms list six", seven, kStack, 400, true, 6,
       " p.nro+104 p.nro+204 p.nro+304 p.nro+104 p.nro+204 p.nro+304"},
      {"the base's own word is not a return address", {kPlugin, kPlugin + 4}, kStack, 400, true, 1, " p.nro+4"},
      {"fewer than 80 bytes left end the scan", seven, kStack, 100, true, 3, " p.nro+104 p.nro+204 p.nro+304"},
      {"a buffer of 80 bytes is too small", seven, kStack, 80, true, 0, ""},
      {"no plugins", seven, kStack, 400, false, 0, ""},
      {"sp near the top of the address space", seven, 0xFFFFE000, 400, true, 0, ""},
      {"the scan stops at the end of the mapped stack", {kBl, kBl}, kStack + 0x4000 - 8, 400, true, 2, " p.nro+104 p.nro+104"},
  };
  for (const stack_row &r : rows) {
    child_result c = run_child([&] {
      modules();
      call_sites();
      kernel_map_region(kStack, 0x4000, MEM_STACK, PERM_RW);
      // The module stays in g_modules, so this row shows that the scan depends on the plugin
      // table.
      if (!r.plugins) g_forge_nplugins = 0;
      // Words go upward from sp. For sp 0xFFFFE000, which is not mapped here, they all go to
      // kStack instead; that sp plus 8 KiB wraps to 0, so the scan must cope with the overflow.
      for (size_t i = 0; i < r.words.size(); i++) put(r.sp < kStack + 0x4000 ? r.sp + 4 * (uint32_t)i : kStack, r.words[i]);
      char buf[400];
      // The filler leaves no terminator in the buffer, so the rows expecting "count 0 []" also
      // check that an empty string is written when nothing is found.
      memset(buf, 'x', sizeof buf);
      int n = forge_stack_plugins(r.sp, buf, r.size);
      printf("count %d [%s]\n", n, buf);
      fflush(stdout);
      return 0;
    });
    EXPECT_TRUE(c.has_line(strf("count %d [%s]", r.count, r.text))) << r.what << "\n" << c.output;
  }
  // Only the first 8 KiB above sp are read.
  child_result c = run_child([&] {
    modules();
    call_sites();
    kernel_map_region(kStack, 0x4000, MEM_STACK, PERM_RW);
    // Offset 8188 is the last word inside the 8 KiB window and 8192 the first beyond it. Both are
    // mapped, so only the window limit can keep the second out.
    put(kStack + 8188, kBl);
    put(kStack + 8192, kBlxReg);
    char buf[400];
    printf("count %d [%s]\n", forge_stack_plugins(kStack, buf, sizeof buf), buf);
    fflush(stdout);
    return 0;
  });
  EXPECT_TRUE(c.has_line("count 1 [ p.nro+104]")) << c.output;
}

}  // namespace
