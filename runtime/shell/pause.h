// Pause: the pause key holds the presenting game thread in its present call, keeps the picture and the
// overlay alive at 60 Hz and stops the guest's clock, so that the game sees no time pass.
#pragma once
#include <atomic>
#include <cstdint>

struct guest_cpu;

// The pause clock in nanoseconds: the monotonic clock less the time spent paused, standing still while
// paused. Lock-free, from any thread; no reader ever sees it go back.
uint64_t pause_clock_ns();

void pause_toggle();
bool pause_resume();
bool pause_wanted();
bool pause_held();
// Called by the present call after it presented a frame; holds the calling thread while a pause lasts.
// Call it holding neither the renderer's lock nor the kernel lock: the overlay frame and present_again
// take them, and other threads need them while the game is held.
void pause_frame(guest_cpu *cpu, void (*present_again)(void *), void *frame);

// The refusal text for the current state (null when a pause is allowed).
const char *pause_refusal();
// `english` in the given language (0 English, 1 Spanish, 2 Simplified Chinese, 3 Korean); English when
// the table has no translation.
const char *pause_translate(int language, const char *english);

// The outside facts a pause depends on and the effects it has beyond this module. They point at the
// real neighbours; tests point them at their own.
struct pause_world {
  bool (*offline)();
  bool (*writing)();
  int (*language)();
  void (*notice)(const char *title, const char *text);
  void (*overlay_frame)(guest_cpu *cpu);
};
extern pause_world g_pause_world;

enum : uint64_t { PAUSE_FRAME_NS = 16666666 };
