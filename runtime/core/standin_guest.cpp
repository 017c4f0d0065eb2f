// Stand-ins for the dispatcher, hooks, host stubs and instruction stops until those modules land on
// main (the lead deletes this file at merge).
#include <atomic>
#include <cstring>
#include <mutex>

#include "core/exit.h"
#include "core/interp.h"
#include "core/interp_deps.h"
#include "shell/log.h"
#include "shell/plat.h"

// stand-in until hle lands
static struct { const char *name; host_fn fn; } s_slots[8192];
static std::atomic<uint32_t> s_nslots;
static std::mutex s_slot_lock;

// stand-in until hle lands
uint32_t hle_register(const char *name, host_fn fn) {
  std::lock_guard<std::mutex> hold(s_slot_lock);
  uint32_t n = s_nslots.load(std::memory_order_relaxed);
  for (uint32_t i = 0; i < n; i++)
    if (strcmp(s_slots[i].name, name) == 0) return 0x3000000u + 16 * i;
  s_slots[n].name = name;
  s_slots[n].fn = fn;
  s_nslots.store(n + 1, std::memory_order_release);
  return 0x3000000u + 16 * n;
}

// stand-in until hle lands
uint32_t hle_alloc(uint32_t length) {
  static std::mutex lock;
  static uint64_t next = 0x4000000;
  std::lock_guard<std::mutex> hold(lock);
  uint32_t at = (uint32_t)next;
  next += ((uint64_t)length + 63) & ~(uint64_t)63;
  if (length) {
    plat_commit(g_guest_base + at, length);
    memset(g_guest_base + at, 0, length);
  }
  return at;
}

// stand-in until dispatch lands: host stubs only.
host_fn dispatch_lookup(uint32_t a) {
  if ((a & 0xFFF00000u) != 0x3000000u) return nullptr;
  uint32_t slot = (a - 0x3000000u) >> 4;
  return slot < s_nslots.load(std::memory_order_acquire) ? s_slots[slot].fn : nullptr;
}

// stand-in until dispatch lands
void guest_call(guest_cpu *ctx, uint32_t address) {
  uint32_t lr = ctx->r[14];
  ctx->r[14] = 0;
  ctx->target = address;
  rt_dispatch(ctx);
  ctx->r[14] = lr;
}

// stand-in until fnhook lands
uint32_t g_code_gen;

// stand-in until fnhook lands
static struct { uint32_t address, inner; } s_hooks[1024];
static uint32_t s_nhooks;
static std::mutex s_hook_lock;

// stand-in until fnhook lands
int fnhook_set(uint32_t address, uint32_t inner) {
  std::lock_guard<std::mutex> hold(s_hook_lock);
  uint32_t i = 0;
  while (i < s_nhooks && s_hooks[i].address != address) i++;
  if (i == s_nhooks) {
    if (i == 1024) return 0;
    s_hooks[s_nhooks++].address = address;
  }
  s_hooks[i].inner = inner;
  if (address < 0x3000000u) {
    uint8_t bit = (uint8_t)(1u << ((address >> 2) & 7));
    if (inner) __atomic_fetch_or(&g_fnhook[address >> 5], bit, __ATOMIC_RELEASE);
    else __atomic_fetch_and(&g_fnhook[address >> 5], (uint8_t)~bit, __ATOMIC_RELEASE);
  }
  __atomic_fetch_add(&g_code_gen, 1, __ATOMIC_ACQ_REL);
  return 1;
}

// stand-in until fnhook lands
uint32_t fnhook_get(uint32_t address) {
  std::lock_guard<std::mutex> hold(s_hook_lock);
  for (uint32_t i = 0; i < s_nhooks; i++)
    if (s_hooks[i].address == address) return s_hooks[i].inner;
  return 0;
}

// stand-in until fnhook lands
static struct { uint32_t address, word0, word1; } s_kept[1024];
static std::atomic<uint32_t> s_nkept;
static std::mutex s_kept_lock;

// stand-in until fnhook lands
void fnhook_keep_entry(uint32_t address, uint32_t word0, uint32_t word1) {
  {
    std::lock_guard<std::mutex> hold(s_kept_lock);
    uint32_t n = s_nkept.load(std::memory_order_relaxed), i = 0;
    while (i < n && s_kept[i].address != address) i++;
    if (i == n && n < 1024) {
      s_kept[n] = {address, word0, word1};
      s_nkept.store(n + 1, std::memory_order_release);
    }
  }
  __atomic_fetch_add(&g_code_gen, 1, __ATOMIC_ACQ_REL);
}

// stand-in until fnhook lands
int fnhook_entry_word(uint32_t a, uint32_t *word) {
  uint32_t n = s_nkept.load(std::memory_order_acquire);
  for (uint32_t i = 0; i < n; i++) {
    if (a >= s_kept[i].address && a - s_kept[i].address < 8) {
      *word = a - s_kept[i].address < 4 ? s_kept[i].word0 : s_kept[i].word1;
      return 1;
    }
  }
  return 0;
}
