// An ARM test plugin compiled against the plugins' ImGui declarations, loaded and started by the plugin
// host and run by the interpreter through the headless overlay's frames: its ImGui set-up takes a block
// from the title's heap (the test title's sdk, loaded as the loader loads it) and frees it, and its free
// window's texts give the draw data of the same calls made natively on the same context.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>

#include "core/contract.h"
#include "core/interp.h"
#include "imgui_headless.h"
#include "mods/forge.h"
#include "mods/mods.h"
#include "mods/mods_fixture.h"
#include "os/kernel/kernel.h"
#include "os/loader/loader.h"
#include "os/loader/loader_fixture.h"
#include "shell/startup.h"
#include "standin_fixture.h"

namespace {

constexpr uint32_t kAppRun = 0x200080;

uint32_t sym(const guest_module *m, const char *name) {
  uint32_t a = loader_module_symbol(m, name);
  return a ? gword(a) : 0xDEADDEAD;
}

// The game side: the stand-in's main and the test title's real sdk (its allocator), then the plugin host
// over the game folder below root and the application run method that starts the plugins.
bool start_game(const std::string &root) {
  if (!standin_start()) return false;
  guest_module &m = g_modules[0];
  memset(&m, 0, sizeof m);
  strcpy(m.name, "main");
  m.base = 0x200000, m.image_size = 0x10000, m.text_size = 0x10000, m.rodata_offset = 0x10000;
  m.data_offset = 0x10000;
  guest_module &s = g_modules[1];
  memset(&s, 0, sizeof s);
  strcpy(s.name, "sdk");
  load_nso(&s, guest_file("exefs/sdk").c_str(), LOADER_SDK_BASE);
  g_nmodules = 2, g_nexefs = 2;
  relocate(&s, false);
  if (!kernel_mapped(s.base, s.image_size)) kernel_map_region(s.base, s.image_size, MEM_CODE, PERM_RW);
  interp_add_range(s.base + s.text_offset, s.base + s.text_offset + s.text_size);
  kernel_map_region(STANDIN_STACK_TOP - 0x8000, 0x8000, MEM_STACK, PERM_RW);
  g_forge_game.app_run = kAppRun - 0x200000;
  static std::string game_dir;
  game_dir = root + "/game";
  g_game_dir = game_dir.c_str();
  setenv("VORN_MODS_DIR", (root + "/mods").c_str(), 1);
  forge_init();
  // the layered romfs the game opens ("app:/" names of the plugins)
  char *layers[64];
  int n = mods_romfs_layers(layers, 64);
  if (!romfs_open((root + "/game/romfs").c_str(), layers, n)) return false;
  guest_cpu cpu;
  standin_fresh_cpu(&cpu);
  cpu.r[0] = 9;
  guest_call(&cpu, kAppRun);
  return true;
}

int run_plugin(const std::string &root) {
  headless_overlay ov;
  if (!start_game(root)) return 90;
  if (g_forge_nplugins != 1 || !g_forge_plugins[0].started) return 91;
  const guest_module *plugin = g_forge_plugins[0].module, *sdk = &g_modules[1];
  standin_fresh_cpu(&ov.cpu);
  for (int i = 0; i < 3; i++) ov.frame();
  std::vector<uint8_t> bridged = headless_overlay::draw_bytes();
  uint32_t renders = sym(plugin, "fi_renders");
  printf("inits %u renders %u context %d\n", sym(plugin, "fi_inits"), renders,
         sym(plugin, "fi_context") == mirror_of(ImGui::GetCurrentContext(), mtype_id("ImGuiContext"), false));
  uint32_t block = sym(plugin, "fi_block");
  printf("mallocs %u frees %u in sdk %d word %08x\n", sym(sdk, "sdk_mallocs"), sym(sdk, "sdk_frees"),
         block - sdk->base < sdk->image_size, sym(plugin, "fi_block_word"));
  // The same texts drawn natively on the same context, frame by frame, with the plugin's window turned off.
  uint32_t saved = g_forge_plugins[0].on_imgui[2];
  g_forge_plugins[0].on_imgui[2] = 0;
  for (uint32_t n = renders - 2; n <= renders; n++)
    ov.frame(false, [&] {
      ImGui::Text("count %d", (int)n);
      ImGui::TextColored(ImVec4(1, 0.5f, 0, 1), "%.2f m", 3.25);
    });
  g_forge_plugins[0].on_imgui[2] = saved;
  std::vector<uint8_t> native = headless_overlay::draw_bytes();
  printf("draw bytes %zu same %d\n", native.size(), !native.empty() && bridged == native);
  fflush(stdout);
  return 0;
}

TEST(ImguiPlugin, DrawsThroughTheBridgeAsNative) {
  temp_dir dir;
  mkdirs(dir / "mods");
  put_file(dir / "game/romfs/nativeNX/plugins/forge_imgui.nro", read_file(guest_file("forge_imgui.nro")));
  child_result c = run_child([&] { return run_plugin(dir.path); }, 120);
  ASSERT_EQ(c.exit_code, 0) << c.output;
  for (const char *l : {"inits 1 renders 3 context 1", "mallocs 1 frees 1 in sdk 1 word 1234abcd", "same 1"})
    EXPECT_TRUE(c.has_line(l)) << l << "\n" << c.output;
}

// The second plugin's window built natively on the same context.
int native_input(ImGuiInputTextCallbackData *) { return 0; }
bool native_item(void *, int idx, const char **out) {
  static const char *const names[] = {"zero", "one", "two", "three"};
  if (idx < 0 || idx >= 4) return false;
  *out = names[idx];
  return true;
}
float native_wave(void *, int idx) {
  static const float values[8] = {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 1.5f, 1.0f, 0.5f};
  return values[idx & 7];
}
void native_ui() {
  static float value = 2.5f;
  static char text[64] = "hello";
  static int current = 1;
  ImGui::GetStyle().Colors[ImGuiCol_Button] = ImVec4(0.8f, 0.1f, 0.1f, 1.0f);
  ImGui::SetNextWindowPos(ImVec2(40, 30), ImGuiCond_Always, ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(400, 500), ImGuiCond_Always);
  ImGui::Begin("Plugin UI", nullptr, 0);
  ImGui::Button("Press", ImVec2(0, 0));
  ImGui::SliderFloat("value", &value, 0, 10, "%.2f", 0);
  ImGui::InputText("text", text, sizeof text, ImGuiInputTextFlags_CallbackAlways, native_input, nullptr);
  ImGui::Combo("combo", &current, native_item, nullptr, 4, -1);
  ImGui::PlotLines("plot", native_wave, nullptr, 16, 0, nullptr, FLT_MAX, FLT_MAX, ImVec2(0, 40));
  ImGuiListClipper clip;
  clip.Begin(100, -1.0f);
  while (clip.Step())
    for (int i = clip.DisplayStart; i < clip.DisplayEnd; i++) ImGui::Text("row %d", i);
  clip.End();
  ImGui::GetWindowDrawList()->AddRect(ImVec2(50, 40), ImVec2(200, 120), 0xFF00FF00u, 6.0f,
                                      ImDrawFlags_RoundCornersTopLeft, 3.0f);
  ImGui::End();
}

int run_ui_plugin(const std::string &root) {
  headless_overlay ov;
  if (!start_game(root)) return 90;
  if (g_forge_nplugins != 1 || !g_forge_plugins[0].started) return 91;
  const guest_module *plugin = g_forge_plugins[0].module;
  standin_fresh_cpu(&ov.cpu);
  for (int i = 0; i < 3; i++) ov.frame();
  std::vector<uint8_t> bridged = headless_overlay::draw_bytes();
  printf("renders %u font %d input %d items %d values %d rows %u\n", sym(plugin, "fu_renders"),
         sym(plugin, "fu_font") != 0, sym(plugin, "fu_input_calls") > 0, sym(plugin, "fu_item_calls") > 0,
         sym(plugin, "fu_value_calls") > 0, sym(plugin, "fu_rows"));
  // the style as the plugin left it (the overlay's, with the plugin's button colour): the native UI
  // sets the same colour itself
  ImGui::GetStyle().Colors[ImGuiCol_Button] = ImVec4(0, 0, 0, 1);
  g_forge_plugins[0].on_imgui[2] = 0;
  for (int i = 0; i < 3; i++) ov.frame(false, native_ui);
  std::vector<uint8_t> native = headless_overlay::draw_bytes();
  printf("draw bytes %zu same %d\n", native.size(), !native.empty() && bridged == native);
  fflush(stdout);
  return 0;
}

TEST(ImguiPlugin, WindowThroughTheWrappersAsNative) {
  temp_dir dir;
  mkdirs(dir / "mods");
  put_file(dir / "game/romfs/nativeNX/plugins/forge_imgui_ui.nro", read_file(guest_file("forge_imgui_ui.nro")));
  put_file(dir / "game/romfs/nativeNX/forge/fonts/DejaVuSans.ttf",
           read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
  child_result c = run_child([&] { return run_ui_plugin(dir.path); }, 120);
  ASSERT_EQ(c.exit_code, 0) << c.output;
  for (const char *l : {"renders 3 font 1 input 1 items 1 values 1 rows ", "same 1"})
    EXPECT_TRUE(c.has_line(l)) << l << "\n" << c.output;
  EXPECT_EQ(c.times("[forge] a plugin calls ImGui NewFrame: ignored (the overlay runs the frame)"), 1u) << c.output;
  EXPECT_EQ(c.times("ignored (the overlay runs the frame)"), 1u);
}

// The hand-written calls that take guest memory from the title's own heap: the allocator calls, the shared
// copy of the default glyph ranges, and BuildRanges' growth.
int run_heap_calls(const std::string &root) {
  headless_overlay ov;
  if (!start_game(root)) return 90;
  const guest_module *sdk = &g_modules[1];
  standin_fresh_cpu(&ov.cpu);
  guest_cpu &c = ov.cpu;
  as_plugin_callback inside;
  auto call = [&](const char *name, std::initializer_list<uint32_t> r) {
    int i = 0;
    for (uint32_t v : r) c.r[i++] = v;
    hle_lookup_impl(name)(&c);
    return c.r[0];
  };
  ov.frame(false, [&] {
    uint32_t before = sym(sdk, "sdk_mallocs");
    uint32_t p = call("igMemAlloc", {40});
    call("igMemFree", {p});
    printf("alloc %d mallocs %u frees %u\n", p - sdk->base < sdk->image_size, sym(sdk, "sdk_mallocs") - before,
           sym(sdk, "sdk_frees"));
    uint32_t fns = gmem(12);
    gput32(fns + 8, 0x5555);
    call("igGetAllocatorFunctions", {fns, fns + 4, fns + 8});
    printf("fns %d %d %u\n", gget32(fns) == g_alloc_fn, gget32(fns + 4) == g_free_fn, gget32(fns + 8));
    uint32_t atlas = mirror_of(ImGui::GetIO().Fonts, (uint32_t)mtype_id("ImFontAtlas"), true);
    uint32_t r1 = call("ImFontAtlas_GetGlyphRangesDefault", {atlas}), r2 = call("ImFontAtlas_GetGlyphRangesDefault", {atlas});
    const ImWchar *host = ImGui::GetIO().Fonts->GetGlyphRangesDefault();
    printf("ranges same %d copy %d\n", r1 == r2 && r1, !memcmp(g_guest_base + r1, host, 6 * sizeof(ImWchar)));
    // BuildRanges: the builder's ranges [A, B] and a 0 (3 entries)
    uint32_t builder = call("ImFontGlyphRangesBuilder_ImFontGlyphRangesBuilder", {});
    call("ImFontGlyphRangesBuilder_AddChar", {builder, 'A'});
    call("ImFontGlyphRangesBuilder_AddChar", {builder, 'B'});
    uint32_t empty = gmem(12);
    call("ImFontGlyphRangesBuilder_BuildRanges", {builder, empty});
    printf("empty size %u cap %u first %u\n", gget32(empty), gget32(empty + 4),
           (unsigned)*(uint16_t *)(g_guest_base + gget32(empty + 8)));
    uint32_t eight = gmem(12), storage = call("igMemAlloc", {20});
    gput32(eight, 8), gput32(eight + 4, 10), gput32(eight + 8, storage);
    for (int i = 0; i < 8; i++) *(uint16_t *)(g_guest_base + storage + 2 * i) = (uint16_t)(100 + i);
    uint32_t frees = sym(sdk, "sdk_frees");
    call("ImFontGlyphRangesBuilder_BuildRanges", {builder, eight});
    uint32_t data = gget32(eight + 8);
    printf("grown size %u cap %u kept %u new %u old freed %u\n", gget32(eight), gget32(eight + 4),
           (unsigned)*(uint16_t *)(g_guest_base + data + 14), (unsigned)*(uint16_t *)(g_guest_base + data + 16),
           sym(sdk, "sdk_frees") - frees);
  });
  fflush(stdout);
  return 0;
}

TEST(ImguiPlugin, HeapCallsGoThroughTheTitlesAllocator) {
  temp_dir dir;
  mkdirs(dir / "mods");
  mkdirs(dir / "game/romfs");
  child_result c = run_child([&] { return run_heap_calls(dir.path); }, 60);
  ASSERT_EQ(c.exit_code, 0) << c.output;
  for (const char *l : {"alloc 1 mallocs 1 frees 1", "fns 1 1 0", "ranges same 1 copy 1", "empty size 3 cap 3 first 65",
                        "grown size 11 cap 15 kept 107 new 65 old freed 1"})
    EXPECT_TRUE(c.has_line(l)) << l << "\n" << c.output;
}

}  // namespace
