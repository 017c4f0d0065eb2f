// The menu geometry store: the line format and its field counts, the built-in records, the merge rules,
// the cell rectangle, the learned file's path and a round trip through a real menus_learned.txt.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "input/host_input.h"
#include "input/menuptr.h"
#include "support/child.h"

namespace {

// Feeds the menu geometry store through its three ways in, text lines, direct records and the
// learned file, and reads the result back by menu id. SetUp points VORN_CONFIG at a folder that
// does not exist and reloads, so a test starts with the built-in and shipped records and nothing
// learned. The loader reads its environment switches when it runs, so a test that changes one has
// to call menuptr_load again to see the effect. quiet() runs such a call and returns what it wrote
// to stderr, which is how the loader's counts are checked.
std::string quiet(void (*fn)()) {
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}

class GeomStore : public testing::Test {
 protected:
  // The variables must be in place before menuptr_load, which rebuilds the table and so also drops
  // records left by the previous test.
  void SetUp() override {
    unsetenv("VORN_MENUPTR_NO_BUILTIN");
    unsetenv("VORN_MENUPTR_NO_SHIPPED");
    setenv("VORN_CONFIG", "/nonexistent-folder/vornrecomp.ini", 1);
    menuptr_cursors_reset();
    quiet(menuptr_load);
  }
  void TearDown() override {
    unsetenv("VORN_CONFIG");
    unsetenv("VORN_MENUPTR_NO_BUILTIN");
    unsetenv("VORN_MENUPTR_NO_SHIPPED");
  }
  // Copies the records of one id in the order they are stored, which the merge tests rely on when
  // they index the result. Eight places are enough, since the store keeps at most four records per
  // id.
  static std::vector<menu_geom> of(uint32_t id) {
    menu_geom g[8];
    int n = menuptr_variants(id, g, 8);
    return std::vector<menu_geom>(g, g + n);
  }
  // A width of 0 leaves the bar fields zero, which makes a record without a bar. Otherwise layer
  // 97 and height 17 are fixed, so two records of one id differ in their bar by bw alone.
  static menu_geom record(uint32_t id, float fx, float fy, float rdy, float bw = 0, int variant = 0) {
    menu_geom g = {};
    g.id = id, g.first_x = fx, g.first_y = fy, g.cell_w = 300, g.cell_h = 30, g.row_dy = rdy;
    if (bw) g.bar_layer = 97, g.bar_w = bw, g.bar_h = 17;
    g.variant = variant;
    return g;
  }
  // geom_put expects g_geom_lock to be held. It returns the record when something was added or
  // gained, and null when a record was merely refined or the table was full.
  static menu_geom *put(const menu_geom &g) {
    std::lock_guard<std::mutex> hold(g_geom_lock);
    return geom_put(g);
  }
};

// Optional fields come in groups: five for the bar, two for the column step, then the column count
// and the variant. A line that ends inside a group, such as one with 13 fields, is refused as a
// whole.
TEST_F(GeomStore, FieldCounts) {
  const struct {
    const char *line;
    int taken;
  } rows[] = {
      {"00a00001 10 20 30 40 0 36", 1},                                     // 7 fields
      {"00a00002 10 20 30 40 0 36 97 186 17 1 2", 1},                       // 12
      {"00a00003 10 20 30 40 0 36 97 186 17 1 2 50", 0},                    // 13
      {"00a00004 10 20 30 40 0 36 97 186 17 1 2 50 0", 1},                  // 14
      {"00a00005 10 20 30 40 0 36 97 186 17 1 2 50 0 3", 1},                // 15
      {"00a00006 10 20 30 40 0 36 97 186 17 1 2 50 0 3 9", 1},              // 16
      {"00a00007 10 20 30 40 0 36 97 186 17 1 2 50 0 3 9 1", 0},            // 17
      {"00a00008 10 20 30 40 0", 0},                                        // 6
      {"00a00009 10 20 nan 40 0 36", 0},                                    // not finite
      {"00a0000a 10 20 30 inf 0 36", 0},
      {"00a0000b 10 20 30 40 0 36 97 186 17 1 2 50 0 3.5", 0},              // columns not an integer
      {"zz 10 20 30 40 0 36", 0},
      {"", 0},
  };
  for (const auto &row : rows) EXPECT_EQ(geoms_line(row.line), row.taken) << row.line;
  // The short form leaves the bar, column step and column count at zero, which the rest of the
  // store reads as "not known".
  std::vector<menu_geom> g = of(0xa00001);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].row_dy, 36);
  EXPECT_EQ(g[0].bar_w, 0);
  EXPECT_EQ(g[0].columns, 0);
  EXPECT_EQ(g[0].col_dx, 0);
  g = of(0xa00005);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].col_dx, 50);
  EXPECT_EQ(g[0].columns, 3);
  EXPECT_EQ(g[0].bar_dy, 2);
  g = of(0xa00006);
  ASSERT_EQ(g.size(), 1u);
  // The line asks for variant 9, but a variant just tells apart records with the same id and bar,
  // and this is the first one.
  EXPECT_EQ(g[0].variant, 0) << "the first record of a bar keeps no variant";
}

