// The enhancements' part of the fake game in the generated code's form: the monster updates the fixes
// hook, and the game functions whose generated code makes the fixes' patch calls, calling them with the
// registers the generated code passes. Built at -O2.
#include "fakegame.h"
#include "fakegame_enh.h"

#include <cmath>
#include <cstring>

#include "../standin/gen_contract.h"
#include "game/frame_addrs.h"
#include "game/hpscale_addrs.h"
#include "game/hunter_addrs.h"
#include "game/monster_addrs.h"
#include "game/shell_addrs.h"
#include "game/villagehub_addrs.h"
#include "game/quest_addrs.h"
#include "net/netsync_addrs.h"
#include "core/dispatch.h"
#include "core/interp.h"
#include "game/enhance.h"
#include "nvn/nvn_texture.h"

#define MEMF(a) (*(float *)(g_guest_base + (uint32_t)(a)))
#define MEM16(a) (*(uint16_t *)(g_guest_base + (uint32_t)(a)))
#define S(n) (*(float *)((char *)ctx + 0x100 + 4 * (n)))

fakegame_enh_state fge;

namespace ma = monster_addr;
namespace fa = frame_addr;
namespace ha = hunter_addr;
namespace sa = shell_addr;

// ---- Monster updates ----
static void f_2bbf98(guest_cpu *ctx) {
  PROLOGUE(0x2BBF98);
  fge.hate_step = MEMF(R(0) + fa::monster_step);
  fge.hate_log[fge.hate_runs++ % FGE_LOG] = R(0);
}
static void f_2badac(guest_cpu *ctx) {
  PROLOGUE(0x2BADAC);
  fge.notice_step = MEMF(R(0) + fa::monster_step);
  fge.notice_log[fge.notice_runs++ % FGE_LOG] = R(0);
}

// ---- Patch-call callers ----
// A jump step without jerk: the three positions, then the three velocities.
static void f_10f6cd0(guest_cpu *ctx) {
  PROLOGUE(0x10F6CD0);
  for (uint32_t axis = 0; axis < 3; axis++) emjump_pos(ctx, axis, 0.0f);
  for (uint32_t axis = 0; axis < 3; axis++) emjump_vel(ctx, axis, 0.0f);
}
// A jump step with the falling jerk on axis 1: positions, velocities, then axis 1's acceleration.
static void f_11229d4(guest_cpu *ctx) {
  PROLOGUE(0x11229D4);
  for (uint32_t axis = 0; axis < 3; axis++) emjump_pos(ctx, axis, axis == 1 ? ma::jump_jerk : 0.0f);
  for (uint32_t axis = 0; axis < 3; axis++) emjump_vel(ctx, axis, axis == 1 ? ma::jump_jerk : 0.0f);
  emjump_acc(ctx, 1, ma::jump_jerk);
}
// The launch: r0 the jump record, r4 the monster, s0 the launch speed the game computed.
static void f_13085e8(guest_cpu *ctx) {
  PROLOGUE(0x13085E8);
  emjump_launch(ctx);
}
// The stall step: two timers of the monster in r0 advance by one frame's increment times the scale.
static void f_2c3d08(guest_cpu *ctx) {
  PROLOGUE(0x2C3D08);
  float scale = emstall_scale(R(0));
  fge.stall_scale = scale;
  MEMF(R(0) + FGE_STALL_TIMER0) += 1.0f * scale;
  MEMF(R(0) + FGE_STALL_TIMER1) += 1.0f * scale;
}
// The turn step: key r4, a s6, b s0, f s2; the answer goes into s0 and is truncated to a whole number.
static void f_10dc598(guest_cpu *ctx) {
  PROLOGUE(0x10DC598);
  S(0) = emturn_div(R(4), S(6), S(0), S(2));
  fge.turn_q = S(0);
  fge.turn_whole = (int32_t)std::trunc(S(0));
  R(0) = (uint32_t)fge.turn_whole;
}

