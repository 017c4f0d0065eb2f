// The text layout fixes on the fake game: one glyph's placement and quad draw through the hooks with the
// measurement ready, beside the same calls through pass-through hooks (only the game's own functions);
// and the measurement of a 1024 x 1024 BC3 page of about 200 Latin glyphs (DejaVu Sans at 20 px) beside
// that page's deswizzle and BC3 decode alone.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "core/fnhook.h"
#include "core/hle.h"
#include "fakegame_enh_fixture.h"
#include "game/textlayout.h"
#include "game/textlayout_addrs.h"
#include "mods/mods.h"
#include "nvn/texdec/tegra_layout.h"
#include "nvn/texdec/texdec.h"
#include "shell/config.h"
#include "shell/startup_deps.h"
#include "support/text_font.h"

namespace {
namespace ta = textlayout_addr;

// The guest records lie 0x100 bytes apart in the scratch area, so a field offset used with one of
// them has to stay below 0x100 or it lands in the next.
constexpr uint32_t LAYOUT = FGE_SCRATCH, FONT = FGE_SCRATCH + 0x100, REC = FGE_SCRATCH + 0x200,
                   DESC = FGE_SCRATCH + 0x300, STYLE = FGE_SCRATCH + 0x400, QUAD = FGE_SCRATCH + 0x500;

// The pass-through hooks still go through the hook dispatch and then call the game's function, so
// the gap between the two glyph benchmarks is the cost of the text layout code itself.
void pass_place(guest_cpu *ctx) { fnhook_call_original(ctx, ta::place_glyph); }
void pass_quad(guest_cpu *ctx) { fnhook_call_original(ctx, ta::quad_a); }
uint32_t g_hook_place, g_hook_quad, g_pass_place, g_pass_quad;
text_font g_font;

// The 20 px font of about 200 Latin glyphs on a 1024 x 1024 page.
text_font big_font() {
  std::vector<uint32_t> codes;
  for (uint32_t c = 'A'; c <= 'Z'; c++) codes.push_back(c);
  for (uint32_t c = 'a'; c <= 'z'; c++) codes.push_back(c);
  // The 52 letters leave room for 148 more codes. With the signs 215 and 247 left out, the list
  // reaches 200 at code 341.
  for (uint32_t c = 192; c < 384; c++)
    if (c != 215 && c != 247 && codes.size() < 200) codes.push_back(c);
  text_font f = text_font_render(20, codes, 1024);
  // Zero rows are added at the bottom up to the full page height, which leaves the glyph positions
  // as rendered.
  f.height = 1024;
  f.alpha.resize(1024 * 1024, 0);
  return f;
}

bool started() {
  // The set-up runs once per process and its result is kept, so after a failure the later
  // benchmarks skip as well instead of trying again.
  static bool ok = [] {
    if (!fakegame_enh_start()) return false;
    g_font = big_font();
    if (!g_font.width) return false;
    static temp_dir dir;
    std::string romfs = dir.path + "/romfs";
    text_font_write_archive(romfs, text_font_def(g_font), text_font_page(g_font, true), true);
    if (!romfs_open(romfs.c_str(), nullptr, 0)) return false;
    Config c = g_config;
    // The settings are published before textlayout_init and the font load.
    c.FixKerning = 1, c.BoldText = 0;
    publish_live(&c, true);
    textlayout_init();
    // Read after textlayout_init, so that glyph() can swap the real hooks out and put them back.
    g_hook_place = fnhook_get(ta::place_glyph);
    g_hook_quad = fnhook_get(ta::quad_a);
    g_pass_place = hle_register("bench:pass_place", pass_place);
    g_pass_quad = hle_register("bench:pass_quad", pass_quad);
    fakegame_logged(textlayout_load_once);
    return textlayout_ready() == 1;
  }();
  return ok;
}

void glyph(benchmark::State &state, bool hooked) {
  if (!started()) return state.SkipWithError("fake game or font not set up");
  fnhook_set(ta::place_glyph, hooked ? g_hook_place : g_pass_place);
  fnhook_set(ta::quad_a, hooked ? g_hook_quad : g_pass_quad);
  // The index relies on big_font's order: 'A' is 0, so 'O' is 14.
  const prompts_gfd_glyph &g = g_font.glyphs[14];  // 'O'
  game_wr32(LAYOUT + ta::layout_font, FONT);
  game_wr32(DESC + ta::desc_code, g.code);
  // x starts at bit 8 and y at bit 20, so x has 12 bits; x = 100, y = 40 gives 25600 + 41943040 =
  // 41968640. The size word below holds the width in its low 12 bits and the height above them.
  game_wr32(DESC + ta::desc_where, g.x << 8 | g.y << 20);
  game_wr32(DESC + ta::desc_size, g.w | g.h << 12);
  game_wr32(REC + ta::place_glyph_desc, DESC);
  game_wr32(QUAD + ta::quad_glyph, DESC);
  game_wrf(STYLE + ta::style_bold, 1.0f);
  guest_cpu cpu;
  fakegame_fresh_cpu(&cpu);
  for (auto _ : state) {
    // Width and quad corners are written again in each iteration, so that nothing the calls change
    // in them carries over. Both variants pay for these writes.
    game_wrf(REC + ta::place_width, 2.0f * (float)g.w);
    for (uint32_t i = 0; i < 4; i++) game_wrf(QUAD + ta::quad_x + 4 * i, 10.0f + (float)i);
    cpu.r[0] = LAYOUT, cpu.r[1] = REC;
    guest_call(&cpu, ta::place_glyph);
    cpu.r[1] = STYLE, cpu.r[2] = QUAD;
    guest_call(&cpu, ta::quad_a);
    benchmark::DoNotOptimize(fge.quad_seen[0]);
  }
  // The real hooks go back in whichever variant ran, since the hook table is shared by the whole
  // process.
  fnhook_set(ta::place_glyph, g_hook_place);
  fnhook_set(ta::quad_a, g_hook_quad);
}
void BM_GlyphHooks(benchmark::State &state) { glyph(state, true); }
void BM_GlyphPassthrough(benchmark::State &state) { glyph(state, false); }

void BM_MeasurePage(benchmark::State &state) {
  if (!started()) return state.SkipWithError("fake game or font not set up");
  std::string def = text_font_def(g_font), page = text_font_page(g_font, true);
  fakegame_logged([&] {  // the measurement's line, caught once around the whole loop
    for (auto _ : state)
      textlayout_measure((const uint8_t *)def.data(), def.size(), (const uint8_t *)page.data(), page.size(), "bench");
  });
  state.counters["glyphs"] = (double)g_font.glyphs.size();
}

void BM_DeswizzleDecodePage(benchmark::State &state) {
  if (!started()) return state.SkipWithError("fake game or font not set up");
  std::string page = text_font_page(g_font, true);
  // The texel data begins 24 bytes into the page.
  const uint8_t *texels = (const uint8_t *)page.data() + 24;
  // BC3 stores 4x4 texels in 16 bytes: 256 x 256 blocks of 16 bytes are 1024 x 1024 bytes, and the
  // decoded picture takes four times that.
  std::vector<uint8_t> linear(1024 * 1024), rgba(1024 * 1024 * 4);
  // Taken from the height in blocks, 1024 / 4 = 256, not in texels.
  uint32_t bh = tegra_default_block_height_log2(256);
  for (auto _ : state) {
    tegra_deswizzle(texels, linear.data(), 256, 256, 1, 16, bh, 0);
    bcn_decode(BCN_BC3, linear.data(), linear.size(), 1024, 1024, rgba.data());
    benchmark::DoNotOptimize(rgba[4 * 1000 + 3]);
  }
}

BENCHMARK(BM_GlyphHooks);
BENCHMARK(BM_GlyphPassthrough);
BENCHMARK(BM_MeasurePage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeswizzleDecodePage)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
