// What the input subsystem calls of the enhancements: the per-frame ticks of the game's controller poll
// and the chat box's share of host input.
#pragma once

struct guest_cpu;

void hpscale_tick();
void chat_tick(guest_cpu *cpu);
void villagehub_tick(guest_cpu *cpu);
void presence_tick();
bool chat_active();  // the chat box is open
void chat_open(int key_code);  // starts composing a message unless one is being composed
bool chat_in_box(float x, float y);  // a position as fractions of the window size
void chat_move(float dx, float dy);  // by fractions of the window size
void chat_save_position();
