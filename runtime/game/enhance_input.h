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
float chat_move(float dx, float dy);  // by fractions of the window size; answers the new bottom edge
void chat_save_position();
int chat_key_prompt();  // the key code the game's chat-key prompt shows, 0 when none

// Developer tools host input and the control channel drive.
void quickhunt_poll();
void emtrace_request(int group, int index, int mode);
void emtrace_sweep(int group, int first, int last);
void movelog_request(int state, int number, int parameter);
void movelog_sweep(int state, int first, int last);
void movelog_snap(int frames);
void dummy_set(float distance_cm, float turn_degrees);