TEST_F(GeomStore, TheBuiltInTable) {
  // The loader reports 4 shipped lines, but one of them is a row-offset line that adds to another
  // line's record, so they make 3 geometries.
  EXPECT_EQ(menuptr_geom_count(), MENU_BUILTINS + 3) << "17 built-ins and the 3 shipped geometries";
  const menu_geom *b = menuptr_builtins();
  for (int i = 0; i < MENU_BUILTINS; i++) {
    std::vector<menu_geom> g = of(b[i].id);
    ASSERT_EQ(g.size(), 1u) << std::hex << b[i].id;
    // Compares whole records byte for byte, so neither the loading nor a shipped line may alter a
    // field of a built-in.
    EXPECT_EQ(memcmp(&g[0], &b[i], sizeof g[0]), 0) << std::hex << b[i].id;
  }
  std::vector<menu_geom> g = of(0x967514);
  // row_mask has one bit per row with a stored offset: 0x7 is rows 0 to 2. Row 0 is marked with
  // offset 0 so that later rows have an origin to be measured from.
  EXPECT_EQ(g[0].row_mask, 0x7u) << "a row-offset list marks row 0 too";
  EXPECT_EQ(g[0].row_y[0], 0);
  EXPECT_EQ(g[0].row_y[2], 145);
  g = of(0x3B8514);
  EXPECT_EQ(g[0].row_mask, 0x3Fu);
  EXPECT_EQ(g[0].row_y[5], 254);
  g = of(0x8874CC);
  EXPECT_EQ(g[0].row_dx, 295);
  g = of(0x993D04);
  EXPECT_EQ(g[0].columns, 4);
  EXPECT_EQ(g[0].col_dx, 159);
  // The shipped lines: the list's second-row line (which agrees with its step) and a variant line.
  g = of(0x3b6110);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].row_mask, 0x3u);
  EXPECT_EQ(g[0].row_y[1], 34);
  g = of(0x5853ec);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].columns, 10);
  EXPECT_EQ(g[0].col_dy, 0);
}

