// The registry of live host records: one slab per kind, reserved once, with a state word per slot
// (bit 0 live, the rest the generation). Allocation and freeing are rare (object initialise and
// finalize) and take one lock; lookups only read the state word.
#include "nvn/nvn_live.h"

#include <sys/mman.h>

#include <cstring>
#include <mutex>

#include "nvn/nvn_records.h"
#include "shell/log.h"

namespace {

struct kind_info {
  const char *name;
  uint32_t bytes;  // record size, a multiple of 8
};
// Indexed by nvn_kind, as is g_nvn_live below, so the rows of both tables must keep the order of
// the enum.
const kind_info k_kinds[NVN_KINDS] = {
    {"command buffer", sizeof(nvn_cmdbuf)},
    {"sync", sizeof(nvn_sync)},
    {"window", sizeof(nvn_window)},
    {"memory pool", sizeof(nvn_pool)},
    {"texture", NVN_TEXTURE_RECORD_BYTES},
    {"sampler", NVN_SAMPLER_RECORD_BYTES},
    {"texture pool", NVN_TEXTURE_POOL_RECORD_BYTES},
    {"sampler pool", NVN_SAMPLER_POOL_RECORD_BYTES},
    {"program", NVN_PROGRAM_RECORD_BYTES},
};
// Slots lie a power of two apart so that the lookup of an address is a shift and a mask.
constexpr uint32_t slot_shift(uint32_t bytes) {
  // Starting at 3 gives a slot at least 8 bytes; a 40-byte record steps through 8, 16 and 32 and
  // ends at shift 6, a 64-byte slot.
  uint32_t s = 3;
  while ((1u << s) < bytes) s++;
  return s;
}
static_assert(slot_shift(NVN_TEXTURE_RECORD_BYTES) == 8 && slot_shift(sizeof(nvn_sync)) == 4);

// Guards the first reservation, the free lists and the high marks; lookups never take it.
std::mutex s_lock;

void *reserve(size_t bytes) {
  // Anonymous pages read as zero, so each state word starts out dead with generation 0 and needs
  // no initialising pass.
  void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

// The last two columns set the address space of a kind: textures take 1 << 18 slots of 256 bytes,
// 64 MiB.
nvn_live_slab g_nvn_live[NVN_KINDS] = {
    {{nullptr}, nullptr, nullptr, 0, 0, slot_shift(sizeof(nvn_cmdbuf)), 1u << 14},
    {{nullptr}, nullptr, nullptr, 0, 0, slot_shift(sizeof(nvn_sync)), 1u << 16},
    {{nullptr}, nullptr, nullptr, 0, 0, slot_shift(sizeof(nvn_window)), 1u << 10},
    {{nullptr}, nullptr, nullptr, 0, 0, slot_shift(sizeof(nvn_pool)), 1u << 14},
    {{nullptr}, nullptr, nullptr, 0, 0, slot_shift(NVN_TEXTURE_RECORD_BYTES), 1u << 18},
    {{nullptr}, nullptr, nullptr, 0, 0, slot_shift(NVN_SAMPLER_RECORD_BYTES), 1u << 16},
    {{nullptr}, nullptr, nullptr, 0, 0, slot_shift(NVN_TEXTURE_POOL_RECORD_BYTES), 1u << 10},
    {{nullptr}, nullptr, nullptr, 0, 0, slot_shift(NVN_SAMPLER_POOL_RECORD_BYTES), 1u << 10},
    {{nullptr}, nullptr, nullptr, 0, 0, slot_shift(NVN_PROGRAM_RECORD_BYTES), 1u << 16},
};

const char *nvn_kind_name(nvn_kind kind) { return kind < NVN_KINDS ? k_kinds[kind].name : "?"; }
uint32_t nvn_live_capacity(nvn_kind kind) { return kind < NVN_KINDS ? g_nvn_live[kind].capacity : 0; }

void *nvn_live_alloc(nvn_kind kind) {
  if (kind >= NVN_KINDS) return nullptr;
  const kind_info &k = k_kinds[kind];
  std::lock_guard<std::mutex> hold(s_lock);
  nvn_live_slab &s = g_nvn_live[kind];
  if (!s.base.load(std::memory_order_relaxed)) {
    void *records = reserve((size_t)s.capacity << s.shift);
    void *states = reserve(sizeof(std::atomic<uint32_t>) * s.capacity);
    void *frees = reserve(sizeof(uint32_t) * s.capacity);
    if (!records || !states || !frees) {
      log_printf("[nvn] cannot reserve the %s records\n", k.name);
      return nullptr;
    }
    s.state = static_cast<std::atomic<uint32_t> *>(states);
    s.free_list = static_cast<uint32_t *>(frees);
    // Published last, with release: a lookup that loads a non-null base with acquire also sees the
    // state pointer set above.
    s.base.store(static_cast<uint8_t *>(records), std::memory_order_release);
  }
  uint32_t index;
  if (s.free_count) {
    index = s.free_list[--s.free_count];
  } else if (s.high < s.capacity) {
    index = s.high++;
  } else {
    log_printf("[nvn] too many live %s records (%u)\n", k.name, s.capacity);
    return nullptr;
  }
  uint8_t *record = s.base.load(std::memory_order_relaxed) + ((size_t)index << s.shift);
  // A reused slot still holds its former contents, so it is cleared before the live bit lets a
  // lookup return it.
  memset(record, 0, k.bytes);
  uint32_t state = s.state[index].load(std::memory_order_relaxed);
  // Setting only bit 0 keeps the generation that earlier frees have built up.
  s.state[index].store(state | 1, std::memory_order_release);
  return record;
}

void nvn_live_free(nvn_kind kind, const void *record) {
  if (kind >= NVN_KINDS || !record) return;
  std::lock_guard<std::mutex> hold(s_lock);
  int64_t index = nvn_live_slot(kind, (uint64_t)(uintptr_t)record);
  if (index < 0) return;
  nvn_live_slab &s = g_nvn_live[kind];
  uint32_t state = s.state[index].load(std::memory_order_relaxed);
  // A second free of the same record stops here; otherwise its index would enter the free list
  // twice and two owners would share one slot.
  if (!(state & 1)) return;
  // Clears the live bit and adds one to the generation above it: state 1 becomes 2, reuse makes it
  // 3, the next free 4.
  s.state[index].store((state & ~1u) + 2, std::memory_order_release);
  s.free_list[s.free_count++] = (uint32_t)index;
}

uint32_t nvn_live_generation(nvn_kind kind, uint64_t host_address) {
  if (kind >= NVN_KINDS) return 0;
  int64_t index = nvn_live_slot(kind, host_address);
  // The added one keeps 0 for foreign addresses: a slot never freed reports 1, and 2 after its
  // first free.
  return index < 0 ? 0 : (g_nvn_live[kind].state[index].load(std::memory_order_acquire) >> 1) + 1;
}
