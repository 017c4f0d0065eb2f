// Keyboard and mouse button prompts: the game's sheets of console-button pictures, learnt pristine from
// the game's files, found again in guest texture memory when the renderer sees them change, and redrawn
// there with key caps and mouse icons while the player uses keyboard and mouse (restored otherwise).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

void prompts_init();
// The renderer's thread, for every texture whose contents changed (before the upload).
void prompts_texture_seen(uint32_t address, const void *data, uint64_t size);
// The present thread, once per presented frame under the renderer lock; the value is handed back.
uint32_t prompts_frame(uint32_t value);

// What the prompts ask of the menu pointer: a cursor widget hook ran within the last ns nanoseconds.
bool menuptr_cursor_ran(uint64_t ns);

// ---- Sheets ----

enum {
  PROMPTS_SETS = 4,
  PROMPTS_VERSIONS = 28,
  PROMPTS_COPIES = 8,
  PROMPTS_LETTERS = 160,
  PROMPTS_KEYS = 20,  // 0-15 console buttons, 16-18 the Hunter Art keys, 19 the chat key
  PROMPTS_CHAT = 19,
  PROMPTS_LABEL = 24,
};
// The largest unpacked archive entry read (the largest sheet is 4 MiB).
constexpr uint64_t PROMPTS_ENTRY_MAX = 16ull << 20;

struct prompt_cell {
  int32_t x, y, w, h;  // base texels
  int32_t button;      // console button 0-15, 19 the chat key
  int32_t second;      // -1 none
};

struct prompt_copy {
  uint32_t address, version;
};

struct prompts_set {
  const char *name;  // path below the language folder, e.g. "ui/font/button.tex"
  uint32_t width, height;
  const prompt_cell *cells;
  uint32_t ncells;
  uint8_t *versions[PROMPTS_VERSIONS];  // pristine BC3 blocks in the console layout
  uint32_t scales[PROMPTS_VERSIONS];
  char labels[PROMPTS_VERSIONS][PROMPTS_LABEL];
  uint8_t *current[PROMPTS_VERSIONS];   // what the guest copies of each version now hold
  uint32_t nversions;
  uint8_t *work;
  uint64_t work_size;
  prompt_copy copies[PROMPTS_COPIES];
  uint32_t ncopies;
  std::atomic<uint8_t> changed;
};
extern prompts_set g_prompt_sets[PROMPTS_SETS];

// Offers a texture file to a set: a BC3 texture of 1, 2 or 4 times the set's size, not yet held.
bool add_version(int set, const uint8_t *data, uint64_t size, const char *label);
// Frees every version, copy and letter (tests and fuzzing start over with it).
void prompts_sets_clear();

// ---- Game files ----

// A texture file's header: levels, size, format and where the texels start.
struct prompts_tex {
  uint32_t levels, width, height, format;
  uint64_t texels;  // byte offset
};
bool prompts_tex_parse(const uint8_t *data, uint64_t size, prompts_tex *out);

// An archive read from memory or from an open file.
struct prompts_file {
  const uint8_t *mem;  // null: read from fd
  int fd;
  uint64_t size;
};
struct prompts_arc_info {
  char name[64];
  uint32_t stored, unpacked, offset;
};
// The entry count (0 when the file is no archive).
uint32_t prompts_arc_count(const prompts_file *file);
// Entry i, false when it is damaged (no NUL in its name, data past the end, too large).
bool prompts_arc_entry(const prompts_file *file, uint32_t index, prompts_arc_info *out);
// An entry's unpacked bytes: stored plainly or as zlib data that unpacks to exactly its size.
bool prompts_arc_read(const prompts_file *file, const prompts_arc_info *entry, std::vector<uint8_t> *out);
// Whether an entry name ends with a path (written with backslashes, without its extension) at a
// backslash boundary.
bool prompts_arc_name_matches(const char *entry, const char *path);

// A glyph of the font definition.
struct prompts_glyph {
  uint32_t code, page, x, y, w, h;
  uint32_t where, size;  // the position and size words as the file holds them
};
// The glyph records of a font definition that lie inside it (all pages); -1 when it is no definition.
int gfd_glyphs(const uint8_t *def, uint64_t size, prompts_glyph *out, int capacity);

// ---- Letters ----

struct prompts_letter {
  uint32_t code, advance;
  uint8_t rows[24][32];  // coverage
};
extern prompts_letter g_letters[PROMPTS_LETTERS];
extern int g_nletters;
extern int g_font_px;   // the font's pixel size
extern int g_font_fmt;  // the glyph page's format: 0x7, 0x17, -1 not read
// Makes the letters from a font definition and its first glyph page (a texture file); the entry name
// is for the message about a page of another format.
void prompts_make_letters(const uint8_t *def, uint64_t def_size, const uint8_t *page, uint64_t page_size,
                          const char *page_name);
const prompts_letter *prompts_letter_find(uint32_t code);

// ---- Drawing ----

// A key's label: up to 3 letters; split > 0 means the letters from split on may go on a second row.
struct prompts_label {
  uint32_t ch[3];
  int n, split;
};
bool key_label(uint32_t code, prompts_label *out);
// The 24 x 24 RGBA8 pictures: mouse left, middle, right, wheel up, wheel down, an empty key cap.
const uint8_t *prompt_icon(int index);
// A key cap with a label; stacked receives whether the label took two rows. False: no letter inked.
bool prompts_key_cap(const prompts_label *label, uint8_t out[24 * 24 * 4], bool *stacked);
// Draws every cell of a set's version (scale 1, 2 or 4) into its BC3 data; the number drawn.
int prompts_draw_sheet(int set, uint32_t scale, uint8_t *data, const uint32_t keys[PROMPTS_KEYS], bool art_rows);
// Decodes a whole sheet (console layout) to row-major RGBA8.
void prompts_decode_sheet(const uint8_t *data, uint32_t width, uint32_t height, uint8_t *rgba);

// BC3 blocks as the prompts encode and decode them (RGBA8 texels in row order).
void bc3_encode_block(const uint8_t rgba[64], uint8_t out[16]);
void bc3_decode_block(const uint8_t block[16], uint8_t rgba[64]);
// The byte offset of BC3 block (bx, by) of a sheet in the console layout.
uint64_t prompts_block_offset(uint32_t width, uint32_t height, uint32_t bx, uint32_t by);

// ---- State, for tests ----

// Forgets the sheets, letters, copies and the frame's memory; the next sheet-sized texture reads again.
void prompts_reset();
int prompts_ready();  // 1 sheets read, -1 none found, 0 not yet
uint32_t prompts_pause_menu();
int prompts_rows(uint32_t *rows, uint8_t *states);  // the art rows noted, oldest first
bool prompts_art_rows();