TEST_F(GeomStore, BuiltInIdsAndTheSwitches) {
  EXPECT_EQ(geoms_line("00980040 1 2 3 4 0 50"), 0) << "built-in ids take no geometry line";
  EXPECT_EQ(of(0x980040)[0].first_x, 706);
  // The fields after "off" are the row, its offset from the first row, and the bar's layer, width
  // and height, which pick the record. Row 3 adds bit 3, so the mask goes from 0x7 to 0xF.
  EXPECT_EQ(geoms_line("00967514 off 3 0 200 97 186 18"), 1) << "but their row-offset lines";
  menu_geom g = of(0x967514)[0];
  EXPECT_EQ(g.row_mask, 0xFu);
  EXPECT_EQ(g.row_y[3], 200);
  EXPECT_EQ(geoms_line("00967514 off 3 0 200 97 150 18"), 0) << "another bar matches no record";
  EXPECT_EQ(geoms_line("00967514 off 3 0 nan 97 186 18"), 0);
  EXPECT_TRUE(menuptr_is_builtin(0x980040));

  // With the built-ins off the shipped lines are left out too, so the table is empty. The id is
  // then an ordinary one and accepts the geometry line refused above.
  setenv("VORN_MENUPTR_NO_BUILTIN", "1", 1);
  std::string log = quiet(menuptr_load);
  EXPECT_NE(log.find("[menuptr] 0 shipped menu line(s), 0 learned from (none yet)\n"), std::string::npos) << log;
  EXPECT_EQ(menuptr_geom_count(), 0);
  EXPECT_FALSE(menuptr_is_builtin(0x980040));
  EXPECT_EQ(geoms_line("00980040 1 2 3 4 0 50"), 1);
  EXPECT_EQ(of(0x980040)[0].first_x, 1);

  unsetenv("VORN_MENUPTR_NO_BUILTIN");
  // This switch leaves out the shipped lines alone; the built-in records stay.
  setenv("VORN_MENUPTR_NO_SHIPPED", "1", 1);
  log = quiet(menuptr_load);
  EXPECT_NE(log.find("[menuptr] 0 shipped menu line(s)"), std::string::npos) << log;
  EXPECT_EQ(menuptr_geom_count(), MENU_BUILTINS);
  unsetenv("VORN_MENUPTR_NO_SHIPPED");
  log = quiet(menuptr_load);
  EXPECT_NE(log.find("[menuptr] 4 shipped menu line(s), 0 learned from (none yet)\n"), std::string::npos) << log;
}

TEST_F(GeomStore, RowOffsetLines) {
  ASSERT_EQ(geoms_line("00b00001 28 100 336 32 0 34 97 168 16 0 0"), 1);
  // The return value says that the line was well formed, not that it was stored. Offsets are kept
  // for rows 0 to 15, so rows 16 and -1 must leave the mask untouched.
  EXPECT_EQ(geoms_line("00b00001 off 16 0 70 97 168 16"), 1) << "row 16 is counted";
  EXPECT_EQ(of(0xb00001)[0].row_mask, 0u) << "and changes nothing";
  EXPECT_EQ(geoms_line("00b00001 off -1 0 70 97 168 16"), 1);
  EXPECT_EQ(of(0xb00001)[0].row_mask, 0u);
  // The first offset stored for a record marks row 0 as well, so the mask becomes 0x5 (rows 0 and
  // 2) and not 0x4.
  EXPECT_EQ(geoms_line("00b00001 off 2 0 70 97 168 16"), 1);
  menu_geom g = of(0xb00001)[0];
  EXPECT_EQ(g.row_mask, 0x5u);
  float x, y;
  // Row 3 has no offset of its own. The nearest marked row is 2, at 70, and one step of 34 gives
  // 104; the plain step would give 3 x 34 = 102.
  menuptr_row_offset(g, 3, &x, &y);
  EXPECT_EQ(y, 104) << "from the nearest marked row";
  // Rows 0 and 2 are equally near. Counting from row 0 gives 0 + 34 = 34, while counting back from
  // row 2 would give 36.
  menuptr_row_offset(g, 1, &x, &y);
  EXPECT_EQ(y, 34) << "equal distance: the lower row";
  EXPECT_EQ(geoms_line("00b00002 off 1 0 70 97 168 16"), 0) << "no record";
  EXPECT_EQ(geoms_line("00b00003 1 2 3 4 0 5"), 1);
  EXPECT_EQ(geoms_line("00b00003 off 1 0 70 0 0 0"), 0) << "records without a bar take no row offsets";
}

