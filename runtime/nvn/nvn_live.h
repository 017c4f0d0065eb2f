// The registry of live host records. Guest objects and command records carry host addresses of these
// records, and guest memory is not trusted (cheats, plugins and patches write it), so every address read
// back from guest memory is looked up here by kind before it is used. Each kind's records come from one
// fixed slab that is never returned to the system: a stale address can only name a slot of its own kind,
// which the registry reports as dead until it is reused.
#pragma once
#include <atomic>
#include <cstdint>

enum nvn_kind : uint8_t {
  NVN_KIND_CMDBUF,
  NVN_KIND_SYNC,
  NVN_KIND_WINDOW,
  NVN_KIND_POOL,
  NVN_KIND_TEXTURE,
  NVN_KIND_SAMPLER,
  NVN_KIND_TEXTURE_POOL,
  NVN_KIND_SAMPLER_POOL,
  NVN_KIND_PROGRAM,
  NVN_KINDS,
};

const char *nvn_kind_name(nvn_kind kind);
// A zero-filled record of the kind; null (after a log line) when all its slots are live.
void *nvn_live_alloc(nvn_kind kind);
// Ends a record's life; an address that is not a live record of the kind is ignored.
void nvn_live_free(nvn_kind kind, const void *record);
// The record at that host address when it is a live record of the kind, else null. Lock-free, inline:
// it runs for every guest object a recording call names.
inline void *nvn_live_find(nvn_kind kind, uint64_t host_address);
// Generation of the slot at that address: it grows by one at each free, so a holder of an address can
// tell that the slot it named has since been reused. 0 for an address outside the kind's slab.
uint32_t nvn_live_generation(nvn_kind kind, uint64_t host_address);
// Number of slots a kind has (its live limit).
uint32_t nvn_live_capacity(nvn_kind kind);

// ---- The slabs behind the lookup ----
struct nvn_live_slab {
  std::atomic<uint8_t *> base;    // null until the first allocation
  std::atomic<uint32_t> *state;   // per slot: bit 0 live, bits 1-31 generation
  uint32_t *free_list;            // indices of freed slots, reused first
  uint32_t free_count;
  uint32_t high;                  // slots ever handed out
  uint32_t shift;                 // slots lie 1 << shift bytes apart
  uint32_t capacity;
};
extern nvn_live_slab g_nvn_live[NVN_KINDS];

// The slot index of a host address inside a kind's slab, or -1.
inline int64_t nvn_live_slot(nvn_kind kind, uint64_t address) {
  const nvn_live_slab &s = g_nvn_live[kind];
  uint8_t *base = s.base.load(std::memory_order_acquire);
  uint64_t offset = address - (uint64_t)(uintptr_t)base;
  if (!base || offset >= ((uint64_t)s.capacity << s.shift) || (offset & ((1ull << s.shift) - 1))) return -1;
  return (int64_t)(offset >> s.shift);
}
inline void *nvn_live_find(nvn_kind kind, uint64_t host_address) {
  if (kind >= NVN_KINDS) return nullptr;
  int64_t index = nvn_live_slot(kind, host_address);
  if (index < 0 || !(g_nvn_live[kind].state[index].load(std::memory_order_acquire) & 1)) return nullptr;
  return reinterpret_cast<void *>((uintptr_t)host_address);
}
