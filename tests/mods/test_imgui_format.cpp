// The formatted-text wrappers against real calling code: ARM call sites of the variadic and va_list forms,
// compiled by arm-none-eabi-gcc from the plugins' ImGui declarations, record their argument words under
// qemu-arm; the same program loaded into the guest window gives the wrappers those words, and the text they
// format is what host snprintf gives for the same values.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/guest_cpu.h"
#include "core/hle.h"
#include "os/kernel/kernel.h"
#include "mods/imgui_bridge.h"
#include "mods/imgui_wrap.h"
#include "shell/plat.h"
#include "support/arm_guest.h"
#include "imgui_recorder.h"

namespace {

const std::string kAsm = std::string(kImguiRecorder) + R"(
  REC igText, 0
  REC igTextColored, 1
  REC igLabelText, 2
  REC igTextV, 3
  REC igTreeNodeEx_StrStr, 4
  REC igBulletText, 5
  REC igTextColoredV, 6
  REC igImFormatString, 7
  REC igTreeNodeV_Ptr, 8
  .data
  .align 3
cur: .word records
records: .space 8192
  .space 16384
  .align 3
stack_top:
)";

const char *kCases = R"(
static void text_v(const char *fmt, ...) { va_list ap; va_start(ap, fmt); igTextV(fmt, ap); va_end(ap); }
static void colored_v(ImVec4 c, const char *fmt, ...) { va_list ap; va_start(ap, fmt); igTextColoredV(c, fmt, ap); va_end(ap); }
static void tree_v(const void *id, const char *fmt, ...) { va_list ap; va_start(ap, fmt); igTreeNodeV_Ptr(id, fmt, ap); va_end(ap); }
static char buf[64];
void cases(void) {
  ImVec4 c = {1.0f, 0.5f, 0.25f, 1.0f};
  igText("count %d", 42);
  igTextColored(c, "%.2f m", 3.25);
  igLabelText("label", "%s=%lld", "x", 1234567890123LL);
  text_v("%d %d %s", 1, -2, "three");
  igTreeNodeEx_StrStr("id", 0, "%u %x %c", 7u, 255, 'A');
  igBulletText("%d %d %d %d %d %lld %d", 1, 2, 3, 4, 5, -6LL, 7);
  colored_v(c, "%08.3f|%-4d|%s", -1.5, 9, "end");
  igImFormatString(buf, sizeof buf, "%5.1f|%i", 2.5, 77);
  tree_v(buf, "%p %%", (void *)0x1234);
}
)";

using record = imgui_record;

}  // namespace

TEST(ImguiFormat, ArmCallSitesGiveHostTexts) {
  std::string dir = std::string(VORN_BUILD_DIR) + "/tests/imgui_format";
  ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
  std::ifstream hdr(VORN_SOURCE_DIR "/runtime/mods/imgui_guest.h");
  std::stringstream decl;
  decl << hdr.rdbuf();
  std::string log;
  std::string elf = arm_build_c(dir, "format_sites", kAsm, decl.str() + kCases, 0x200000, &log);
  ASSERT_FALSE(elf.empty()) << log;
  bool ok = false;
  std::string out = arm_qemu(elf, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(out.size() % sizeof(record), 0u);
  std::vector<record> recs(out.size() / sizeof(record));
  memcpy(recs.data(), out.data(), out.size());
  ASSERT_EQ(recs.size(), 9u);
  arm_elf img = arm_load(elf);
  ASSERT_TRUE(img.ok) << img.error;
  // The module as the loader would have mapped it: the plugin host reads guest texts only from mapped memory.
  if (!kernel_mapped(0x200000, 0x100000)) kernel_map_region(0x200000, 0x100000, MEM_DATA, PERM_RW);

  ImGuiContext *ctx = ImGui::CreateContext();
  ImGui::GetIO().DisplaySize = ImVec2(1280, 720);
  ImGui::GetIO().IniFilename = nullptr;
  unsigned char *px;
  int w, h;
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  ImGui::NewFrame();
  t_in_callbacks++;  // as from a plugin's ImGui callback
  const char *names[] = {"igText", "igTextColored", "igLabelText", "igTextV", "igTreeNodeEx_StrStr",
                         "igBulletText", "igTextColoredV", "igImFormatString", "igTreeNodeV_Ptr"};
  char expect[9][128];
  snprintf(expect[0], 128, "count %d", 42);
  snprintf(expect[1], 128, "%.2f m", 3.25);
  snprintf(expect[2], 128, "%s=%lld", "x", 1234567890123LL);
  snprintf(expect[3], 128, "%d %d %s", 1, -2, "three");
  snprintf(expect[4], 128, "%u %x %c", 7u, 255, 'A');
  snprintf(expect[5], 128, "%d %d %d %d %d %lld %d", 1, 2, 3, 4, 5, -6LL, 7);
  snprintf(expect[6], 128, "%08.3f|%-4d|%s", -1.5, 9, "end");
  snprintf(expect[7], 128, "%5.1f|%i", 2.5, 77);
  snprintf(expect[8], 128, "0x%x %%", 0x1234);
  for (size_t i = 0; i < recs.size(); i++) {
    const record &r = recs[i];
    SCOPED_TRACE(names[r.id]);
    // the caller's stack as the call site left it
    plat_commit(g_guest_base + (r.sp & ~0xFFFu), 0x2000);
    if (!kernel_mapped(r.sp & ~0xFFFu, 0x2000)) kernel_map_region(r.sp & ~0xFFFu, 0x2000, MEM_DATA, PERM_RW);  // a thread's stack
    memcpy(g_guest_base + r.sp, r.stack, sizeof r.stack);
    guest_cpu c{};
    memcpy(c.r, r.r, sizeof r.r);
    c.r[GUEST_SP] = r.sp;
    host_fn fn = hle_lookup_impl(names[r.id]);
    ASSERT_NE(fn, nullptr);
    t_fmt[0] = 0;
    ImGui::Begin("formats");
    fn(&c);
    ImGui::End();
    EXPECT_STREQ(t_fmt, expect[r.id]);
  }
  t_in_callbacks--;
  ImGui::Render();
  ImGui::DestroyContext(ctx);
}
