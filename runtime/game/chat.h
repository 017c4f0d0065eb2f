// The chat box: what the overlay asks of it (whether it is being typed in, with its text, where the box
// sits as left and bottom edges in fractions of the work area, and where the overlay drew it), the
// splitter that cuts a typed text into the messages the game's chat takes, and the box's position file.
#pragma once
#include <cstddef>

bool chat_composing(char *text, int size);
void chat_position(float *left, float *bottom);
void chat_set_box(float x0, float y0, float x1, float y1);

enum { CHAT_MSG_MAX = 119, CHAT_LINES = 5, CHAT_COLUMNS = 40, CHAT_ENTRY_CHARS = 120 };

// Cuts the next message off a typed text: up to CHAT_LINES lines of at most CHAT_COLUMNS columns, joined
// by newlines, CHAT_MSG_MAX bytes in all, written terminated to out. Returns where the rest of the text
// begins; out is empty when nothing is left to send. Bytes that do not form a UTF-8 sequence count as one
// column each.
const char *chat_split_next(const char *text, char out[CHAT_MSG_MAX + 1]);

// The position file's text: two numbers from 0 to 1, the box's left and bottom edges. False (the numbers
// untouched) for anything else.
bool chat_parse_position(const char *text, float *left, float *bottom);
const char *chat_position_file();  // "chat_box.txt", in the working directory
// Tests: forgets the loaded position, the box, the composing state and the guide's label.
void chat_reset();
// The file's line for a place: "%.4f %.4f\n". Answers snprintf's count.
int chat_format_position(char *out, size_t size, float left, float bottom);
