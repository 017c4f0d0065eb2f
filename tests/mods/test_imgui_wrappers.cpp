// The ImGui bridge's generated and hand-written wrappers: the reader of every generated signature against
// real ARM call sites (compiled by arm-none-eabi-gcc from the generated declarations, recorded under
// qemu-arm), the registry's names, the refusals, and the hand-written calls' edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

#include "imgui_headless.h"
#include "mods/imgui_wrap.h"
#include "shell/plat.h"
#include "support/arm_guest.h"
#include "support/child.h"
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

// Builds the call sites (C, against the plugins' declarations) with the recorders named in `recorders`,
// runs them under qemu-arm and answers the n records.
std::vector<record> record_calls(const std::string &name, const std::string &recorders, const std::string &c_cases,
                                 size_t n) {
  std::string gen = std::string(VORN_BUILD_DIR) + "/gen/imgui/";
  std::string c_source = slurp(VORN_SOURCE_DIR "/runtime/mods/imgui_guest.h") +
                         without_includes(slurp(gen + "imgui_guest_fns.h")) + without_includes(c_cases);
  std::string asm_source = std::string(kImguiRecorder) + recorders +
                           "  .data\n  .align 3\ncur: .word records\nrecords: .space " +
                           std::to_string(sizeof(record) * (n + 1)) + "\n  .space 65536\n  .align 3\nstack_top:\n  .space 512\n";
  std::string dir = std::string(VORN_BUILD_DIR) + "/tests/imgui_wrappers";
  EXPECT_EQ(system(("mkdir -p " + dir).c_str()), 0);
  std::string log;
  std::string elf = arm_build_c(dir, name, asm_source, c_source, 0x200000, &log);
  EXPECT_FALSE(elf.empty()) << log;
  if (elf.empty()) return {};
  bool ok = false;
  std::string out = arm_qemu(elf, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(out.size(), sizeof(record) * n);
  if (out.size() != sizeof(record) * n) return {};
  std::vector<record> recs(n);
  memcpy(recs.data(), out.data(), out.size());
  return recs;
}

// The reader's slots for one recorded call.
std::vector<uint64_t> decode(const record &r, const char *kinds, size_t nslots) {
  arm_guest_window();
  const uint32_t stack = 0x7F00000;
  if (!kernel_mapped(stack, 0x1000)) {
    plat_commit(g_guest_base + stack, 0x1000);
    kernel_map_region(stack, 0x1000, MEM_DATA, PERM_RW);
  }
  guest_cpu c{};
  memcpy(c.r, r.r, sizeof r.r);
  c.r[GUEST_SP] = stack;
  memcpy(g_guest_base + stack, r.stack, sizeof r.stack);
  uint64_t slots[64] = {};
  ig_decode(&c, kinds, slots);
  return std::vector<uint64_t>(slots, slots + nslots);
}

// Every generated wrapper's reader against the words a real ARM call site passes.
TEST(ImguiWrappers, ReaderOfEverySignatureMatchesArmCallSites) {
  ASSERT_GT(kNumCases, 800u);
  std::string gen = std::string(VORN_BUILD_DIR) + "/gen/imgui/";
  std::vector<record> recs = record_calls("cc_sites", slurp(gen + "imgui_cc_recorders.S"), slurp(gen + "imgui_cc_cases.c"), kNumCases);
  ASSERT_EQ(recs.size(), kNumCases);
  for (size_t i = 0; i < kNumCases; i++) {
    ASSERT_EQ(recs[i].id, i);
    const cc_case &k = kCases[i];
    EXPECT_EQ(decode(recs[i], k.kinds, k.slots.size()), k.slots) << k.name;
  }
}

// The hand-written calls' words in their 1.92.8 forms: the texture reference at an even word, thickness
// before flags, 64-bit sizes and counts.
TEST(ImguiWrappers, HandWrittenReadersMatchArmCallSites) {
  const char *cases = R"(
void cases(void) {
  igImage((ImTextureRef){(ImTextureData *)0x7300010, 0x123456789ABCDEF0ull}, (ImVec2){1.5f, 2.5f}, (ImVec2){0.25f, 0.5f},
          (ImVec2){0.75f, 1.0f});
  ImDrawList_AddPolyline((ImDrawList *)0x7300020, (const ImVec2 *)0x7300030, 5, 0xFF00FF00u, 3.5f, 1 << 9);
  igImFileRead((void *)0x7300040, 0x100000002ull, 0x300000004ull, (ImFileHandle)7);
  ImFont_CalcTextSizeA((ImVec2 *)0x7300050, (ImFont *)0x7300060, 13.0f, 100.0f, 50.0f, (const char *)0x7300070,
                       (const char *)0x7300080, (const char **)0x7300090);
  ImTextureRef ref = {0, 0x7E57000000000003ull};
  ImDrawList_AddImage((ImDrawList *)0x73000A0, ref, (ImVec2){1, 2}, (ImVec2){3, 4}, (ImVec2){0.5f, 0.25f},
                      (ImVec2){0.75f, 1}, 0xFF0000FFu);
  ImDrawList_AddImageRounded((ImDrawList *)0x73000B0, ref, (ImVec2){1, 2}, (ImVec2){3, 4}, (ImVec2){0.5f, 0.25f},
                             (ImVec2){0.75f, 1}, 0xFF0000FFu, 2.5f, 1 << 4);
  igImageButton((const char *)0x73000C0, ref, (ImVec2){8, 9}, (ImVec2){0, 0}, (ImVec2){1, 1},
                (ImVec4){0.1f, 0.2f, 0.3f, 0.4f}, (ImVec4){1, 1, 1, 1});
}
)";
  std::vector<record> recs = record_calls("hand_sites",
                                          "  REC igImage, 0\n  REC ImDrawList_AddPolyline, 1\n  REC igImFileRead, 2\n"
                                          "  REC ImFont_CalcTextSizeA, 3\n  REC ImDrawList_AddImage, 4\n"
                                          "  REC ImDrawList_AddImageRounded, 5\n  REC igImageButton, 6\n",
                                          cases, 7);
  ASSERT_EQ(recs.size(), 7u);
  const uint64_t id = 0x7E57000000000003ull;
  EXPECT_EQ(decode(recs[4], kAddImageWords, 12),
            (std::vector<uint64_t>{0x73000A0, 0, id, fbits(1), fbits(2), fbits(3), fbits(4), fbits(0.5f), fbits(0.25f),
                                   fbits(0.75f), fbits(1), 0xFF0000FFu}));
  EXPECT_EQ(decode(recs[5], kAddImageRoundedWords, 14),
            (std::vector<uint64_t>{0x73000B0, 0, id, fbits(1), fbits(2), fbits(3), fbits(4), fbits(0.5f), fbits(0.25f),
                                   fbits(0.75f), fbits(1), 0xFF0000FFu, fbits(2.5f), 1u << 4}));
  EXPECT_EQ(decode(recs[6], kImageButtonWords, 17),
            (std::vector<uint64_t>{0x73000C0, 0, id, fbits(8), fbits(9), fbits(0), fbits(0), fbits(1), fbits(1),
                                   fbits(0.1f), fbits(0.2f), fbits(0.3f), fbits(0.4f), fbits(1), fbits(1), fbits(1),
                                   fbits(1)}));
  EXPECT_EQ(decode(recs[0], kImageWords, 8),
            (std::vector<uint64_t>{0x7300010, 0x123456789ABCDEF0ull, fbits(1.5f), fbits(2.5f), fbits(0.25f), fbits(0.5f),
                                   fbits(0.75f), fbits(1.0f)}));
  EXPECT_EQ(decode(recs[1], kPolylineWords, 6),
            (std::vector<uint64_t>{0x7300020, 0x7300030, 5, 0xFF00FF00u, fbits(3.5f), 1u << 9}));
  EXPECT_EQ(decode(recs[2], kFileIoWords, 4), (std::vector<uint64_t>{0x7300040, 0x100000002ull, 0x300000004ull, 7}));
  EXPECT_EQ(decode(recs[3], kCalcTextSizeWords, 8),
            (std::vector<uint64_t>{0x7300050, 0x7300060, fbits(13), fbits(100), fbits(50), 0x7300070, 0x7300080, 0x7300090}));
}


