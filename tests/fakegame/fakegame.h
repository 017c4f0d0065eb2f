// The fake game: contract-form stand-ins of the game's input, camera, item-bar and menu code at the
// game's own addresses (fakegame_gen.cpp), and of the code the enhancements hook and patch
// (fakegame_enh.cpp), each with the smallest body the hooks on them need, and what they record.
#pragma once
#include <cstdint>

#include "core/contract.h"

// What the fake game's functions answer and what they saw. Set and read by the test between calls.
struct fakegame_state {
  uint32_t local_player;    // 0x47BCD0 answers 1 for this object
  uint32_t busy;            // 0x47B918's answer
  uint32_t may_turn;        // the may-turn entry's answer
  uint32_t may_arg;         // its last argument
  uint32_t turn_calls, turn_fn, turn_slot, turn_left;  // the last call of a turning function
  uint32_t bar_runs[2];     // item bar, companion bar
  float pitch_limit[2];     // 0x21EADC's degrees for 29 and 30
  uint32_t stick_runs, aimcam_runs, aimturn_runs;
  // Input translation.
  uint32_t buttons, buttons2;        // the words the primary update hands to the two translations
  uint32_t mb_r0, mb_runs;           // what the primary update received
  uint32_t tr1_in, tr1_out, tr2_in;  // what the translations received and the first answered
  uint32_t pointer_slot;             // 0xDAD28C's answer
  uint32_t arts_blocked;             // 0x5A5ED0's answer
  uint32_t bar_answer;               // the player's bar query answer
  uint32_t kc_mask;                  // the R key-code function's answer
  uint32_t town_seen[4];             // the manager's town words during the town pad call
  uint32_t clear_requests;           // the no-input step clears the player's requests
  uint32_t mapper_runs, town_runs, player_runs, hunt_menu_runs;
  // Menu widgets: what the updates received, and the page buttons' bits the key-code functions answer.
  uint32_t widget_runs, widget_bits, widget_r2, widget_r3;
  uint32_t page_key[2];                 // 0x85F8C4 (previous), 0x85F914 (next)
  uint32_t call_lr, call_fn;            // FG_WIDGET_CALL: the return address and the widget function
  uint32_t slider;                      // the slider object the setter writes its value into
  uint32_t setter_calls, setter_r0, setter_r1;
  float setter_s0;
  uint32_t spinner_runs, spinner_r3, tradein_runs, list_widget_runs;
  uint32_t lr_seen;                     // the return address the last widget update saw
  uint32_t widget_frozen;               // the list update ignores its input
  // Button prompts: the pause-menu toggle, the art-row builder and the row sequence call it makes.
  uint32_t melody_runs, melody_r0, art_row_runs, seq_runs, seq_row, seq_r2;
};
extern fakegame_state fg;

enum : uint32_t {
  FG_MAY_TURN = 0x2900000,     // the may-turn entry of the fixture's virtual tables
  FG_BAR_QUERY = 0x2900040,    // the bar query entry
  FG_FRAME = 0x2900080,        // one game input frame: primary update, translations, player, town pad
  FG_NO_INPUT = 0x4A7B40,      // the player's step that calls the no-input step from 0x4A7B7C
  FG_WEAPON_KC = 0x47CC00,     // a weapon R-action caller (returns to 0x47CC58)
  FG_DASH_KC = 0x4A0000,       // a dash caller of the R key code (returns to 0x4A0008)
  FG_DASH_KC_RET = 0x4A0008,
  FG_WIDGET_CALL = 0x29000C0,  // calls fg.call_fn with the return address fg.call_lr (r0-r3 passed on)
  FG_OTHER_SEQ = 0x2900100,    // a caller of the row sequence other than the art-row builder
};

// The functions of each part of the fake game; one tables record lists both (fakegame_tables.cpp).
struct fakegame_fn {
  uint32_t address;
  host_fn fn;
};
extern const fakegame_fn *const fakegame_input_fns;
extern const uint32_t fakegame_input_count;
extern const fakegame_fn *const fakegame_enh_fns;
extern const uint32_t fakegame_enh_count;
// The fake game's function at address, null when there is none.
host_fn fakegame_fn_at(uint32_t address);
// An address both parts list (the first found), 0 when none: each game function has one stand-in.
uint32_t fakegame_shared_address();
