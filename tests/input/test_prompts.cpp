// The button prompts: the BC3 codec against libsquish, the game-file readers against a synthetic
// game-data folder written by the test's own writers, copies in guest memory with their redraw and
// restore, the drawing of cells, and the three hooks through the fake game.
#include <gtest/gtest.h>
#include <squish.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "fakegame_fixture.h"
#include "input/act_live.h"
#include "input/host_input.h"
#include "input/input_pub.h"
#include "input/input_view.h"
#include "input/prompts.h"
#include "input/prompts_addrs.h"
#include "nvn/texdec/tegra_layout.h"
#include "os/fs/fs_deps.h"
#include "shell/config.h"
#include "support/child.h"
#include "support/prompts_files.h"

namespace {
namespace pa = prompts_addr;

// Runs fn with stderr redirected and returns what was written, which is how the tests read the
// log. GoogleTest allows one stderr capture at a time, so calls must not be nested.
std::string captured(const std::function<void()> &fn) {
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}

// ---- BC3 against libsquish ----

std::vector<std::array<uint8_t, 64>> test_blocks() {
  // Builds 6 kinds of 200 blocks, 1200 in all, each 16 RGBA texels row by row.
  std::vector<std::array<uint8_t, 64>> blocks;
  // The fixed seed gives the same blocks on every call and every run, so the error totals of the
  // comparison below can be reproduced.
  std::mt19937 rng(7);
  for (int kind = 0; kind < 6; kind++)
    for (int n = 0; n < 200; n++) {
      std::array<uint8_t, 64> b{};
      for (int i = 0; i < 16; i++) {
        int x = i % 4, y = i / 4;
        uint8_t *p = &b[i * 4];
        switch (kind) {
          case 0: for (int c = 0; c < 4; c++) p[c] = (uint8_t)rng(); break;  // noise
          // Smooth gradients. Red wraps on purpose of the cast: x = 3 and n = 199 give 379, stored
          // as 123, so some blocks have a hard jump inside the ramp.
          case 1: p[0] = (uint8_t)(x * 60 + n), p[1] = (uint8_t)(y * 50), p[2] = (uint8_t)(255 - x * 40), p[3] = 255; break;
          // A checkerboard of two greys, 250 against 20 to 49, while alpha steps 0, 85, 170, 255
          // down the rows.
          case 2: p[0] = p[1] = p[2] = (uint8_t)((x + y) & 1 ? 250 : 20 + n % 30), p[3] = (uint8_t)(y * 85); break;
          // One flat colour per block. Even n has alpha 0 with colour bytes that are mostly not
          // zero, so it shows whether the encoder ignores the colour of invisible texels.
          case 3: p[0] = (uint8_t)n, p[1] = (uint8_t)(n * 3), p[2] = (uint8_t)(n * 7), p[3] = (uint8_t)(n & 1 ? 255 : 0); break;
          case 4: memset(p, 0, 4); break;  // transparent
          default: p[0] = (uint8_t)(rng() % 40 + 100), p[1] = (uint8_t)(rng() % 40 + 60), p[2] = 30, p[3] = (uint8_t)(rng() % 256); break;
        }
      }
      blocks.push_back(b);
    }
  return blocks;
}

// Squared error of the colours as they show (weighted by the source's alpha) and of the alpha.
double block_error(const uint8_t *a, const uint8_t *b) {
  // Not symmetric: the weights come from a, so a must be the source and b the decoded result.
  double e = 0;
  for (int i = 0; i < 64; i++) {
    // The index finds the alpha of the texel that byte i belongs to: i = 6 gives 6 - 2 + 3 = 7,
    // the alpha of texel 1. Alpha bytes themselves count in full.
    double w = i % 4 == 3 ? 1.0 : a[i - i % 4 + 3] / 255.0;
    e += w * (a[i] - b[i]) * (a[i] - b[i]);
  }
  return e;
}

TEST(PromptsBc3, DecodesAsLibsquishAndEncodesAboutAsWell) {
  double ours = 0, theirs = 0;
  for (const auto &b : test_blocks()) {
    uint8_t block[16], mine[64], squished[64];
    // Both decoders read the same encoded block, so the texel comparison judges the decoder alone.
    // The encoder is judged by the error sums at the end of the loop.
    bc3_encode_block(b.data(), block);
    bc3_decode_block(block, mine);
    squish::Decompress(squished, block, squish::kDxt5);
    for (int i = 0; i < 64; i++) {
      // Alpha exactly; colour within the rounded expansion's difference from bit replication.
      int tol = i % 4 == 3 ? 0 : 3;
      ASSERT_LE(std::abs(mine[i] - squished[i]), tol) << "texel " << i / 4 << " channel " << i % 4;
    }
    // A block without opaque texels has a zero colour block.
    bool opaque = false;
    // Any alpha above 0 counts as opaque here, not just 255.
    for (int i = 0; i < 16; i++) opaque = opaque || b[i * 4 + 3];
    if (!opaque) {
      // In BC3 bytes 0 to 7 hold the alpha and bytes 8 to 15 the colour, so this checks the colour
      // half only.
      for (int k = 8; k < 16; k++) ASSERT_EQ(block[k], 0);
    }
    uint8_t ref[16], ref_px[64];
    squish::Compress(b.data(), ref, squish::kDxt5 | squish::kColourRangeFit);
    squish::Decompress(ref_px, ref, squish::kDxt5);
    // Our block is measured through libsquish's decoder, like the reference, so that the two sums
    // differ by the encoders alone.
    ours += block_error(b.data(), squished);
    theirs += block_error(b.data(), ref_px);
  }
  // The farthest-pair endpoints do about as well as libsquish's range fit.
  EXPECT_LT(ours, 1.5 * theirs) << ours << " vs " << theirs;
  // The blocks are generated again just for their number; the loop above kept none.
  printf("BC3 squared error over %zu blocks: %.0f (libsquish range fit %.0f)\n", test_blocks().size(), ours, theirs);
}

TEST(PromptsBc3, ExactOnTwoColoursAndAlphaRamps) {
  uint8_t px[64], block[16], back[64];
  for (int i = 0; i < 16; i++) {
    uint8_t *p = px + i * 4;
    // True for the multiples of 3 (0, 3, 6, 9, 12, 15), so white and black texels mix in both
    // halves. Alpha is 0 in the two upper rows and 255 in the two lower ones.
    bool hi = (i * 7) % 3 == 0;
    p[0] = hi ? 255 : 0, p[1] = hi ? 255 : 0, p[2] = hi ? 255 : 0, p[3] = (uint8_t)(i < 8 ? 0 : 255);
  }
  bc3_encode_block(px, block);
  bc3_decode_block(block, back);
  for (int i = 0; i < 16; i++) {
    EXPECT_EQ(back[i * 4 + 3], px[i * 4 + 3]);
    // Colour is compared only where the texel shows, since the encoder need not keep it under
    // alpha 0. Red stands for all three channels because the texels are grey.
    if (px[i * 4 + 3]) {
      EXPECT_EQ(back[i * 4], px[i * 4]) << i;
    }
  }
  // The first alpha endpoint is the larger one, which in BC3 selects the ramp of eight values
  // rather than six values plus fixed 0 and 255.
  EXPECT_EQ(block[0], 255);
  EXPECT_EQ(block[1], 0);
}

// ---- Files ----

TEST(PromptsFiles, TextureHeaders) {
  // BC3 stores 16 bytes for 4 x 4 texels, one byte per texel, so a sheet's texel data is width
  // times height bytes long.
  std::string texels(256 * 256, '\x11');
  struct row {
    const char *what;
    std::string file;
    bool ok;
  } rows[] = {
      {"1x", prompts_tex_file(256, 256, 0x17, texels), true},
      {"texel offset past level words", prompts_tex_file(256, 256, 0x17, texels, 4, 40), true},
      {"not BC3", prompts_tex_file(256, 256, 0x7, texels), false},
      {"3x is no scale", prompts_tex_file(768, 768, 0x17, std::string(768 * 768, '\0')), false},
      {"2x wide, 1x high", prompts_tex_file(512, 256, 0x17, std::string(512 * 256, '\0')), false},
      {"texels cut short", prompts_tex_file(256, 256, 0x17, texels.substr(100)), false},
      {"offset far past the end", prompts_tex_file(256, 256, 0x17, texels, 1, 0), false},
      {"short", std::string("TEX\0\xA0", 5), false},
  };
  // The last row's offset word is patched to point 4 GiB - 1 away: computed wide, it lies outside.
  uint32_t far = 0xFFFFFFFFu;
  // Index 6 is the row "offset far past the end", and byte 20 of the file is its offset word. Rows
  // added before it must move this index too.
  memcpy(&rows[6].file[20], &far, 4);
  for (const auto &r : rows) {
    // add_version refuses bytes it already holds, so each row starts from empty sets; otherwise a
    // row could fail as a duplicate instead of for its own reason.
    prompts_sets_clear();
    EXPECT_EQ(add_version(0, (const uint8_t *)r.file.data(), r.file.size(), "eng"), r.ok) << r.what;
  }
  prompts_sets_clear();
  std::string one = prompts_tex_file(256, 256, 0x17, texels);
  EXPECT_TRUE(add_version(0, (const uint8_t *)one.data(), one.size(), "eng"));
  // Duplicates are found by content and not by label: another language with the same texels adds
  // no version.
  EXPECT_FALSE(add_version(0, (const uint8_t *)one.data(), one.size(), "fre")) << "the same bytes again";
  std::string two = prompts_tex_file(512, 512, 0x17, std::string(512 * 512, '\x22'));
  EXPECT_TRUE(add_version(0, (const uint8_t *)two.data(), two.size(), "chS"));
  EXPECT_STREQ(g_prompt_sets[0].labels[1], "chS, 2x");
  EXPECT_EQ(g_prompt_sets[0].scales[1], 2u);
  // Offers more sheets than a set keeps. The fill byte makes them differ, except i = 17, which
  // repeats sheet one (0x11) and is refused. With the two already held, the 28th version arrives
  // at i = 28 and the rest are turned away.
  for (int i = 2; i < 40; i++) {
    std::string t = prompts_tex_file(256, 256, 0x17, std::string(256 * 256, (char)i));
    add_version(0, (const uint8_t *)t.data(), t.size(), "x");
  }
  EXPECT_EQ(g_prompt_sets[0].nversions, 28u);
  prompts_sets_clear();
}

TEST(PromptsFiles, ArchivesSkipDamagedEntries) {
  std::string plain(300, 'p'), packed(5000, 'z');
  std::string arc = prompts_arc_file({{"a\\plain", plain, false}, {"b\\packed", packed, true}});
  // The descriptor points into arc and does not own the bytes, so arc has to outlive it.
  prompts_file f = {(const uint8_t *)arc.data(), -1, arc.size()};
  ASSERT_EQ(prompts_arc_count(&f), 2u);
  std::vector<uint8_t> out;
  prompts_arc_info e;
  ASSERT_TRUE(prompts_arc_entry(&f, 0, &e));
  ASSERT_TRUE(prompts_arc_read(&f, &e, &out));
  EXPECT_EQ(std::string(out.begin(), out.end()), plain);
  ASSERT_TRUE(prompts_arc_entry(&f, 1, &e));
  EXPECT_EQ(e.unpacked, 5000u) << "only the low 29 bits are the size";
  ASSERT_TRUE(prompts_arc_read(&f, &e, &out));
  EXPECT_EQ(std::string(out.begin(), out.end()), packed);

  // Returns a copy of the archive with one 32-bit word replaced, which leaves arc intact for the
  // next case.
  auto patched = [&](size_t at, uint32_t v) {
    std::string s = arc;
    memcpy(&s[at], &v, 4);
    return s;
  };
  // The start of entry 1: a 12-byte header, then 80 bytes per entry. Within an entry the name
  // starts at 0, the stored size is at 68, the unpacked size at 72 and the data offset at 76.
  const size_t e1 = 12 + 80;
  struct row {
    const char *what;
    std::string file;
  } bad[] = {
      {"data past the end", patched(e1 + 76, (uint32_t)arc.size() - 10)},
      {"stored size past the end", patched(e1 + 68, 0x7FFFFFF0u)},
      {"unpacked size over the cap", patched(e1 + 72, 0x1FFFFFFFu)},
      {"unpacks to less than its size", patched(e1 + 72, 5001)},
      {"unpacks to more than its size", patched(e1 + 72, 4999)},
      {"name without a NUL", [&] { std::string s = arc; memset(&s[e1], 'n', 64); return s; }()},
      {"corrupt zlib", [&] { std::string s = arc; uint32_t off; memcpy(&off, &s[e1 + 76], 4); s[off + 3] ^= 0x55; s[off + 4] ^= 0x55; return s; }()},
  };
  for (const auto &r : bad) {
    prompts_file g = {(const uint8_t *)r.file.data(), -1, r.file.size()};
    // Damage may be caught by the count, the entry or the read, depending on the case. The &&
    // chain stops at the first refusal, so no later step runs on an entry that was not accepted.
    bool ok = prompts_arc_count(&g) == 2 && prompts_arc_entry(&g, 1, &e) && prompts_arc_read(&g, &e, &out);
    EXPECT_FALSE(ok) << r.what;
  }
  std::string many = arc;
  // Raises the entry count from 2 to 255. The table would then need 12 + 255 * 80 = 20412 bytes,
  // far more than this archive has.
  many[6] = (char)0xFF;
  prompts_file g = {(const uint8_t *)many.data(), -1, many.size()};
  EXPECT_EQ(prompts_arc_count(&g), 0u) << "an entry table past the end";

  struct name_row {
    const char *entry;
    bool match;
  } names[] = {{"ui\\font\\button_glyph", true},
               {"data\\ui\\font\\button_glyph", true},
               {"data\\xui\\font\\button_glyph", false},
               {"ui\\font\\button_glyph2", false},
               {"font\\button_glyph", false}};
  for (const auto &n : names)
    EXPECT_EQ(prompts_arc_name_matches(n.entry, "ui/font/button_glyph.tex"), n.match) << n.entry;
}

// ---- The synthetic game data, through the layered game files ----

class Prompts : public ::testing::Test {
 protected:
  // Shared by all tests of the suite, because the game folder is written and opened once. Tests
  // must copy a sheet from data before changing it.
  static temp_dir *dir;
  static prompts_game_data data;
  static void SetUpTestSuite() {
    ASSERT_TRUE(fakegame_start());
    dir = new temp_dir();
    // The files have to be on disk before romfs_open is pointed at the folder.
    data = prompts_write_game_data(dir->path + "/romfs");
    ASSERT_TRUE(romfs_open((dir->path + "/romfs").c_str(), nullptr, 0));
    // Gives the path prefix for dumped work sheets; the redraw test reads dump_0.raw back from
    // here.
    setenv("VORN_PROMPTS_DUMP", (dir->path + "/dump_").c_str(), 1);
    prompts_init();
    input_view_init();
  }
  static void TearDownTestSuite() {
    prompts_reset();
    delete dir;
  }
  guest_cpu cpu;
  void SetUp() override {
    // Each test begins without known copies or loaded sheets, so a test that needs the versions
    // must first show a sheet-sized texture.
    prompts_reset();
    fakegame_reset();
    fakegame_fresh_cpu(&cpu);
    Config c = config_defaults();
    c.KeyboardPrompts = 1;
    c.MenuMouse = 0;
    config_store_loaded(&c);
    action_profile p;
    act_profile_defaults(&p);
    // With the action profile off, the Keybinds of the config decide which keys are drawn. Tests
    // of action bindings install a profile of their own.
    p.Enable = 0;
    act_use_profile(&p);
    // 1 stands for keyboard and mouse, 0 for the controller. With 0 the pristine sheets are put
    // back.
    g_last_dev.store(1);
  }
  static constexpr uint32_t TEX_AT = 0x9000000;  // guest texture memory
  uint8_t *guest(uint32_t a) { return g_guest_base + a; }
  // A guest texture holding these bytes, shown to the prompts as the renderer would.
  uint32_t texture(int slot, const std::string &bytes) {
    // Slots lie 4 MiB apart, so slot 1 is at 0x9400000. A 4x sheet of 1024 x 1024 texels takes 1
    // MiB and stays well inside its slot.
    uint32_t a = TEX_AT + (uint32_t)slot * 0x400000u;
    // The guest pages must be committed before they are written, and the bytes must be in place
    // before prompts_texture_seen compares them with the known versions.
    plat_commit(guest(a), bytes.size());
    memcpy(guest(a), bytes.data(), bytes.size());
    prompts_texture_seen(a, guest(a), bytes.size());
    return a;
  }
  bool holds(uint32_t a, const std::string &bytes) { return memcmp(guest(a), bytes.data(), bytes.size()) == 0; }
  // The decoded texels of a cell of the 1x font sheet at a guest address.
  std::vector<uint8_t> cell_rgba(uint32_t a, int x, int y, int w = 24, int h = 24) {
    std::vector<uint8_t> all(256 * 256 * 4), out;
    // Decodes the whole sheet and then cuts out the cell row by row, as the texels of a cell are
    // not contiguous: a sheet row is 256 * 4 bytes, a cell row w * 4.
    prompts_decode_sheet(guest(a), 256, 256, all.data());
    for (int r = 0; r < h; r++) out.insert(out.end(), &all[((y + r) * 256 + x) * 4], &all[((y + r) * 256 + x + w) * 4]);
    return out;
  }
  // Squared distance of two pictures as they show: colours premultiplied by alpha.
  // One input frame of the fake game: the controller poll, then the player's and the town's updates.
  void game_frame(uint32_t player, bool town = false) {
    // Scratch space in the last 0x100 bytes of the fake heap: the controller state, with the id
    // word 0x80 behind it. Objects that tests place on the heap must stay below it.
    const uint32_t state = FG_HEAP + FG_HEAP_SIZE - 0x100, id = state + 0x80;
    game_wr32(id, 0);
    cpu.r[0] = state, cpu.r[1] = id;
    fill_state(&cpu);
    // r0 and r1 carried the poll's arguments, so they are loaded anew for the frame. A player of 0
    // means that there is none.
    cpu.r[0] = player, cpu.r[1] = town;
    guest_call(&cpu, FG_FRAME);
  }
  static double distance(const std::vector<uint8_t> &a, const uint8_t *b) {
    double e = 0;
    for (size_t i = 0; i < a.size(); i += 4)
      for (int c = 0; c < 4; c++) {
        // Red 200 at alpha 51 counts as 40, and fully transparent texels are equal whatever their
        // colour. Alpha is compared as it is.
        double x = c == 3 ? a[i + 3] : a[i + c] * a[i + 3] / 255.0, y = c == 3 ? b[i + 3] : b[i + c] * b[i + 3] / 255.0;
        e += (x - y) * (x - y);
      }
    return e;
  }
};
temp_dir *Prompts::dir;
prompts_game_data Prompts::data;

TEST_F(Prompts, LoadsVersionsAndLettersOnce) {
  // The zero texture matches no version; its size alone makes the prompts read the game files.
  std::string log = captured([&] { texture(0, std::string(256 * 256, '\0')); });
  EXPECT_EQ(prompts_ready(), 1);
  const prompts_set &s = g_prompt_sets[0];
  ASSERT_EQ(s.nversions, 3u) << "fre's loose file and the archive's copy are the same bytes as eng's";
  EXPECT_STREQ(s.labels[0], "eng");
  EXPECT_STREQ(s.labels[1], "common_resident.arc, 2x");
  EXPECT_STREQ(s.labels[2], "resident.arc, 4x");
  // The versions are kept byte for byte, because restoring a copy writes these bytes back.
  for (int k = 0; k < 3; k++) EXPECT_EQ(memcmp(s.versions[k], data.sheet[k].data(), data.sheet[k].size()), 0) << k;
  EXPECT_EQ(g_prompt_sets[1].nversions, 1u);
  ASSERT_EQ(g_prompt_sets[2].nversions, 1u);
  EXPECT_STREQ(g_prompt_sets[2].labels[0], "quest.arc");
  EXPECT_EQ(g_prompt_sets[3].nversions, 0u);
  // The ten wanted glyphs of page 0; the tallest (48) makes the font size and halves the letters.
  EXPECT_EQ(g_nletters, 10);
  EXPECT_EQ(g_font_px, 48);
  EXPECT_EQ(g_font_fmt, 0x7);
  EXPECT_NE(log.find("[prompts] 5 button sheets read, 10 letters (font 48 px, RGBA8)\n"), std::string::npos) << log;
  // Letters are kept at half the glyph's size, so a glyph 48 rows high fills 24 letter rows. The
  // empty band sits one row lower in each following glyph, which would show letters swapped or
  // shifted by a row.
  for (size_t i = 0; i < data.glyphs.size(); i++) {
    const prompts_letter *l = prompts_letter_find(data.glyphs[i].code);
    ASSERT_TRUE(l) << data.glyphs[i].code;
    EXPECT_EQ(l->advance, data.glyphs[i].w / 2);
    // The glyph's empty band of two page rows is one empty letter row; the rest is fully covered.
    for (uint32_t r = 0; r < data.glyphs[i].h / 2; r++)
      EXPECT_EQ(l->rows[r][0], r == 1 + i ? 0 : 255) << "letter " << i << " row " << r;
  }
  EXPECT_FALSE(prompts_letter_find('B')) << "page 1";
  EXPECT_FALSE(prompts_letter_find('Z')) << "off the page";
  // The lookup does not fold case: there is a letter for A but none for a.
  EXPECT_FALSE(prompts_letter_find('a'));
  // Read once: a second sheet-sized texture does not read again.
  log = captured([&] { texture(1, std::string(256 * 256, '\1')); });
  EXPECT_EQ(log.find("button sheets read"), std::string::npos);
}

TEST_F(Prompts, KeyLabels) {
  struct row {
    uint32_t code;
    const char *text;
    // How many letters go into the upper row if the label is stacked: 2 for F11 puts F1 above 1. 0
    // means the label has no place to break.
    int split;
  } rows[] = {{SDL_SCANCODE_SPACE, "SPC", 0}, {SDL_SCANCODE_F5, "F5", 1},  {SDL_SCANCODE_F11, "F11", 2},
              {SDL_SCANCODE_KP_0, "N0", 1},   {SDL_SCANCODE_KP_7, "N7", 1}, {0x1004, "M4", 1},
              {SDL_SCANCODE_A, "A", 0},       {SDL_SCANCODE_SLASH, "/", 0}, {SDL_SCANCODE_RETURN, "ENT", 0},
              {SDL_SCANCODE_PRINTSCREEN, "PRI", 0}, {SDL_SCANCODE_RSHIFT, "SHF", 0}};
  for (const auto &r : rows) {
    prompts_label l;
    ASSERT_TRUE(key_label(r.code, &l)) << r.text;
    std::string t;
    // The characters are code points; narrowing them is fine for these rows, which are all ASCII.
    // The arrow below is U+2191 and is compared as a number.
    for (int i = 0; i < l.n; i++) t += (char)l.ch[i];
    EXPECT_EQ(t, r.text);
    EXPECT_EQ(l.split, r.split) << r.text;
  }
  prompts_label l;
  ASSERT_TRUE(key_label(SDL_SCANCODE_UP, &l));
  EXPECT_EQ(l.n, 1);
  EXPECT_EQ(l.ch[0], 0x2191u);
  EXPECT_FALSE(key_label(0, &l));
  // SDL scancodes end at 511, so 512 is the first value out of range.
  EXPECT_FALSE(key_label(512, &l));
  EXPECT_FALSE(key_label(0x1001, &l)) << "mouse buttons have icons";
}

TEST_F(Prompts, F11ReadsInOneRowOrStacked) {
  texture(0, std::string(256 * 256, '\0'));
  prompts_label l;
  ASSERT_TRUE(key_label(SDL_SCANCODE_F11, &l));
  uint8_t pic[24 * 24 * 4];
  bool stacked = true;
  ASSERT_TRUE(prompts_key_cap(&l, pic, &stacked));
  // Three letters 6 wide beside each other (18 x 16 ink) scale 0.62 either way: one row.
  EXPECT_FALSE(stacked);
  int dark = 0;
  // Counts texels that are dark and fully opaque, since the scaled letters have no exact shape to
  // compare with.
  for (int i = 0; i < 24 * 24; i++) dark += pic[i * 4] < 120 && pic[i * 4 + 3] == 255;
  EXPECT_GT(dark, 20) << "the letters are inked on the cap";
  // The face keeps its edges: nothing inked outside x 4-20, y 3-17.
  for (int y = 0; y < 24; y++)
    for (int x = 0; x < 24; x++)
      if (x < 4 || x >= 20 || y < 3 || y >= 17) {
        EXPECT_EQ(memcmp(pic + (y * 24 + x) * 4, prompt_icon(5) + (y * 24 + x) * 4, 4), 0) << x << "," << y;
      }
  // Wide letters stack: three letters whose row would be far wider than high.
  prompts_letter saved[3];
  for (int k = 0; k < 3; k++) {
    // Changes the live letter table, because the font has no letters this wide. The saved copies
    // must go back afterwards, as the table is shared.
    prompts_letter *w = const_cast<prompts_letter *>(prompts_letter_find(l.ch[k]));
    saved[k] = *w;
    w->advance = 32;
    // Ink in rows 9 to 14 only, across all 32 columns. In one row the label is 96 wide; stacked,
    // its widest row is 64, so the width allows 1.5 times the scale.
    for (int r = 0; r < 24; r++)
      for (int c = 0; c < 32; c++) w->rows[r][c] = r >= 9 && r < 15 ? 255 : 0;
  }
  ASSERT_TRUE(prompts_key_cap(&l, pic, &stacked));
  EXPECT_TRUE(stacked) << "F1 above 1 scales over 1.2 times better";
  for (int k = 0; k < 3; k++) *const_cast<prompts_letter *>(prompts_letter_find(l.ch[k])) = saved[k];
  // A label with a letter the font lacks gives no cap at all, so the caller can leave the
  // console's picture in place.
  prompts_label missing = {{'Q', 0, 0}, 1, 0};
  EXPECT_FALSE(prompts_key_cap(&missing, pic, nullptr)) << "no letter for Q";
}

TEST_F(Prompts, RedrawsForKeyboardAndRestoresForTheController) {
  texture(9, std::string(256 * 256, '\0'));  // reads the sheets
  // Two versions of the same set in memory at once, 1x and 2x; both must be redrawn and both
  // restored.
  uint32_t a = texture(0, data.sheet[0]), b = texture(1, data.sheet[1]);
  ASSERT_EQ(g_prompt_sets[0].ncopies, 2u);
  Config c = config_defaults();
  c.KeyboardPrompts = 1;
  c.MenuMouse = 0;
  // Each control has two key slots. The second is cleared so that only the first can decide the
  // picture.
  c.Keybinds[6][0] = SDL_SCANCODE_F11, c.Keybinds[6][1] = 0;  // B
  c.Keybinds[8][0] = (int32_t)IN_MOUSE_MIDDLE, c.Keybinds[8][1] = 0;  // Y
  c.Keybinds[11][0] = c.Keybinds[11][1] = 0;  // ZL unbound
  config_store_loaded(&c);
  std::string log = captured([&] { prompts_frame(0); });
  EXPECT_NE(log.find("[prompts] context: menus\n"), std::string::npos) << log;
  EXPECT_NE(log.find("(eng): "), std::string::npos) << log;
  EXPECT_NE(log.find(" button glyphs drawn for keyboard and mouse\n"), std::string::npos) << log;
  EXPECT_FALSE(holds(a, data.sheet[0]));
  EXPECT_FALSE(holds(b, data.sheet[1]));
  // A (Mouse Right) shows the right-button icon, Y the middle one; B is a key cap; ZL (120,24) stays.
  auto cell_a = cell_rgba(a, 72, 0), cell_y = cell_rgba(a, 0, 0), cell_b = cell_rgba(a, 48, 0);
  // BC3 is lossy and key caps carry letters, so cells are identified by the icon they lie nearer
  // to: 1 is the middle button, 2 the right one, 5 the empty key cap.
  EXPECT_LT(distance(cell_a, prompt_icon(2)), distance(cell_a, prompt_icon(1)));
  EXPECT_LT(distance(cell_y, prompt_icon(1)), distance(cell_y, prompt_icon(2)));
  // An absolute bound beside the relative ones: a mean squared error below 200 for each channel of
  // the cell.
  EXPECT_LT(distance(cell_y, prompt_icon(1)), 24 * 24 * 4 * 200.0) << "BC3 keeps the icon recognisable";
  EXPECT_LT(distance(cell_b, prompt_icon(5)), distance(cell_b, prompt_icon(1)));
  std::vector<uint8_t> pristine(256 * 256 * 4), now(256 * 256 * 4);
  // An unbound cell must stay as the game drew it. Cells start at multiples of 24, hence on BC3's
  // 4-texel grid, so drawing a neighbour does not re-encode this cell's blocks.
  prompts_decode_sheet((const uint8_t *)data.sheet[0].data(), 256, 256, pristine.data());
  prompts_decode_sheet(guest(a), 256, 256, now.data());
  for (int y = 24; y < 48; y++)
    EXPECT_EQ(memcmp(&pristine[(y * 256 + 120) * 4], &now[(y * 256 + 120) * 4], 24 * 4), 0) << "ZL row " << y;
  // VORN_PROMPTS_DUMP: the last drawn work sheet of set 0 (its 2x version), decoded.
  EXPECT_EQ(read_file(dir->path + "/dump_0.raw").size(), 512u * 512 * 4);
  // No change, no redraw; the controller brings back the pristine bytes exactly.
  log = captured([&] { prompts_frame(0); });
  EXPECT_EQ(log, "");
  g_last_dev.store(0);
  prompts_frame(0);
  EXPECT_TRUE(holds(a, data.sheet[0]));
  EXPECT_TRUE(holds(b, data.sheet[1]));
  g_last_dev.store(1);
  prompts_frame(0);
  EXPECT_FALSE(holds(a, data.sheet[0]));
}

TEST_F(Prompts, BindingsDecideTheKeys) {
  texture(9, std::string(256 * 256, '\0'));
  uint32_t a = texture(0, data.sheet[0]);
  action_profile p;
  act_profile_defaults(&p);
  // Set 1 holds the menu actions, the ones in force here, as the fake game has neither a hunt nor
  // a town running.
  ASSERT_TRUE(act_parse_binding("key:F11", &p.set[1].table[0][ACT_MENU_CANCEL]));  // B
  ASSERT_TRUE(act_parse_binding("None", &p.set[1].table[0][ACT_MENU_X]));          // X: unbound
  ASSERT_TRUE(act_parse_binding("sw:B", &p.set[1].table[0][ACT_MENU_CONFIRM]));    // A: as B
  act_use_profile(&p);
  prompts_frame(0);
  auto cell_a = cell_rgba(a, 72, 0), cell_x = cell_rgba(a, 24, 0), cell_b = cell_rgba(a, 48, 0);
  // A takes B's key (Space): a key cap; X keeps the console picture; B reads F11.
  EXPECT_LT(distance(cell_a, prompt_icon(5)), distance(cell_a, prompt_icon(0)));
  std::vector<uint8_t> pristine(256 * 256 * 4);
  prompts_decode_sheet((const uint8_t *)data.sheet[0].data(), 256, 256, pristine.data());
  // Row by row, since the sheet has a stride of 256 texels and the cut-out cell one of 24.
  for (int y = 0; y < 24; y++) EXPECT_EQ(memcmp(&pristine[(y * 256 + 24) * 4], &cell_x[y * 24 * 4], 24 * 4), 0) << y;
  EXPECT_LT(distance(cell_b, prompt_icon(5)), distance(cell_b, prompt_icon(1)));
}

TEST_F(Prompts, CopiesAreKeptEightAndDroppedWhenOverwritten) {
  texture(9, std::string(256 * 256, '\0'));
  uint32_t first = 0;
  std::string log = captured([&] {
    // Slots 0 to 8 give nine copies for eight places. Slot 9 holds zeros and is not counted.
    for (int i = 0; i < 9; i++) {
      uint32_t at = texture(i, data.sheet[0]);
      if (!i) first = at;
    }
  });
  const prompts_set &s = g_prompt_sets[0];
  ASSERT_EQ(s.ncopies, 8u);
  EXPECT_EQ(s.copies[0].address, first + 0x400000u) << "the ninth pushed out the oldest";
  EXPECT_NE(log.find("[prompts] ui/font/button_glyph.tex (eng): a copy at 09000000 (1 known)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("(8 known)"), std::string::npos);
  // The same address seen again keeps the count.
  texture(8, data.sheet[0]);
  // Showing a known address again must not push out another copy, even when the list is full.
  EXPECT_EQ(s.ncopies, 8u);
  // The game puts other data into one copy: it is dropped, not written.
  uint32_t gone = s.copies[3].address;
  // Only the first 4096 bytes change. Byte 8000 still belongs to the old sheet, so the last check
  // would notice a redraw of the part that was left.
  memset(guest(gone), 0x5A, 4096);
  log = captured([&] { prompts_frame(0); });
  EXPECT_NE(log.find("[prompts] ui/font/button_glyph.tex: the copy at " + [&] { char t[9]; snprintf(t, 9, "%08x", gone); return std::string(t); }() + " is gone\n"), std::string::npos) << log;
  EXPECT_EQ(s.ncopies, 7u);
  EXPECT_EQ((uint8_t)guest(gone)[0], 0x5A);
  EXPECT_EQ((uint8_t)guest(gone)[8000], (uint8_t)data.sheet[0][8000]) << "the rest untouched";
}

TEST_F(Prompts, ChatKeyAloneAndNothingWithoutSheets) {
  // Keyboard prompts off: the copies keep the pristine sheet (the chat reports no key here).
  texture(9, std::string(256 * 256, '\0'));
  uint32_t a = texture(0, data.sheet[0]);
  Config c = config_defaults();
  c.KeyboardPrompts = 0;
  config_store_loaded(&c);
  prompts_frame(0);
  EXPECT_TRUE(holds(a, data.sheet[0]));
  // A texture of another size is not compared.
  std::string odd(300 * 300, '\0');
  // 90000 bytes fit none of the font sheet's sizes (65536, 262144 and 1048576), so nothing is
  // looked up or logged.
  EXPECT_EQ(captured([&] { prompts_texture_seen(0x9F00000, odd.data(), odd.size()); }), "");
}

TEST_F(Prompts, ChatAndArtKeysTakeTheirCells) {
  texture(9, std::string(256 * 256, '\0'));
  // prompts_draw_sheet draws into the buffer it is given, so the suite's shared sheets are copied
  // first. It returns the number of cells drawn.
  std::string font(data.sheet[0]), panel(data.panel);
  uint32_t keys[PROMPTS_KEYS] = {};
  keys[PROMPTS_CHAT] = SDL_SCANCODE_A;
  EXPECT_EQ(prompts_draw_sheet(0, 1, (uint8_t *)&font[0], keys, false), 1) << "the chat cell alone";
  keys[PROMPTS_CHAT] = SDL_SCANCODE_F5;
  // One missing letter refuses the whole key: a cap with F alone would name the wrong key.
  EXPECT_EQ(prompts_draw_sheet(0, 1, (uint8_t *)&font[0], keys, false), 0) << "F5: the font has no 5";
  keys[PROMPTS_CHAT] = SDL_SCANCODE_F4;
  keys[16] = SDL_SCANCODE_A, keys[17] = SDL_SCANCODE_S, keys[18] = 0x1001;
  EXPECT_EQ(prompts_draw_sheet(1, 1, (uint8_t *)&panel[0], keys, false), 0) << "Up, Right and Down unbound";
  // The same keys as in the call before; only the last argument lets entries 16 to 18 be drawn,
  // two as key caps and the mouse button as its icon.
  EXPECT_EQ(prompts_draw_sheet(1, 1, (uint8_t *)&panel[0], keys, true), 3) << "the art keys in their place";
}

TEST_F(Prompts, ContextFollowsTheGame) {
  action_profile p;
  act_profile_defaults(&p);
  act_use_profile(&p);
  input_view_apply();
  texture(9, std::string(256 * 256, '\0'));
  texture(0, data.sheet[0]);
  fakegame_call(&cpu, pa::melody_toggle, FG_HEAP + 0x30000);
  // The context comes from what the fake game updates each frame, so frames have to run before
  // prompts_frame can see the hunt.
  game_frame(FG_PLAYER);
  game_frame(FG_PLAYER);
  ASSERT_STREQ(input_view_context(), "FIELD");
  EXPECT_NE(captured([] { prompts_frame(0); }).find("[prompts] context: hunt\n"), std::string::npos);
  EXPECT_EQ(prompts_pause_menu(), FG_HEAP + 0x30000);
  for (int i = 0; i < 6; i++) game_frame(0, true);
  ASSERT_STREQ(input_view_context(), "TOWN");
  EXPECT_NE(captured([] { prompts_frame(0); }).find("[prompts] context: town\n"), std::string::npos);
  EXPECT_EQ(prompts_pause_menu(), 0u) << "cleared outside the field";
  // Neither a player nor a town is updated, which leaves the menus.
  for (int i = 0; i < 6; i++) game_frame(0);
  EXPECT_NE(captured([] { prompts_frame(0); }).find("[prompts] context: menus\n"), std::string::npos);
}

// ---- Hooks ----

TEST_F(Prompts, HooksNoteTheMenuAndTheArtRows) {
  constexpr uint32_t MENU = FG_HEAP + 0x30000, ROW = FG_HEAP + 0x31000, ROW2 = FG_HEAP + 0x32000;
  fakegame_call(&cpu, pa::melody_toggle, MENU);
  EXPECT_EQ(prompts_pause_menu(), MENU);
  EXPECT_EQ(fg.melody_runs, 1u) << "the game's function still runs";
  EXPECT_EQ(fg.melody_r0, MENU);

  // Art keys shown: a row of slot 1 is rebuilt and gets the art key's sequence.
  texture(9, std::string(256 * 256, '\0'));
  action_profile p;
  act_profile_defaults(&p);
  p.HunterArtKeys = 1;
  act_use_profile(&p);
  // The hooks act on what the last prompts_frame worked out, so it has to run after the profile is
  // set and before the first row is drawn.
  prompts_frame(0);
  ASSERT_TRUE(prompts_art_rows()) << "the art actions have keyboard defaults";
  game_wr32(ROW + pa::row_slot, 1);
  game_wr32(ROW2 + pa::row_slot, 5);
  fakegame_call(&cpu, pa::art_row, ROW);
  // The hook marks the row for rebuilding, and the sequence it gets is the base plus the row's
  // slot, here 1.
  EXPECT_EQ(game_rd8(ROW + pa::row_rebuild), 255);
  EXPECT_EQ(fg.seq_r2, pa::art_sequence_base + 1);
  EXPECT_EQ(fg.seq_row, ROW);
  // Known with this state: not rebuilt again.
  game_wr8(ROW + pa::row_rebuild, 0);
  fakegame_call(&cpu, pa::art_row, ROW);
  EXPECT_EQ(game_rd8(ROW + pa::row_rebuild), 0);
  // Slot 3 and above keep their sequence.
  fakegame_call(&cpu, pa::art_row, ROW2);
  // 7 is the sequence the fake game asks for itself, so the hook passed it through unchanged.
  EXPECT_EQ(fg.seq_r2, 7u);
  // Another caller of the sequence is left alone.
  fakegame_call(&cpu, FG_OTHER_SEQ, ROW);
  // The same row with an art key's slot still gets 7: the replacement depends on the call coming
  // from the art row code, not on the row.
  EXPECT_EQ(fg.seq_r2, 7u);
  uint32_t rows[8];
  uint8_t states[8];
  ASSERT_EQ(prompts_rows(rows, states), 2);
  // State 1 marks a row that shows an art key, 0 one that keeps the game's own sequence.
  EXPECT_EQ(states[0], 1);
  EXPECT_EQ(states[1], 0);
  // Eight rows are kept, the oldest dropped.
  for (uint32_t i = 0; i < 9; i++) {
    game_wr32(ROW + 0x100 * (i + 2) + pa::row_slot, 0);
    fakegame_call(&cpu, pa::art_row, ROW + 0x100 * (i + 2));
  }
  ASSERT_EQ(prompts_rows(rows, states), 8);
  // ROW, ROW2 and nine new rows make eleven, so three fall out: ROW, ROW2 and ROW + 0x200. The
  // oldest left is ROW + 0x300.
  EXPECT_EQ(rows[0], ROW + 0x300u);
  // A null row is passed over.
  fakegame_call(&cpu, pa::art_row, 0);
  // Three calls before the loop, nine in it and the null row make 13: the game's function runs for
  // a null row too. FG_OTHER_SEQ does not count.
  EXPECT_EQ(fg.art_row_runs, 13u);
}
}  // namespace
