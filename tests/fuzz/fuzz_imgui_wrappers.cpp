// Random calls of the ImGui bridge's wrappers inside a headless frame: the widgets, draw-list calls and
// helpers a plugin calls most, with argument words that are small values, small floats, pointers into
// random guest memory, pointers at the end of the mapped area, or 0. No call may crash or write outside
// the guest window; buffers with sizes are checked against the mapped area (the host-allocated one here).
#include <imgui.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/guest_cpu.h"
#include "core/hle.h"
#include "mods/imgui_bridge.h"
#include "mods/imgui_wrap.h"

#include "imgui_alone.h"

constexpr uint32_t kScratch = kAloneAllocEnd, kScratchSize = 0x10000, kEnd = kAloneAreaEnd;

extern const hle_impl __start_hle_impls[], __stop_hle_impls[];

// The functions the fuzzer calls (with their overloads): those where the bridge checks what a plugin
// passes (buffers with sizes, text ranges, point lists, file handles, formats, texture references, the
// refused frame calls) rather than ImGui's own argument rules, which it asserts on.
static const char *const kFamilies[] = {
    "igInputText", "igTextUnformatted", "igCalcTextSize",
    "ImDrawList_AddPolyline", "ImDrawList_AddConvexPolyFilled", "igImage", "igGetStyle",
    "igGetIO_Nil", "igGetStyleColorName", "igGetStyleColorVec4", "igText", "igTextColored", "igBulletText",
    "igImFormatString", "igImFormatStringV", "igImFileGetSize", "igImFileClose", "igImFileRead", "igNewFrame",
    "igRender", "igCreateContext", "igGetColorU32", "igSeparator", "igSpacing", "igNewLine", "igButton",
    // 1.92.8's keys, chords and shortcuts over 1.86's key state (any key value and button)
    "igIsKeyDown", "igIsKeyPressed", "igIsKeyReleased", "igGetKeyPressedAmount", "igIsKeyChordPressed", "igShortcut",
    "igGetKeyName", "igIsMouseDown_ID", "igIsMouseClicked_InputFlags", "igIsMouseReleased_ID",
    "igIsMouseDoubleClicked_ID"};

struct fuzz_fn {
  host_fn fn;
  bool draw_list;  // a method of the window's draw list (the receiver a plugin got from ImGui)
  bool input;      // igInputText: its flags, callback and user data 0 (ImGui asserts on some flag sets)
};
static std::vector<fuzz_fn> g_fns;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static guest_cpu cpu;
  static uint32_t draw_list;
  if (!g_guest_base) {
    alone_window();
    ig_install_allocator();
    ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1280, 720);
    io.IniFilename = nullptr;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;  // as the overlay's renderer: large meshes
    unsigned char *px;
    int w2, h;
    io.Fonts->GetTexDataAsRGBA32(&px, &w2, &h);
    for (const hle_impl *e = __start_hle_impls; e < __stop_hle_impls; e++)
      for (const char *f : kFamilies)
        if (e->name && !strncmp(e->name, f, strlen(f)) && (!e->name[strlen(f)] || e->name[strlen(f)] == '_')) {
          g_fns.push_back({e->fn, !strncmp(e->name, "ImDrawList_", 11), !strcmp(e->name, "igInputText")});
          break;
        }
    cpu.r[GUEST_SP] = hle_alloc(0x10000) + 0xF000;
  }
  if (size < 4) return 0;
  // the guest memory the pointers lead to
  size_t n = size < kScratchSize ? size : kScratchSize;
  memcpy(g_guest_base + kScratch, data, n);
  memset(g_guest_base + kScratch + n, 0, kScratchSize - n);
  ImGui::NewFrame();
  ImGui::Begin("fuzz");
  ImGui::PushID("calls");  // an empty label is then not the window's own id (which ImGui asserts on)
  draw_list = mirror_of(ImGui::GetWindowDrawList(), (uint32_t)mtype_id("ImDrawList"), true);
  t_in_callbacks++;
  size_t at = 0;
  for (int call = 0; call < 8 && at + 3 <= size; call++) {
    const fuzz_fn &fn = g_fns[(data[at] | data[at + 1] << 8) % g_fns.size()];
    at += 2;
    uint32_t words[16];
    for (int i = 0; i < 16; i++) {
      uint8_t mode = at < size ? data[at++] : 0, v = at < size ? data[at++] : 0;
      switch (mode % 6) {
        case 0: words[i] = v & 15; break;  // small counts and sizes; flags only of the character filters
        case 1: {
          float f = (float)(v % 200) / 8.0f;
          memcpy(&words[i], &f, 4);
          break;
        }
        case 2: words[i] = kScratch + v * 64u; break;
        case 3: words[i] = v & 1 ? kEnd - (v & 63) : 0x10000u << (v & 7); break;  // the window's end, or a large size
        case 4: words[i] = kScratch + kScratchSize - 16; break;
        default: words[i] = 0;
      }
    }
    if (fn.draw_list) words[0] = draw_list;
    if (fn.input) words[3] = words[4] = words[5] = 0;
    guest_cpu c = cpu;
    memcpy(c.r, words, 16);
    memcpy(g_guest_base + c.r[GUEST_SP], words + 4, 48);
    fn.fn(&c);
  }
  t_in_callbacks--;
  ImGui::PopID();
  ImGui::End();
  ImGui::Render();
  return 0;
}