// ---- Hunter side ----
// An attack counts its delay, then its open hit window, down by the frame step times its owner's speed
// (when its flags say so; the delay's overshoot goes off the window); it closes when the window is used up.
static void f_36919c(guest_cpu *ctx) {
  PROLOGUE(0x36919C);
  uint32_t a = R(0);
  fge.atk_runs++;
  if (!MEM8(a + ha::atk_alive)) return;
  uint32_t timing = MEM32(fa::timing_word), owner = MEM32(a + ha::atk_owner);
  float step = timing ? MEMF(timing + fa::timing_step) : 2.0f;
  if ((MEM8(a + ha::atk_flags) & 2) && owner) step *= MEMF(owner + ha::owner_speed);
  float delay = MEMF(a + ha::atk_delay), open = MEMF(a + ha::atk_open);
  if (delay > 0.0f) {
    delay -= step;
    if (delay < 0.0f) open += delay, delay = 0.0f;
  } else {
    open -= step;
  }
  fge.atk_elapsed += step;
  MEMF(a + ha::atk_delay) = delay;
  MEMF(a + ha::atk_open) = open;
  if (open <= 0.0f) {
    MEM8(a + ha::atk_alive) = 0;
    fge.atk_closed_at = fge.atk_elapsed;
  }
}
// The cyclic buff timer: reloaded when it has run out, else counted down by the tick.
static void f_834d00(guest_cpu *ctx) {
  PROLOGUE(0x834D00);
  int32_t t = (int32_t)MEM32(R(0) + ha::buff_timer);
  if (t <= 0) {
    MEM32(R(0) + ha::buff_timer) = buffcycle_reload();
    fge.buff_reloads++;
  } else {
    fge.buff_tick = buffcycle_tick();
    MEM32(R(0) + ha::buff_timer) = (uint32_t)(t - (int32_t)fge.buff_tick);
  }
}
// The hunter's combination check (r0 the hunter): begin, the check reading the trigger word and counting
// an open window's timer down by the tick negated into s2, end.
static void f_47ca28(guest_cpu *ctx) {
  PROLOGUE(0x47CA28);
  uint32_t hunter = R(0);
  combowin_begin(hunter);
  fge.combo_seen = MEM16(hunter + ha::hn_trigger);
  fge.combo_window_press = input_view_window_press(fge.combo_seen);
  S(2) = -combowin_tick();
  fge.combo_tick = -S(2);
  if (MEM32(hunter + ha::hn_combo_state) & 1) MEMF(hunter + ha::hn_combo_timer) += S(2);
  combowin_end(hunter);
}
// The game's mash check: a mash when the enabled object has new buttons under the mask since last time.
static void f_47f590(guest_cpu *ctx) {
  PROLOGUE(0x47F590);
  uint32_t o = R(0), now = MEM32(o + sa::mash_buttons);
  fge.mash_runs++;
  R(0) = (MEM8(o + sa::mash_enable) & 1) && (now & ~MEM32(o + sa::mash_prev) & sa::mash_mask) ? 1 : 0;
  MEM32(o + sa::mash_prev) = now;
}
// Carry pushes and the stage view.
static void f_49028c(guest_cpu *ctx) {
  PROLOGUE(0x49028C);
  S(6) = plcarry_push(R(4));
  fge.carry_push = S(6);
}
static void f_494200(guest_cpu *ctx) {
  PROLOGUE(0x494200);
  S(6) = plcarry_push(R(4));
  fge.carry_push = S(6);
}
static void f_5d6df0(guest_cpu *ctx) {
  PROLOGUE(0x5D6DF0);
  if (!stageview_skip_push(R(0))) fge.stage_pushes++;
}

// ---- Shells and arrows ----
// Both age by their step and move by their velocity; a shell hits once, as its age passes the scripted hit
// age. An arrow's hit timer is set once, at its hit age, and then runs down by the step; when it runs out
// the arrow slows; its countdown runs down too.
static void fly(guest_cpu *ctx, uint32_t o, uint32_t vel) {
  float step = MEMF(o + sa::step);
  MEMF(o + sa::prev_age) = MEMF(o + sa::age);
  MEMF(o + sa::age) += step;
  for (int i = 0; i < 3; i++) MEMF(o + sa::pos + 4 * i) += MEMF(o + vel + 4 * i) * step;
}
static bool passes(guest_cpu *ctx, uint32_t o, float at) {
  return at > 0.0f && MEMF(o + sa::prev_age) < at && MEMF(o + sa::age) >= at;
}
static void f_66c880(guest_cpu *ctx) {
  PROLOGUE(0x66C880);
  uint32_t o = R(0);
  fge.shell_runs++;
  fly(ctx, o, FGE_SHELL_VEL);
  if (!MEM16(o + sa::shell_hits) && passes(ctx, o, fge.shell_hit_at)) MEM16(o + sa::shell_hits) = 1;
  fge.shell_age_seen = MEMF(o + sa::age);
}
static void f_67957c(guest_cpu *ctx) {
  PROLOGUE(0x67957C);
  uint32_t o = R(0);
  fge.arrow_runs++;
  float step = MEMF(o + sa::step), timer = MEMF(o + sa::arrow_timer);
  fly(ctx, o, sa::arrow_vel);
  if (MEMF(o + sa::arrow_countdown) > 0.0f) MEMF(o + sa::arrow_countdown) -= step;
  if (timer > 0.0f) {
    timer -= step;
    if (timer <= 0.0f)
      for (int i = 0; i < 3; i++) MEMF(o + sa::arrow_vel + 4 * i) *= fge.arrow_slow;
  }
  if (passes(ctx, o, fge.arrow_hit_at)) {
    timer = fge.arrow_hit_timer;
    fge.arrow_hit_at = 0.0f;  // one hit
  }
  MEMF(o + sa::arrow_timer) = timer;
  fge.arrow_age_seen = MEMF(o + sa::age);
}

