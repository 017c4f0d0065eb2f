// What the co-operative synchronisation calls outside itself, reduced to stand-alone stubs for its
// ThreadSanitizer programs and fuzz targets: the guest window, the hook layer over fake game functions,
// the clock, the link, the settings and the log.
#include "net/netsync_alone.h"

#include <sys/mman.h>

#include <cstdarg>
#include <cstring>

#include "core/fnhook.h"
#include "core/hle.h"
#include "input/game_call.h"
#include "net/ldn.h"
#include "net/ldn_internal.h"
#include "net/netsync_addrs.h"
#include "shell/config.h"
#include "shell/log.h"

namespace ya = sync_addr;

uint8_t *g_guest_base;
std::atomic<uint64_t> g_alone_now{1000000000000ull};
std::atomic<bool> g_alone_up{true}, g_alone_cross{false};
std::atomic<uint32_t> g_alone_sent{0};

uint64_t net_now() { return g_alone_now.load(std::memory_order_relaxed); }
void log_printf(const char *, ...) {}
int config_live_sync_small_monsters() { return 1; }
int config_live_lag_compensation() { return 1; }
bool ldn_net_up() { return g_alone_up.load(std::memory_order_relaxed); }
bool ldn_crossplay() { return g_alone_cross.load(std::memory_order_relaxed); }
void (*g_alone_capture)(const void *message, int length);
void ldn_send_aux(const void *m, int n) {
  g_alone_sent.fetch_add(1, std::memory_order_relaxed);
  if (g_alone_capture) g_alone_capture(m, n);
}
void ldn_send(const uint8_t *, const void *, int) { g_alone_sent.fetch_add(1, std::memory_order_relaxed); }
uint32_t ldn_own_ip() { return 0x0A720002u; }
uint32_t ldn_broadcast_ip() { return 0x0A72FFFFu; }

// ---- The hook layer: names to host functions, and an outer and an inner hook per address ----
namespace {
struct registered {
  const char *name;
  host_fn fn;
};
registered s_names[64];
uint32_t s_nnames;
struct hooked {
  uint32_t address;
  host_fn outer, inner;
};
hooked s_hooks[32];
uint32_t s_nhooks;

host_fn by_slot(uint32_t stub) {
  uint32_t slot = (stub - HLE_STUB_BASE) / 16;
  return slot < s_nnames ? s_names[slot].fn : nullptr;
}
hooked *hook_at(uint32_t address, bool make) {
  for (uint32_t i = 0; i < s_nhooks; i++)
    if (s_hooks[i].address == address) return &s_hooks[i];
  if (!make || s_nhooks == 32) return nullptr;
  s_hooks[s_nhooks] = {address, nullptr, nullptr};
  return &s_hooks[s_nhooks++];
}

// The game's functions, as small as the hooks on them need: the hit adds to the damage counters and
// calls the aggro function through the hooks; the priority of a reaction is its kind.
void body(guest_cpu *ctx, uint32_t address) {
  if (address == ya::fn_send) {
    ctx->r[0] = 1;
  } else if (address == ya::fn_hit) {
    uint32_t target = ctx->r[2], st = game_rd32(target + ya::mon_state);
    if (game_ptr_ok(st))
      for (uint32_t i = 0; i < 8; i++) game_wr16(st + ya::st_counters + 2 * i, (uint16_t)(game_rd16(st + ya::st_counters + 2 * i) + 3));
    call4(ctx, ya::fn_aggro, target, 0, 1, 5);
  } else if (address == ya::fn_priority) {
    ctx->r[0] = ctx->r[1];
  }
}
}  // namespace

uint32_t hle_register(const char *name, host_fn fn) {
  for (uint32_t i = 0; i < s_nnames; i++)
    if (!strcmp(s_names[i].name, name)) return HLE_STUB_BASE + 16 * i;
  s_names[s_nnames] = {name, fn};
  return HLE_STUB_BASE + 16 * s_nnames++;
}
uint32_t hle_alloc(uint32_t) { return FGS_BUF; }
int fnhook_set(uint32_t address, uint32_t inner) {
  hook_at(address, true)->inner = by_slot(inner);
  return 1;
}
int fnhook_set_outer(uint32_t address, uint32_t outer) {
  hook_at(address, true)->outer = by_slot(outer);
  return 1;
}
void fnhook_call_next(guest_cpu *ctx, uint32_t address) {
  hooked *h = hook_at(address, false);
  if (h && h->inner) h->inner(ctx);
  else body(ctx, address);
}
void fnhook_call_original(guest_cpu *ctx, uint32_t address) { body(ctx, address); }
void guest_call(guest_cpu *ctx, uint32_t address) { netsync_alone_call(ctx, address); }
void netsync_alone_call(guest_cpu *ctx, uint32_t address) {
  hooked *h = hook_at(address, false);
  if (h && h->outer) h->outer(ctx);
  else fnhook_call_next(ctx, address);
}
nsa_fn netsync_alone_hook(const char *name) {
  for (uint32_t i = 0; i < s_nnames; i++)
    if (!strcmp(s_names[i].name, name)) return s_names[i].fn;
  return nullptr;
}
void netsync_alone_cpu(guest_cpu *ctx, uint32_t stack_top) {
  memset(ctx, 0, sizeof *ctx);
  ctx->r[GUEST_SP] = stack_top;
}

bool netsync_alone_start(int own_slot, const int (&areas)[4], uint32_t monsters, uint16_t first_id, uint8_t area) {
  void *p = mmap(nullptr, 1ull << 32, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return false;
  g_guest_base = (uint8_t *)p;
  for (uint32_t w : {ya::monster_list_word, ya::hunter_list_word, ya::slot_word})
    mprotect(g_guest_base + (w & ~0xFFFu), 0x2000, PROT_READ | PROT_WRITE);
  mprotect(g_guest_base + FGS_HEAP, FGS_HEAP_SIZE, PROT_READ | PROT_WRITE);
  mprotect(g_guest_base + 0x8000000, 0x100000, PROT_READ | PROT_WRITE);  // guest stacks
  fgs_world(own_slot, areas);
  for (uint32_t i = 0; i < monsters && i < ya::monsters; i++) fgs_monster_put(i, (uint16_t)(first_id + i), area);
  return true;
}
