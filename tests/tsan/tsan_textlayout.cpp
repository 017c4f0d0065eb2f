// Built with ThreadSanitizer over the text layout fixes: two game threads place their first glyphs at
// once, and between them run one measurement; then both keep placing, reading the tables.
#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "game/textlayout_alone.h"
#include "game/game_constants.h"
#include "support/prompts_files.h"

int main() {
  if (!textlayout_alone_start()) return 1;
  std::string def, page;
  textlayout_alone_font(&def, &page);
  char tmpl[] = "/tmp/tsan-text-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_alone_archive = std::string(tmpl) + "/common.arc";
  std::string arc = prompts_arc_file({{VORN_TEXT_FONT_DEF, def, false}, {VORN_TEXT_FONT_PAGE, page, true}});
  std::ofstream(g_alone_archive, std::ios::binary) << arc;
  std::atomic<int> ready{0};
  float first[2] = {0, 0};
  auto game = [&](int i) {
    ready++;
    while (ready.load() < 2) {}
    uint32_t at = 0x9000000 + 0x100000 * (uint32_t)i;
    first[i] = textlayout_alone_place(i ? 'V' : 'A', at);
    for (int n = 0; n < 2000; n++) textlayout_alone_place(n & 1 ? 'V' : 'A', at);
  };
  std::thread a(game, 0), b(game, 1);
  a.join();
  b.join();
  remove(g_alone_archive.c_str());
  remove(tmpl);
  if (g_alone_text_lines.load() != 1 || textlayout_ready() != 1) {
    printf("tsan_textlayout: %u measurement line(s), ready %d\n", g_alone_text_lines.load(), textlayout_ready());
    return 1;
  }
  printf("tsan_textlayout: ok (x offsets %g, %g)\n", (double)first[0], (double)first[1]);
  return 0;
}