// ---- Monster HP ----
// The difficulty-row lookup (r0 the monster, r1 the kind): a row of the table the game's words lead to.
static void f_2baaac(guest_cpu *ctx) {
  PROLOGUE(0x2BAAAC);
  namespace hp = hpscale_addr;
  fge.row_lookups++, fge.row_kind = R(1);
  uint32_t first = MEM32(MEM32(MEM32(hp::table_word) + hp::table_object) + hp::table_first_row);
  R(0) = fge.row_answer ? fge.row_answer : first + hp::row_size * fge.row_index;
}

// ---- Cameras ----
// The view and projection functions (r0 the 16-float output, r1 the camera) write fge's matrices.
static void write16(uint32_t out, const float *m) {
  for (uint32_t i = 0; i < 16; i++) MEMF(out + 4 * i) = m[i];
}
static void f_21c33c(guest_cpu *ctx) {
  PROLOGUE(0x21C33C);
  fge.view_runs++;
  write16(R(0), fge.view);
}
static void f_21c358(guest_cpu *ctx) {
  PROLOGUE(0x21C358);
  fge.proj_runs++;
  write16(R(0), fge.proj);
}
static void f_b57a10(guest_cpu *ctx) {
  PROLOGUE(0xB57A10);
  fge.view_runs++;
  write16(R(0), fge.view);
}
static void f_b57fa4(guest_cpu *ctx) {
  PROLOGUE(0xB57FA4);
  fge.proj_runs++;
  write16(R(0), fge.proj);
}
// The screenshot-buffer maker: what its thread's screenshot flag said while it ran.
static void f_a6f854(guest_cpu *ctx) {
  PROLOGUE(0xA6F854);
  fge.shot_runs++;
  fge.shot_flag = g_nvn_making_screenshot;
}

// ---- The chat box's guide, receiver and icon code ----
static void f_844d08(guest_cpu *ctx) {  // a guide slot's message
  PROLOGUE(0x844D08);
  fge.guide_slot_r3 = R(3);
}
static void f_844c34(guest_cpu *ctx) {  // the guide's extra line
  PROLOGUE(0x844C34);
  fge.guide_extra_r2 = R(2);
}
static void f_41e580(guest_cpu *ctx) {  // a received message
  PROLOGUE(0x41E580);
  fge.receive_runs++;
  fge.receive_mark = MEM8(R(1) + 0x0A);
}
static void f_29001c0(guest_cpu *ctx) {  // the icon-code function
  PROLOGUE(0x29001C0);
  R(0) = 7;
}

// ---- Text ----
// The glyph placement: what it saw of the placement record in r1.
static void f_c45e64(guest_cpu *ctx) {
  PROLOGUE(0xC45E64);
  fge.place_runs++;
  fge.place_x = MEMF(R(1) + 0x10);
  fge.place_advance = MEMF(R(1) + 4);
}
// The glyph-quad draws: what they saw of the quad in r2.
static void quad_seen(guest_cpu *ctx, uint32_t fn) {
  fge.quad_runs++, fge.quad_fn = fn;
  for (uint32_t i = 0; i < 4; i++) fge.quad_seen[i] = MEMF(R(2) + 0x10 + 4 * i);
}
static void f_c3f8c4(guest_cpu *ctx) {
  PROLOGUE(0xC3F8C4);
  quad_seen(ctx, 0xC3F8C4);
}
static void f_c55524(guest_cpu *ctx) {
  PROLOGUE(0xC55524);
  quad_seen(ctx, 0xC55524);
}
static void f_ea757c(guest_cpu *ctx) {
  PROLOGUE(0xEA757C);
  quad_seen(ctx, 0xEA757C);
}

// Calls fge.call_fn with the return address fge.call_lr, as a game caller there would.
static void f_2900140(guest_cpu *ctx) {
  PROLOGUE(0x2900140);
  R(13) -= 8;
  MEM32(R(13) + 4) = R(14);
  R(14) = fge.call_lr;
  if (host_fn fn = fakegame_fn_at(fge.call_fn)) fn(ctx);
  else {
    BT = fge.call_fn;
    rt_dispatch(ctx);
  }
  R(14) = MEM32(R(13) + 4);
  R(13) += 8;
}

