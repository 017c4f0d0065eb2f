// The settings panel's text editing and changelog reading as plain functions over their own values:
// UTF-8 editing of the entry's text at a byte cursor, the changelog file's check and its line layout.
// Nothing here touches the panel's state, so they can be tested and fuzzed alone.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace sp {

// The entry's text, its cursor (a byte offset at a character boundary), its limit in bytes and the flag
// that makes the next edit replace the whole text.
struct TextEdit {
  std::string &text;
  size_t &cursor;
  size_t max_len;
  bool &select_all;
};

// Inserts a piece at the cursor; a piece that does not fit whole is refused (false). Invalid UTF-8 is
// inserted as it is: the character moves below step over continuation bytes only.
bool edit_insert(TextEdit e, const std::string &piece);
// Backspace and Delete: one character before or at the cursor (the whole text while select_all is set).
// True when something was removed.
bool edit_backspace(TextEdit e);
bool edit_delete(TextEdit e);
// The cursor one character back or forward.
void edit_left(TextEdit e);
void edit_right(TextEdit e);
// One UTF-16 unit as ImGui 1.86 queues it, as UTF-8 (a lone surrogate gives U+FFFD).
std::string utf8_of_unit(unsigned unit);

// The release notes: the text after the first line when that line (one CR at its end removed) equals the
// version; otherwise empty.
std::string changelog_parse(const char *data, size_t size, const char *version);

// One line of the changelog view: a gap (a line of blanks), or text with an indent step and a bullet.
struct ChangelogLine {
  bool gap;
  int indent;  // in steps of 1.5 fonts
  bool bullet;
  std::string text;
};
std::vector<ChangelogLine> changelog_layout(const std::string &text);
// The region's scroll after a frame: held up or down moves 25 fonts a second, each PageUp/PageDown 0.9 of
// the region, clamped to 0 .. max_scroll.
float changelog_scroll(float scroll, float max_scroll, float font, float dt, float region, int held, int pages);

}  // namespace sp
