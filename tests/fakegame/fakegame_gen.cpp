// The fake game's functions in the generated code's form: the hook prologue, the context by byte
// offsets, guest memory through g_guest_base, calls as tail or plain calls. Built at -O2.
#include "fakegame.h"

#include <utility>

#include "../standin/gen_contract.h"
#include "input/input_view_addrs.h"
#include "input/itembar_addrs.h"
#include "input/menuptr_addrs.h"
#include "input/mousecam_addrs.h"

#define MEM16(a) (*(uint16_t *)(g_guest_base + (uint32_t)(a)))
#define S0 (*(float *)((char *)ctx + 0x100))

fakegame_state fg;

namespace iv = input_view_addr;
namespace ib = itembar_addr;
namespace mc = mousecam_addr;

// ---- Item bar ----
static void f_4f7f38(guest_cpu *ctx) { PROLOGUE(0x4F7F38); fg.bar_runs[0]++; }
static void f_1417d68(guest_cpu *ctx) { PROLOGUE(0x1417D68); fg.bar_runs[1]++; }
static void f_47bcd0(guest_cpu *ctx) { PROLOGUE(0x47BCD0); R(0) = R(0) == fg.local_player && R(0) ? 1 : 0; }
static void f_47b918(guest_cpu *ctx) { PROLOGUE(0x47B918); R(0) = fg.busy; }
static void turning(guest_cpu *ctx, uint32_t fn) {
  fg.turn_calls++, fg.turn_fn = fn, fg.turn_slot = R(1), fg.turn_left = R(2);
  R(0) = R(2) ? R(1) - 1 : R(1) + 1;
}
static void f_4880fc(guest_cpu *ctx) { PROLOGUE(0x4880FC); turning(ctx, 0x4880FC); }
static void f_1417efc(guest_cpu *ctx) { PROLOGUE(0x1417EFC); turning(ctx, 0x1417EFC); }
static void f_2900000(guest_cpu *ctx) { PROLOGUE(0x2900000); fg.may_arg = R(1); R(0) = fg.may_turn; }

// ---- Camera ----
static void f_2255cc(guest_cpu *ctx) { PROLOGUE(0x2255CC); fg.stick_runs++; }
static void f_226e84(guest_cpu *ctx) { PROLOGUE(0x226E84); fg.aimcam_runs++; }
static void f_4a1738(guest_cpu *ctx) { PROLOGUE(0x4A1738); fg.aimturn_runs++; }
static void f_21eadc(guest_cpu *ctx) {
  PROLOGUE(0x21EADC);
  S0 = fg.pitch_limit[R(1) == 30];
  R(0) = 0;
}

