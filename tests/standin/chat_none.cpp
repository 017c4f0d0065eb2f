// The chat box as programs over host input or the controller poll alone see it (the control channel's
// fuzz target, the ThreadSanitizer programs of the action layer and of input publication): it is never
// open and its tick does nothing; the keys that would open it are recorded.
#include "game/enhance_input.h"
#include "game/standin_record.h"

void chat_tick(guest_cpu *) {}
bool chat_active() { return false; }
void chat_open(int) { standin_record("chat_open"); }
bool chat_in_box(float, float) { return false; }
float chat_move(float, float dy) { return dy; }
void chat_save_position() {}
int chat_key_prompt() { return 0; }
