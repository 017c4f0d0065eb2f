// The action translators. Every hook runs on the game thread that runs the game's input update and keeps
// its state without a lock; the few words other threads read are relaxed atomics. Calls into the game
// keep the caller's registers (game_call). Hooks are never removed: with the action layer off each one
// passes straight through.
#include "input/input_view.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/contract.h"
#include "core/fnhook.h"
#include "core/hle.h"
#include "input/act_live.h"
#include "input/actions.h"
#include "input/game_call.h"
#include "input/host_input.h"
#include "input/input_pub.h"
#include "input/input_view_addrs.h"
#include "shell/config.h"
#include "shell/log.h"

namespace {
using namespace input_view_addr;

// Turns the latched action record into the button words the game reads. The primary button update
// starts a frame: it refreshes the settings, counts the frame and latches the record that later
// hooks read through actions(). The player, town and mapper hooks stamp the frame they last ran
// in, and the translator hooks choose a view and an action table from those stamps, so a context
// ends by itself a few frames after its hook stops running. The R-action hook hands weapon callers
// a marker bit that the exported functions near the end turn back into the real mask.
bool g_on, g_menus, g_pointer, g_log, g_split, g_kclog;
std::atomic<bool> g_hooked{false};
std::atomic<uint64_t> g_frame{0}, g_pl_frame{0}, g_town_frame{0};
act_record g_snap;
int32_t g_var;
uint64_t g_var_frame;
std::atomic<int32_t> g_weapon_pub{-1};
// The latest real answer of kc_r, kept because weapon callers get 0x8000 in its place.
uint32_t g_kc_real;
std::atomic<uint32_t> g_player{0};
uint16_t g_act_st, g_act_no;
bool g_drawn;
uint32_t g_target_class, g_target_logged;
uint64_t g_target_frame;
uint32_t g_bar_raw;
bool g_bar;
uint32_t g_view;
uint32_t g_in[2], g_out[2];
act_gate_state g_gate;
struct {
  uint32_t base;
  bool moving;
} tr_view;
uint32_t g_town_mw, g_town_mw_prev;
uint32_t g_wiped, g_arts;
uint32_t g_kc_n, g_kc_seen[256];
std::atomic<uint64_t> g_hunt_menu_ns{0};
std::atomic<bool> g_dash_zr{false};

uint64_t frame() { return g_frame.load(std::memory_order_relaxed); }
// A hook stamped within the last 4 translator frames.
bool recent(const std::atomic<uint64_t> &stamp) {
  // Zero means never stamped. A stamp of frame 10 counts through frame 13 and is stale at 14.
  uint64_t s = stamp.load(std::memory_order_relaxed);
  return s && frame() - s < 4;
}
// Pressed bits are joined in so that an action no longer held still counts for its frame; an index
// outside the tables reads table 0.
uint64_t actions() {
  int t = g_var >= 0 && g_var < ACT_TABLES ? g_var : 0;
  return g_snap.held[t] | g_snap.pressed[t];
}
uint32_t manager() {
  uint32_t m = game_rd32(manager_word);
  return game_ptr_ok(m) ? m : 0;
}
bool is_local(guest_cpu *ctx, uint32_t object) { return game_call(ctx, local_player, object, 0, 0) == 1; }
uint32_t state_pair() { return g_player.load(std::memory_order_relaxed) ? (uint32_t)g_act_st << 16 | g_act_no : 0; }

// Runs once per primary update, so that a changed setting takes effect for all hooks at a frame
// boundary.
void refresh_flags() {
  const action_profile *p = act_profile();
  g_on = act_enabled() != 0;
  g_menus = act_flag(&p->ManageMenus) != 0;
  g_log = act_flag(&p->Log) != 0;
  g_pointer = act_flag(&p->Pointer) != 0;
  g_split = act_split() != 0;
}

void mb_update_hook(guest_cpu *ctx) {
  uint32_t word = game_rd32(manager_word);
  if (!word || (word & 3)) return fnhook_call_next(ctx, mb_update);
  uint32_t m = manager(), object = ctx->r[0];
  // Only the object at mgr_command starts a translator frame; counting other objects too would age
  // the stamps too fast.
  bool primary = m && object == m + mgr_command;
  if (primary) {
    refresh_flags();
    if (!g_on) return fnhook_call_next(ctx, mb_update);
    g_frame.fetch_add(1, std::memory_order_relaxed);
    input_act_latch(&g_snap);
    // A mapper last run in frame 10 loses its table in frame 14, and the published weapon returns
    // to -1.
    if (g_var && frame() - g_var_frame >= 4) {
      g_var = 0;
      g_weapon_pub.store(-1, std::memory_order_relaxed);
    }
    // The player hook normally ages the target, so once that hook stops running the target has to
    // be dropped here.
    if (g_target_class && !recent(g_pl_frame)) {
      g_target_class = 0;
      act_set_target(0);
    }
    uint32_t dash = game_rd32(dash_option_word);
    g_dash_zr.store(game_ptr_ok(dash) && game_rd8(dash + dash_option_zr), std::memory_order_relaxed);
  } else if (!g_on) {
    return fnhook_call_next(ctx, mb_update);
  }
  if (m && g_pointer && g_snap.ptr_active == 1) {
    uint32_t k = game_call(ctx, pointer_slot, m, 0, 0);
    // The slot number is unsigned, so a negative answer fails too and nothing is written beyond
    // the eight slots.
    if (k <= 7) {
      game_wr32(m + mgr_ptr_x, (uint32_t)g_snap.ptr_x);
      game_wr32(m + mgr_ptr_y, (uint32_t)g_snap.ptr_y);
      uint32_t slot = m + k * mgr_slot_size + mgr_slot_word;
      if (g_snap.ptr_pressed == 1) game_wr32(slot, game_rd32(slot) | 0x1000000u);
    }
  }
  fnhook_call_next(ctx, mb_update);
  if (primary && g_log) {
    uint32_t player = g_player.load(std::memory_order_relaxed);
    log_printf("[actions] f%llu %s w%d mb1 in %08x out %08x cur %08x | mb2 in %08x out %08x cur %08x | act %llx v%d "
               "st %x:%x lock %x bar %x\n",
               (unsigned long long)frame(), input_view_context(), g_weapon_pub.load(std::memory_order_relaxed),
               g_in[0], g_out[0], game_rd32(object + 4), g_in[1], g_out[1], m ? game_rd32(m + mgr_town) : 0,
               (unsigned long long)actions(), (int)g_view, g_act_st, g_act_no,
               player ? game_rd32(player + pl_lock) : 0, g_bar_raw);
  }
}

void tr_mb1_hook(guest_cpu *ctx) {
  if (!g_on) return fnhook_call_next(ctx, tr_mb1);
  bool pl = recent(g_pl_frame);
  // Weapon 14 takes view 4, drawn or not; other weapons take 0 when drawn and 3 when sheathed.
  // Without a recent player the view is 2 in town and 4 elsewhere.
  uint32_t view = pl ? (g_weapon_pub.load(std::memory_order_relaxed) == 14 ? 4 : g_drawn ? 0 : 3)
                     : recent(g_town_frame) ? 2 : 4;
  g_view = view;
  uint64_t acts = actions();
  const uint64_t interact = 1ull << 18;
  if (pl && g_bar && view != 1 && view != 2) {
    view += 0x100;
  } else if (view == 3) {
    uint32_t p = state_pair();
    uint64_t share = act_interact_share(g_var);
    bool dropped = false;
    // Interact and an action from its share mask are active together. Movement, any of bits 16-19
    // of the incoming word, is sampled only while the gate state is 0, so setting off later does
    // not drop interact halfway.
    if ((acts & interact) && (acts & share)) {
      if (g_gate.state == 0) tr_view.moving = (ctx->r[1] & 0xF0000u) != 0;
      if (tr_view.moving) acts &= ~interact, dropped = true;
    } else {
      tr_view.moving = false;
    }
    if (!dropped) {
      if (g_gate.state == 0) tr_view.base = p;
      // With 0x00010005 as base, 0x00020003 is a change, but 0x00120003 is not, because bit 20
      // (0x10 of the player state) is set. The base follows the pair while the gate state is 0.
      bool changed = !(p & 0x100000u) && p != tr_view.base;
      acts = act_gate(&g_gate, acts, share, changed, frame(), (uint64_t)act_shared_frames());
    }
  }
  g_in[0] = ctx->r[1];
  ctx->r[1] = act_view(view, ctx->r[1], acts, g_dash_zr.load(std::memory_order_relaxed));
  g_out[0] = ctx->r[1];
  fnhook_call_next(ctx, tr_mb1);
  // These bits belong in the translator's result, so they are added after the call. The mask takes
  // off the 0x100 mark of the bar.
  if ((view & 0xFF) != 1 && (view & 0xFF) != 2) ctx->r[0] |= act_virtual_bits(acts);
}

void tr_mb2_hook(guest_cpu *ctx) {
  if (g_on) {
    bool zr = g_dash_zr.load(std::memory_order_relaxed);
    uint64_t acts = actions();
    // The town words are built from the untouched r1, before the menu view replaces it;
    // town_pad_hook derives its edges from this pair.
    g_town_mw_prev = g_town_mw;
    uint32_t w = act_view(2, ctx->r[1], acts, zr);
    // Bits 20-23 are copied down to bits 4-7: 0x00100000 becomes 0x00100010.
    g_town_mw = w | ((w >> 16) & 0xF0);
    if (g_menus) {
      g_in[1] = ctx->r[1];
      ctx->r[1] = act_view(1, ctx->r[1], acts, zr);
      g_out[1] = ctx->r[1];
    }
  }
  fnhook_call_next(ctx, tr_mb2);
}

void player_hook(guest_cpu *ctx) {
  uint32_t player = ctx->r[0];
  if (g_on && game_ptr_ok(player) && is_local(ctx, player)) {
    // Stamped before the original runs, because no_input_hook accepts a call only if this stamp is
    // from the current frame.
    g_pl_frame.store(frame(), std::memory_order_relaxed);
    g_player.store(player, std::memory_order_relaxed);
    g_act_st = game_rd16(player + pl_state);
    g_act_no = game_rd16(player + pl_state_no);
    g_drawn = game_rd8(player + pl_drawn) != 0;
    uint32_t category = game_rd32(player + pl_target);
    if (category) g_target_class = category, g_target_frame = frame();
    else if (g_target_class && frame() - g_target_frame > 3) g_target_class = 0;
    act_set_target((int)g_target_class);
    if (act_target_log() && g_target_class != g_target_logged) {
      g_target_logged = g_target_class;
      log_printf("[target] category %u\n", g_target_class);
    }
    uint32_t vt = game_rd32(player), query = vt ? game_rd32(vt + vt_bar_query) : 0;
    g_bar_raw = vt && query ? game_call(ctx, query, player, 1, 0) : 0;
    g_bar = (g_bar_raw & 0xFF) != 0;
  }
  fnhook_call_next(ctx, player_update);
}

void town_hook(guest_cpu *ctx) {
  if (g_on) g_town_frame.store(frame(), std::memory_order_relaxed);
  fnhook_call_next(ctx, town_update);
}

// Bits under the managed mask are replaced in the manager's four words for the length of the call,
// and the old words are put back afterwards so that other readers keep the game's own values.
void town_pad_hook(guest_cpu *ctx) {
  uint32_t m = manager();
  if (!m || !g_on || recent(g_pl_frame) || !recent(g_town_frame)) return fnhook_call_next(ctx, town_pad);
  uint32_t mask = act_view_managed(2, g_dash_zr.load(std::memory_order_relaxed)), old[4];
  for (int i = 0; i < 4; i++) old[i] = game_rd32(m + mgr_town + 4 * i);
  // Now 0x30 after 0x10 gives 0x20 as went down and 0 as went up.
  const uint32_t now = g_town_mw, was = g_town_mw_prev;
  const uint32_t words[4] = {now, was, now & ~was, was & ~now};
  for (int i = 0; i < 4; i++) game_wr32(m + mgr_town + 4 * i, (old[i] & ~mask) | (words[i] & mask));
  fnhook_call_next(ctx, town_pad);
  for (int i = 0; i < 4; i++) game_wr32(m + mgr_town + 4 * i, old[i]);
}

void req_clear_hook(guest_cpu *ctx) {
  if (ctx->r[GUEST_LR] == req_clear_caller) g_wiped = ctx->r[0];
  fnhook_call_next(ctx, req_clear);
}

// Adds newly pressed art keys to the player's word after the original has run. g_wiped is zeroed
// first, so if it names this player afterwards, the request clear ran during the call and the keys
// are dropped.
void no_input_hook(guest_cpu *ctx) {
  uint32_t player = ctx->r[0];
  if (!g_on || ctx->r[GUEST_LR] != no_input_caller || !player || player != g_player.load(std::memory_order_relaxed) ||
      g_pl_frame.load(std::memory_order_relaxed) != frame()) {
    g_wiped = 0;
    return fnhook_call_next(ctx, pl_no_input);
  }
  bool keys = act_art_keys() != 0;
  g_wiped = 0;
  fnhook_call_next(ctx, pl_no_input);
  if (!keys) return;
  // Bits 54-56 are the art keys. With 001 in the last pass and 011 now, fresh is 010.
  uint32_t arts = (uint32_t)(actions() >> 54) & 7, fresh = arts & ~g_arts;
  // Stored before the early returns, so a key pressed while arts are blocked is used up and needs
  // a new press.
  g_arts = arts;
  if (!fresh || g_wiped == player) return;
  uint32_t object = game_rd32(arts_object_word);
  if (object && game_ptr_ok(object) && game_call(ctx, arts_blocked, object, 5, 0) == 1) return;
  game_wr32(player + pl_arts, game_rd32(player + pl_arts) | fresh);
}

// Callers inside the weapon code are known by their address range, those outside it by the list,
// with or without bit 0 set in the return address.
bool weapon_r_caller(uint32_t ret) {
  if (ret >= weapon_code_lo && ret <= weapon_code_hi) return true;
  for (uint32_t c : weapon_r_callers)
    if (ret == c || ret == c + 1) return true;
  return false;
}

// Weapon callers get 0x8000 instead of the real mask, so that a weapon R-action can be told apart
// from dash in the words built later. The return address is read before the call, which may change
// the register.
void kc_r_hook(guest_cpu *ctx) {
  uint32_t ret = ctx->r[GUEST_LR];
  fnhook_call_next(ctx, kc_r);
  uint32_t answer = ctx->r[0];
  bool weapon = weapon_r_caller(ret);
  if (g_kclog && g_kc_n < 256) {
    bool seen = false;
    for (uint32_t i = 0; i < g_kc_n && !seen; i++) seen = g_kc_seen[i] == ret;
    if (!seen) {
      g_kc_seen[g_kc_n++] = ret;
      log_printf("[actions] kcr caller %08x: %s (mask %x)\n", ret, weapon ? "weapon R-action" : "dash / other", answer);
    }
  }
  g_kc_real = answer;
  if (g_on && g_split && weapon) ctx->r[0] = 0x8000;
}

// A hook gets no argument that names its mapper, so each mapper has its own instance with K fixed;
// the table below must keep the order of mappers.
template <int K>
void mapper_hook(guest_cpu *ctx) {
  if (g_on && game_ptr_ok(ctx->r[0]) && is_local(ctx, ctx->r[0])) {
    g_var = K + 1;
    g_var_frame = frame();
    g_weapon_pub.store(K, std::memory_order_relaxed);
  }
  fnhook_call_next(ctx, mappers[K]);
}
const host_fn mapper_fns[15] = {mapper_hook<0>,  mapper_hook<1>,  mapper_hook<2>,  mapper_hook<3>,  mapper_hook<4>,
                                mapper_hook<5>,  mapper_hook<6>,  mapper_hook<7>,  mapper_hook<8>,  mapper_hook<9>,
                                mapper_hook<10>, mapper_hook<11>, mapper_hook<12>, mapper_hook<13>, mapper_hook<14>};

void hunt_menu_hook(guest_cpu *ctx) {
  g_hunt_menu_ns.store(host_input_now(), std::memory_order_relaxed);
  fnhook_call_next(ctx, hunt_menu);
}

void outer(const char *label, uint32_t address, host_fn fn) { fnhook_set_outer(address, hle_register(label, fn)); }

void log_line(const char *message) { log_printf("%s\n", message); }
}  // namespace

