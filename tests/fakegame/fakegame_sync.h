// The co-operative synchronisation's image (net/netsync_image.h) in the fake game's guest window, a few
// readers of what the synchronisation wrote, and a checksum of everything the builder laid out, to see
// that nothing was written.
#pragma once
#include <cstdint>
#include <cstring>

#include "fakegame_enh_fixture.h"
#include "net/netsync_addrs.h"
#include "net/netsync_image.h"

inline void fgs_reset() {
  fakegame_enh_reset();
  memset(g_guest_base + FGS_HEAP, 0, FGS_HEAP_SIZE);
  for (uint32_t w : {sync_addr::monster_list_word, sync_addr::hunter_list_word, sync_addr::slot_word}) game_wr32(w, 0);
}

inline bool fgs_start() {
  if (!fakegame_enh_start()) return false;
  plat_commit(g_guest_base + FGS_HEAP, FGS_HEAP_SIZE);
  for (uint32_t w : {sync_addr::monster_list_word, sync_addr::hunter_list_word, sync_addr::slot_word}) fakegame_page(w);
  fgs_reset();
  return true;
}

inline uint32_t fgs_state_of(uint32_t m) { return game_rd32(m + sync_addr::mon_state); }
inline bool fgs_sync_bit(uint32_t m) { return game_rd32(fgs_state_of(m) + sync_addr::st_flags) & sync_addr::sync_bit; }
inline uint8_t fgs_runs_here(uint32_t m) { return game_rd8(m + sync_addr::mon_runs_here); }
inline uint8_t fgs_owner(uint32_t m) { return game_rd8(m + sync_addr::mon_owner); }
// The monster holds the hunter in that mode (0: nobody).
inline void fgs_hold(uint32_t m, uint8_t mode, uint32_t hunter) {
  uint32_t st = fgs_state_of(m);
  game_wr8(st + sync_addr::st_hold_mode, mode);
  game_wr32(st + sync_addr::st_held, hunter);
}

// FNV-1a over the builder's heap and the pages of the three global words.
inline uint64_t fgs_checksum() {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](uint32_t at, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) h = (h ^ g_guest_base[at + i]) * 1099511628211ull;
  };
  mix(FGS_HEAP, FGS_HEAP_SIZE);
  for (uint32_t w : {sync_addr::monster_list_word, sync_addr::hunter_list_word, sync_addr::slot_word}) mix(w & ~0xFFFu, 0x1000);
  return h;
}
