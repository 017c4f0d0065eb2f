// The fake game's functions in the generated code's form: the hook prologue, the context by byte
// offsets, guest memory through g_guest_base, calls as tail or plain calls. Built at -O2.
#include "fakegame.h"

#include <utility>

#include "../standin/gen_contract.h"
#include "input/input_view_addrs.h"
#include "input/itembar_addrs.h"
#include "input/mousecam_addrs.h"

#ifndef VORN_RUNTIME_HASH
#define VORN_RUNTIME_HASH "0000000000000000"  // programs that never load the tables through the runtime
#endif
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

struct fn_entry {
  uint32_t address;
  host_fn fn;
};
static const fn_entry entries[] = {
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
    {0x2900000, f_2900000}, {0x2900040, f_2900040}, {0x2900080, f_2900080},
    {0x8786D0, f_8786d0},   {0x84CFC0, f_84cfc0},   {0x76E538, f_76e538},   {0x2900100, f_2900100},
};
constexpr uint32_t N = sizeof entries / sizeof entries[0];
static uint32_t main_addrs[N];
static host_fn main_fns[N];
static const uint32_t main_count = N, sdk_count = 0;
static const game_tables tables = {1, VORN_RUNTIME_HASH, main_addrs, main_addrs, main_fns, main_fns,
                                   &main_count, &sdk_count};

extern "C" const game_tables *vorngame_tables(void) {
  for (uint32_t i = 0; i < N; i++) main_addrs[i] = entries[i].address, main_fns[i] = entries[i].fn;
  // The dispatcher searches the table: in address order, whatever order the entries are listed in.
  for (uint32_t i = 1; i < N; i++)
    for (uint32_t j = i; j > 0 && main_addrs[j - 1] > main_addrs[j]; j--) {
      std::swap(main_addrs[j - 1], main_addrs[j]);
      std::swap(main_fns[j - 1], main_fns[j]);
    }
  return &tables;
}
extern "C" const uint8_t vorngame_cpu_needs[16] = {0};