// Does nothing while the layer is off, so a later call can still set the hooks, and g_hooked keeps
// them from being set twice. g_on is not set here: the hooks pass through until the first primary
// update.
void input_view_apply() {
  if (!act_enabled() || g_hooked.load()) return;
  const action_profile *p = act_profile();
  g_log = act_flag(&p->Log) != 0;
  g_menus = act_flag(&p->ManageMenus) != 0;
  g_pointer = act_flag(&p->Pointer) != 0;
  g_kclog = getenv("VORN_ACTION_KCLOG") != nullptr;
  outer("inputview:mb_update", mb_update, mb_update_hook);
  outer("inputview:tr_mb1", tr_mb1, tr_mb1_hook);
  outer("inputview:tr_mb2", tr_mb2, tr_mb2_hook);
  outer("inputview:player", player_update, player_hook);
  outer("inputview:town", town_update, town_hook);
  outer("inputview:pl_no_input", pl_no_input, no_input_hook);
  outer("inputview:req_clear", req_clear, req_clear_hook);
  for (int k = 0; k < 15; k++) {
    char label[32];
    snprintf(label, sizeof label, "inputview:mapper%d", k);
    outer(label, mappers[k], mapper_fns[k]);
  }
  outer("inputview:town_pad", town_pad, town_pad_hook);
  outer("inputview:kc_r", kc_r, kc_r_hook);
  g_hooked.store(true);
  log_printf("[actions] translators hooked\n");
}

