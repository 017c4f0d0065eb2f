// Function hooks and trampolines. Tables only grow; writers hold hook_lock (hooks, trampolines) or
// kept_lock (kept entries) and publish counts with release order; readers take no lock. Nothing here
// keeps an object with a destructor alive across a call into guest code.
#include "core/fnhook.h"

#include <mutex>

#include "core/dispatch.h"
#include "core/exit.h"
#include "core/guest_cpu.h"
#include "core/owners.h"
#include "shell/log.h"

extern "C" {
// One bit stands for each 4-byte word of guest code: the byte is address >> 5 and the bit is
// (address >> 2) & 7. For 0x2400024 that is byte 0x120001, bit 1.
uint8_t g_fnhook[FNHOOK_BYTES];
}
// Raised only after the new hook or kept words are in place, so a reader that acquires the new
// value also sees the change behind it.
uint32_t g_code_gen;

namespace {
// A target of 0 means none. An entry whose targets are both cleared stays in the table, and a
// later hook on the same address reuses it.
struct hook_entry {
  uint32_t address;
  std::atomic<uint32_t> inner, outer;
};
hook_entry s_hooks[FNHOOK_MAX];
std::atomic<uint32_t> s_nhooks{0};
std::mutex hook_lock;

struct tramp_entry {
  uint32_t address, target;
  uint8_t flags;  // bit 0: run the target's own body
};
tramp_entry s_tramps[FNHOOK_MAX];
std::atomic<uint32_t> s_ntramps{0};

struct kept_entry {
  uint32_t address, word0, word1;
};
kept_entry s_kept[FNHOOK_MAX];
std::atomic<uint32_t> s_nkept{0};
std::mutex kept_lock;

// The address whose next fnhook_enter on this thread lets the body run instead of the hook; 0 when
// no bypass is pending.
thread_local uint32_t t_hook_bypass;
}  // namespace

// Needs no lock: the acquire load pairs with the release store of the count, so each entry below n
// has its address filled in. The pointer stays valid because entries never move.
static hook_entry *hook_find(uint32_t address) {
  uint32_t n = s_nhooks.load(std::memory_order_acquire);
  for (uint32_t i = 0; i < n; i++)
    if (s_hooks[i].address == address) return &s_hooks[i];
  return nullptr;
}

static int hook_store(uint32_t address, uint32_t target, bool outer) {
  // The replacement branches are table entries but have no prologue: a hook there would never run.
  if (contract_is_hle_branch(address)) {
    log_printf("[hook] %08x is a host replacement without a prologue: not hooked\n", address);
    return 0;
  }
  // Refusing addresses from 0x3000000 up also bounds the byte index into g_fnhook at 0x17FFFF.
  if ((address >> 24) > 2 || !dispatch_entry_fn(address)) {
    log_printf("[hook] %08x is not the start of a recompiled function: not hooked\n", address);
    return 0;
  }
  std::unique_lock<std::mutex> g(hook_lock);
  hook_entry *e = hook_find(address);
  if (!e) {
    uint32_t n = s_nhooks.load(std::memory_order_relaxed);
    if (n >= FNHOOK_MAX) {
      g.unlock();
      log_printf("[hook] too many function hooks (%d): %08x is not hooked\n", FNHOOK_MAX, address);
      return 0;
    }
    e = &s_hooks[n];
    e->address = address;
    e->inner.store(0, std::memory_order_relaxed);
    e->outer.store(0, std::memory_order_relaxed);
    // Published last, so lock-free readers never meet an entry without its address or with unset
    // targets.
    s_nhooks.store(n + 1, std::memory_order_release);
  }
  (outer ? e->outer : e->inner).store(target, std::memory_order_release);
  uint8_t bit = (uint8_t)(1u << ((address >> 2) & 7));
  // The bit stays set while either target remains, so clearing the inner hook leaves an outer one
  // working. The update is atomic because the byte is shared by eight neighbouring addresses and
  // is read without the lock.
  if (e->inner.load(std::memory_order_relaxed) || e->outer.load(std::memory_order_relaxed))
    __atomic_fetch_or(&g_fnhook[address >> 5], bit, __ATOMIC_RELEASE);
  else
    __atomic_fetch_and(&g_fnhook[address >> 5], (uint8_t)~bit, __ATOMIC_RELEASE);
  g.unlock();
  __atomic_fetch_add(&g_code_gen, 1, __ATOMIC_ACQ_REL);
  return 1;
}

int fnhook_set(uint32_t address, uint32_t inner) { return hook_store(address, inner, false); }
int fnhook_set_outer(uint32_t address, uint32_t outer) { return hook_store(address, outer, true); }

uint32_t fnhook_get(uint32_t address) {
  hook_entry *e = hook_find(address);
  return e ? e->inner.load(std::memory_order_acquire) : 0;
}