TEST_F(GeomStore, MergeRules) {
  // A stored record without a bar is overwritten silently.
  EXPECT_NE(put(record(0xc1, 10, 20, 36)), nullptr);
  // Null does not mean refused: the new values replace the old ones, as the row step of 40 shows,
  // and there is just nothing to report.
  EXPECT_EQ(put(record(0xc1, 11, 21, 40)), nullptr);
  ASSERT_EQ(of(0xc1).size(), 1u);
  EXPECT_EQ(of(0xc1)[0].row_dy, 40);

  // With a bar: a missing row step and columns are taken with the new first cell.
  menu_geom a = record(0xc2, 10, 20, 0, 186);
  EXPECT_NE(put(a), nullptr);
  menu_geom b = record(0xc2, 12, 22, 36, 186);
  // A row step of 0 counts as missing, so the 36 is taken into the same record and the result is
  // reported. Had it counted as a different step, a second record might have been added.
  menu_geom *s = put(b);
  ASSERT_NE(s, nullptr) << "a step was taken";
  EXPECT_EQ(s->row_dy, 36);
  EXPECT_EQ(s->first_x, 12);
  b.first_x = 14;
  EXPECT_EQ(put(b), nullptr) << "nothing new: the first cell moves, nothing is reported";
  EXPECT_EQ(of(0xc2)[0].first_x, 14);
  b.columns = 3;
  s = put(b);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->columns, 3);
  ASSERT_EQ(of(0xc2).size(), 1u);

  // Variants: a different step with a non-zero variant goes beside the first record, and keeps its variant.
  menu_geom v5 = record(0xc2, 10, 20, 50, 186, 5);
  s = put(v5);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->variant, 5);
  menu_geom v9 = record(0xc2, 10, 20, 60, 186, 9);
  s = put(v9);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->variant, 9);
  ASSERT_EQ(of(0xc2).size(), 3u);
  // Variant 9 finds its own record, the third, and moves its first cell to 30. The first record
  // keeps its 22, so refining one variant does not leak into another.
  v9.first_y = 30;
  EXPECT_EQ(put(v9), nullptr) << "the same variant refines its own record";
  EXPECT_EQ(of(0xc2)[2].first_y, 30);
  EXPECT_EQ(of(0xc2)[0].first_y, 22);

  // Another bar of the same id is added with variant 0; a fifth record replaces the first of the id.
  s = put(record(0xc2, 1, 1, 36, 100, 7));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->variant, 0);
  ASSERT_EQ(of(0xc2).size(), 4u);
  // An id may hold four records. The fifth takes the place of the first one in the table, so the
  // count stays at 4 and the new bar appears at index 0.
  s = put(record(0xc2, 2, 2, 36, 120));
  ASSERT_NE(s, nullptr);
  std::vector<menu_geom> g = of(0xc2);
  ASSERT_EQ(g.size(), 4u);
  EXPECT_EQ(g[0].bar_w, 120) << "the fifth record took the first one's place";
}

TEST_F(GeomStore, AFullTableDropsNewRecords) {
  // Without built-ins the table starts empty, so exactly MENU_GEOMS distinct ids fill it. The
  // reload is needed because SetUp has already loaded the normal table.
  setenv("VORN_MENUPTR_NO_BUILTIN", "1", 1);
  quiet(menuptr_load);
  for (int i = 0; i < MENU_GEOMS; i++) ASSERT_NE(put(record(0xd000 + i, 1, 1, 36)), nullptr);
  // A full table drops a new id and evicts nothing. Null is also the result of a silent
  // refinement, so the checks on the count and the lookup are what prove the drop.
  EXPECT_EQ(put(record(0xe000, 1, 1, 36)), nullptr);
  EXPECT_EQ(menuptr_geom_count(), MENU_GEOMS);
  EXPECT_TRUE(of(0xe000).empty());
  EXPECT_EQ(geoms_line("0000e001 1 2 3 4 0 5"), 1) << "the line is taken although the full table drops it";
}

