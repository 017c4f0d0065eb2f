// What the button prompts' fuzz targets share: the log goes nowhere, and the letters of the tests'
// synthetic font are made once so that labels can be laid out.
#pragma once
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>

#include "fuzz_seeds.h"
#include "input/prompts.h"
#include "support/prompts_files.h"

void log_printf(const char *, ...) {}

// The synthetic folder's font definition and glyph page, as the archive holds them.
inline void fuzz_prompts_font(std::string *def, std::string *page) {
  static std::string d, p;
  if (d.empty()) {
    char tmpl[] = "/tmp/fuzz-prompts-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    prompts_write_game_data(dir);
    std::string arc = fuzz_read_file(dir + "/nativeNX/loc/arc/common_resident.arc");
    prompts_file f = {(const uint8_t *)arc.data(), -1, arc.size()};
    std::vector<uint8_t> out;
    prompts_arc_info e;
    for (uint32_t i = 0; i < prompts_arc_count(&f); i++)
      if (prompts_arc_entry(&f, i, &e) && prompts_arc_read(&f, &e, &out)) {
        if (prompts_arc_name_matches(e.name, "ui/font/decor_font")) d.assign(out.begin(), out.end());
        if (prompts_arc_name_matches(e.name, "ui/font/decor_font_00")) p.assign(out.begin(), out.end());
      }
    std::string cmd = "rm -rf " + dir;
    if (system(cmd.c_str()) != 0) {}
  }
  *def = d, *page = p;
}