// Returns 1 when a hook ran in place of the body and 0 when the body must go on. The outer target
// wins; the inner one is then reached through fnhook_call_next.
extern "C" uint32_t fnhook_enter(guest_cpu *ctx, uint32_t address) {
  if (t_hook_bypass == address) {
    // Cleared before the body runs, so a recursive call to the same function meets the hook again.
    t_hook_bypass = 0;
    return 0;
  }
  hook_entry *e = hook_find(address);
  if (!e) return 0;
  uint32_t target = e->outer.load(std::memory_order_acquire);
  if (!target) target = e->inner.load(std::memory_order_acquire);
  if (!target) return 0;
  ctx->target = target;
  rt_dispatch(ctx);
  return 1;
}

void fnhook_call_next(guest_cpu *ctx, uint32_t address) {
  hook_entry *e = hook_find(address);
  uint32_t inner = e ? e->inner.load(std::memory_order_acquire) : 0;
  if (inner) {
    ctx->target = inner;
    return rt_dispatch(ctx);
  }
  return fnhook_call_original(ctx, address);
}

void fnhook_call_original(guest_cpu *ctx, uint32_t address) {
  if (dispatch_is_interpreted(address)) {
    ctx->target = address;
    return interp_run(ctx);
  }
  // Calls the host function directly, past the dispatch cache and the overrides that rt_dispatch
  // would consult.
  if (host_fn fn = dispatch_entry_fn(address)) {
    // The function's own entry test consumes the bypass; clearing it afterwards covers bodies that
    // return without passing their entry test.
    t_hook_bypass = address;
    fn(ctx);
    t_hook_bypass = 0;
    return;
  }
  log_printf("FATAL: hook original: no function at %x\n", address);
  rt_fatal_trace();
}

// Duplicates are not checked: trampoline takes the first match, so a second entry for the same
// address has no effect.
int fnhook_add_trampoline(uint32_t trampoline_address, uint32_t target, uint8_t flags) {
  std::lock_guard<std::mutex> g(hook_lock);
  uint32_t n = s_ntramps.load(std::memory_order_relaxed);
  if (n >= FNHOOK_MAX) return 0;
  s_tramps[n] = {trampoline_address, target, flags};
  s_ntramps.store(n + 1, std::memory_order_release);
  return 1;
}

void trampoline(guest_cpu *ctx) {
  uint32_t a = ctx->target;
  uint32_t n = s_ntramps.load(std::memory_order_acquire);
  for (uint32_t i = 0; i < n; i++) {
    if (s_tramps[i].address != a) continue;
    // With bit 0 the target's hook is bypassed; without it the jump goes through rt_dispatch and a
    // hooked target runs its hook.
    if (s_tramps[i].flags & 1) return fnhook_call_original(ctx, s_tramps[i].target);
    ctx->target = s_tramps[i].target;
    return rt_dispatch(ctx);
  }
  log_printf("FATAL: no function at %x (lr=%x): not a hook trampoline\n", a, ctx->r[GUEST_LR]);
  rt_fatal_trace();
}

static bool kept_has(uint32_t address, uint32_t n) {
  for (uint32_t i = 0; i < n; i++)
    if (s_kept[i].address == address) return true;
  return false;
}

void fnhook_keep_entry(uint32_t address, uint32_t word0, uint32_t word1) {
  {
    std::lock_guard<std::mutex> g(kept_lock);
    uint32_t n = s_nkept.load(std::memory_order_relaxed);
    // The first words kept for an address win; a repeat call changes nothing here but still raises
    // g_code_gen.
    if (n < FNHOOK_MAX && !kept_has(address, n)) {
      s_kept[n] = {address, word0, word1};
      s_nkept.store(n + 1, std::memory_order_release);
    }
  }
  __atomic_fetch_add(&g_code_gen, 1, __ATOMIC_ACQ_REL);
}

int fnhook_entry_word(uint32_t a, uint32_t *word) {
  uint32_t n = s_nkept.load(std::memory_order_acquire);
  for (uint32_t i = 0; i < n; i++) {
    const kept_entry &k = s_kept[i];
    // Each entry covers 8 bytes: kept at 0x1000, it answers 0x1000-0x1003 with word0 and
    // 0x1004-0x1007 with word1. The 64-bit sum cannot wrap near the top of the address space.
    if (k.address <= a && (uint64_t)a < (uint64_t)k.address + 8) {
      *word = a < k.address + 4 ? k.word0 : k.word1;
      return 1;
    }
  }
  return 0;
}

// An address already in the hook or kept table needs no new slot, so it passes even when that
// table is full. The two locks are taken in turn, never nested, and nothing is reserved.
int fnhook_room(uint32_t address, int want_trampoline) {
  bool hook_ok, tramp_ok, kept_ok;
  {
    std::lock_guard<std::mutex> g(hook_lock);
    hook_ok = s_nhooks.load(std::memory_order_relaxed) < FNHOOK_MAX || hook_find(address);
    tramp_ok = !want_trampoline || s_ntramps.load(std::memory_order_relaxed) < FNHOOK_MAX;
  }
  {
    std::lock_guard<std::mutex> g(kept_lock);
    uint32_t n = s_nkept.load(std::memory_order_relaxed);
    kept_ok = n < FNHOOK_MAX || kept_has(address, n);
  }
  return hook_ok && tramp_ok && kept_ok;
}
