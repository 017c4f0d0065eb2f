// The hook layer as the ThreadSanitizer programs over game hooks need it: one hook per address, run from
// the fake game's generated prologue in place of the body, the original body on request, and guest calls
// straight into the fake game's tables. Hooks are installed before the threads start.
#pragma once
#include <atomic>
#include <map>

#include "core/contract.h"
#include "core/fnhook.h"
#include "core/hle.h"
#include "fakegame/fakegame.h"

// ---- The hook layer: one hook per address, run from the fake game's prologue in place of the body ----
uint8_t *g_guest_base;
uint32_t g_fnprof;
uint8_t g_fnhook[FNHOOK_BYTES];
static std::map<uint32_t, host_fn> s_hooks;  // filled before the threads start
static thread_local uint32_t t_bypass;
// The generated prologue of a hooked function lands here: the hook runs in place of the body, unless the
// hook itself asked for the body.
extern "C" uint32_t fnhook_enter(guest_cpu *ctx, uint32_t address) {
  if (t_bypass == address) {
    t_bypass = 0;
    return 0;
  }
  s_hooks[address](ctx);
  return 1;
}
extern "C" void fnprof_hit(uint32_t, uint32_t, uint32_t) {}
static host_fn s_slots[64];
static std::atomic<uint32_t> s_slot_n{0};
uint32_t hle_register(const char *, host_fn fn) {
  uint32_t n = s_slot_n++;
  s_slots[n] = fn;
  return HLE_STUB_BASE + 16 * n;
}
int fnhook_set(uint32_t address, uint32_t inner) {
  s_hooks[address] = s_slots[(inner - HLE_STUB_BASE) / 16];
  g_fnhook[address >> 5] |= (uint8_t)(1u << ((address >> 2) & 7));
  return 1;
}
uint32_t fnhook_get(uint32_t address) { return s_hooks.count(address) ? 1 : 0; }
int fnhook_set_outer(uint32_t address, uint32_t outer) { return fnhook_set(address, outer); }
static host_fn body(uint32_t address) {
  const game_tables *t = vorngame_tables();
  for (uint32_t i = 0; i < *t->main_count; i++)
    if (t->main_addrs[i] == address) return t->main_fns[i];
  return nullptr;
}
void fnhook_call_original(guest_cpu *ctx, uint32_t address) {
  t_bypass = address;
  body(address)(ctx);
}
void fnhook_call_next(guest_cpu *ctx, uint32_t address) { fnhook_call_original(ctx, address); }
void guest_call(guest_cpu *ctx, uint32_t address) { body(address)(ctx); }

