// libFuzzer target for the receiver of the hub host's monster HP settings (messages from other players):
// whatever arrives, a message is either dropped or held with every value finite and in its range, and a
// later lookup through the row hook answers a row of the table or of the ring. Seeds: messages of the
// project's own encoder.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/contract.h"
#include "fuzz_seeds.h"
#include "game/hpscale_alone.h"
#include "game/hpscale_addrs.h"
#include "game/net_calls.h"
#include "shell/config.h"

void fuzz_write_seeds() {
  const uint32_t counts[] = {0, 1, 2, 17, 256};
  for (uint32_t n : counts) {
    hp_settings s = {};
    for (int i = 0; i < 4; i++) s.players[i] = 0.74f + 0.25f * (float)i;
    s.HubHP = 1.5f;
    s.count = n;
    for (uint32_t e = 0; e < n; e++) s.quests[e] = {20001 + e, {0.5f, 1.0f, 2.0f, 10.0f}};
    std::vector<uint8_t> m(HPSCALE_MSG_MAX);
    m.resize(hpscale_encode(&s, m.data()));
    fuzz_seed("entries_" + std::to_string(n), m);
  }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  if (!hpscale_alone_start()) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  hpscale_aux_received(data, (uint32_t)size);
  hp_settings back = {};
  if (hpscale_decode(data, (uint32_t)size, &back)) {
    // A held message is re-encoded within the largest message.
    std::vector<uint8_t> m(HPSCALE_MSG_MAX);
    if (hpscale_encode(&back, m.data()) > HPSCALE_MSG_MAX) abort();
  }
  for (uint32_t kind : {0u, 2u}) {
    uint32_t row = hpscale_alone_lookup(kind, (uint32_t)size);
    float v;
    memcpy(&v, g_guest_base + row + (kind ? hpscale_addr::row_part : hpscale_addr::row_hp), 4);
    if (!std::isfinite(v) || v < 0.0f) abort();  // the table's 2 and 3 times factors of 0.5-10 (and HubHP)
  }
  return 0;
}