// ---- Input translation ----
static void f_5de4b0(guest_cpu *ctx) { PROLOGUE(0x5DE4B0); fg.tr1_in = R(1); R(0) = R(1); }
static void f_5de4f8(guest_cpu *ctx) { PROLOGUE(0x5DE4F8); fg.tr2_in = R(1); R(0) = R(1); }
// The primary update translates both words of the command object it is given.
static void f_5de064(guest_cpu *ctx) {
  PROLOGUE(0x5DE064);
  fg.mb_r0 = R(0), fg.mb_runs++;
  R(13) -= 8;
  MEM32(R(13)) = R(4);
  MEM32(R(13) + 4) = R(14);
  R(4) = R(0);
  R(1) = fg.buttons;
  R(14) = 0x5DE080;
  f_5de4b0(ctx);
  fg.tr1_out = R(0);
  MEM32(R(4) + 4) = R(0);
  R(0) = R(4);
  R(1) = fg.buttons2;
  R(14) = 0x5DE090;
  f_5de4f8(ctx);
  R(4) = MEM32(R(13));
  R(14) = MEM32(R(13) + 4);
  R(13) += 8;
}
static void f_4a79cc(guest_cpu *ctx) { PROLOGUE(0x4A79CC); fg.player_runs++; }
static void f_48d1f0(guest_cpu *ctx) { PROLOGUE(0x48D1F0); fg.town_runs++; }
static void f_485ec4(guest_cpu *ctx) { PROLOGUE(0x485EC4); MEM32(R(0) + iv::pl_arts) = 0; }
static void f_47eccc(guest_cpu *ctx) {
  PROLOGUE(0x47ECCC);
  if (!fg.clear_requests) return;
  R(13) -= 8;
  MEM32(R(13) + 4) = R(14);
  R(14) = 0x47EE08;
  f_485ec4(ctx);
  R(14) = MEM32(R(13) + 4);
  R(13) += 8;
}
static void f_4a7b40(guest_cpu *ctx) {
  PROLOGUE(0x4A7B40);
  R(13) -= 8;
  MEM32(R(13) + 4) = R(14);
  R(14) = 0x4A7B80;
  f_47eccc(ctx);
  R(14) = MEM32(R(13) + 4);
  R(13) += 8;
}
static void mapper(guest_cpu *) { fg.mapper_runs++; }
#define MAPPER(a, n) static void f_##n(guest_cpu *ctx) { PROLOGUE(a); mapper(ctx); }
MAPPER(0x1360058, 1360058) MAPPER(0x1369554, 1369554) MAPPER(0x136F404, 136f404) MAPPER(0x137731C, 137731c)
MAPPER(0x137EB58, 137eb58) MAPPER(0x138C920, 138c920) MAPPER(0x1399114, 1399114) MAPPER(0x13A03A8, 13a03a8)
MAPPER(0x13AA60C, 13aa60c) MAPPER(0x13B1DC8, 13b1dc8) MAPPER(0x13BAEF0, 13baef0) MAPPER(0x13C2D54, 13c2d54)
MAPPER(0x13CBD88, 13cbd88) MAPPER(0x13D42B0, 13d42b0) MAPPER(0x13E426C, 13e426c)
static void f_992728(guest_cpu *ctx) {
  PROLOGUE(0x992728);
  uint32_t m = MEM32(iv::manager_word);
  for (int i = 0; i < 4; i++) fg.town_seen[i] = MEM32(m + iv::mgr_town + 4 * i);
}
static void f_85f93c(guest_cpu *ctx) { PROLOGUE(0x85F93C); R(0) = fg.kc_mask; }
static void kc_caller(guest_cpu *ctx, uint32_t ret) {
  R(13) -= 8;
  MEM32(R(13) + 4) = R(14);
  R(14) = ret;
  f_85f93c(ctx);
  R(14) = MEM32(R(13) + 4);
  R(13) += 8;
}
static void f_47cc00(guest_cpu *ctx) { PROLOGUE(0x47CC00); kc_caller(ctx, 0x47CC58); }
static void f_4a0000(guest_cpu *ctx) { PROLOGUE(0x4A0000); kc_caller(ctx, 0x4A0008); }
static void f_dad28c(guest_cpu *ctx) { PROLOGUE(0xDAD28C); R(0) = fg.pointer_slot; }
static void f_5a5ed0(guest_cpu *ctx) { PROLOGUE(0x5A5ED0); R(0) = fg.arts_blocked; }
static void f_86eeec(guest_cpu *ctx) { PROLOGUE(0x86EEEC); fg.hunt_menu_runs++; }
static void f_2900040(guest_cpu *ctx) { PROLOGUE(0x2900040); R(0) = fg.bar_answer; }
// One input frame of the game: the primary update on the manager's command object, the player's update
// and no-input step, the town update and the town pad. r0 = the player (0: none), r1 = in town.
static void f_2900080(guest_cpu *ctx) {
  PROLOGUE(0x2900080);
  uint32_t m = MEM32(iv::manager_word), player = R(0);
  R(13) -= 8;
  MEM32(R(13)) = player;
  MEM32(R(13) + 4) = R(1);
  R(0) = m + iv::mgr_command;
  f_5de064(ctx);
  if (player) {
    R(0) = MEM32(R(13));
    f_4a79cc(ctx);
    R(0) = MEM32(R(13));
    f_4a7b40(ctx);
  }
  if (MEM32(R(13) + 4)) f_48d1f0(ctx);
  f_992728(ctx);
  R(13) += 8;
}