// ---- The hub's quest counter ----
namespace va = villagehub_addr;
static uint32_t area_type_now() {
  uint32_t a = MEM32(va::area_word);
  return a ? MEM8(a + va::area_type) : 255u;
}
static uint64_t now_ns() { return enh_now_ns(); }
// A function the enhancements both hook and call runs its ARM twin, built by the test at the same address
// and interpreted; without one it answers 0.
static void arm_twin(guest_cpu *ctx, uint32_t address) {
  if (!interp_owns(address)) {
    R(0) = 0;
    return;
  }
  BT = address;
  interp_run(ctx);
}
static void f_74af8c(guest_cpu *ctx) { PROLOGUE(0x74AF8C); arm_twin(ctx, 0x74AF8C); }
// The button guide (the hub's help bar): its twin when a test built one, else fge.guide_object.
static void f_85e758(guest_cpu *ctx) {
  PROLOGUE(0x85E758);
  if (interp_owns(0x85E758)) return arm_twin(ctx, 0x85E758);
  R(0) = fge.guide_object;
}
// The button guide's show (the chat box hooks it too): what its callers gave it, then its twin.
static void f_8439ec(guest_cpu *ctx) {
  PROLOGUE(0x8439EC);
  fge.guide_shows++;
  fge.guide_show_r3 = R(3);
  arm_twin(ctx, 0x8439EC);
}
static void f_984e94(guest_cpu *ctx) { PROLOGUE(0x984E94); fge.vq_accept_runs++, fge.vq_accept_r1 = R(1); }
static void f_5a08e8(guest_cpu *ctx) { PROLOGUE(0x5A08E8); fge.vq_spawn_runs++; }
static void f_5ace14(guest_cpu *ctx) { PROLOGUE(0x5ACE14); fge.vq_supply_runs++; }
// Listed when the id is in the table; the answer's upper bits are not the listing.
static void f_5b8090(guest_cpu *ctx) {
  PROLOGUE(0x5B8090);
  fge.vq_filter_runs++, fge.vq_filter_type = R(2);
  uint32_t listed = 0;
  for (uint32_t i = 0; i < 16 && fge.vq_listed[i]; i++) listed |= fge.vq_listed[i] == R(1);
  R(0) = 0xA500u | listed;
}
static void f_5ba50c(guest_cpu *ctx) {
  PROLOGUE(0x5BA50C);
  fge.vq_lookup_runs++;
  uint32_t list = R(0), found = 0;
  uint32_t entries = list ? MEM32(list + va::list_entries) : 0, n = list ? MEM32(list + va::list_count) : 0;
  for (uint32_t i = 0; entries && i < n && !found; i++) {
    uint32_t h = MEM32(entries + 4 * i);
    if (h && MEM32(h + FGE_VQ_HANDLE_ID) == R(1)) found = h;
  }
  R(0) = found;
}
static void f_5b7fd8(guest_cpu *ctx) {
  PROLOGUE(0x5B7FD8);
  fge.vq_load_runs++;
  uint32_t a = MEM32(va::area_word);
  fge.vq_load_language = a ? MEM8(a + va::area_language) : 255u;
  fge.vq_list_ready_ns = fge.vq_list_ms < 0 ? ~0ull : now_ns() + 1000000ull * (uint32_t)fge.vq_list_ms;
}
static void f_5b8070(guest_cpu *ctx) { PROLOGUE(0x5B8070); R(0) = now_ns() >= fge.vq_list_ready_ns ? 1 : 0; }
static void f_5b85d8(guest_cpu *ctx) { PROLOGUE(0x5B85D8); fge.vq_area_seen[0] = area_type_now(); }
static void f_5bb318(guest_cpu *ctx) { PROLOGUE(0x5BB318); fge.vq_area_seen[1] = area_type_now(); }
static void f_5bc96c(guest_cpu *ctx) { PROLOGUE(0x5BC96C); fge.vq_area_seen[2] = area_type_now(); }
static void f_983074(guest_cpu *ctx) { PROLOGUE(0x983074); fge.vq_area_seen[3] = area_type_now(), fge.vq_ui_runs[0]++; }
static void f_981e34(guest_cpu *ctx) {
  PROLOGUE(0x981E34);
  fge.vq_area_seen[4] = area_type_now(), fge.vq_ui_runs[1]++;
  if (fge.vq_ui_shows) MEM8(R(0) + va::ui_state) = (uint8_t)fge.vq_ui_shows;
}
static void f_981bb0(guest_cpu *ctx) { PROLOGUE(0x981BB0); fge.vq_area_seen[5] = area_type_now(), fge.vq_ui_runs[2]++; }
// The resource manager's load entry: a handle named by its path's trailing digits, loaded later.
static void f_2900180(guest_cpu *ctx) {
  PROLOGUE(0x2900180);
  uint32_t k = fge.vq_res_loads++;
  fge.vq_res_type = R(1);
  const char *path = (const char *)(g_guest_base + R(2));
  uint32_t n = 0;
  for (; n < 63 && path[n]; n++) fge.vq_res_path[n] = path[n];
  fge.vq_res_path[n] = 0;
  if (k == 0) memcpy(fge.vq_res_first_path, fge.vq_res_path, sizeof fge.vq_res_path);
  if (fge.vq_res_missing || k >= 32) {
    R(0) = 0;
    return;
  }
  uint32_t h = fge.vq_handle_base + 0x100 * k, id = 0, digits = 0;
  for (uint32_t i = n; i > 0 && path[i - 1] >= '0' && path[i - 1] <= '9'; i--) digits++;
  if (digits == 7)
    for (uint32_t i = n - 7; i < n; i++) id = id * 10 + (uint32_t)(path[i] - '0');
  MEM32(h + FGE_VQ_HANDLE_ID) = id;
  MEM8(h + va::handle_state) = fge.vq_res_ms == 0 ? 1 : 0;
  fge.vq_handles[k] = h;
  fge.vq_due_ns[k] = fge.vq_res_ms < 0 ? ~0ull : now_ns() + 1000000ull * (uint32_t)fge.vq_res_ms;
  R(0) = h;
}
void fakegame_vq_clock(uint64_t now) {
  for (uint32_t k = 0; k < fge.vq_res_loads && k < 32; k++)
    if (fge.vq_handles[k] && now >= fge.vq_due_ns[k]) MEM8(fge.vq_handles[k] + va::handle_state) |= 1;
}

