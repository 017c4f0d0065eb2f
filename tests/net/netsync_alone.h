// The co-operative synchronisation built on its own (its ThreadSanitizer programs and fuzz targets): a
// guest window with the game's records, a hook layer that runs the hooks on small fake game functions, a
// clock and a link that the program drives, settings, and a quiet log. netsync_alone.cpp holds it.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/guest_cpu.h"
#include "net/netsync_image.h"

extern std::atomic<uint64_t> g_alone_now;
extern std::atomic<bool> g_alone_up, g_alone_cross;
extern std::atomic<uint32_t> g_alone_sent;  // auxiliary messages and virtual packets sent
// Shown every auxiliary message sent, when set (before the threads start).
extern void (*g_alone_capture)(const void *message, int length);

// Reserves the window and lays out the world: own slot, hunters of slots 0..3 in these areas (negative:
// none), and `monsters` monsters in area `area` with ids first_id, first_id + 1 ..., each set up and
// run here with owner 0. Publishes the settings on.
bool netsync_alone_start(int own_slot, const int (&areas)[4], uint32_t monsters, uint16_t first_id, uint8_t area);
// The host function a hook name was registered with (null when none).
using nsa_fn = void (*)(guest_cpu *);
nsa_fn netsync_alone_hook(const char *name);
// Runs the game function at address as its callers do: its outer hook, its inner hook, then its body.
void netsync_alone_call(guest_cpu *ctx, uint32_t address);
void netsync_alone_cpu(guest_cpu *ctx, uint32_t stack_top);
