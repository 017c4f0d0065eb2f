// libFuzzer target for the menu lines of menus_learned.txt: every line of the input goes through
// geoms_line; the table then holds at most 512 records and at most 4 per id, every stored number is
// finite, and every stored record's own line is taken again.
#include <cmath>
#include <cstring>
#include <string>

#include "fuzz_seeds.h"
#include "input/menuptr.h"

uint64_t host_input_now() { return 1; }
// The folder does not exist, so opening this path finds no settings file and cannot create one.
bool config_path(char *buffer, size_t capacity) { return snprintf(buffer, capacity, "/nonexistent/x.ini") > 0; }
int menuptr_live_cells(uint32_t) { return 0; }
bool menuptr_cursor_of(int32_t, menu_cursor *) { return false; }
void menuptr_hooks_init() {}

void fuzz_write_seeds() {
  fuzz_seed("shipped", "003b6110 28 100 336 32 0 34 97 168 16 0 0 0 0 1\n003b6110 off 1 0 34 97 168 16\n"
                       "005853ec 880 100 0 0 0 36 97 1 1 0 0 36 0 10\n"
                       "00776e64 932 101 320 34 0 50 100 160 17 0 0 0 0 1 9\n");
  fuzz_seed("counts", "a1 1 2 3 4 5 6\na2 1 2 3 4 5 6 7 8 9 10 11\na3 1 2 3 4 5 6 7 8 9 10 11 12 13\n"
                      "a2 off 16 0 1 7 8 9\na2 off 3 1e30 -1e30 7 8 9\n");
  fuzz_seed("bad", "00980040 1 2 3 4 0 50\nzz off 1 2 3\n1 nan inf 3 4 5 6\n0x10 1 2 3 4 5 6 7 8 9 10 11 12 13 99999999999\n");
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool loaded = false;
  // The variable is set once, ahead of the first load, because the load below runs again for each
  // input.
  if (!loaded) {
    setenv("VORN_MENUPTR_NO_SHIPPED", "1", 1);
    loaded = true;
  }
  menuptr_load();  // the built-ins only
  std::string text((const char *)data, size);
  size_t start = 0;
  // With <=, empty input still gives one empty line, and so does a final newline: for "a\n" start
  // goes 0, 2, 3, passing "a" and then "".
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // Bytes past 255 are dropped, not read as another line, since start moves on from the newline.
    std::string line = text.substr(start, std::min<size_t>(end - start, 255));
    geoms_line(line.c_str());
    start = end + 1;
  }
  // The spare slot lets a table over its limit show as n > MENU_GEOMS.
  static menu_geom all[MENU_GEOMS + 1];
  int n = menuptr_geoms_copy(all, MENU_GEOMS + 1);
  if (n > MENU_GEOMS) abort();
  for (int i = 0; i < n; i++) {
    const menu_geom &g = all[i];
    // The eleven floats from first_x on are read as one array, so they must stay adjacent in
    // menu_geom.
    const float *f = &g.first_x;
    for (int k = 0; k < 11; k++)
      if (!std::isfinite(f[k])) abort();
    for (int r = 0; r < 16; r++)
      if (!std::isfinite(g.row_x[r]) || !std::isfinite(g.row_y[r])) abort();
    if (!std::isfinite(g.col_dx) || !std::isfinite(g.col_dy)) abort();
    // The count includes the record itself.
    int same = 0;
    for (int j = 0; j < n; j++) same += all[j].id == g.id;
    if (same > MENU_GEOMS_PER_ID) abort();
    char line[400];
    menu_geom_format(g, line, sizeof line);
    // Built-in ids and lines over 255 characters are exempt. Taking a line again may alter the
    // live table, but the loop reads its copy.
    if (!menuptr_is_builtin(g.id) && strlen(line) <= 255 && !geoms_line(line)) abort();
  }
  return 0;
}
