// The hand-over between host input (main thread) and the game's threads: the staged, published and
// delivered action records, the published console buttons and sticks, the game's controller poll with
// its per-frame ticks, and the rumble word the game sends the other way.
#pragma once
#include <atomic>
#include <cstdint>

#include "input/act_live.h"
#include "input/host_input.h"  // input_set_rumble, input_rumble

struct guest_cpu;

// Host side.
void input_act_stage(const act_record *record);
void input_set(uint64_t buttons, int32_t lx, int32_t ly, int32_t rx, int32_t ry);

// Game side and other readers.
void input_act_latch(act_record *out);
void input_get(uint64_t *buttons, int32_t sticks[4]);
uint64_t input_npad_state(int32_t sticks[4]);

// The monotonic time of the last A press while the action layer did not manage menus (0 never).
extern std::atomic<uint64_t> g_a_pressed_ns;

// The buttons with the stick-direction bits 16-23 (strictly beyond 16000 either way).
uint64_t input_with_stick_bits(uint64_t buttons, const int32_t sticks[4]);

// The poll: r0 the 40-byte state to fill, r1 the guest address of the npad id. It runs the per-frame
// ticks first, telling the tick observer (tests only; null in the program) each one's name before it runs.
void fill_state(guest_cpu *cpu);
extern void (*g_tick_observer)(const char *tick);
