// libFuzzer target for the small-monster synchronisation's receiver (claims, cap notices and latches from
// other players), each message followed by a tick on the built image: whatever arrives, no byte of the
// image changes outside the fields the synchronisation owns (the sync bit, runs-here flag, sync-seen
// byte and owner slot of a monster, the hold fields of its state record), and a held hunter written is
// always one of the game's own hunters, never a value from the wire. Input: records of a clock step (in
// 10 ms), a length and that many bytes. Seeds: the messages the synchronisation itself sends.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_seeds.h"
#include "input/game_call.h"
#include "net/ldn_internal.h"
#include "net/netsync_addrs.h"
#include "net/netsync_alone.h"
#include "net/sync_ticks.h"
#include "shell/startup_deps.h"

namespace ya = sync_addr;

namespace {
std::vector<uint8_t> g_before(FGS_HEAP_SIZE);
std::string *g_captured;

void step(uint64_t ms) {
  g_alone_now.fetch_add(ms * 1000000ull);
  emsync_tick();
}
void settle() {
  for (int i = 0; i < 30; i++) step(34);
}
// The synchronisation's own bytes: a monster's flags, and its state record's hold fields (and sync bit).
bool owned(uint32_t offset) {
  if (offset >= FGS_MONSTERS - FGS_HEAP) {
    uint32_t f = (offset - (FGS_MONSTERS - FGS_HEAP)) % 0xC000;
    return f == ya::mon_runs_here || f == ya::mon_sync_seen || f == ya::mon_owner;
  }
  if (offset >= FGS_STATES - FGS_HEAP) {
    uint32_t f = (offset - (FGS_STATES - FGS_HEAP)) % 0x6000;
    return (f >= ya::st_hold_clear0 && f < ya::st_hold_clear0 + 4) || f == ya::st_hold_mode ||
           (f >= ya::st_held && f < ya::st_hold_param + 4) || (f >= ya::st_hold_vec && f < ya::st_hold_scalar + 4);
  }
  return false;
}
}  // namespace

void fuzz_write_seeds() {
  static std::string out;
  g_captured = &out;
  g_alone_capture = [](const void *m, int n) {
    g_captured->push_back(5);
    g_captured->push_back((char)n);
    g_captured->append((const char *)m, (size_t)n);
  };
  settle();  // claims
  guest_cpu ctx;
  netsync_alone_cpu(&ctx, 0x8010000);
  for (int i = 0; i < 22; i++) {  // a cap notice
    ctx.r[0] = fgs_monster(1), ctx.r[1] = 1;
    netsync_alone_call(&ctx, ya::fn_send);
  }
  fuzz_seed("claims_and_cap", out);
  out.clear();
  game_wr8(fgs_state(2) + ya::st_hold_mode, 3);  // a latch of this game's hunter
  game_wr32(fgs_state(2) + ya::st_held, fgs_hunter(0));
  settle();
  game_wr8(fgs_state(2) + ya::st_hold_mode, 0);
  for (int i = 0; i < 60; i++) step(34);  // and its let-go
  // As another player's: slot 1.
  for (size_t at = 0; at + 2 < out.size(); at += 2 + (uint8_t)out[at + 1]) out[at + 3] = 1;
  fuzz_seed("latch", out);
  g_alone_capture = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (!netsync_alone_start(0, {3, 3, 3, -1}, 10, 10000, 3)) abort();
  game_wr8(fgs_monster(9) + ya::mon_owner, 255);
  emsync_init();
  if (getenv("VORN_FUZZ_SEEDS")) fuzz_seeds_or_fuzz();
  settle();
  memcpy(g_before.data(), g_guest_base + FGS_HEAP, FGS_HEAP_SIZE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  for (size_t at = 0; at + 2 <= size;) {
    uint64_t ms = 10ull * data[at];
    size_t n = data[at + 1];
    at += 2;
    if (n > size - at) n = size - at;
    std::vector<uint8_t> msg(data + at, data + at + n);  // exactly n bytes, so a read past them is seen
    emsync_aux_received(msg.data(), (uint32_t)n);
    at += n;
    step(ms);
  }
  // The image as the last input left it, compared a page at a time.
  const uint8_t *now = g_guest_base + FGS_HEAP;
  for (uint32_t page = 0; page < FGS_HEAP_SIZE; page += 0x1000) {
    if (!memcmp(now + page, g_before.data() + page, 0x1000)) continue;
    for (uint32_t i = page; i < page + 0x1000; i++) {
      if (now[i] == g_before[i]) continue;
      uint32_t st_flags = (i - (FGS_STATES - FGS_HEAP)) % 0x6000;
      bool sync_bit = i >= FGS_STATES - FGS_HEAP && i < FGS_MONSTERS - FGS_HEAP && st_flags == ya::st_flags &&
                      ((now[i] ^ g_before[i]) & ~ya::sync_bit) == 0;
      if (!owned(i) && !sync_bit) {
        fprintf(stderr, "byte at %08x changed: %02x -> %02x\n", FGS_HEAP + i, g_before[i], now[i]);
        abort();
      }
    }
    memcpy(g_before.data() + page, now + page, 0x1000);
  }
  for (uint32_t k = 0; k < 10; k++) {
    uint32_t held = game_rd32(fgs_state(k) + ya::st_held);
    bool hunter = held == 0;
    for (uint32_t s = 0; s < 4; s++) hunter = hunter || held == fgs_hunter(s);
    if (!hunter) abort();
    if (game_rd8(fgs_monster(9) + ya::mon_owner) != 255) abort();
  }
  return 0;
}
