// Stand-in for the chat box's entry the software keyboard calls, until the chat box lands: there is no
// chat box, so no entry of its own is ever open.
void chat_close() {}  // stand-in until the chat box lands

#include "game/chat.h"

bool chat_composing(char *text, int size) {  // stand-in until the chat box lands
  if (size > 0) text[0] = 0;
  return false;
}

// stand-in until the chat box lands: the box's place as a new chat_box.txt would give it
void chat_position(float *left, float *bottom) {
  *left = 0.02f;
  *bottom = 0.9f;
}
void chat_set_box(float, float, float, float) {}  // stand-in until the chat box lands
