// Item-bar scrolling. The main thread queues steps under the item-bar lock; the game thread's bar hooks
// take one step per update and turn the bar with the game's own functions. No lock is held across a
// call into the game.
#include "input/itembar.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "core/fnhook.h"
#include "core/hle.h"
#include "input/actions.h"
#include "input/act_live.h"
#include "input/game_call.h"
#include "input/host_input.h"
#include "input/itembar_addrs.h"
#include "shell/config.h"

namespace {
using namespace itembar_addr;

// Applies queued scroll steps to the game's item bars. wheel_turn and itembar_scroll add to
// g_steps, and a bar update takes one step off through turn_step, which asks the game whether the
// bar may turn before turning it. Bar updates also stamp g_seen_ns: scrolling is accepted only
// within 200 ms of that stamp, and a longer gap drops what was queued.
constexpr uint64_t WINDOW_NS = 200000000ull;

struct bar_desc {
  uint32_t turn, slot, flags, may_arg;
  bool busy_test;
};
constexpr bar_desc HUNTER = {hunter_turn, hunter_slot, hunter_flags, hunter_may_arg, true};
constexpr bar_desc SIDEKIN = {sidekin_turn, sidekin_slot, sidekin_flags, sidekin_may_arg, false};

std::atomic<uint64_t> g_seen_ns{0};  // read without the lock by itembar_active and itembar_scroll
std::mutex g_lock;
int g_steps;  // under g_lock, within -4..4

void clear_steps() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_steps = 0;
}

// Steps stay queued if the object is bad or not the local player's, and are all dropped if the bar
// is busy or may not turn. With -3 queued, one update leaves -2, passes left = 1 and sets flag 4.
void turn_step(guest_cpu *ctx, uint32_t object, const bar_desc &d) {
  uint64_t now = host_input_now();
  uint64_t previous = g_seen_ns.exchange(now, std::memory_order_relaxed);
  int steps;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (previous && now - previous >= WINDOW_NS) g_steps = 0;
    steps = g_steps;
  }
  int dir = steps >= 1 ? 1 : steps <= -1 ? -1 : 0;
  if (!dir || !game_ptr_ok(object)) return;
  if (game_call(ctx, local_player, object, 0, 0) != 1) return;
  uint32_t vt = game_rd32(object);
  uint32_t may = vt ? game_rd32(vt + vt_may_turn) : 0;
  if (!vt && !d.busy_test) return clear_steps();
  if ((!vt || d.busy_test) && game_call(ctx, busy, object, 0, 0) != 0) return clear_steps();
  if (!may) return clear_steps();
  bool yes = game_call(ctx, may, object, d.may_arg, 0) == 1;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    // Subtracted from the live count rather than stored from steps, since the main thread may have
    // queued more during the calls into the game.
    if (yes) g_steps -= dir;
    else g_steps = 0;
  }
  if (!yes) return;
  uint32_t slot = game_call(ctx, d.turn, object, game_rd16(object + d.slot), steps < 1 ? 1 : 0);
  game_wr16(object + d.slot, (uint16_t)slot);
  game_wr32(object + d.flags, game_rd32(object + d.flags) | (dir < 0 ? 4u : 2u));
}

void item_bar_hook(guest_cpu *ctx) {
  // r0 is read first because the original may overwrite it.
  uint32_t object = ctx->r[0];
  fnhook_call_original(ctx, item_bar);
  if (game_ptr_ok(object)) {
    uint32_t vt = game_rd32(object);
    if (vt && game_rd32(vt + vt_companion_bar) == sidekin_bar) return;  // the other hook turns it
  }
  turn_step(ctx, object, HUNTER);
}

void sidekin_bar_hook(guest_cpu *ctx) {
  uint32_t object = ctx->r[0];
  fnhook_call_original(ctx, sidekin_bar);
  turn_step(ctx, object, SIDEKIN);
}
}  // namespace

void itembar_init() {
  fnhook_set(item_bar, hle_register("itembar:item_bar", item_bar_hook));
  fnhook_set(sidekin_bar, hle_register("itembar:sidekin_bar", sidekin_bar_hook));
}

bool itembar_active() {
  uint64_t seen = g_seen_ns.load(std::memory_order_relaxed);
  return seen && host_input_now() - seen < WINDOW_NS;
}

void itembar_scroll(int steps) {
  if (!itembar_active()) return;
  std::lock_guard<std::mutex> hold(g_lock);
  g_steps = std::clamp(g_steps + steps, -4, 4);
}

int itembar_pending() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_steps;
}

void wheel_turn(int n) {
  input_code code = n > 0 ? IN_WHEEL_UP : IN_WHEEL_DOWN;
  int d = (int)code - (int)IN_WHEEL_UP;
  int m = n < 0 ? -n : n;
  for (int b = 0; b < 23; b++) {
    if (config_live_bind(b, 0) != (int32_t)code && config_live_bind(b, 1) != (int32_t)code) continue;
    // Bindings 21 and 22 fix the direction themselves, so m carries only the number of notches.
    // Other bindings count as held for 70 ms, since a notch has no release.
    if (b == 21) itembar_scroll(-m);
    else if (b == 22) itembar_scroll(m);
    else g_keys.wheel_until[d] = host_input_now() + 70000000ull;
  }
  // The action queue gets no notches while a bar is active, and this adds up to at most 15: 7
  // pending plus 8.
  if (act_uses_input(code) && !itembar_active() && g_keys.act_wheel_pending[d] <= 7)
    g_keys.act_wheel_pending[d] += (uint32_t)std::min(m, 8);
}
