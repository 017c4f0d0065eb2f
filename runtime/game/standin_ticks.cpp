// Stand-ins for the enhancements the game's controller poll and host input drive each frame, until
// each lands: they do nothing but record their calls.
#include <atomic>
#include <mutex>

#include "game/enhance_input.h"
#include "game/standin_record.h"

// Off in the program: a stand-in called every frame costs one relaxed load. A test turns it on by
// clearing the record, and only then does a call take the record's lock.
static std::atomic<bool> recording;
static std::mutex record_lock;
static const char *recorded[256];
static int nrecorded;

void standin_record(const char *name) {
  if (!recording.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> hold(record_lock);
  if (nrecorded < 256) recorded[nrecorded] = name;
  nrecorded++;
}

int standin_recorded(const char **out, int capacity) {
  std::lock_guard<std::mutex> hold(record_lock);
  for (int i = 0; i < nrecorded && i < 256 && i < capacity; i++) out[i] = recorded[i];
  return nrecorded;
}

void standin_record_clear() {
  std::lock_guard<std::mutex> hold(record_lock);
  nrecorded = 0;
  recording.store(true, std::memory_order_relaxed);
}
