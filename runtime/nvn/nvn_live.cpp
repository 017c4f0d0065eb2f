// The registry of live host records: one slab per kind, reserved once, with a state word per slot
// (bit 0 live, the rest the generation). Allocation and freeing are rare (object initialise and
// finalize) and take one lock; lookups only read the state word.
#include "nvn/nvn_live.h"

#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "nvn/nvn_records.h"
#include "shell/log.h"

namespace {

struct kind_info {
  const char *name;
  uint32_t bytes;     // record size, a multiple of 8
  uint32_t capacity;  // slots
};
const kind_info k_kinds[NVN_KINDS] = {
    {"command buffer", sizeof(nvn_cmdbuf), 1u << 14},
    {"sync", sizeof(nvn_sync), 1u << 16},
    {"window", sizeof(nvn_window), 1u << 10},
    {"memory pool", sizeof(nvn_pool), 1u << 14},
    {"texture", NVN_TEXTURE_RECORD_BYTES, 1u << 18},
    {"sampler", NVN_SAMPLER_RECORD_BYTES, 1u << 16},
    {"texture pool", NVN_TEXTURE_POOL_RECORD_BYTES, 1u << 10},
    {"sampler pool", NVN_SAMPLER_POOL_RECORD_BYTES, 1u << 10},
    {"program", NVN_PROGRAM_RECORD_BYTES, 1u << 16},
};

struct slab {
  std::atomic<uint8_t *> base;     // null until the first allocation
  std::atomic<uint32_t> *state;    // per slot: bit 0 live, bits 1-31 generation
  uint32_t *free_list;             // indices of freed slots, reused first
  uint32_t free_count;
  uint32_t high;                   // slots ever handed out
};
slab s_slabs[NVN_KINDS];
std::mutex s_lock;

void *reserve(size_t bytes) {
  void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// The slot index of a host address inside a kind's slab, or -1.
int64_t slot_of(nvn_kind kind, uint64_t address) {
  uint8_t *base = s_slabs[kind].base.load(std::memory_order_acquire);
  if (!base) return -1;
  uint64_t offset = address - (uint64_t)(uintptr_t)base;
  const kind_info &k = k_kinds[kind];
  if (offset >= (uint64_t)k.bytes * k.capacity || offset % k.bytes) return -1;
  return (int64_t)(offset / k.bytes);
}

}  // namespace

const char *nvn_kind_name(nvn_kind kind) { return kind < NVN_KINDS ? k_kinds[kind].name : "?"; }
uint32_t nvn_live_capacity(nvn_kind kind) { return kind < NVN_KINDS ? k_kinds[kind].capacity : 0; }

void *nvn_live_alloc(nvn_kind kind) {
  if (kind >= NVN_KINDS) return nullptr;
  const kind_info &k = k_kinds[kind];
  std::lock_guard<std::mutex> hold(s_lock);
  slab &s = s_slabs[kind];
  if (!s.base.load(std::memory_order_relaxed)) {
    void *records = reserve((size_t)k.bytes * k.capacity);
    void *states = reserve(sizeof(std::atomic<uint32_t>) * k.capacity);
    void *frees = reserve(sizeof(uint32_t) * k.capacity);
    if (!records || !states || !frees) {
      log_printf("[nvn] cannot reserve the %s records\n", k.name);
      return nullptr;
    }
    s.state = static_cast<std::atomic<uint32_t> *>(states);
    s.free_list = static_cast<uint32_t *>(frees);
    s.base.store(static_cast<uint8_t *>(records), std::memory_order_release);
  }
  uint32_t index;
  if (s.free_count) {
    index = s.free_list[--s.free_count];
  } else if (s.high < k.capacity) {
    index = s.high++;
  } else {
    log_printf("[nvn] too many live %s records (%u)\n", k.name, k.capacity);
    return nullptr;
  }
  uint8_t *record = s.base.load(std::memory_order_relaxed) + (size_t)index * k.bytes;
  memset(record, 0, k.bytes);
  uint32_t state = s.state[index].load(std::memory_order_relaxed);
  s.state[index].store(state | 1, std::memory_order_release);
  return record;
}

void nvn_live_free(nvn_kind kind, const void *record) {
  if (kind >= NVN_KINDS || !record) return;
  std::lock_guard<std::mutex> hold(s_lock);
  int64_t index = slot_of(kind, (uint64_t)(uintptr_t)record);
  if (index < 0) return;
  slab &s = s_slabs[kind];
  uint32_t state = s.state[index].load(std::memory_order_relaxed);
  if (!(state & 1)) return;
  s.state[index].store((state & ~1u) + 2, std::memory_order_release);
  s.free_list[s.free_count++] = (uint32_t)index;
}

void *nvn_live_find(nvn_kind kind, uint64_t host_address) {
  if (kind >= NVN_KINDS) return nullptr;
  int64_t index = slot_of(kind, host_address);
  if (index < 0 || !(s_slabs[kind].state[index].load(std::memory_order_acquire) & 1)) return nullptr;
  return reinterpret_cast<void *>((uintptr_t)host_address);
}

uint32_t nvn_live_generation(nvn_kind kind, uint64_t host_address) {
  if (kind >= NVN_KINDS) return 0;
  int64_t index = slot_of(kind, host_address);
  return index < 0 ? 0 : (s_slabs[kind].state[index].load(std::memory_order_acquire) >> 1) + 1;
}
