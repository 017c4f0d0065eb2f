// What the co-operative synchronisation (small monsters, hits, part breaks) shares: the link calls it makes
// (the multiplayer layer's own unless a test gives others), this game's player slot, and the tests' views
// of its state. The start-up calls are in shell/startup_deps.h, the ticks in net/sync_ticks.h, the
// receivers of auxiliary messages in net/ldn_internal.h; emsync_filter is a patch call (core/contract.h).
#pragma once
#include <cstdint>

// The link calls of the synchronisation.
struct netsync_link {
  bool (*up)();         // a network is up
  bool (*crossplay)();  // it runs over a Ryujinx server or a room
  void (*send_aux)(const void *message, int length);
  // One packet of the virtual network (its 16-byte header, then the data), for crossplay.
  void (*send)(const uint8_t *header, const void *data, int length);
  uint32_t (*own_ip)();
  uint32_t (*broadcast_ip)();
};
void netsync_use_link(const netsync_link *link);  // null: the multiplayer layer's own
const netsync_link *netsync_link_now();

// This game's player slot (0..3) from the game's player-slot record, -1 when it cannot be read.
int netsync_own_slot();
// The hunter object of a slot (0..3) from the hunter list, 0 when it is missing or not a valid pointer.
uint32_t netsync_hunter(int slot);

// ---- Small monsters (tests) ----
// Forgets every table, the tick memory, the claims and the latches (the hooks stay).
void emsync_reset();
struct emsync_view {
  int32_t area;           // g_area: -1 = inactive
  uint8_t claiming, shared, master;
  int32_t stable[4];      // each slot's stable area
  int32_t mode;           // the mode last logged (-1 none)
  int32_t cap_limit;
};
emsync_view emsync_state();
// True when a cap is active for the id now (and until is its end, all ones = for good).
bool emsync_capped(uint16_t id, uint64_t *until);
// The own latch of an id: its state (0 when none).
int emsync_own_latch(uint16_t id);

// ---- Hits (tests) ----
// Forgets the hellos, the queue, the statistics and the tick memory (the hooks and log switches stay).
void hitsync_reset();
int hitsync_queued();
// A slot's statistics: reports sent, damage sent, applied, damage applied, copy hits, their damage.
void hitsync_stats(int slot, uint32_t out[6]);

// ---- Part breaks (tests) ----
// Forgets the received packs, the sending side's counts and the sequence number.
void partsync_reset();
int partsync_pending();
uint32_t partsync_buffer();  // the guest buffer of the part pack handed to the method
