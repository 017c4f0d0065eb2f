// Quest conveniences, each a hook whose setting is read at every use: holding A on the reward box sends
// its items one after another (a press of A simulated in the game's pad object), an Urgent or Deviant
// quest posted by someone else counts here too when it is unlocked in this save, and Back on the title
// screen's Main Menu asks whether to quit. All on the game thread, without locks.
#include <cstring>

#include "core/fnhook.h"
#include "core/hle.h"
#include "game/enhance.h"
#include "game/quest_addrs.h"
#include "game/quest_fixes.h"
#include "input/game_call.h"
#include "input/input_pub.h"
#include "input/input_view.h"
#include "shell/config.h"
#include "shell/log.h"
#include "shell/startup_deps.h"
#include "shell/ui.h"
#include "ui/overlay.h"

namespace {
namespace qa = quest_addr;

constexpr uint64_t MS = 1000000ull, NEVER = ~0ull;
constexpr uint64_t FIRST_NS = 300 * MS, SECOND_NS = 500 * MS, EVERY_NS = 70 * MS;

// Reward box.
uint64_t g_a_since, g_next_ns;
bool g_selected;
// Title exit.
bool g_was, g_swallow, g_armed;
bool (*g_menu_open)() = overlay_menu_open;

uint32_t pad_object() {
  uint32_t holder = game_rd32(qa::pad_word);
  return holder ? game_rd32(holder) : 0;
}

// The slot array of list n, 0 when it has none.
uint32_t slots_of(uint32_t screen, uint32_t list) { return list <= 5 ? game_rd32(screen + qa::rb_slots[list]) : 0; }

uint32_t slot_at(uint32_t screen, uint32_t array, uint32_t col, uint32_t row) {
  uint32_t cols = game_rd8(screen + qa::rb_cols), rows = game_rd8(screen + qa::rb_rows), page = game_rd16(screen + qa::rb_page);
  return array + ((page * rows + row) * cols + col) * 4;
}

// Moves the cursor to the next non-empty slot after it on the page: false when there is none.
bool next_item(uint32_t screen, uint32_t list) {
  uint32_t array = slots_of(screen, list);
  uint32_t cols = game_rd8(screen + qa::rb_cols), rows = game_rd8(screen + qa::rb_rows);
  if (!array || !cols || !rows) return false;
  uint32_t at = game_rd8(screen + qa::rb_row) * cols + game_rd8(screen + qa::rb_col);
  for (uint32_t k = at + 1; k < cols * rows; k++) {
    if (!game_rd16(slot_at(screen, array, k % cols, k / cols))) continue;
    game_wr8(screen + qa::rb_col, (uint8_t)(k % cols));
    game_wr8(screen + qa::rb_row, (uint8_t)(k / cols));
    return true;
  }
  return false;
}

bool cursor_has_item(uint32_t screen, uint32_t list) {
  uint32_t array = slots_of(screen, list);
  return array && game_rd8(screen + qa::rb_cols) &&
         game_rd16(slot_at(screen, array, game_rd8(screen + qa::rb_col), game_rd8(screen + qa::rb_row)));
}

// One press of A as the game's update sees it, with the pad's words and the registers put back after.
void press_a(guest_cpu *ctx, uint32_t pad, uint32_t screen, uint32_t list) {
  uint32_t pressed = game_rd32(pad + qa::pad_pressed), second = game_rd32(pad + qa::pad_second);
  game_wr32(pad + qa::pad_pressed, qa::pad_a);
  game_wr32(pad + qa::pad_second, second & ~0xF0u);
  uint32_t saved[16];
  memcpy(saved, ctx->r, sizeof saved);
  ctx->r[0] = screen, ctx->r[1] = list;
  fnhook_call_original(ctx, qa::reward_update);
  memcpy(ctx->r, saved, sizeof saved);
  game_wr32(pad + qa::pad_pressed, pressed);
  game_wr32(pad + qa::pad_second, second);
}

void rewards(guest_cpu *ctx) {
  uint32_t screen = ctx->r[0], list = ctx->r[1], pad = pad_object();
  // The clock is read only while A is timed (it costs more than the rest of an idle update).
  uint64_t now = 0;
  bool held = pad && (game_rd32(pad + qa::pad_held) & qa::pad_a), pressed = pad && (game_rd32(pad + qa::pad_pressed) & qa::pad_a);
  if (screen && config_live_quest_hold_send() && game_rd32(screen + qa::rb_state) == qa::rb_choosing && held) {
    if (!g_a_since && pressed) g_a_since = now = enh_now_ns(), g_selected = false;
  } else {
    g_a_since = 0;
  }
  fnhook_call_original(ctx, qa::reward_update);
  if (!g_a_since || game_rd32(screen + qa::rb_state) != qa::rb_choosing) return;
  if (!now) now = enh_now_ns();
  if (!g_selected) {
    if (now - g_a_since < FIRST_NS) return;
    g_selected = true;
    g_next_ns = next_item(screen, list) ? g_a_since + SECOND_NS : NEVER;
    return;
  }
  if (g_next_ns == NEVER || now < g_next_ns) return;
  if (cursor_has_item(screen, list)) press_a(ctx, pad, screen, list);
  bool more = game_rd32(screen + qa::rb_state) == qa::rb_choosing && next_item(screen, list);
  g_next_ns = more ? now + EVERY_NS : NEVER;
}

// A clear of a quest posted by someone else: counted here too when it is unlocked in this save.
void credit(guest_cpu *ctx, uint32_t address, bool on, const char *tag) {
  uint32_t q = ctx->r[0], quest = game_ptr_ok(q) ? game_rd32(q + qa::credit_quest_id) : 0;
  fnhook_call_original(ctx, address);
  if (!(ctx->r[0] & 1) || !on) return;
  if (!(call4(ctx, qa::quest_unlocked, quest, 255, 0, 0) & 0xFF)) {
    log_printf("[%s] quest %07u cleared, posted by someone else: not unlocked in this save, it doesn't count\n", tag, quest);
    return;
  }
  log_printf("[%s] quest %07u cleared, posted by someone else: it counts here too\n", tag, quest);
  ctx->r[0] = 0;
}

void urgent(guest_cpu *ctx) { credit(ctx, qa::credit_urgent, config_live_share_urgent() != 0, "urgent"); }

void permit(guest_cpu *ctx) {
  bool ours = ctx->r[GUEST_LR] == qa::deviant_caller;
  credit(ctx, qa::credit_deviant, ours && config_live_share_deviant() != 0, "deviant");
}
}  // namespace