TEST_F(GeomStore, CellRectangles) {
  auto geom = [](float cw, float ch, float rdx, float rdy, float cdx, float cdy, float fx = 100, float fy = 50) {
    menu_geom g = {};
    g.first_x = fx, g.first_y = fy, g.cell_w = cw, g.cell_h = ch, g.row_dx = rdx, g.row_dy = rdy, g.col_dx = cdx, g.col_dy = cdy;
    return g;
  };
  // Where a step is wider than the cell, the rectangle grows to the step and stays centred, so
  // neighbours leave no gap. In the first row, cell 2 starts at 50 + 72 = 122; the step of 36
  // exceeds the height of 30 by 6, so it runs from 122 - 3 = 119 to 155. In the grid row, cell 9
  // of 8 columns is row 1, column 1: x is 100 + 50 - 3 = 147 and the width 50.
  const struct {
    menu_geom g;
    int cell, columns;
    float x0, y0, x1, y1;
  } rows[] = {
      {geom(300, 30, 0, 36, 0, 0), 2, 1, 100, 119, 400, 155},          // cell size, the step wider than the cell
      {geom(300, 40, 0, 36, 0, 0), 1, 1, 100, 86, 400, 126},           // the cell taller than the step
      {geom(44, 40, 0, 40, 50, 0), 9, 8, 147, 90, 197, 130},           // grid: row 1 column 1, u = 50 > 44
      {geom(0, 0, 36, 0, 0, 0), 1, 0, 118, 32, 154, 68},               // no cell size, sideways: a square
      {geom(0, 0, 0, 36, 0, 0, 700), 1, 1, 700, 86, 1280, 122},        // right edge 1280
      {geom(0, 0, 0, 36, 0, 0, 300), 0, 1, 300, 50, 980, 86},          // right edge 1280 - px
      {geom(0, 0, 0, 36, 0, 0, 150), 0, 1, 150, 50, 640, 86},          // right edge 640
      {geom(0, 0, 20, 0, 0, 10), 0, 1, 100, 50, 120, 60},              // a column step: px + u
      {geom(0, 0, 0, 0, 0, 0), 0, 1, 100, 50, 100, 50},                // nothing: an empty rectangle
  };
  for (const auto &r : rows) {
    float x0, y0, x1, y1;
    menuptr_row_rect(r.g, r.cell, r.columns, &x0, &y0, &x1, &y1);
    EXPECT_FLOAT_EQ(x0, r.x0) << "row " << (&r - rows);
    EXPECT_FLOAT_EQ(y0, r.y0) << "row " << (&r - rows);
    EXPECT_FLOAT_EQ(x1, r.x1) << "row " << (&r - rows);
    EXPECT_FLOAT_EQ(y1, r.y1) << "row " << (&r - rows);
  }
  // The point is the top left corner: the left and top edges belong to the cell, the right edge
  // does not. Two cells side by side therefore never both hold a point on their shared edge.
  EXPECT_TRUE(menuptr_rect_holds(rows[0].g, 2, 1, 100, 119));
  EXPECT_FALSE(menuptr_rect_holds(rows[0].g, 2, 1, 400, 119)) << "the right edge is outside";
}

TEST_F(GeomStore, LearnedFilePath) {
  const struct {
    const char *config, *learned;
  } rows[] = {
      {"/home/u/.local/share/VORNRecomp/vornrecomp.ini", "/home/u/.local/share/VORNRecomp/menus_learned.txt"},
      {"C:\\games\\vorn.ini", "C:\\games\\menus_learned.txt"},
      {"a/b\\c.ini", "a/b\\menus_learned.txt"},
      {"a\\b/c.ini", "a\\b/menus_learned.txt"},
      {"vornrecomp.ini", "menus_learned.txt"},
      {"", "menus_learned.txt"},
  };
  // The file name after the last separator is replaced, whichever of the two slashes comes last. A
  // path without a separator gives a bare file name, relative to the working directory.
  for (const auto &r : rows) {
    char out[1200];
    menuptr_learned_path_from(r.config, out, sizeof out);
    EXPECT_STREQ(out, r.learned) << r.config;
  }
  // The last slash is at 1250, beyond the 1200-byte buffer, so the folder part alone overflows it.
  // The result is cut to 1199 characters and still ends in a terminator.
  std::string long_config(1300, 'x');
  long_config[1250] = '/';
  char out[1200];
  menuptr_learned_path_from(long_config.c_str(), out, sizeof out);
  EXPECT_EQ(strlen(out), 1199u) << "at most 1199 characters";
}