// 1.92.8's key, chord, shortcut and mouse forms with input flags and owners: three words each.
TEST(ImguiWrappers, KeyFormReadersMatchArmCallSites) {
  const char *cases = R"(
void cases(void) {
  igIsKeyDown_ID(ImGuiKey_Tab, 0x11111111u);
  igIsKeyPressed_InputFlags(ImGuiKey_S, ImGuiInputFlags_Repeat | (1 << 2), 0x22222222u);
  igIsKeyReleased_ID(ImGuiKey_Escape, 0xFFFFFFFFu);
  igIsKeyChordPressed_Nil(ImGuiMod_Ctrl | ImGuiKey_S);
  igIsKeyChordPressed_InputFlags(ImGuiMod_Ctrl | ImGuiMod_Shift | ImGuiKey_Z, ImGuiInputFlags_Repeat, 0x33333333u);
  igShortcut_Nil(ImGuiMod_Alt | ImGuiKey_F4, ImGuiInputFlags_RouteGlobal);
  igShortcut_ID(ImGuiMod_Ctrl | ImGuiKey_A, ImGuiInputFlags_RouteActive, 0x44444444u);
  igIsMouseDown_ID(ImGuiMouseButton_Right, 0x55555555u);
  igIsMouseClicked_InputFlags(ImGuiMouseButton_Middle, ImGuiInputFlags_Repeat, 0x66666666u);
  igIsMouseReleased_ID(ImGuiMouseButton_Left, 0x77777777u);
  igIsMouseDoubleClicked_ID(ImGuiMouseButton_Left, 0x88888888u);
  igGetKeyName(ImGuiKey_GamepadStart);
  igGetKeyChordName(ImGuiMod_Ctrl | ImGuiKey_LeftShift);
}
)";
  std::string rec;
  const char *names[] = {"igIsKeyDown_ID", "igIsKeyPressed_InputFlags", "igIsKeyReleased_ID", "igIsKeyChordPressed_Nil",
                         "igIsKeyChordPressed_InputFlags", "igShortcut_Nil", "igShortcut_ID", "igIsMouseDown_ID",
                         "igIsMouseClicked_InputFlags", "igIsMouseReleased_ID", "igIsMouseDoubleClicked_ID", "igGetKeyName",
                         "igGetKeyChordName"};
  const size_t n = sizeof names / sizeof names[0];
  for (size_t i = 0; i < n; i++) rec += std::string("  REC ") + names[i] + ", " + std::to_string(i) + "\n";
  std::vector<record> recs = record_calls("key_sites", rec, cases, (int)n);
  ASSERT_EQ(recs.size(), n);
  const uint32_t ctrl = 1u << 12, shift = 1u << 13, alt = 1u << 14;
  const std::vector<uint64_t> want[] = {
      {512, 0x11111111u},        {512 + 52, 1 | 4, 0x22222222u}, {526, 0xFFFFFFFFu}, {ctrl | (512 + 52)},
      {ctrl | shift | (512 + 59), 1, 0x33333333u}, {alt | (572 + 3), 1u << 12}, {ctrl | 546, 1u << 10, 0x44444444u},
      {1, 0x55555555u},          {2, 1, 0x66666666u},            {0, 0x77777777u},   {0, 0x88888888u}, {632},
      {ctrl | 528}};
  for (size_t i = 0; i < n; i++) {
    EXPECT_EQ(decode(recs[i], "www", want[i].size()), want[i]) << names[i];
    EXPECT_NE(hle_lookup_impl(names[i]), nullptr) << names[i];
  }
}


}  // namespace