// Back on the title screen's Main Menu, once released, asks the main loop to exit; a Back that closed an
// overlay menu is swallowed until it is let go.
void title_update(guest_cpu *ctx) {
  uint32_t menu = ctx->r[0];
  fnhook_call_original(ctx, qa::title_update);
  uint64_t buttons;
  input_get(&buttons, nullptr);
  bool cancel = input_view_menu_cancel(((buttons >> 1) & 1) != 0), before = g_was;
  g_was = cancel;
  if (g_menu_open()) {
    g_swallow = true;
    g_armed = false;
    return;
  }
  if (g_swallow) {
    if (cancel) return;
    g_swallow = g_armed = false;
    return;
  }
  bool main_menu = game_ptr_ok(menu) && (game_rd8(menu + qa::title_page) & ~1u) == qa::title_main_menu;
  if (cancel && !before && main_menu && config_title_back_exit()) g_armed = true;
  if (g_armed && !cancel) {
    g_armed = false;
    ui_request_exit_menu();
  }
}

void rewardbox_init() { fnhook_set(qa::reward_update, hle_register("rewardbox:update", rewards)); }

void urgentcredit_init() {
  fnhook_set(qa::credit_urgent, hle_register("urgentcredit:urgent", urgent));
  fnhook_set(qa::credit_deviant, hle_register("urgentcredit:permit", permit));
}

void title_exit_init() { fnhook_set(qa::title_update, hle_register("titleexit:update", title_update)); }

void titleexit_use_menu_open(bool (*open)()) { g_menu_open = open ? open : overlay_menu_open; }

void questconv_reset() {
  g_a_since = g_next_ns = 0;
  g_selected = false;
  g_was = g_swallow = g_armed = false;
}