void input_view_init() {
  char path[CONFIG_PATH_MAX];
  bool have_path = config_path(path, sizeof path);
  act_set_log(log_line);
  act_init(have_path ? path : nullptr);
  // This hook is set even when the action layer is off and input_view_apply returns early.
  outer("inputview:hunt_menu", hunt_menu, hunt_menu_hook);
  input_view_apply();
}

bool input_view_dash_zr() { return g_dash_zr.load(std::memory_order_relaxed); }
int input_view_weapon() { return g_weapon_pub.load(std::memory_order_relaxed); }
const char *input_view_context() { return recent(g_pl_frame) ? "FIELD" : recent(g_town_frame) ? "TOWN" : "MENU"; }
// True from 300 ms after the latest hunt_menu call until the reset; each further call starts the
// wait again.
bool input_view_hunt_menu_open() {
  uint64_t t = g_hunt_menu_ns.load(std::memory_order_relaxed);
  return t && host_input_now() - t > 300000000ull;
}
void input_view_hunt_menu_reset() { g_hunt_menu_ns.store(0, std::memory_order_relaxed); }
bool input_view_menu_cancel(bool fallback) {
  if (act_enabled() && g_menus) return (actions() >> 7) & 1;
  return fallback;
}

// With a real mask of 0x40, 0x8001 becomes 0x41; a word without the marker is returned unchanged.
extern "C" uint32_t input_view_window_press(uint32_t word) {
  return (word & 0x8000) ? (word & ~0x8000u) | g_kc_real : word;
}

