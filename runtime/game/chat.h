// What the overlay asks of the chat box: whether it is being typed in, with its text, where the box sits
// (left and bottom edges as fractions of the work area) and where the overlay drew it.
#pragma once

bool chat_composing(char *text, int size);
void chat_position(float *left, float *bottom);
void chat_set_box(float x0, float y0, float x1, float y1);