// ---- Menu widgets: a small model that moves the row and column bytes as a player's press would ----
namespace mp = menuptr_addr;
static int clamp_step(int v, int d, int n) {
  v += d;
  return v < 0 ? 0 : v >= n ? (n > 0 ? n - 1 : 0) : v;
}
static void note_widget(guest_cpu *ctx) {
  fg.widget_runs++, fg.widget_bits = R(1), fg.widget_r2 = R(2), fg.widget_r3 = R(3), fg.lr_seen = R(14);
}
// A list: row byte 0x0D, visible rows 0x0E, page 0x10, items 0x14; up 0x10, down 0x40.
static void f_74ee98(guest_cpu *ctx) {
  PROLOGUE(0x74EE98);
  note_widget(ctx);
  uint32_t o = R(0);
  int vis = MEM8(o + 0x0E), items = MEM16(o + 0x14), page = MEM16(o + 0x10);
  int cells = items - vis * page;
  cells = cells < 0 ? 0 : cells > vis ? vis : cells;
  int d = fg.widget_frozen ? 0 : ((R(1) & 0x40) ? 1 : 0) - ((R(1) & 0x10) ? 1 : 0);
  MEM8(o + 0x0D) = (uint8_t)clamp_step(MEM8(o + 0x0D), d, cells);
}
// A grid: column 0x14, row 0x15, columns 0x16, visible rows 0x17, page 0x18, pages 0x1A, items 0x1C; left
// 0x80, right 0x20, and the page buttons' bits turn the page.
static void grid(guest_cpu *ctx) {
  note_widget(ctx);
  uint32_t o = R(0);
  int cols = MEM8(o + 0x16) ? MEM8(o + 0x16) : 1, vis = MEM8(o + 0x17);
  int page = MEM16(o + 0x18), pages = MEM16(o + 0x1A);
  if ((R(1) & fg.page_key[1]) && page + 1 < pages) MEM16(o + 0x18) = (uint16_t)(page + 1);
  if ((R(1) & fg.page_key[0]) && page > 0) MEM16(o + 0x18) = (uint16_t)(page - 1);
  int dr = ((R(1) & 0x40) ? 1 : 0) - ((R(1) & 0x10) ? 1 : 0), dc = ((R(1) & 0x20) ? 1 : 0) - ((R(1) & 0x80) ? 1 : 0);
  MEM8(o + 0x15) = (uint8_t)clamp_step(MEM8(o + 0x15), dr, vis);
  MEM8(o + 0x14) = (uint8_t)clamp_step(MEM8(o + 0x14), dc, cols);
}
static void f_7530d4(guest_cpu *ctx) { PROLOGUE(0x7530D4); grid(ctx); }
static void f_7536e8(guest_cpu *ctx) { PROLOGUE(0x7536E8); grid(ctx); }
// The two-cell choice: row byte 0x00, previous bits in r2 and next bits in r3.
static void f_74fbb0(guest_cpu *ctx) {
  PROLOGUE(0x74FBB0);
  note_widget(ctx);
  int d = ((R(1) & R(3)) ? 1 : 0) - ((R(1) & R(2)) ? 1 : 0);
  MEM8(R(0)) = (uint8_t)clamp_step(MEM8(R(0)), d, 2);
}
// The tone slider: its value at 0x84 steps by one for r2's 0x80 (left) and 0x20 (right), within 1-184.
static void f_8babe4(guest_cpu *ctx) {
  PROLOGUE(0x8BABE4);
  fg.widget_runs++, fg.widget_r2 = R(2);
  int v = (int)MEM32(R(0) + mp::slider_value) + ((R(2) & 0x20) ? 1 : 0) - ((R(2) & 0x80) ? 1 : 0);
  MEM32(R(0) + mp::slider_value) = (uint32_t)(v < 1 ? 1 : v > 184 ? 184 : v);
}
// The value object's setter: the slider shows the value; the registers it uses are left changed.
static void f_745a40(guest_cpu *ctx) {
  PROLOGUE(0x745A40);
  fg.setter_calls++, fg.setter_r0 = R(0), fg.setter_r1 = R(1), fg.setter_s0 = S0;
  if (fg.slider) MEM32(fg.slider + mp::slider_value) = (uint32_t)S0;
  R(0) = R(1) = R(2) = R(3) = 0xDEAD;
  S0 = -1.0f;
}
static void f_74fa74(guest_cpu *ctx) { PROLOGUE(0x74FA74); fg.spinner_runs++, fg.spinner_r3 = R(3), fg.lr_seen = R(14); }
static void f_9437bc(guest_cpu *ctx) { PROLOGUE(0x9437BC); fg.tradein_runs++; }
static void f_85f914(guest_cpu *ctx) { PROLOGUE(0x85F914); R(0) = fg.page_key[1]; }
static void f_85f8c4(guest_cpu *ctx) { PROLOGUE(0x85F8C4); R(0) = fg.page_key[0]; }
static host_fn widget_fn(uint32_t address);
// The list widget: updates its list from its two calls, with the same object and input word.
static void f_74c130(guest_cpu *ctx) {
  PROLOGUE(0x74C130);
  fg.list_widget_runs++;
  uint32_t object = R(0), bits = R(1);
  R(13) -= 8;
  MEM32(R(13) + 4) = R(14);
  R(14) = mp::list_call1;
  f_74ee98(ctx);
  R(0) = object, R(1) = bits, R(14) = mp::list_call2;
  f_74ee98(ctx);
  R(14) = MEM32(R(13) + 4);
  R(13) += 8;
}
// Calls the widget function fg.call_fn as if from fg.call_lr.
static void f_29000c0(guest_cpu *ctx) {
  PROLOGUE(0x29000C0);
  R(13) -= 8;
  MEM32(R(13) + 4) = R(14);
  R(14) = fg.call_lr;
  widget_fn(fg.call_fn)(ctx);
  R(14) = MEM32(R(13) + 4);
  R(13) += 8;
}
// ---- Button prompts ----
static void f_8786d0(guest_cpu *ctx) { PROLOGUE(0x8786D0); fg.melody_runs++, fg.melody_r0 = R(0); }
static void f_76e538(guest_cpu *ctx) { PROLOGUE(0x76E538); fg.seq_runs++, fg.seq_row = R(0), fg.seq_r2 = R(2); }
static void seq_caller(guest_cpu *ctx, uint32_t ret) {
  R(13) -= 8;
  MEM32(R(13) + 4) = R(14);
  R(2) = 7;  // the row's own sequence
  R(14) = ret;
  f_76e538(ctx);
  R(14) = MEM32(R(13) + 4);
  R(13) += 8;
}
// The art-row builder: runs the row sequence for its row from 0x84D2A4.
static void f_84cfc0(guest_cpu *ctx) { PROLOGUE(0x84CFC0); fg.art_row_runs++; seq_caller(ctx, 0x84D2A4); }
static void f_2900100(guest_cpu *ctx) { PROLOGUE(0x2900100); seq_caller(ctx, 0x2900108); }