// With the split on, the weapon drawn and bit 0 of the held byte set, the real R bits are removed
// and come back only through the marker. With a real mask of 0x40, 0x41 becomes 0x01 and 0x8001
// becomes 0x41.
extern "C" uint32_t input_view_weapon_held(uint32_t player, uint32_t word) {
  if (g_on && g_split && game_ptr_ok(player) && (game_rd8(player + pl_held_bits) & 1) && game_rd8(player + pl_drawn))
    return (word & ~g_kc_real & ~0x8000u) | ((word & 0x8000) ? g_kc_real : 0);
  return word;
}

void input_view_status() {
  uint32_t view = g_view;
  const char *view_text = view == 0 ? "hunt, weapon out" : view == 3 ? "hunt, weapon away" : view == 2 ? "town" : "hunt";
  int weapon = g_weapon_pub.load(std::memory_order_relaxed);
  const char *weapon_name = weapon >= 0 ? act_weapon_name(weapon) : "-";
  char names[401];
  size_t n = 0;
  names[0] = 0;
  uint64_t acts = actions();
  for (int a = 0; a < ACT_COUNT; a++) {
    if (!((acts >> a) & 1)) continue;
    int w = snprintf(names + n, sizeof names - n, "%s ", act_name(a));
    // The first name that does not fit ends the list; snprintf has still terminated the buffer.
    if (w < 0 || (size_t)w >= sizeof names - n) break;
    n += (size_t)w;
  }
  log_printf("[actions] frame %llu ctx %s (%s) weapon %d (%s) player %08x act %x:%x %s dash %s active: %s\n",
             (unsigned long long)frame(), input_view_context(), view_text, weapon, weapon_name ? weapon_name : "-",
             g_player.load(std::memory_order_relaxed), g_act_st, g_act_no, g_drawn ? "drawn" : "sheathed",
             g_dash_zr.load(std::memory_order_relaxed) ? "ZR" : "R", names);
}