namespace {

// The names the plugins import, as spelled; what stays with the plugin host's stub.
TEST(ImguiWrappers, RegistryNames) {
  for (const char *n :
       {"igGetIO_Nil", "igCombo_Str_arr", "igCombo_Str", "igCombo_FnStrPtr", "igListBox_FnStrPtr", "igGetColorU32_Col",
        "igGetID_Ptr", "igTreeNode_StrStr", "igTreeNodeEx_Ptr", "igTreeNodeV_Str", "igPlotLines_FnFloatPtr",
        "ImDrawList_AddText_FontPtr", "ImColor_ImColor_Float", "igBegin", "ImDrawList_AddRect", "igSliderFloat",
        "igInputDouble", "igImage", "igGetStyle", "igGetStyleColorVec4", "ImGuiStorage_GetBoolRef", "igGetWindowPos",
        "igCalcTextSize", "ImColor_HSV", "igGetClipboardText", "igItemAdd", "igGetFontSize", "igGetTime",
        "igTextUnformatted", "igSameLine", "ImBitVector_Clear", "igSetNextWindowSizeConstraints",
        "ImFontAtlas_AddFontFromFileTTF", "ImGuiListClipper_ImGuiListClipper", "ImGuiListClipper_destroy",
        "igIsMouseClicked_Bool", "ImDrawList_AddPolyline", "igNewFrame", "igImFileOpen", "igMemAlloc",
        "igIsKeyDown_Nil", "igIsKeyPressed_Bool", "ImDrawList_AddImage", "ImDrawList_AddImageRounded", "igImageButton", "igBeginChild_Str", "igBeginChild_ID",
        "igGetColorU32_U32", "igBeginTooltip", "igIsKeyChordPressed_Nil", "igIsKeyPressed_InputFlags",
        "igIsMouseClicked_InputFlags", "igShortcut_Nil", "igGetKeyName", "igGetKeyChordName",
        "ImDrawList_AddConcavePolyFilled"})
    EXPECT_NE(hle_lookup_impl(n), nullptr) << n;
  // the plugins' interface leaves these unprovided
  for (const char *n :
       {"igSaveIniSettingsToMemory", "ImGuiTextRange_split", "ImGuiStorage_GetVoidPtrRef",
        "ImGuiSelectionBasicStorage_GetNextSelectedItem", "ImDrawList_AddCallback", "igImQsort", "igImStrdupcpy",
        "igImFormatStringToTempBuffer", "igImFormatStringToTempBufferV", "igImTextStrFromUtf8",
        "igImFontCalcTextSizeEx", "igImFileLoadToMemory", "igAddDrawListToDrawDataEx", "igFindHoveredWindowEx",
        "igTypingSelectFindMatch", "igTypingSelectFindNextSingleCharMatch", "igTypingSelectFindBestLeadingMatch",
        "igDebugNodeWindowsList", "igDebugNodeWindowsListByBeginStackParent", "igGET_FLT_MAX", "igGET_FLT_MIN",
        "ImVector_ImWchar_create", "ImVector_ImWchar_destroy", "ImVector_ImWchar_Init", "ImVector_ImWchar_UnInit"})
    EXPECT_EQ(hle_lookup_impl(n), nullptr) << n;
  // only 1.92.8 has these (or has them in another form): left to the stub as well
  for (const char *n :
       {"igTextAligned", "igSetItemTooltip", "igDebugLog", "ImTextureData_GetPixels", "igRegisterUserTexture",
        "ImTextureData_destroy", "igGetIO_ContextPtr",
        "ImTextureRef_ImTextureRef_TextureID", "igBeginMultiSelect", "igIsKeyDown",
        "igGetIO", "ImDrawList_AddRect_DrawFlags", "igSetKeyOwner", "igSetItemKeyOwner_Nil",
        "igSetItemKeyOwner_InputFlags", "igGetKeyOwner", "igTestKeyOwner", "igSetNextItemShortcut"})
    EXPECT_EQ(hle_lookup_impl(n), nullptr) << n;
}

struct Wrappers : ::testing::Test {
  headless_overlay ov;
  void SetUp() override { mirrors_reset(); }
  void TearDown() override { mirrors_reset(); }
  guest_cpu call(const char *name, std::initializer_list<uint32_t> words, uint32_t lr = 0x1234) {
    guest_cpu c = ov.cpu;
    size_t i = 0;
    uint32_t sp = c.r[GUEST_SP];
    for (uint32_t w : words) {
      if (i < 4) c.r[i] = w;
      else gput32(sp + 4 * (uint32_t)(i - 4), w);
      i++;
    }
    c.r[GUEST_LR] = lr;
    host_fn fn = hle_lookup_impl(name);
    EXPECT_NE(fn, nullptr) << name;
    if (fn) fn(&c);
    return c;
  }
};

std::string captured(const std::function<void()> &f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

// Null and unknown receivers are skipped with their lines; calls outside the plugins' callbacks are refused
// but for the getters of the context, IO and style.
TEST_F(Wrappers, ReceiversAndCallsOutsideTheCallbacks) {
  std::string log;
  ov.frame(false, [&] {
    log = captured([&] {
      guest_cpu r = call("igButton", {gstr("outside"), 0, 0});
      EXPECT_EQ(r.r[0], 0u);
      call("igButton", {gstr("outside"), 0, 0});
      EXPECT_NE(call("igGetStyle", {}).r[0], 0u);
      as_plugin_callback inside;
      uint32_t out = gmem(8);
      r = call("ImDrawList_GetClipRectMin", {out, 0}, 0x20001234);
      EXPECT_EQ(r.r[0], 0u);
      EXPECT_EQ(r.r[1], 0u);
      call("ImDrawList_GetClipRectMin", {out, 0}, 0x20001234);
      // an opaque object the plugin made itself
      uint32_t own = gmem(64);
      r = call("ImDrawListSharedData_SetCircleTessellationMaxError", {own, fbits(0.5f)}, 0x20005678);
      EXPECT_EQ(r.r[0], 0u);
      call("ImDrawListSharedData_SetCircleTessellationMaxError", {own, fbits(0.5f)}, 0x20005678);
      // the overlay's own context only
      int other;
      uint32_t fake = mirror_of(&other, (uint32_t)mtype_id("ImGuiContext"), false);
      call("igSetCurrentContext", {fake});
      EXPECT_EQ(ImGui::GetCurrentContext(), ov.ctx);
      call("igSetCurrentContext", {0});
      EXPECT_EQ(ImGui::GetCurrentContext(), ov.ctx);
      call("igSetCurrentContext", {mirror_of(ov.ctx, (uint32_t)mtype_id("ImGuiContext"), false)});
      EXPECT_EQ(ImGui::GetCurrentContext(), ov.ctx);
    });
  });
  EXPECT_EQ(log,
            "[forge] a plugin calls ImGui igButton outside its ImGui callbacks: refused\n"
            "[forge] a plugin called ImDrawList_GetClipRectMin on a null object (code at 20001234): skipped\n"
            "[forge] plugin passed its own ImDrawListSharedData: not supported\n"
            "[forge] a plugin called ImDrawListSharedData_SetCircleTessellationMaxError on an object ImGui does not "
            "know (code at 20005678): skipped\n");
}

// Enumeration arguments by name: 1.92.8's ImGuiCol_Button (22) is the host's 21; a colour the host lacks
// skips the call.
TEST_F(Wrappers, EnumeratorsByName) {
  const ig_enum_map *cols = ig_enum_find("ImGuiCol_");
  ASSERT_NE(cols, nullptr);
  long long host;
  ASSERT_TRUE(ig_enum_to_host(cols, 22, &host));
  EXPECT_EQ(host, ImGuiCol_Button);
  const int absent = 34;  // ImGuiCol_InputTextCursor
  ASSERT_FALSE(ig_enum_to_host(cols, absent, &host));
  ov.frame(false, [&] {
    as_plugin_callback inside;
    guest_cpu r = call("igGetStyleColorName", {22});
    EXPECT_STREQ((const char *)g_guest_base + r.r[0], "Button");
    r = call("igGetStyleColorName", {absent});
    EXPECT_EQ(r.r[0], 0u);
    EXPECT_EQ(r.r[1], 0u);
    // pushed by 1.92.8's index (ImVec4 by value in r1-r3 and sp)
    call("igPushStyleColor_Vec4", {22, fbits(0.25f), fbits(0.5f), fbits(0.75f), fbits(1)});
    EXPECT_EQ(ImGui::GetStyleColorVec4(ImGuiCol_Button).y, 0.5f);
    call("igPopStyleColor", {1});
    EXPECT_NE(ImGui::GetStyleColorVec4(ImGuiCol_Button).y, 0.5f);
    // a key by 1.92.8's ImGuiKey (ImGuiKey_Tab is 512; the host's is 0, found through the key map)
    ImGuiIO &io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Tab] = 9;
    io.KeysDown[9] = true;
    EXPECT_EQ(call("igIsKeyDown_Nil", {512}).r[0], (uint32_t)ImGui::IsKeyDown(ImGui::GetKeyIndex(ImGuiKey_Tab)));
    EXPECT_EQ(call("igIsKeyDown_Nil", {512}).r[0], 1u);
    EXPECT_EQ(call("igIsKeyDown_Nil", {0}).r[0], 0u);      // ImGuiKey_None
    const ig_enum_map *keys = ig_enum_find("ImGuiKey");
    uint32_t unnamed = 512;
    while (unnamed < 1024 && ig_enum_to_host(keys, unnamed, &host)) unnamed++;  // the mouse keys, say
    ASSERT_LT(unnamed, 1024u);
    EXPECT_EQ(call("igIsKeyDown_Nil", {unnamed}).r[0], 0u);
    EXPECT_EQ(call("igIsKeyDown_Nil", {513}).r[0], 0u);    // ImGuiKey_LeftArrow: not down
    io.KeysDown[9] = false;
    io.KeyMap[ImGuiKey_Tab] = -1;
    // 1.92.8's colour with an alpha factor: the colour's own alpha scaled before the style's
    EXPECT_EQ(call("igGetColorU32_U32", {0x80102030u, fbits(0.5f)}).r[0], ImGui::GetColorU32(0x40102030u));
    EXPECT_EQ(call("igGetColorU32_U32", {0xFF102030u, fbits(1)}).r[0], ImGui::GetColorU32(0xFF102030u));
    // a font pushed with 1.92.8's size argument
    ImFont *font = ImGui::GetIO().Fonts->Fonts[0];
    call("igPushFont", {mirror_of(font, (uint32_t)mtype_id("ImFont"), true), fbits(0)});
    EXPECT_EQ(ImGui::GetFont(), font);
    call("igPopFont", {});
    // a child with 1.92.8's border flag draws as 1.86's bordered child
    ImGuiWindow *outer = ImGui::GetCurrentWindow();
    EXPECT_EQ(call("igBeginChild_Str", {gstr("child"), fbits(100), fbits(50), 1, 0}).r[0], 1u);
    EXPECT_NE(ImGui::GetCurrentWindow(), outer);
    EXPECT_GT(ImGui::GetCurrentWindow()->WindowBorderSize, 0.0f);
    call("igEndChild", {});
    EXPECT_EQ(ImGui::GetCurrentWindow(), outer);
    // a flag set bit by named bit: 1.92.8's ImDrawFlags_Closed is bit 9, the host's bit 0
    EXPECT_EQ(ig_flags_to_host(ig_enum_find("ImDrawFlags_"), 1u << 9), (uint32_t)ImDrawFlags_Closed);
  });
}

// 1.92.8's key forms over 1.86's key state: chords against io.KeyMods, repeat rates and their stops, the key
// and mouse owners (the active item, for the keys it claimed or the button that activated it), shortcuts by
// route.
TEST_F(Wrappers, KeyChordsRepeatsOwnersAndShortcuts) {
  const uint32_t ctrl = 1u << 12, shift = 1u << 13, S = 512 + 52, Tab = 512, Repeat = 1, NavMove = 4, NavTweak = 8,
                 UntilMods = 32, RouteActive = 1u << 10, RouteGlobal = 1u << 12, RouteAlways = 1u << 13,
                 UnlessBg = 1u << 16, NoOwner = 0xFFFFFFFFu;
  ov.frame(false, [&] {
    as_plugin_callback inside;
    ImGuiIO &io = ImGui::GetIO();
    ImGuiContext &g = *GImGui;
    const int s = 4 + 18, tab = 9;  // S by the overlay's scancode, Tab through the key map
    io.KeyMap[ImGuiKey_Tab] = tab;
    io.KeyRepeatDelay = 0.25f, io.KeyRepeatRate = 0.05f, io.DeltaTime = 0.01f;
    auto hold = [&](int k, float t) { io.KeysDown[k] = t >= 0, io.KeysDownDuration[k] = t; };
    auto r0 = [&](const char *fn, std::initializer_list<uint32_t> w) { return call(fn, w).r[0]; };
    // repeat flags: {held for, flags, pressed}
    struct { float t; uint32_t flags, want; } presses[] = {
        {0, 0, 1},           {0.3055f, 0, 0},          {0.3055f, Repeat, 1},        {0.3055f, 2, 1},  // RateDefault
        {0.2665f, Repeat, 0}, {0.2665f, NavMove, 1},   {0.2665f, NavTweak, 0},      {0.2725f, NavTweak, 1},
        {0.2725f, NavMove, 0}, {0.3055f, Repeat | UntilMods, 0}, {0, Repeat | UntilMods, 1}, {-1, Repeat, 0}};
    for (auto &p : presses) {
      hold(s, p.t);
      EXPECT_EQ(r0("igIsKeyPressed_InputFlags", {S, p.flags, 0}), p.want) << p.t << " " << p.flags;
    }
    // chords: the modifiers exactly those held
    hold(s, 0);
    io.KeyMods = ImGuiKeyModFlags_Ctrl;
    EXPECT_EQ(r0("igIsKeyChordPressed_Nil", {ctrl | S}), 1u);
    EXPECT_EQ(r0("igIsKeyChordPressed_Nil", {S}), 0u);
    EXPECT_EQ(r0("igIsKeyChordPressed_Nil", {ctrl | shift | S}), 0u);
    // a modifier alone: pressed in the frame it joins io.KeyMods, held after, never repeating
    io.KeyModsPrev = 0;
    EXPECT_EQ(r0("igIsKeyChordPressed_Nil", {ctrl}), 1u);
    EXPECT_EQ(r0("igIsKeyPressed_Bool", {663, 1}), 1u);  // ImGuiKey_ReservedForModCtrl
    EXPECT_EQ(r0("igIsKeyChordPressed_Nil", {ctrl | shift}), 0u);
    io.KeyModsPrev = ImGuiKeyModFlags_Ctrl;
    EXPECT_EQ(r0("igIsKeyChordPressed_InputFlags", {ctrl, Repeat, 0}), 0u);
    EXPECT_EQ(r0("igIsKeyDown_Nil", {ctrl}), 1u);
    EXPECT_EQ(r0("igIsKeyReleased_Nil", {ctrl}), 0u);
    EXPECT_EQ(r0("igIsKeyDown_Nil", {shift}), 0u);
    io.KeyMods = 0;
    EXPECT_EQ(r0("igIsKeyReleased_Nil", {663}), 1u);
    io.KeyMods = ImGuiKeyModFlags_Ctrl;
    io.KeyModsPrev = 0;
    // a modifier key by the overlay's scancode (left Ctrl, 224) is its modifier as well
    hold(224, 0);
    EXPECT_EQ(r0("igIsKeyDown_Nil", {527}), 1u);
    EXPECT_EQ(r0("igIsKeyChordPressed_Nil", {527}), 1u);
    EXPECT_EQ(r0("igIsKeyChordPressed_Nil", {shift | 527}), 0u);
    hold(224, -1);
    hold(52, 0);  // the apostrophe
    EXPECT_EQ(r0("igIsKeyChordPressed_Nil", {ctrl | 596}), 1u);
    hold(52, -1);
    io.KeyMods = ImGuiKeyModFlags_Ctrl | ImGuiKeyModFlags_Shift;
    EXPECT_EQ(r0("igIsKeyChordPressed_InputFlags", {ctrl | shift | S, 0, 0}), 1u);
    hold(s, 0.3055f);
    EXPECT_EQ(r0("igIsKeyChordPressed_InputFlags", {ctrl | shift | S, 0, 0}), 0u);
    EXPECT_EQ(r0("igIsKeyChordPressed_InputFlags", {ctrl | shift | S, Repeat, 0}), 1u);
    // owners: an active item that claimed the keys holds Tab
    hold(tab, 0);
    ImGuiID item = ImGui::GetID("typing");
    ImGui::SetActiveID(item, ImGui::GetCurrentWindow());
    g.ActiveIdUsingKeyInputMask = ~0ull;
    struct { uint32_t owner, want; } owners[] = {{0, 1}, {NoOwner, 0}, {item, 1}, {item + 1, 0}};
    for (auto &o : owners) {
      EXPECT_EQ(r0("igIsKeyDown_ID", {Tab, o.owner}), o.want) << o.owner;
      EXPECT_EQ(r0("igIsKeyPressed_InputFlags", {Tab, 0, o.owner}), o.want) << o.owner;
    }
    // a shortcut of the window does not take the key from the active item; the item's own does
    io.KeyMods = 0;
    EXPECT_EQ(r0("igShortcut_Nil", {Tab, RouteAlways}), 0u);
    EXPECT_EQ(r0("igShortcut_ID", {Tab, RouteActive, item}), 1u);
    EXPECT_EQ(r0("igShortcut_ID", {Tab, RouteActive, item + 1}), 0u);
    ImGui::ClearActiveID();
    EXPECT_EQ(r0("igIsKeyDown_ID", {Tab, NoOwner}), 1u);
    EXPECT_EQ(r0("igIsKeyReleased_ID", {Tab, 0}), 0u);
    // routes: focused (the default) needs the current window focused; global unless the background has focus
    ImGui::FocusWindow(nullptr);
    EXPECT_EQ(r0("igShortcut_Nil", {Tab, 0}), 0u);
    EXPECT_EQ(r0("igShortcut_Nil", {Tab, RouteGlobal}), 1u);
    EXPECT_EQ(r0("igShortcut_Nil", {Tab, RouteGlobal | UnlessBg}), 0u);
    EXPECT_EQ(r0("igShortcut_Nil", {Tab, RouteAlways}), 1u);
    ImGui::FocusWindow(ImGui::GetCurrentWindow());
    EXPECT_EQ(r0("igShortcut_Nil", {Tab, 0}), 1u);
    EXPECT_EQ(r0("igShortcut_Nil", {ctrl | Tab, 0}), 0u);
    hold(tab, 0.3055f);  // a shortcut's repeat stops on a modifier change, which 1.86 does not record
    EXPECT_EQ(r0("igShortcut_Nil", {Tab, Repeat}), 0u);
    hold(tab, -1);
    hold(s, -1);
    // mouse buttons with their owner
    io.MouseDown[1] = true, io.MouseDownDuration[1] = 0;
    EXPECT_EQ(r0("igIsMouseClicked_InputFlags", {1, 0, 0}), 1u);
    EXPECT_EQ(r0("igIsMouseDown_ID", {1, NoOwner}), 1u);
    ImGui::SetActiveID(item, ImGui::GetCurrentWindow());
    g.ActiveIdMouseButton = 1;
    EXPECT_EQ(r0("igIsMouseClicked_InputFlags", {1, 0, item + 1}), 0u);
    EXPECT_EQ(r0("igIsMouseClicked_InputFlags", {1, 0, item}), 1u);
    EXPECT_EQ(r0("igIsMouseDown_ID", {1, NoOwner}), 0u);
    ImGui::ClearActiveID();
    EXPECT_EQ(r0("igIsMouseClicked_InputFlags", {7, 0, 0}), 0u);  // no such button
    // 1.92.8's mouse keys (ImGuiKey_MouseRight is 657) are the mouse buttons; the wheels are no key 1.86 has
    EXPECT_EQ(r0("igIsKeyDown_Nil", {657}), 1u);
    EXPECT_EQ(r0("igIsKeyPressed_Bool", {657, 0}), 1u);
    EXPECT_EQ(r0("igIsKeyDown_Nil", {656}), 0u);
    EXPECT_EQ(r0("igIsKeyDown_Nil", {661}), 0u);
    io.MouseDownDuration[1] = 0.3055f;
    EXPECT_EQ(r0("igIsKeyPressed_Bool", {657, 0}), 0u);
    EXPECT_EQ(r0("igIsKeyPressed_Bool", {657, 1}), 1u);
    EXPECT_EQ(r0("igIsMouseClicked_InputFlags", {1, 0, 0}), 0u);
    EXPECT_EQ(r0("igIsMouseClicked_InputFlags", {1, Repeat, 0}), 1u);
    io.MouseDown[1] = false, io.MouseDownDuration[1] = -1;
    io.MouseReleased[0] = true, io.MouseClickedCount[0] = 2;
    EXPECT_EQ(r0("igIsKeyReleased_Nil", {656}), 1u);
    EXPECT_EQ(r0("igIsMouseReleased_ID", {0, 0}), 1u);
    EXPECT_EQ(r0("igIsMouseDoubleClicked_ID", {0, NoOwner}), 1u);
    io.MouseReleased[0] = false, io.MouseClickedCount[0] = 0;
    io.KeyMap[ImGuiKey_Tab] = -1;
  });
}

// 1.92.8's key names: each ImGuiKey enumerator's name in the plugins' declarations, a modifier by its key.
TEST_F(Wrappers, KeyNames) {
  std::string h = slurp(VORN_SOURCE_DIR "/runtime/mods/imgui_guest.h");
  size_t from = h.find("ImGuiKey_Tab = 512,"), to = h.find("ImGuiKey_NamedKey_END,");
  ASSERT_NE(from, std::string::npos);
  std::vector<std::string> names;
  for (size_t p = h.find("ImGuiKey_", from); p < to; p = h.find("ImGuiKey_", p + 1)) {
    size_t e = p + 9;
    while (isalnum((unsigned char)h[e]) || h[e] == '_') e++;
    std::string n = h.substr(p + 9, e - p - 9);
    if (n.rfind("ReservedForMod", 0) == 0) n = "Mod" + n.substr(14);
    names.push_back(n);
  }
  ASSERT_EQ(names.size(), 155u);
  for (size_t i = 0; i < names.size(); i++) EXPECT_EQ(ig_key_name(512 + (uint32_t)i), names[i]);
  struct { uint32_t key; const char *name; } rows[] = {
      {0, "None"}, {1u << 12, "ModCtrl"}, {1u << 15, "ModSuper"}, {3u << 12, "Unknown"}, {511, "Unknown"},
      {512 + 155, "Unknown"}, {(1u << 12) | 512, "Unknown"}};
  for (auto &r : rows) EXPECT_STREQ(ig_key_name(r.key), r.name) << r.key;
  // chords as 1.92.8 spells them
  const uint32_t ctrl = 1u << 12, shift = 1u << 13, alt = 1u << 14, super = 1u << 15;
  struct { uint32_t chord; const char *name; } chords[] = {
      {0, "None"},
      {ctrl | (512 + 52), "Ctrl+S"},
      {ctrl | shift | alt | super | 512, "Ctrl+Shift+Alt+Super+Tab"},
      {super | alt | (572 + 3), "Alt+Super+F4"},
      {ctrl | 528, "Ctrl+LeftShift"},        // a modifier key leaves out only its own modifier
      {shift | 528, "LeftShift"},
      {ctrl | 531, "RightCtrl"},
      {ctrl | shift, "Ctrl+Shift"},          // modifiers alone: no trailing "+"
      {ctrl | 511, "Ctrl+Unknown"}};
  for (auto &r : chords) EXPECT_EQ(ig_key_chord_name(r.chord), r.name) << r.chord;
  ov.frame(false, [&] {
    as_plugin_callback inside;
    EXPECT_STREQ((const char *)g_guest_base + call("igGetKeyName", {512 + 52}).r[0], "S");
    EXPECT_STREQ((const char *)g_guest_base + call("igGetKeyChordName", {ctrl | (512 + 52)}).r[0], "Ctrl+S");
  });
}

// The frame calls are refused with one line; CreateContext answers the overlay's context every time.
TEST_F(Wrappers, FrameAndContextCalls) {
  std::string log = captured([&] {
    EXPECT_EQ(call("igNewFrame", {}).r[0], 0u);
    EXPECT_EQ(call("igRender", {}).r[0], 0u);
    EXPECT_EQ(call("igGetDrawData", {}).r[0], 0u);
    uint32_t a = call("igCreateContext", {0}).r[0], b = call("igCreateContext", {0}).r[0];
    EXPECT_NE(a, 0u);
    EXPECT_EQ(a, b);
    EXPECT_EQ(m_in(a, (uint32_t)mtype_id("ImGuiContext")), ov.ctx);
  });
  EXPECT_EQ(log,
            "[forge] a plugin calls ImGui NewFrame: ignored (the overlay runs the frame)\n"
            "[forge] a plugin creates an ImGui context: it gets the overlay's\n"
            "[forge] a plugin creates an ImGui context: it gets the overlay's\n");
}

// ImGui files: 32 handles, the 33rd closed and reported, bad handles, names outside the plugin's folder.
TEST_F(Wrappers, Files) {
  const char *name = "imgui_wrappers_file.txt";
  mkdir("cache", 0755);
  mkdir("cache/imgui", 0755);
  mkdir("cache/imgui/_other", 0755);  // the folder of code that is no loaded plugin's
  std::string in_folder = std::string("cache/imgui/_other/") + name;
  FILE *f = fopen(in_folder.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("0123456789", f);
  fclose(f);
  uint32_t gname = gstr(name), rb = gstr("rb");
  std::vector<uint32_t> handles;
  std::string log = captured([&] {
    for (int i = 0; i < 33; i++) handles.push_back(call("igImFileOpen", {gname, rb}).r[0]);
  });
  for (int i = 0; i < 32; i++) EXPECT_EQ(handles[i], (uint32_t)i + 1);
  EXPECT_EQ(handles[32], 0u);
  EXPECT_EQ(log, "[forge] a plugin has 32 files open through ImGui: no more\n");
  guest_cpu r = call("igImFileGetSize", {5});
  EXPECT_EQ(r.r[0], 10u);
  EXPECT_EQ(r.r[1], 0u);
  r = call("igImFileGetSize", {0});
  EXPECT_EQ(r.r[0], 0xFFFFFFFFu);
  EXPECT_EQ(r.r[1], 0xFFFFFFFFu);
  // read(data, size r2:r3, count sp:sp+4, handle sp+8)
  uint32_t buf = gmem(16);
  r = call("igImFileRead", {buf, 0, 1, 0, 4, 0, 5});
  EXPECT_EQ(r.r[0], 4u);
  EXPECT_EQ(std::string((const char *)g_guest_base + buf, 4), "0123");
  // a count past the mapped memory (64 bits) reads nothing
  r = call("igImFileRead", {buf, 0, 1, 0, 0, 1, 5});
  EXPECT_EQ(r.r[0], 0u);
  EXPECT_EQ(r.r[1], 0u);
  EXPECT_EQ(call("igImFileClose", {5}).r[0], 1u);
  EXPECT_EQ(call("igImFileClose", {5}).r[0], 0u);
  EXPECT_EQ(call("igImFileClose", {40}).r[0], 0u);
  for (int i = 1; i <= 32; i++) call("igImFileClose", {(uint32_t)i});
  // absolute names, ".." and writing into the game's files are refused
  for (const char *bad : {"/etc/hostname", "../imgui_wrappers_file.txt", "a/../../b", "app:/x.txt"})
    EXPECT_EQ(call("igImFileOpen", {gstr(bad), gstr(strncmp(bad, "app", 3) ? "rb" : "wb")}).r[0], 0u) << bad;
  // The settings file's name is a file of the plugin's folder; a link out of the folder is refused.
  remove("vornrecomp_wrappers.ini");
  uint32_t h = call("igImFileOpen", {gstr("vornrecomp_wrappers.ini"), gstr("wb")}).r[0];
  EXPECT_NE(h, 0u);
  call("igImFileClose", {h});
  EXPECT_NE(access("vornrecomp_wrappers.ini", F_OK), 0);
  EXPECT_EQ(access("cache/imgui/_other/vornrecomp_wrappers.ini", F_OK), 0);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::string target = std::string(cwd) + "/imgui_wrappers_outside.txt";
  write_file(target, "outside");
  symlink(target.c_str(), "cache/imgui/_other/out.txt");
  symlink("..", "cache/imgui/_other/up");
  for (const char *bad : {"out.txt", "up/imgui_wrappers_outside.txt"})
    for (const char *mode : {"rb", "wb"}) EXPECT_EQ(call("igImFileOpen", {gstr(bad), gstr(mode)}).r[0], 0u) << bad << mode;
  EXPECT_EQ(read_file(target), "outside");
  for (const char *p : {"cache/imgui/_other/out.txt", "cache/imgui/_other/up", "cache/imgui/_other/vornrecomp_wrappers.ini",
                        target.c_str(), in_folder.c_str()})
    remove(p);
}

// Point lists: a count past 1,048,576 or points running into unmapped memory draw nothing.
TEST_F(Wrappers, PointLists) {
  const uint32_t region = 0x2F000000;
  ASSERT_FALSE(kernel_mapped(region, 0x2000));
  plat_commit(g_guest_base + region, 0x1000);
  kernel_map_region(region, 0x1000, MEM_DATA, PERM_RW);
  ASSERT_FALSE(kernel_mapped(region + 0x1000, 1));
  ov.frame(false, [&] {
    as_plugin_callback inside;
    ImDrawList *dl = ImGui::GetForegroundDrawList();
    uint32_t list = mirror_of(dl, (uint32_t)mtype_id("ImDrawList"), true);
    float pts[8] = {10, 10, 100, 10, 100, 100, 10, 100};
    memcpy(g_guest_base + region, pts, sizeof pts);
    auto vertices = [&] { return dl->VtxBuffer.Size; };
    int before = vertices();
    call("ImDrawList_AddPolyline", {list, region, 4, 0xFFFFFFFFu, fbits(2), 1u << 9});
    int drawn = vertices();
    EXPECT_GT(drawn, before);
    call("ImDrawList_AddPolyline", {list, region, 1048577, 0xFFFFFFFFu, fbits(2), 0});
    // the last point crosses into the unmapped page
    memcpy(g_guest_base + region + 0x1000 - 28, pts, 28);
    call("ImDrawList_AddPolyline", {list, region + 0x1000 - 28, 4, 0xFFFFFFFFu, fbits(2), 0});
    call("ImDrawList_AddConvexPolyFilled", {list, region + 0x1000 - 28, 4, 0xFFFFFFFFu});
    EXPECT_EQ(vertices(), drawn);
    call("ImDrawList_AddConvexPolyFilled", {list, region, 4, 0xFFFFFFFFu});
    EXPECT_GT(vertices(), drawn);
  });
}

// The longest point lists allowed (1,048,576 points) draw in full: 1.86's own calls would overflow the stack
// with their scratch normals. A closed ring of a million points and a fan over the same points.
TEST_F(Wrappers, LongestPointListsDraw) {
  const uint32_t region = 0x2E000000, n = 1048576, bytes = n * 8;
  ASSERT_FALSE(kernel_mapped(region, bytes));
  plat_commit(g_guest_base + region, bytes);
  kernel_map_region(region, bytes, MEM_DATA, PERM_RW);
  float *pts = (float *)(g_guest_base + region);
  for (uint32_t i = 0; i < n; i++) {
    double a = 6.283185307179586 * i / n;
    pts[2 * i] = (float)(640 + 300 * cos(a)), pts[2 * i + 1] = (float)(360 + 300 * sin(a));
  }
  ov.frame(false, [&] {
    as_plugin_callback inside;
    ImDrawList *dl = ImGui::GetForegroundDrawList();
    uint32_t list = mirror_of(dl, (uint32_t)mtype_id("ImDrawList"), true);
    const uint32_t closed = 1u << 9;  // 1.92.8's ImDrawFlags_Closed
    int before = dl->VtxBuffer.Size;
    call("ImDrawList_AddPolyline", {list, region, n, 0xFFFFFFFFu, fbits(2), closed});
    int line = dl->VtxBuffer.Size - before;
    EXPECT_GE(line, (int)n * 2);  // every point has its vertices
    call("ImDrawList_AddConvexPolyFilled", {list, region, n, 0xFF0000FFu});
    EXPECT_GE(dl->VtxBuffer.Size - before - line, (int)n);
    EXPECT_NE(dl->Flags & ImDrawListFlags_AntiAliasedFill, 0);  // the list's own flags are given back
  });
}

// Concave fills: each polygon, in either winding, is cut into n - 2 triangles whose areas add up to its own;
// the list's anti-aliasing flag is given back. A ring of 4,096 points (no reflex corner) is cut as quickly.
TEST_F(Wrappers, ConcaveFillsCoverTheirPolygon) {
  const uint32_t region = 0x2D000000, ring = 4096, bytes = 1048576 * 8;
  ASSERT_FALSE(kernel_mapped(region, bytes));
  plat_commit(g_guest_base + region, bytes);
  kernel_map_region(region, bytes, MEM_DATA, PERM_RW);
  struct shape { const char *name; std::vector<float> xy; };
  std::vector<shape> shapes = {
      {"L", {0, 0, 200, 0, 200, 100, 100, 100, 100, 300, 0, 300}},
      {"L reversed", {0, 300, 100, 300, 100, 100, 200, 100, 200, 0, 0, 0}},
      {"comb", {0, 0, 300, 0, 300, 200, 250, 200, 250, 50, 200, 50, 200, 200, 150, 200, 150, 50, 100, 50, 100, 200, 50,
                200, 50, 50, 0, 50}},
      {"triangle", {10, 10, 90, 10, 50, 80}}};
  std::vector<float> star;
  for (int i = 0; i < 10; i++) {
    double a = 6.283185307179586 * i / 10, r = i % 2 ? 40 : 100;
    star.push_back((float)(150 + r * cos(a))), star.push_back((float)(150 + r * sin(a)));
  }
  shapes.push_back({"star", star});
  auto polygon_area = [](const std::vector<float> &v) {
    double a = 0;
    size_t n = v.size() / 2;
    for (size_t i = 0; i < n; i++) a += (double)v[2 * i] * v[2 * ((i + 1) % n) + 1] - (double)v[2 * ((i + 1) % n)] * v[2 * i + 1];
    return fabs(a) / 2;
  };
  ov.frame(false, [&] {
    as_plugin_callback inside;
    ImDrawList *dl = ImGui::GetForegroundDrawList();
    uint32_t list = mirror_of(dl, (uint32_t)mtype_id("ImDrawList"), true);
    auto cut = [&](const std::vector<float> &xy, double *area) {
      memcpy(g_guest_base + region, xy.data(), xy.size() * 4);
      int before = dl->VtxBuffer.Size;
      call("ImDrawList_AddConcavePolyFilled", {list, region, (uint32_t)(xy.size() / 2), 0xFF00FF00u});
      *area = 0;
      for (int v = before; v + 2 < dl->VtxBuffer.Size; v += 3) {
        ImVec2 a = dl->VtxBuffer[v].pos, b = dl->VtxBuffer[v + 1].pos, c = dl->VtxBuffer[v + 2].pos;
        *area += fabs(((double)b.x - a.x) * ((double)c.y - a.y) - ((double)b.y - a.y) * ((double)c.x - a.x)) / 2;
      }
      return (dl->VtxBuffer.Size - before) / 3;
    };
    for (const shape &sh : shapes) {
      double area;
      EXPECT_EQ(cut(sh.xy, &area), (int)sh.xy.size() / 2 - 2) << sh.name;
      EXPECT_NEAR(area, polygon_area(sh.xy), 1e-3 * polygon_area(sh.xy)) << sh.name;
    }
    std::vector<float> circle(2 * ring);
    for (uint32_t i = 0; i < ring; i++) {
      double a = 6.283185307179586 * i / ring;
      circle[2 * i] = (float)(640 + 300 * cos(a)), circle[2 * i + 1] = (float)(360 + 300 * sin(a));
    }
    double area;
    EXPECT_EQ(cut(circle, &area), (int)ring - 2);
    EXPECT_NEAR(area, 3.14159265 * 300 * 300, 0.01 * 3.14159265 * 300 * 300);
    // a million points whose float rounding leaves many corners reflex: filled whole, and in good time
    std::vector<float> big(2 * 1048576);
    for (uint32_t i = 0; i < 1048576; i++) {
      double a = 6.283185307179586 * i / 1048576;
      big[2 * i] = (float)(640 + 300 * cos(a)), big[2 * i + 1] = (float)(360 + 300 * sin(a));
    }
    int before = dl->VtxBuffer.Size;
    memcpy(g_guest_base + region, big.data(), big.size() * 4);
    call("ImDrawList_AddConcavePolyFilled", {list, region, 1048576, 0xFF00FF00u});
    EXPECT_GE(dl->VtxBuffer.Size - before, 1048576);
    EXPECT_NE(dl->Flags & ImDrawListFlags_AntiAliasedFill, 0);
  });
}

// A draw-list image by 1.92.8's texture reference: the id reaches the host's draw command whole; a reference to
// texture data draws nothing.
TEST_F(Wrappers, ImageByTextureReference) {
  ov.frame(false, [&] {
    as_plugin_callback inside;
    ImDrawList *dl = ImGui::GetForegroundDrawList();
    uint32_t list = mirror_of(dl, (uint32_t)mtype_id("ImDrawList"), true);
    const uint64_t id = 0x7E57000000000002ull;
    int before = dl->VtxBuffer.Size;
    // self r0, the reference at r2-r3 and sp, sp+4 (its id), the corners and UVs, the colour
    call("ImDrawList_AddImage", {list, 0, 0, 0, (uint32_t)id, (uint32_t)(id >> 32), fbits(10), fbits(10), fbits(50),
                                 fbits(50), fbits(0), fbits(0), fbits(1), fbits(1), 0xFFFFFFFFu});
    EXPECT_EQ(dl->VtxBuffer.Size, before + 4);
    bool drawn = false;
    for (const ImDrawCmd &cmd : dl->CmdBuffer) drawn |= (uint64_t)(uintptr_t)cmd.TextureId == id && cmd.ElemCount == 6;
    EXPECT_TRUE(drawn);
    call("ImDrawList_AddImage", {list, 0, gmem(64), 0, (uint32_t)id, (uint32_t)(id >> 32), fbits(10), fbits(10),
                                 fbits(50), fbits(50), fbits(0), fbits(0), fbits(1), fbits(1), 0xFFFFFFFFu});
    EXPECT_EQ(dl->VtxBuffer.Size, before + 4);
  });
}

// CalcTextSizeA gives the guest address of the first character it did not measure.
TEST_F(Wrappers, CalcTextSizeRemainingText) {
  ov.frame(false, [&] {
    as_plugin_callback inside;
    ImFont *font = ImGui::GetFont();
    uint32_t gf = mirror_of(font, (uint32_t)mtype_id("ImFont"), true);
    const char *text = "one two three four";
    uint32_t t = gstr(text), out = gmem(8), rem = gmem(4);
    const char *host_rem = nullptr;
    ImVec2 want = font->CalcTextSizeA(font->FontSize, 40, 0, text, nullptr, &host_rem);
    guest_cpu r = call("ImFont_CalcTextSizeA", {out, gf, fbits(font->FontSize), fbits(40), fbits(0), t, 0, rem});
    EXPECT_EQ(r.r[0], out);
    float got[2];
    memcpy(got, g_guest_base + out, 8);
    EXPECT_EQ(got[0], want.x);
    EXPECT_EQ(got[1], want.y);
    ASSERT_NE(host_rem, nullptr);
    EXPECT_EQ(gget32(rem), t + (uint32_t)(host_rem - text));
    EXPECT_NE(gget32(rem), t + (uint32_t)strlen(text));
  });
}

// An object ImGui frees on its own (the fonts of a cleared atlas) leaves its mirror leading nowhere: a call
// with the old guest address is skipped and copies nothing into the freed memory, and a font made again gets
// a mirror of its own wherever the heap puts it.
TEST_F(Wrappers, FreedHostObjectsLeaveStaleMirrors) {
  const uint32_t T_FONT = (uint32_t)mtype_id("ImFont");
  ov.frame(false, [&] {
    as_plugin_callback inside;
    uint32_t atlas = call("ImFontAtlas_ImFontAtlas", {}).r[0];
    ASSERT_NE(atlas, 0u);
    uint32_t font = call("ImFontAtlas_AddFontDefault", {atlas, 0}).r[0];
    ASSERT_NE(font, 0u);
    EXPECT_NE(call("ImFont_GetDebugName", {font}).r[0], 0u);
    ASSERT_NE(m_in(font, T_FONT), nullptr);
    std::string log = captured([&] {
      call("ImFontAtlas_Clear", {atlas});
      EXPECT_EQ(m_in(font, T_FONT), nullptr);
      memset(g_guest_base + font, 0xAB, 16);  // the plugin writes into its old copy
      guest_cpu r = call("ImFont_GetDebugName", {font}, 0x20004444);
      EXPECT_EQ(r.r[0], 0u);
      EXPECT_EQ(r.r[1], 0u);
      r = call("ImFont_IsLoaded", {font}, 0x20004448);
      EXPECT_EQ(r.r[0], 0u);
      uint32_t again = call("ImFontAtlas_AddFontDefault", {atlas, 0}).r[0];
      ASSERT_NE(again, 0u);
      EXPECT_NE(again, font);
      auto *host_atlas = (ImFontAtlas *)m_in(atlas, (uint32_t)mtype_id("ImFontAtlas"));
      ASSERT_NE(host_atlas, nullptr);
      ASSERT_EQ(host_atlas->Fonts.Size, 1);
      EXPECT_EQ(m_in(again, T_FONT), host_atlas->Fonts[0]);
      EXPECT_EQ(host_atlas->Fonts[0]->Scale, 1.0f);
      // the atlas's destructor frees it and its fonts: both guest addresses lead nowhere
      call("ImFontAtlas_destroy", {atlas});
      EXPECT_EQ(m_in(again, T_FONT), nullptr);
      EXPECT_EQ(call("ImFont_IsLoaded", {again}, 0x2000444C).r[0], 0u);
    });
    EXPECT_EQ(log,
              "[forge] a plugin called ImFont_GetDebugName on an object ImGui does not know (code at 20004444): "
              "skipped\n"
              "[forge] a plugin called ImFont_IsLoaded on an object ImGui does not know (code at 20004448): skipped\n");
  });
}

// The pointer results of ImGui's own memory: 0 and one line.
TEST_F(Wrappers, PointerIntoImGuiMemoryIsNull) {
  ov.frame(false, [&] {
    as_plugin_callback inside;
    ImGuiStorage *st = ImGui::GetStateStorage();
    uint32_t gs = mirror_of(st, (uint32_t)mtype_id("ImGuiStorage"), true);
    std::string log = captured([&] {
      EXPECT_EQ(call("ImGuiStorage_GetBoolRef", {gs, 77, 0}).r[0], 0u);
      EXPECT_EQ(call("ImGuiStorage_GetBoolRef", {gs, 78, 0}).r[0], 0u);
    });
    EXPECT_EQ(log, "[forge] ig_ImGuiStorage_GetBoolRef returns a pointer to ImGui's memory: the plugin gets NULL\n");
  });
}

}  // namespace

namespace {

// The null-receiver report names 64 functions once each; past those, an unlisted function is reported on
// every such call.
TEST_F(Wrappers, NullReceiverReportListsSixtyFourThenEveryCall) {
  std::vector<const char *> methods;  // the generated methods without an out pointer: their receiver is r0
  for (const cc_case &k : kCases)
    if (!k.slots.empty() && k.slots[0] >= 0x7100000 && k.slots[0] < 0x7200000) methods.push_back(k.name);
  ASSERT_GE(methods.size(), 66u);
  ig_null_self_forget();
  child_result r = run_child([&] {
    for (size_t i = 0; i < 66; i++)
      for (int twice = 0; twice < 2; twice++) {
        guest_cpu c = call(methods[i], {0, 0, 0, 0}, 0x30000000 + (uint32_t)i);
        if (c.r[0] || c.r[1]) printf("not skipped %s\n", methods[i]);
      }
    fflush(stdout);
    return 0;
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_FALSE(r.has_line("not skipped")) << r.output;
  for (size_t i = 0; i < 66; i++) {
    char line[256];
    snprintf(line, sizeof line, "[forge] a plugin called %s on a null object (code at %08x): skipped", methods[i],
             0x30000000 + (unsigned)i);
    EXPECT_EQ(r.times(line), i < 64 ? 1u : 2u) << methods[i];
  }
}

}  // namespace