// ---- Equipment, events, fast load ----
namespace qa = quest_addr;
// Puts the piece r1 on the hunter r0: a piece that can't be worn goes through the patch call (r4 the
// hunter, r5 the piece): 0 empties it and tries again, 1 leaves it off, 2 puts it on.
static void f_46e964(guest_cpu *ctx) {
  PROLOGUE(0x46E964);
  uint32_t r4 = R(4), r5 = R(5);
  R(4) = R(0), R(5) = R(1);
  fge.eq_put_on = 0;
  for (int tries = 0; tries < 4; tries++) {
    if (fge.eq_wearable) {
      fge.eq_put_on = 1;
      break;
    }
    uint32_t r = equipcheck_swap(ctx);
    fge.eq_swap_calls++, fge.eq_swap_last = r;
    if (r == 1) break;
    if (r == 2) {
      fge.eq_put_on = 1;
      break;
    }
    MEM16(R(5) + qa::piece_id) = 0;
    for (uint32_t i = 0; i < 16; i++) MEM16(R(5) + qa::piece_attrs + 2 * i) = 0;
  }
  R(4) = r4, R(5) = r5;
}
static void f_475a68(guest_cpu *ctx) { PROLOGUE(0x475A68); R(0) = fge.eq_class = equipcheck_class(R(0)); }
// The panel (r0 the hunter, r1 the panel record): the class shown goes into the record.
static void f_80dcec(guest_cpu *ctx) {
  PROLOGUE(0x80DCEC);
  uint32_t panel = R(1);
  R(0) = fge.eq_panel = equipcheck_panel_class(R(0));
  MEM32(panel) = R(0);
}
static void f_760918(guest_cpu *ctx) {
  PROLOGUE(0x760918);
  fge.eq_rect_runs++;
  for (uint32_t i = 0; i < 4; i++) MEMF(R(3) + 4 * i) = (float)(i + 1);
}
static void f_76e6a8(guest_cpu *ctx) { PROLOGUE(0x76E6A8); fge.eq_set_runs++; }
static void f_b66164(guest_cpu *ctx) { PROLOGUE(0xB66164); fge.ev_runs++; evskip_update(ctx); }
static void f_8bd720(guest_cpu *ctx) { PROLOGUE(0x8BD720); fge.fl_leave_wait = MEM32(R(0) + qa::leave_wait); }
static void f_6e3ecc(guest_cpu *ctx) { PROLOGUE(0x6E3ECC); fge.fl_stream_r3 = R(3); }
static void f_6dee48(guest_cpu *ctx) { PROLOGUE(0x6DEE48); fge.fl_fade = MEMF(R(0) + qa::music_fade_value); }