static const fakegame_fn entries[] = {
    {0x21EADC, f_21eadc},   {0x2255CC, f_2255cc},   {0x226E84, f_226e84},   {0x47B918, f_47b918},
    {0x47BCD0, f_47bcd0},   {0x47CC00, f_47cc00},   {0x47ECCC, f_47eccc},   {0x485EC4, f_485ec4},
    {0x4880FC, f_4880fc},   {0x48D1F0, f_48d1f0},   {0x4A0000, f_4a0000},   {0x4A1738, f_4a1738},
    {0x4A79CC, f_4a79cc},   {0x4A7B40, f_4a7b40},   {0x4F7F38, f_4f7f38},   {0x5A5ED0, f_5a5ed0},
    {0x5DE064, f_5de064},   {0x5DE4B0, f_5de4b0},   {0x5DE4F8, f_5de4f8},   {0x85F93C, f_85f93c},
    {0x86EEEC, f_86eeec},   {0x992728, f_992728},   {0xDAD28C, f_dad28c},   {0x1360058, f_1360058},
    {0x1369554, f_1369554}, {0x136F404, f_136f404}, {0x137731C, f_137731c}, {0x137EB58, f_137eb58},
    {0x138C920, f_138c920}, {0x1399114, f_1399114}, {0x13A03A8, f_13a03a8}, {0x13AA60C, f_13aa60c},
    {0x13B1DC8, f_13b1dc8}, {0x13BAEF0, f_13baef0}, {0x13C2D54, f_13c2d54}, {0x13CBD88, f_13cbd88},
    {0x13D42B0, f_13d42b0}, {0x13E426C, f_13e426c}, {0x1417D68, f_1417d68}, {0x1417EFC, f_1417efc},
    {0x2900000, f_2900000}, {0x2900040, f_2900040}, {0x2900080, f_2900080}, {0x29000C0, f_29000c0},
    {0x745A40, f_745a40},   {0x74C130, f_74c130},   {0x74EE98, f_74ee98},   {0x74FA74, f_74fa74},
    {0x74FBB0, f_74fbb0},   {0x7530D4, f_7530d4},   {0x7536E8, f_7536e8},   {0x85F8C4, f_85f8c4},
    {0x85F914, f_85f914},   {0x8BABE4, f_8babe4},   {0x9437BC, f_9437bc},
    {0x8786D0, f_8786d0},   {0x84CFC0, f_84cfc0},   {0x76E538, f_76e538},   {0x2900100, f_2900100},
};
static host_fn widget_fn(uint32_t address) {
  for (const fakegame_fn &e : entries)
    if (e.address == address) return e.fn;
  return f_74ee98;
}
const fakegame_fn *const fakegame_input_fns = entries;
const uint32_t fakegame_input_count = sizeof entries / sizeof entries[0];
