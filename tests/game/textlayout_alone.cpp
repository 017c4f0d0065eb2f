// The text layout fixes on their own, for the ThreadSanitizer program and the fuzz target: the game's
// glyph placement in the generated code's form under the hook, and small stand-ins for the settings, the
// clock, the log and the romfs.
#include "game/textlayout_alone.h"

#include <sys/mman.h>

#include <cstdarg>
#include <cstring>

#include "core/guest_cpu.h"
#include "game/textlayout_addrs.h"
#include "nvn/texdec/tegra_layout.h"
#include "shell/startup_deps.h"
#include "standin/gen_contract.h"
#include "support/prompts_files.h"
#include "tsan/fake_fnhook.h"

namespace ta = textlayout_addr;

std::string g_alone_archive;
std::atomic<uint32_t> g_alone_text_lines{0};

// ---- What the text layout fixes call of the rest of the program ----
uint64_t g_present_count;
static std::atomic<uint64_t> s_now{1000000000ull};
uint64_t plat_now_ns() { return s_now.fetch_add(1000000); }
void plat_sleep_until_ns(uint64_t) {}
void log_printf(const char *fmt, ...) {
  if (strncmp(fmt, "[text]", 6) == 0) g_alone_text_lines++;
}
extern "C" int config_live_fix_kerning(void) { return 1; }
int config_live_bold_text() { return 0; }
const char *romfs_host_path(const char *) { return g_alone_archive.empty() ? nullptr : g_alone_archive.c_str(); }

// ---- The game: its placement and quad draws do nothing of their own ----
static void f_c45e64(guest_cpu *ctx) { PROLOGUE(0xC45E64); }
static void f_c3f8c4(guest_cpu *ctx) { PROLOGUE(0xC3F8C4); }
static void f_c55524(guest_cpu *ctx) { PROLOGUE(0xC55524); }
static void f_ea757c(guest_cpu *ctx) { PROLOGUE(0xEA757C); }
static const uint32_t s_addrs[] = {0xC3F8C4, 0xC45E64, 0xC55524, 0xEA757C};
static const host_fn s_fns[] = {f_c3f8c4, f_c45e64, f_c55524, f_ea757c};
static const uint32_t s_count = 4, s_sdk = 0;
static const game_tables s_tables = {1, "0000000000000000", s_addrs, s_addrs, s_fns, s_fns, &s_count, &s_sdk};
extern "C" const game_tables *vorngame_tables(void) { return &s_tables; }

static void wr32(uint32_t a, uint32_t v) { memcpy(g_guest_base + a, &v, 4); }
static void wrf(uint32_t a, float v) { memcpy(g_guest_base + a, &v, 4); }
static float rdf(uint32_t a) {
  float v;
  memcpy(&v, g_guest_base + a, 4);
  return v;
}

bool textlayout_alone_start() {
  void *window = mmap(nullptr, 1ull << 32, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (window == MAP_FAILED) return false;
  g_guest_base = (uint8_t *)window;
  textlayout_init();
  return true;
}

// Two 8 x 16 boxes on a 32 x 16 page: 'A' inked in columns 2-5 and 'V' in columns 1-6 of rows 8-15.
void textlayout_alone_font(std::string *def, std::string *page) {
  std::string linear(32 * 16 * 4, '\xFF');
  for (uint32_t y = 0; y < 16; y++)
    for (uint32_t x = 0; x < 32; x++) {
      bool ink = (x >= 2 && x <= 5) || (x >= 17 && x <= 22 && y >= 8);
      linear[(y * 32 + x) * 4 + 3] = ink ? '\xFF' : '\0';
    }
  uint32_t bh = tegra_default_block_height_log2(16);
  std::string swz(tegra_surface_size(32, 16, 1, 4, bh, 0), '\0');
  tegra_swizzle((const uint8_t *)linear.data(), (uint8_t *)&swz[0], 32, 16, 1, 4, bh, 0);
  *page = prompts_tex_file(32, 16, 0x7, swz);
  *def = prompts_gfd_file({{'A', 0, 0, 0, 8, 16}, {'V', 0, 16, 0, 8, 16}});
}

float textlayout_alone_place(uint32_t code, uint32_t at) {
  uint32_t layout = at, font = at + 0x100, rec = at + 0x200, desc = at + 0x300;
  wr32(layout + ta::layout_font, font);
  wr32(desc + ta::desc_code, code);
  wr32(desc + ta::desc_where, code == 'A' ? 0u : 16u << 8);
  wr32(desc + ta::desc_size, 8 | 16 << 12);
  wr32(rec + ta::place_glyph_desc, desc);
  wrf(rec + ta::place_width, 8.0f);
  wrf(rec + ta::place_x, -1.0f);
  guest_cpu cpu;
  memset(&cpu, 0, sizeof cpu);
  cpu.r[GUEST_SP] = at + 0x10000;
  cpu.r[0] = layout, cpu.r[1] = rec;
  guest_call(&cpu, ta::place_glyph);
  return rdf(rec + ta::place_x);
}
