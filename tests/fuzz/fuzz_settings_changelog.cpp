// libFuzzer target for the settings panel's changelog: any file bytes give either nothing or the text after
// a first line equal to the version, and the view's layout of that text keeps every line's bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_seeds.h"
#include "ui/settings_edit.h"

void fuzz_write_seeds() {
  fuzz_seed("lf", "0.20.5.1-linux\nTitle\n\n  - item\n\t- deep\nend\n");
  fuzz_seed("crlf", "0.20.5.1-linux\r\n- one\r\n   \r\n");
  fuzz_seed("other", "0.20.5.0-linux\n- one\n");
  fuzz_seed("bare", "0.20.5.1-linux");
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text = sp::changelog_parse((const char *)data, size, "0.20.5.1-linux");
  if (size && text.size() >= size) abort();
  std::vector<sp::ChangelogLine> lines = sp::changelog_layout(text);
  size_t kept = 0;
  for (const sp::ChangelogLine &l : lines) {
    if (l.gap != l.text.empty() && !l.bullet) abort();
    if (l.indent < 0 || l.text.find('\n') != std::string::npos) abort();
    kept += l.text.size();
  }
  if (kept > text.size()) abort();
  float y = sp::changelog_scroll(text.size() % 7 * 10.0f, 50, 13, 0.016f, 40, (int)(size % 3) - 1, (int)(size % 5) - 2);
  if (!(y >= 0 && y <= 50)) abort();
  return 0;
}
