// The developer tools for monsters and hits (dummy_init, emtrace_init, camtrace_init in
// shell/startup_deps.h; dummy_set, emtrace_request, emtrace_sweep in game/enhance_input.h): what the
// tools share, and what is here for tests.
#pragma once
#include <cstdint>

// The forward direction (x, z) of a hunter from its rotation quaternion.
void dummy_forward(uint32_t hunter, float out[2]);
// A body's yaw facing along (fx, fz) turned by the degrees: 65536 a turn, masked to 16 bits.
uint32_t dummy_yaw(float fx, float fz, float turn_degrees);
// Puts the hunter back at the summon's anchor (x and z) and restarts its walk from there.
void dummy_walk_reset(uint32_t hunter);
// Tests: the monster held as the dummy (0 none), and every state back to its start (the settings stay
// as the last initialiser read them; switches read at first use are read again).
uint32_t dummy_current();
void dummy_reset();
void emtrace_reset();
void camtrace_reset();
void movelog_reset();  // the snapshot file stays open; a run stops
void quickhunt_reset();  // the progress; the settings stay as quickhunt_init read them