// ---- Quest conveniences ----
static void f_588ee8(guest_cpu *ctx) {
  PROLOGUE(0x588EE8);
  fge.rb_runs++;
  uint32_t screen = R(0), list = R(1), holder = MEM32(qa::pad_word), pad = holder ? MEM32(holder) : 0;
  if (!pad || MEM32(screen + qa::rb_state) != qa::rb_choosing || !(MEM32(pad + qa::pad_pressed) & qa::pad_a) || list > 5) return;
  fge.rb_second_seen = MEM32(pad + qa::pad_second);
  uint32_t cols = MEM8(screen + qa::rb_cols), rows = MEM8(screen + qa::rb_rows), page = MEM16(screen + qa::rb_page);
  uint32_t slot = MEM32(screen + qa::rb_slots[list]) +
                  ((page * rows + MEM8(screen + qa::rb_row)) * cols + MEM8(screen + qa::rb_col)) * 4;
  if (MEM16(slot) && fge.rb_nsent < 64) fge.rb_sent[fge.rb_nsent++] = MEM16(slot);
  R(0) = R(1) = R(2) = 0xBAD;  // the registers it leaves are its own
}
static void f_5ae75c(guest_cpu *ctx) { PROLOGUE(0x5AE75C); fge.qc_runs++, R(0) = fge.qc_answer; }
static void f_5ae768(guest_cpu *ctx) { PROLOGUE(0x5AE768); fge.qc_runs++, R(0) = fge.qc_answer; }
static void f_87b544(guest_cpu *ctx) { PROLOGUE(0x87B544); fge.title_runs++; }
// ---- KO ----
static uint32_t ko_body(guest_cpu *ctx) { return MEM32(R(0) + fa::monster_body); }
static void f_29db54(guest_cpu *ctx) {
  PROLOGUE(0x29DB54);
  MEM16(ko_body(ctx) + 0x4D2) = (uint16_t)(MEM16(ko_body(ctx) + 0x4D2) + R(3));
}
static void f_2a2e18(guest_cpu *ctx) {
  PROLOGUE(0x2A2E18);
  uint32_t b = ko_body(ctx);
  int32_t buildup = (int16_t)MEM16(b + 0x5D76) + (int16_t)(R(1) & 0xFFFF), threshold = (int16_t)MEM16(b + 0x5D78);
  R(0) = 0;
  if (MEM8(b + 0x5E08) & 0x10) return;
  if (buildup >= threshold && !fge.ko_hold) {
    MEM16(b + 0x5D76) = 0;
    MEM8(b + 0x5E08) |= 0x10;
    R(0) = 1;
    return;
  }
  MEM16(b + 0x5D76) = (uint16_t)(buildup >= threshold ? threshold : buildup);
}
static void f_2a2f0c(guest_cpu *ctx) {
  PROLOGUE(0x2A2F0C);
  MEMF(ko_body(ctx) + 0x5E0C) = fge.ko_frames;
  MEM8(ko_body(ctx) + 0x5D80) += 1;
}
static void f_2a2f80(guest_cpu *ctx) {
  PROLOGUE(0x2A2F80);
  MEM16(ko_body(ctx) + 0x5D78) = (uint16_t)((int16_t)MEM16(ko_body(ctx) + 0x5D78) + fge.ko_raise);
}
static void f_2a398c(guest_cpu *ctx) {
  PROLOGUE(0x2A398C);
  uint32_t b = ko_body(ctx);
  int32_t buildup = (int16_t)MEM16(b + 0x5D76) - fge.ko_decay;
  MEM16(b + 0x5D76) = (uint16_t)(buildup < 0 ? 0 : buildup);
  if (fge.ko_wake) MEM8(b + 0x5E08) &= (uint8_t)~0x10;
}
// ---- Co-operative play ----
namespace ya = sync_addr;
static void f_2cafe8(guest_cpu *ctx) {
  PROLOGUE(0x2CAFE8);
  fge.em_sends++, fge.em_send_type = R(1);
  R(0) = 1;
}
static void f_276984(guest_cpu *ctx) {
  PROLOGUE(0x276984);
  fge.em_actions++;
  for (int i = 0; i < 3; i++) fge.em_action_r[i] = R(i);
}
// The small-monster receive routine (r0 the monster, r2 the message): the filter's patch call first.
static void f_2cb120(guest_cpu *ctx) {
  PROLOGUE(0x2CB120);
  if (emsync_filter(ctx)) {
    fge.em_dropped++;
    return;
  }
  fge.em_received++;
}
static void f_370968(guest_cpu *ctx) {
  PROLOGUE(0x370968);
  fge.hit_runs++, fge.hit_r1 = R(1), fge.hit_r2 = R(2);
  uint32_t target = R(2), st = MEM32(target + ya::mon_state);
  if (st) {
    for (uint32_t i = 0; i < 8; i++)
      MEM16(st + ya::st_counters + 2 * i) = (uint16_t)(MEM16(st + ya::st_counters + 2 * i) + fge.hit_damage[i]);
    if (fge.hit_reaction) MEM8(st + ya::st_reaction) = fge.hit_reaction;
  }
  uint32_t saved[16];
  memcpy(saved, ctx->r, sizeof saved);
  R(13) -= 8;
  MEM32(R(13)) = fge.hit_aggro_flag;
  R(0) = target, R(1) = 0, R(2) = fge.hit_aggro_slot, R(3) = fge.hit_aggro;
  guest_call(ctx, 0x29DD40);
  memcpy(ctx->r, saved, sizeof saved);
}
static void f_29dd40(guest_cpu *ctx) {
  PROLOGUE(0x29DD40);
  fge.aggro_runs++;
  fge.aggro_sum += (int32_t)R(3);
  fge.aggro_flag = MEM32(R(13));
}
static void f_297ddc(guest_cpu *ctx) {
  PROLOGUE(0x297DDC);
  fge.apply_runs++, fge.apply_r0 = R(0);
  uint32_t st = MEM32(R(0) + ya::mon_state);
  if (!st) return;
  fge.apply_saw_applied = MEM8(st + ya::st_applied);
  for (uint32_t k = 0; k < 8; k++) {
    MEM8(st + ya::st_breaks + ya::part_stride * k) += fge.apply_breaks[k];
    fge.apply_breaks[k] = 0;
  }
}
static void f_36b15c(guest_cpu *ctx) {
  PROLOGUE(0x36B15C);
  fge.collision_runs++;
}
static void f_267254(guest_cpu *ctx) {
  PROLOGUE(0x267254);
  R(0) = fge.priority[R(1) & 15];
}
static void f_2900200(guest_cpu *ctx) {
  PROLOGUE(0x2900200);
  fge.method_runs++, fge.method_r0 = R(0), fge.method_r1 = R(1);
  memcpy(fge.method_pack, g_guest_base + R(1), sizeof fge.method_pack);
  for (int i = 4; i <= 12; i++) R(i) = 0xC0FFEE00u + (uint32_t)i;
  for (int i = 0; i < 16; i++) S(i) = -1.0f;
}
// ---- Developer tools ----
static void f_29d6f8(guest_cpu *ctx) {
  PROLOGUE(0x29D6F8);
  fge.damage_runs++, fge.damage_r2 = R(2);
  if (interp_owns(0x29D6F8)) arm_twin(ctx, 0x29D6F8);
}
static void f_36c0c0(guest_cpu *ctx) {
  PROLOGUE(0x36C0C0);
  fge.plcoll_runs++;
  uint32_t r0 = R(0);
  R(0) = 1;
  f_370968(ctx);  // r1 the attack, r2 the target
  fge.plcoll_answer = R(0);
  R(0) = r0;
}
static void f_36bb38(guest_cpu *ctx) {
  PROLOGUE(0x36BB38);
  fge.coll_runs++;
  if (host_fn shape = fakegame_fn_at(fge.shape_fn)) {
    R(0) = fge.shape_a, R(1) = fge.shape_b;
    shape(ctx);
    fge.shape_answer = R(0);
  }
}
static void shape_hit(guest_cpu *ctx) { fge.shape_runs++, R(0) = 1; }
static void f_368198(guest_cpu *ctx) { PROLOGUE(0x368198); shape_hit(ctx); }
static void f_367b5c(guest_cpu *ctx) { PROLOGUE(0x367B5C); shape_hit(ctx); }
static void f_3683dc(guest_cpu *ctx) { PROLOGUE(0x3683DC); shape_hit(ctx); }
static void f_da5824(guest_cpu *ctx) { PROLOGUE(0xDA5824); fge.frame_runs++; }
static void f_276154(guest_cpu *ctx) {
  PROLOGUE(0x276154);
  fge.set_action_runs++;
  if (interp_owns(0x276154)) arm_twin(ctx, 0x276154);
}
static void f_2bb828(guest_cpu *ctx) { PROLOGUE(0x2BB828); R(0) = fge.rate_answer; }
static void f_282f80(guest_cpu *ctx) { PROLOGUE(0x282F80); emtrace_cmd(ctx); }
static void f_4e9b7c(guest_cpu *ctx) { PROLOGUE(0x4E9B7C); fge.table_runs++; }
static void f_4e9c50(guest_cpu *ctx) { PROLOGUE(0x4E9C50); fge.table_runs++; }
static void f_4831e0(guest_cpu *ctx) { PROLOGUE(0x4831E0); fge.pl_set_runs++; }
static void f_4ab670(guest_cpu *ctx) {
  PROLOGUE(0x4AB670);
  fge.do_runs++;
  for (int i = 0; i < 4; i++) fge.do_r[i] = R(i);
  MEM16(R(0) + 0x2506) = (uint16_t)R(1);
  MEM16(R(0) + 0x250A) = (uint16_t)R(2);
}
static void f_59f8b8(guest_cpu *ctx) { PROLOGUE(0x59F8B8); fge.quest_runs++; }
static void f_34cad8(guest_cpu *ctx) { PROLOGUE(0x34CAD8); fge.event_runs++, R(0) = 0; }
static void f_8bd0fc(guest_cpu *ctx) { PROLOGUE(0x8BD0FC); fge.idle_runs++; }
#define CAMERA_FN(a, low)                       \
  static void f_##low(guest_cpu *ctx) {         \
    PROLOGUE(a);                                \
    fge.cam_runs++, fge.cam_last = a;           \
    R(0) = fge.cam_answer;                      \
  }
