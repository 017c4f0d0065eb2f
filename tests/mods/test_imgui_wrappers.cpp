// The ImGui bridge's generated and hand-written wrappers: the reader of every generated signature against
// real ARM call sites (compiled by arm-none-eabi-gcc from the generated declarations, recorded under
// qemu-arm), the registry's names, the refusals, and the hand-written calls' edge cases.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "imgui_headless.h"
#include "mods/imgui_wrap.h"
#include "shell/plat.h"
#include "support/arm_guest.h"
#include "imgui_recorder.h"

namespace {

struct cc_case {
  const char *name, *kinds;
  std::vector<uint64_t> slots;
};
const cc_case kCases[] = {
#include "gen/imgui/imgui_cc_expect.inc"
};
constexpr size_t kNumCases = sizeof kCases / sizeof kCases[0];

using record = imgui_record;

std::string slurp(const std::string &path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
std::string without_includes(const std::string &text) {
  std::string out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (l.rfind("#include \"", 0) != 0) out += l + "\n";
  return out;
}

// Every generated wrapper's reader against the words a real ARM call site passes.
TEST(ImguiWrappers, ReaderOfEverySignatureMatchesArmCallSites) {
  ASSERT_GT(kNumCases, 800u);
  std::string gen = std::string(VORN_BUILD_DIR) + "/gen/imgui/";
  std::string c_source = slurp(VORN_SOURCE_DIR "/runtime/mods/imgui_guest.h") +
                         without_includes(slurp(gen + "imgui_guest_fns.h")) +
                         without_includes(slurp(gen + "imgui_cc_cases.c"));
  std::string asm_source = std::string(kImguiRecorder) + slurp(gen + "imgui_cc_recorders.S") +
                           "  .data\n  .align 3\ncur: .word records\nrecords: .space " +
                           std::to_string(sizeof(record) * (kNumCases + 1)) + "\n  .space 65536\n  .align 3\nstack_top:\n  .space 512\n";
  std::string dir = std::string(VORN_BUILD_DIR) + "/tests/imgui_wrappers";
  ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
  std::string log;
  std::string elf = arm_build_c(dir, "cc_sites", asm_source, c_source, 0x200000, &log);
  ASSERT_FALSE(elf.empty()) << log;
  bool ok = false;
  std::string out = arm_qemu(elf, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(out.size(), sizeof(record) * kNumCases);
  std::vector<record> recs(kNumCases);
  memcpy(recs.data(), out.data(), out.size());
  arm_guest_window();
  uint32_t stack = 0x7F00000;
  if (!kernel_mapped(stack, 0x1000)) {
    plat_commit(g_guest_base + stack, 0x1000);
    kernel_map_region(stack, 0x1000, MEM_DATA, PERM_RW);
  }
  for (size_t i = 0; i < kNumCases; i++) {
    const record &r = recs[i];
    ASSERT_EQ(r.id, i);
    const cc_case &k = kCases[i];
    guest_cpu c{};
    memcpy(c.r, r.r, sizeof r.r);
    c.r[GUEST_SP] = stack;
    memcpy(g_guest_base + stack, r.stack, sizeof r.stack);
    uint64_t slots[64] = {};
    ig_decode(&c, k.kinds, slots);
    for (size_t s = 0; s < k.slots.size(); s++) EXPECT_EQ(slots[s], k.slots[s]) << k.name << " slot " << s;
  }
}

}  // namespace
