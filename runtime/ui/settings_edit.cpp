// UTF-8 editing of the settings panel's text entry and the changelog's check and layout.
#include "ui/settings_edit.h"

#include <cstring>

namespace sp {

// The edits work on values the caller owns: TextEdit is passed by value, but its text, cursor and
// select_all are references, so changes reach the caller. Removals and cursor moves step over
// continuation bytes, which keeps the cursor at the start of a character in valid UTF-8. For the
// changelog, changelog_parse strips the matching version line, changelog_layout splits the
// remaining text into lines, and changelog_scroll works out the scroll position.
static bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

static void clear_all(TextEdit e) {
  e.text.clear();
  e.cursor = 0;
  e.select_all = false;
}

bool edit_insert(TextEdit e, const std::string &piece) {
  if (e.select_all) clear_all(e);
  // std::string::insert throws for a position past the end, so a cursor left beyond a shortened
  // text is pulled back first.
  if (e.cursor > e.text.size()) e.cursor = e.text.size();
  if (e.text.size() + piece.size() > e.max_len) return false;
  e.text.insert(e.cursor, piece);
  e.cursor += piece.size();
  return true;
}

bool edit_backspace(TextEdit e) {
  if (e.select_all) {
    clear_all(e);
    return true;
  }
  if (e.cursor > e.text.size()) e.cursor = e.text.size();
  if (e.cursor == 0) return false;
  // With "aé" (three bytes) and the cursor at 3, start goes from 2 to 1 and both bytes of the é
  // are erased.
  size_t start = e.cursor - 1;
  while (start > 0 && continuation((unsigned char)e.text[start])) start--;
  e.text.erase(start, e.cursor - start);
  e.cursor = start;
  return true;
}

bool edit_delete(TextEdit e) {
  if (e.select_all) {
    clear_all(e);
    return true;
  }
  if (e.cursor >= e.text.size()) return false;
  size_t end = e.cursor + 1;
  while (end < e.text.size() && continuation((unsigned char)e.text[end])) end++;
  e.text.erase(e.cursor, end - e.cursor);
  return true;
}

void edit_left(TextEdit e) {
  if (e.cursor > e.text.size()) e.cursor = e.text.size();
  if (e.cursor == 0) return;
  e.cursor--;
  while (e.cursor > 0 && continuation((unsigned char)e.text[e.cursor])) e.cursor--;
}

void edit_right(TextEdit e) {
  if (e.cursor >= e.text.size()) return;
  e.cursor++;
  while (e.cursor < e.text.size() && continuation((unsigned char)e.text[e.cursor])) e.cursor++;
}

std::string utf8_of_unit(unsigned unit) {
  if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0xFFFD;
  char out[4];
  int n;
  if (unit < 0x80) {
    out[0] = (char)unit;
    n = 1;
  } else if (unit < 0x800) {
    // 0xE9 becomes 0xC3 0xA9: the top bits 3 go into the lead byte, the low six bits 0x29 into the
    // second.
    out[0] = (char)(0xC0 | unit >> 6);
    out[1] = (char)(0x80 | (unit & 0x3F));
    n = 2;
  } else {
    out[0] = (char)(0xE0 | unit >> 12);
    out[1] = (char)(0x80 | (unit >> 6 & 0x3F));
    out[2] = (char)(0x80 | (unit & 0x3F));
    n = 3;
  }
  return std::string(out, (size_t)n);
}

std::string changelog_parse(const char *data, size_t size, const char *version) {
  if (!data) return std::string();
  const char *lf = (const char *)memchr(data, '\n', size);
  if (!lf) return std::string();
  size_t first = (size_t)(lf - data);
  if (first > 0 && data[first - 1] == '\r') first--;
  // The lengths are compared first, so memcmp stays inside both strings and a version that is only
  // a prefix does not match.
  if (first != strlen(version) || memcmp(data, version, first) != 0) return std::string();
  return std::string(lf + 1, size - (size_t)(lf + 1 - data));
}

std::vector<ChangelogLine> changelog_layout(const std::string &text) {
  std::vector<ChangelogLine> out;
  // Lines end at line feeds; a last line feed ends the text without a line after it.
  size_t at = 0;
  while (at < text.size()) {
    size_t lf = text.find('\n', at);
    if (lf == std::string::npos) lf = text.size();
    size_t i = at;
    int blanks = 0;
    for (; i < lf && (text[i] == ' ' || text[i] == '\t'); i++) blanks += text[i] == '\t' ? 4 : 1;
    ChangelogLine line{};
    if (i == lf) {
      line.gap = true;
    } else {
      // Rounds to the nearest step of four blanks: 1 gives 0, 2 to 5 give 1, 6 gives 2.
      line.indent = (blanks + 2) / 4;
      if (lf - i >= 2 && text[i] == '-' && text[i + 1] == ' ') {
        line.bullet = true;
        i += 2;
      }
      line.text.assign(text, i, lf - i);
    }
    out.push_back(std::move(line));
    at = lf + 1;
  }
  return out;
}

float changelog_scroll(float scroll, float max_scroll, float font, float dt, float region, int held, int pages) {
  scroll += (float)held * 25 * font * dt + (float)pages * 0.9f * region;
  // The lower clamp comes last, so a negative max_scroll still gives 0.
  if (scroll > max_scroll) scroll = max_scroll;
  if (scroll < 0) scroll = 0;
  return scroll;
}

}  // namespace sp