CAMERA_FN(0x20FC1C, 20fc1c) CAMERA_FN(0x2A5900, 2a5900) CAMERA_FN(0x8BDFD0, 8bdfd0) CAMERA_FN(0x221A90, 221a90)
CAMERA_FN(0x21D4A0, 21d4a0) CAMERA_FN(0x21D728, 21d728) CAMERA_FN(0x21D900, 21d900) CAMERA_FN(0x249DCC, 249dcc)
CAMERA_FN(0x249D94, 249d94) CAMERA_FN(0x4A0698, 4a0698) CAMERA_FN(0x2162A8, 2162a8) CAMERA_FN(0x21635C, 21635c)
CAMERA_FN(0x229F24, 229f24) CAMERA_FN(0x229244, 229244)
#undef CAMERA_FN
static void f_bfc3d8(guest_cpu *ctx) { PROLOGUE(0xBFC3D8); __atomic_fetch_add(&fge.send_runs, 1, __ATOMIC_RELAXED); }

static const fakegame_fn entries[] = {
    {0x2BADAC, f_2badac},   {0x2BBF98, f_2bbf98},   {0x2C3D08, f_2c3d08},   {0x10DC598, f_10dc598},
    {0x10F6CD0, f_10f6cd0}, {0x11229D4, f_11229d4}, {0x13085E8, f_13085e8}, {0x2900140, f_2900140},
    {0x36919C, f_36919c},   {0x834D00, f_834d00},   {0x47CA28, f_47ca28},   {0x47F590, f_47f590},
    {0x49028C, f_49028c},   {0x494200, f_494200},   {0x5D6DF0, f_5d6df0},   {0x66C880, f_66c880},
    {0x67957C, f_67957c},   {0x2BAAAC, f_2baaac},   {0x21C33C, f_21c33c},   {0x21C358, f_21c358},
    {0xB57A10, f_b57a10},   {0xB57FA4, f_b57fa4},   {0xA6F854, f_a6f854},   {0x85E758, f_85e758},
    {0x844D08, f_844d08},   {0x844C34, f_844c34},   {0x41E580, f_41e580},   {0x29001C0, f_29001c0},
    {0xC45E64, f_c45e64},   {0xC3F8C4, f_c3f8c4},   {0xC55524, f_c55524},   {0xEA757C, f_ea757c},
    {0x74AF8C, f_74af8c},   {0x8439EC, f_8439ec},   {0x984E94, f_984e94},   {0x5A08E8, f_5a08e8},
    {0x5ACE14, f_5ace14},   {0x5B8090, f_5b8090},   {0x5BA50C, f_5ba50c},   {0x5B7FD8, f_5b7fd8},
    {0x5B8070, f_5b8070},   {0x5B85D8, f_5b85d8},   {0x5BB318, f_5bb318},   {0x5BC96C, f_5bc96c},
    {0x983074, f_983074},   {0x981E34, f_981e34},   {0x981BB0, f_981bb0},   {0x2900180, f_2900180},
    {0x46E964, f_46e964},   {0x475A68, f_475a68},   {0x80DCEC, f_80dcec},   {0x760918, f_760918},
    {0x76E6A8, f_76e6a8},   {0xB66164, f_b66164},   {0x8BD720, f_8bd720},   {0x6E3ECC, f_6e3ecc},
    {0x6DEE48, f_6dee48},   {0x588EE8, f_588ee8},   {0x5AE75C, f_5ae75c},   {0x5AE768, f_5ae768},
    {0x87B544, f_87b544},   {0xBFC3D8, f_bfc3d8},   {0x29DB54, f_29db54},   {0x2A2E18, f_2a2e18},
    {0x2A2F0C, f_2a2f0c},   {0x2A2F80, f_2a2f80},   {0x2A398C, f_2a398c},   {0x2CAFE8, f_2cafe8},
    {0x276984, f_276984},   {0x370968, f_370968},   {0x29DD40, f_29dd40},   {0x297DDC, f_297ddc},
    {0x36B15C, f_36b15c},   {0x267254, f_267254},   {0x2900200, f_2900200}, {0x2CB120, f_2cb120},
    {0x29D6F8, f_29d6f8},   {0x36C0C0, f_36c0c0},   {0x36BB38, f_36bb38},
    {0x368198, f_368198},   {0x367B5C, f_367b5c},   {0x3683DC, f_3683dc},   {0xDA5824, f_da5824},
    {0x276154, f_276154},   {0x2BB828, f_2bb828},   {0x282F80, f_282f80},   {0x20FC1C, f_20fc1c},
    {0x2A5900, f_2a5900},   {0x8BDFD0, f_8bdfd0},   {0x221A90, f_221a90},   {0x21D4A0, f_21d4a0},
    {0x21D728, f_21d728},   {0x21D900, f_21d900},   {0x249DCC, f_249dcc},   {0x249D94, f_249d94},
    {0x4A0698, f_4a0698},   {0x2162A8, f_2162a8},   {0x21635C, f_21635c},   {0x229F24, f_229f24},
    {0x229244, f_229244},   {0x4E9B7C, f_4e9b7c},   {0x4E9C50, f_4e9c50},   {0x4831E0, f_4831e0},
    {0x4AB670, f_4ab670},   {0x59F8B8, f_59f8b8},   {0x34CAD8, f_34cad8},   {0x8BD0FC, f_8bd0fc},
};
const fakegame_fn *const fakegame_enh_fns = entries;
const uint32_t fakegame_enh_count = sizeof entries / sizeof entries[0];