TEST_F(GeomStore, LearnedRoundTrip) {
  temp_dir dir;
  // The learned file lies beside the config file, so the variable has to be set before the load
  // that works out its path.
  setenv("VORN_CONFIG", (dir.path + "/vornrecomp.ini").c_str(), 1);
  quiet(menuptr_load);
  menu_geom g = record(0xf00d10, 28.25f, 100, 36, 186);
  g.bar_dx = -2, g.bar_dy = 1, g.columns = 1;
  std::string log;
  testing::internal::CaptureStderr();
  menuptr_learned(g);
  // Later rows are measured from where row 0 was seen, 101, and not from the record's first_y of
  // 100. Row 1 at 137 is 36 further, just as the step predicts; row 2 at 181 is 80 further where
  // 72 was expected, so it is stored and written out.
  menuptr_row_seen(g, 0, 30, 101);
  menuptr_row_seen(g, 1, 30, 137);  // where the step puts it: nothing
  menuptr_row_seen(g, 2, 30, 181);  // 8 lower than the step predicts
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[menuptr] learned menu 00f00d10: first cell 28,100 300x30, next row +0,+36, next column +0,+0 "
                     "(bar: layer 97, 186.0 x 17.0)\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[menuptr] menu 00f00d10: row 2 is at +0,+80 from the first (not +0,+72)\n"), std::string::npos) << log;
  std::ifstream in(dir.path + "/menus_learned.txt");
  std::stringstream text;
  text << in.rdbuf();
  // 28.25 is written with one decimal as 28.2. The offset line repeats the bar's layer and size
  // because that is how it finds its record again on loading.
  EXPECT_EQ(text.str(),
            "00f00d10 28.2 100.0 300.0 30.0 0.0 36.0 97.0 186.00 17.00 -2.0 1.0 0.0 0.0 1 0\n"
            "00f00d10 off 2 0.0 80.0 97.0 186.00 17.00\n");
  menu_geom before = of(0xf00d10)[0];
  // Learning the same record again must not append to the file; the reload below still counts 2
  // lines.
  menuptr_learned(g);  // the same again: nothing new, no second line
  log = quiet(menuptr_load);
  EXPECT_NE(log.find("[menuptr] 4 shipped menu line(s), 2 learned from " + dir.path + "/menus_learned.txt\n"),
            std::string::npos)
      << log;
  std::vector<menu_geom> after = of(0xf00d10);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NEAR(after[0].first_x, 28.2f, 0.01f) << "the file keeps one decimal";
  EXPECT_EQ(after[0].row_mask, before.row_mask);
  EXPECT_EQ(after[0].row_y[2], 80);
  EXPECT_EQ(after[0].bar_dx, -2);
  EXPECT_EQ(after[0].columns, 1);
  // Damaged lines in the file are skipped with one line that counts them; the rest loads.
  FILE *f = fopen((dir.path + "/menus_learned.txt").c_str(), "a");
  // Three of these lines are counted as damaged: the one with nan, the garbage and the offset with
  // inf. The blank line is skipped without being counted, and 00f00d12 is valid and must still
  // load after a damaged line before it.
  fputs("00f00d11 nan 1 2 3 4 5\n00f00d12 1 2 3 4 0 5\n\n00f0\x01garbage\n00f00d10 off 3 0 inf 97 186 17\n", f);
  fclose(f);
  log = quiet(menuptr_load);
  EXPECT_NE(log.find("[menuptr] " + dir.path + "/menus_learned.txt: 3 damaged line(s) skipped\n"), std::string::npos) << log;
  EXPECT_TRUE(of(0xf00d11).empty());
  EXPECT_EQ(of(0xf00d12).size(), 1u);
}

TEST_F(GeomStore, LiveGeometryAndScreenMapAge) {
  // Static, because a lambda without captures is handed over as the clock and has to reach the
  // variable; it also outlives the test in case the clock is read later.
  static uint64_t now = 5000000000ull;
  host_input_set_clock([] { return now; });
  menu_geom g = record(0x1234, 1, 2, 3);
  menuptr_live(&g);
  menu_geom out;
  // The return value is the time at which the geometry was set. Passing null to menuptr_live
  // withdraws it, which then reads as time 0.
  EXPECT_EQ(menuptr_live_get(&out), now);
  EXPECT_EQ(out.id, 0x1234u);
  menuptr_live(nullptr);
  EXPECT_EQ(menuptr_live_get(&out), 0u);
  menuptr_set_screen_map(0.75f, 160, 1, 0);
  float m[4];
  // One nanosecond short of 200 ms the map is still used, and at exactly 200 ms it no longer is,
  // so the limit itself counts as too old.
  now += 199999999ull;
  EXPECT_TRUE(menuptr_screen_map(m));
  EXPECT_EQ(m[0], 0.75f);
  EXPECT_EQ(m[1], 160);
  now += 1;
  EXPECT_FALSE(menuptr_screen_map(m)) << "200 ms old";
}

}  // namespace
