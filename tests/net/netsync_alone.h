// The co-operative synchronisation built on its own (its ThreadSanitizer programs and fuzz targets): a
// guest window with the game's records, a hook layer that runs the hooks on small fake game functions, a
// clock and a link that the program drives, settings, and a quiet log. netsync_alone.cpp holds it.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/guest_cpu.h"

extern std::atomic<uint64_t> g_alone_now;
extern std::atomic<bool> g_alone_up, g_alone_cross;
extern std::atomic<uint32_t> g_alone_sent;  // auxiliary messages and virtual packets sent
// Shown every auxiliary message sent, when set (before the threads start).
extern void (*g_alone_capture)(const void *message, int length);

enum : uint32_t {
  NSA_HEAP = 0x9000000,
  NSA_HEAP_SIZE = 0x100000,
  NSA_MONSTER_LIST = 0x9000000,
  NSA_HUNTER_LIST = 0x9000100,
  NSA_SLOT_RECORD = 0x9000200,
  NSA_MESSAGES = 0x9000400,  // 0x100 apart: received game messages, hit records
  NSA_BUF = 0x9004000,       // what hle_alloc hands out
  NSA_HUNTERS = 0x9008000,   // 0x2000 apart
  NSA_STATES = 0x9010000,    // 0x6000 apart
  NSA_MONSTERS = 0x9050000,  // 0xC000 apart
};
inline uint32_t nsa_hunter(uint32_t slot) { return NSA_HUNTERS + 0x2000 * slot; }
inline uint32_t nsa_state(uint32_t i) { return NSA_STATES + 0x6000 * i; }
inline uint32_t nsa_monster(uint32_t i) { return NSA_MONSTERS + 0xC000 * i; }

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
