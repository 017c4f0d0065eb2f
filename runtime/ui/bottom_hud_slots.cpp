// The hand-over of the bottom HUD's three read-back copies between the renderer, which writes them, and
// one reader thread. The writer marks a slot -1 and then checks that it is not being read; the reader
// marks the slot it reads and then checks that its sequence has not changed. Both store first and check
// second (sequentially consistent), so at most one of them goes on with the slot.
#include "ui/bottom_hud.h"

void bottom_hud_slots_reset(bottom_hud_slots &s) {
  for (auto &q : s.seq) q.store(0);
  s.reading.store(-1);
  s.last = -1;
}

int bottom_hud_slots_claim(bottom_hud_slots &s) {
  for (int d = 1; d <= 3; d++) {
    int i = (s.last + d + 3) % 3;
    int64_t prev = s.seq[i].load();
    if (prev == -1) continue;
    s.seq[i].store(-1);
    if (s.reading.load() == i) {  // the reader got there first: leave it its copy
      s.seq[i].store(prev);
      continue;
    }
    return i;
  }
  return -1;
}

void bottom_hud_slots_publish(bottom_hud_slots &s, int slot, uint64_t seq) {
  s.seq[slot].store((int64_t)seq);
  s.last = slot;
}

int bottom_hud_slots_begin(bottom_hud_slots &s, uint64_t completed, uint64_t last_seq, uint64_t *got) {
  int best = -1;
  int64_t best_seq = 0;
  for (int i = 0; i < 3; i++) {
    int64_t q = s.seq[i].load();
    if (q == -1 || (uint64_t)q > completed || (uint64_t)q <= last_seq) continue;
    if (best < 0 || q > best_seq) best = i, best_seq = q;
  }
  if (best < 0) return -1;
  s.reading.store(best);
  if (s.seq[best].load() != best_seq) {  // the writer took it meanwhile
    s.reading.store(-1);
    return -1;
  }
  *got = (uint64_t)best_seq;
  return best;
}

void bottom_hud_slots_done(bottom_hud_slots &s) { s.reading.store(-1); }
