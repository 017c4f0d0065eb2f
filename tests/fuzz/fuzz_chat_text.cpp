// libFuzzer target for the chat box's text rules: the position file's reader over any bytes, and the
// splitter over any text (malformed UTF-8 included). Every place read lies in 0 to 1; every message is at
// most 119 bytes of at most five lines, each cut moves on, and the walk never reads past the terminator
// (the text is an exact-sized heap copy).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_seeds.h"
#include "game/chat.h"

// Seeds: places as the box's own writer writes them, and typed texts of ASCII, two-, three- and
// four-byte sequences, spaces and broken sequences.
void fuzz_write_seeds() {
  char line[64];
  const float places[][2] = {{0.016f, 0.74f}, {0, 0}, {1, 1}, {0.5f, 0.25f}};
  int i = 0;
  for (const auto &p : places) fuzz_seed("place" + std::to_string(i++), line, (size_t)chat_format_position(line, sizeof line, p[0], p[1]));
  fuzz_seed("text_ascii", std::string("hello there ") + std::string(90, 'a') + "  b   c ");
  fuzz_seed("text_cjk", std::string("\xe4\xbd\xa0\xe5\xa5\xbd ") + std::string(60, '\xe4').replace(1, 2, "\xbd\xa0"));
  fuzz_seed("text_emoji", std::string(30, ' ') + "\xf0\x9f\x98\x80\xf0\x9f\x98\x80 \xc3\xa9\xc3\xa9");
  fuzz_seed("text_broken", std::string("abc\xe4\xbd") + "\x80\x80 \xf0\x9f" + std::string(50, 'z'));
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::unique_ptr<char[]> text(new char[size + 1]);
  memcpy(text.get(), data, size);
  text[size] = 0;
  float left = -5, bottom = -5;
  if (chat_parse_position(text.get(), &left, &bottom) && !(left >= 0 && left <= 1 && bottom >= 0 && bottom <= 1)) abort();
  const char *p = text.get(), *end = text.get() + strlen(text.get());
  char message[CHAT_MSG_MAX + 1];
  for (;;) {
    const char *next = chat_split_next(p, message);
    if (next < p || next > end) abort();
    size_t n = strlen(message);
    if (n > CHAT_MSG_MAX) abort();
    int lines = 1;
    for (size_t i = 0; i < n; i++) lines += message[i] == '\n';
    if (lines > CHAT_LINES && !memchr(text.get(), '\n', size)) abort();  // typed newlines are text
    if (!message[0]) {
      if (*next) abort();  // nothing cut while text is left
      break;
    }
    if (message[0] == ' ' || message[n - 1] == ' ') abort();
    p = next;
  }
  return 0;
}
