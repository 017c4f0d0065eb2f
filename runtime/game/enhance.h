// What every game enhancement shares: the game's frame step and the frame factor derived from it, the
// local hunter and the zone's large monster, the VORN_NO_<NAME> fix switches, the renderer's present
// count and one clock that tests replace.
#pragma once
#include <atomic>
#include <cstdint>

// ---- Frame step ----
// The timing object's frame step, read afresh: false (and *step untouched) while there is no timing object.
bool enh_frame_step(float *step);
// The frame factor for a timing object pointer and its step: half the step when that lies strictly
// between 0 and 1, else 1 (no timing object, a step of 0 or less, 2 and above, NaN).
float enh_factor_of(uint32_t timing, float step);
// The factor of the running game: 0.5 at 60 fps, 1 at 30 fps and before the game made its timing object.
float enh_frame_factor();
// Whether a step lies strictly between 0 and 2: the game runs faster than 30 fps.
inline bool enh_fractional_step(float step) { return step > 0.0f && step < 2.0f; }

// ---- Game objects ----
uint32_t enh_local_hunter();   // the local player's hunter object, 0 when there is none
uint32_t enh_large_monster();  // the first monster of the zone's ten slots that is a large one, else 0

// ---- Fix switches ----
// A fix switch turns its fix off when the variable is set and begins with "1".
bool enh_switch_value(const char *value);
// Read now (initialisers, which run once).
bool enh_switch_off(const char *name);
// Read at the first call and kept: -1 not read yet, 0 the fix is on, 1 it is off. Two threads may fill
// it at once; both store the same value.
struct enh_switch {
  const char *name;
  std::atomic<int> state;
};
bool enh_switch_cached(enh_switch *sw);
inline void enh_switch_forget(enh_switch *sw) { sw->state.store(-1, std::memory_order_relaxed); }

// ---- Renderer and clock ----
// Frames presented so far: a plain word the renderer advances, read with a relaxed atomic load.
uint64_t enh_present_count();
// Monotonic nanoseconds and a sleep. A test clock advances only when the code sleeps.
uint64_t enh_now_ns();
void enh_sleep_ns(uint64_t ns);
void enh_clock_fake(bool on, uint64_t start_ns = 0);
// Tests: called with the new time after each sleep on the test clock (null: none), so that a fake game's
// objects can change while the code waits for them.
void enh_clock_fake_observer(void (*on_advance)(uint64_t now_ns));
