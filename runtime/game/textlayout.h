// Text layout fixes: the one-time measurement of the Latin glyphs of the game's text font (ink boxes,
// row profiles and kerning pairs) that the glyph placement hook uses, and the bold trim of glyph quads.
#pragma once
#include <cstdint>

enum { TEXTLAYOUT_CODES = 592 };

// Measures a font definition and its texture page 0 held in memory (the archive's two entries); the
// archive path and entry names go into the log lines. True when the tables are usable.
bool textlayout_measure(const uint8_t *def, uint64_t def_size, const uint8_t *page, uint64_t page_size,
                        const char *arc_path);
// The measurement through the once-guard (the placement hook's first use runs it).
void textlayout_load_once();
// What the measurement made: -1 not usable, 1 usable, 0 not run yet.
int textlayout_ready();
// A glyph's measured left trim and trimmed width; false when the code has no record.
bool textlayout_trim(uint32_t code, int *left, int *width);
// The kerning of a pair of codes (0 when either has no record or nothing was measured).
int textlayout_kern(uint32_t left_code, uint32_t right_code);
// Frees the tables and lets the next placement measure again, and forgets this thread's previous glyph
// (tests and fuzzing start over with it).
void textlayout_forget();
