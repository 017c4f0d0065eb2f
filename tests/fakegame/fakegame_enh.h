// The enhancements' part of the fake game: what its hooked functions and patch-call callers saw, and
// the addresses of its own helpers. Set and read by the test between calls.
#pragma once
#include <cstdint>

enum { FGE_LOG = 64 };

struct fakegame_enh_state {
  // The monster hate and notice updates: runs, the monster step they saw, and the monsters they ran for.
  uint32_t hate_runs, notice_runs;
  float hate_step, notice_step;
  uint32_t hate_log[FGE_LOG], notice_log[FGE_LOG];
  // The stall step: the scale it was given for its two timers.
  float stall_scale;
  // The turn step: the patch call's answer and the whole number the game takes of it.
  float turn_q;
  int32_t turn_whole;
  // FGE_CALL_AS: the function it calls and the return address it calls it with.
  uint32_t call_fn, call_lr;
  // The attack update: its runs, the game time the attack has lived and when its hit window closed.
  uint32_t atk_runs;
  float atk_elapsed, atk_closed_at;
  // The buff step: reloads and the tick it subtracted last.
  uint32_t buff_reloads, buff_tick;
  // The combination check: the trigger word it saw, the tick it counted its timer down by, and what the
  // window-press translation answered for the trigger word.
  uint16_t combo_seen;
  float combo_tick;
  uint32_t combo_window_press;
  // The mash check: its runs (the game's own evaluations).
  uint32_t mash_runs;
  // The shell and arrow updates: runs, the age the game saw after its step, and the scripted hit: the age
  // at which a shell's hit counter rises, or an arrow's hit timer is set to arrow_hit_timer; an arrow whose
  // timer runs out slows to arrow_slow times its velocity. A shell hits once; the arrow's hit is used up.
  uint32_t shell_runs, arrow_runs;
  float shell_age_seen, arrow_age_seen;
  float shell_hit_at, arrow_hit_at, arrow_hit_timer, arrow_slow;
  // The carry push the patch call answered, and the stage-view pushes not skipped.
  float carry_push;
  uint32_t stage_pushes;
  // The difficulty-row lookup: its runs and the kind it was asked for; it answers row_answer when set,
  // else the row row_index of the difficulty table.
  uint32_t row_lookups, row_kind, row_answer, row_index;
  // The view and projection functions (main and cut-scene alike): runs, and the matrices they write to
  // their r0. The screenshot-buffer maker: runs, and the screenshot flag of its thread while it ran.
  uint32_t view_runs, proj_runs;
  float view[16], proj[16];
  uint32_t shot_runs;
  uint8_t shot_flag;
  // The chat box's button guide: the guide object its getter answers, the shows with their r3 (the
  // changed flag), the slot and extra-line calls with the message id and text they were given; the
  // message receiver's runs and the mark byte it saw on its message.
  uint32_t guide_object, guide_shows, guide_show_r3, guide_slot_r3, guide_extra_r2;
  uint32_t receive_runs;
  uint8_t receive_mark;
  // The glyph placement (r1 the placement record) and the three glyph-quad draws (r2 the quad): runs, the
  // record's x offset and advance as the placement saw them, and the quad's x, y, width and height as the
  // last draw saw them, with its address.
  uint32_t place_runs;
  float place_x, place_advance;
  uint32_t quad_runs, quad_fn;
  float quad_seen[4];
  // The hub's quest counter. The accept saw r1; the filter lists the ids of vq_listed (0 ends it) and saw
  // the counter type; the lookup finds the entries whose handle names the quest (FGE_VQ_HANDLE_ID); the
  // list load saw the language and makes "list loaded" answer vq_list_ms fake ms later (-1: never); the
  // category and counter-UI functions saw these area types (build, fill, get, rows, update, draw); the UI
  // update shows the list again (state byte vq_ui_shows) when that is not 0.
  uint32_t vq_accept_r1, vq_accept_runs, vq_spawn_runs, vq_supply_runs;
  uint32_t vq_listed[16], vq_filter_runs, vq_filter_type;
  uint32_t vq_lookup_runs, vq_load_runs, vq_load_language;
  int32_t vq_list_ms;
  uint64_t vq_list_ready_ns;
  uint32_t vq_area_seen[6], vq_ui_runs[3], vq_ui_shows;
  // The resource manager's load entry: its calls, the type and path of the last (and the first's path), and its handles (from
  // vq_handle_base, 0x100 apart), which become loaded vq_res_ms fake ms after the load (-1: never), or no
  // handle at all while vq_res_missing is set.
  uint32_t vq_res_loads, vq_res_type, vq_res_missing, vq_handle_base;
  char vq_res_path[64], vq_res_first_path[64];  // the last load's and the first's
  int32_t vq_res_ms;
  uint32_t vq_handles[32];
  uint64_t vq_due_ns[32];
  // Equipment: the put-piece function treats a piece as wearable only while eq_wearable is set; its patch
  // call's answers and whether the piece went on; the class and panel callers' answers; the icon
  // functions' runs (the rectangle lookup writes 1, 2, 3, 4 when it runs).
  uint32_t eq_wearable, eq_swap_calls, eq_swap_last, eq_put_on, eq_class, eq_panel;
  uint32_t eq_rect_runs, eq_set_runs;
  // Event skip and fast load: the event updates; the wait the village-leave saw, r3 of the stream stop
  // and the fade value the music fade saw.
  uint32_t ev_runs, fl_leave_wait, fl_stream_r3;
  float fl_fade;
  // The reward box's update: it sends the cursor's item when A is pressed this frame in the choosing
  // state (the ids sent, up to 64) and saw the pad's second word then.
  uint32_t rb_runs, rb_sent[64], rb_nsent, rb_second_seen;
  // Quest credit: the answer of the two functions (low bit: not counted here) and their runs. The title
  // menu's update: its runs.
  uint32_t qc_answer, qc_runs, title_runs;
  // The game's network send: its runs (atomically: benchmarks send from several threads).
  uint32_t send_runs;
  // KO: the hit adds its amount (r3) to the body's pending KO; the apply adds r1's signed amount to the
  // buildup and, reaching the threshold, stuns (buildup 0, r0 1) or, while ko_hold is set, stops at the
  // threshold; the start sets the stun frames to ko_frames and counts a KO; the raise adds ko_raise to the
  // threshold; the decay takes ko_decay off the buildup and ends a stun while ko_wake is set.
  uint32_t ko_hold, ko_wake;
  int32_t ko_raise, ko_decay;
  float ko_frames;
  // Co-operative play. The small-monster send (answers 1), the monster action and the receive routine
  // (handled, or dropped by the filter's patch call): their runs and last arguments.
  uint32_t em_sends, em_send_type, em_actions, em_action_r[3], em_received, em_dropped;
  // The hit (r1 the hit record, r2 the target): it adds hit_damage to the eight damage counters of the
  // target's state record, sets the reaction kind when hit_reaction is not 0, and calls the aggro function
  // (r0 the target, r1 0, r2 hit_aggro_slot, r3 hit_aggro, hit_aggro_flag on the stack) through the
  // dispatcher, as the game's hit does. The aggro function: its runs, the sum of its amounts and the last
  // stack word. The apply (r0 the monster): its runs, the applied byte of the state record as it saw it,
  // and apply_breaks added to the break counts (then cleared). The collision: its runs. The reaction
  // priority: priority[r1 & 15].
  uint32_t hit_runs, hit_r1, hit_r2;
  uint16_t hit_damage[8];
  uint8_t hit_reaction;
  uint32_t hit_aggro, hit_aggro_slot, hit_aggro_flag;
  uint32_t aggro_runs, aggro_flag;
  int32_t aggro_sum;
  uint32_t apply_runs, apply_r0;
  uint8_t apply_saw_applied, apply_breaks[8];
  uint32_t collision_runs;
  uint32_t priority[16];
  // The monster's method for received part breaks (FGE_PART_METHOD): its runs, r0 and the 20-byte pack it
  // was handed; it leaves r4-r12 and s0-s15 changed, as any callee may.
  uint32_t method_runs, method_r0, method_r1;
  uint8_t method_pack[20];
  // The damage function (r0 monster, r1 part, r2 damage, r3 kind; then its ARM twin when a test built
  // one); the player collision calls the hit function with its attack (r1) and target (r2), r0 1, and
  // keeps the r0 it answers; the attack collision calls the shape test shape_fn with the shapes shape_a
  // and shape_b and keeps its answer; the shape tests answer 1 (a hit).
  uint32_t damage_runs, damage_r2, plcoll_runs, plcoll_answer, coll_runs, shape_fn, shape_a, shape_b, shape_answer,
      shape_runs;
  // The monsters' per-frame function, the set-action function (then its ARM twin), the hate rate (answers
  // rate_answer); the camera's functions: their runs, the last one run, and what they answer.
  uint32_t frame_runs, set_action_runs, rate_answer, cam_runs, cam_last, cam_answer;
  // The hunters' command-table setters and action setter (their runs); the do-action function (r0 the
  // hunter, r1 state, r2 action, r3 parameter): its runs and last arguments, and it puts the hunter in that
  // state and action (u16 at 0x2506 and 0x250A); the quest update, quest event (answers 0) and town idle:
  // their runs.
  uint32_t table_runs, pl_set_runs, do_runs, do_r[4], quest_runs, event_runs, idle_runs;
};
extern fakegame_enh_state fge;

enum : uint32_t {
  FGE_CALL_AS = 0x2900140,  // calls fge.call_fn as if from fge.call_lr (r0-r3 passed on)
  FGE_ICON_CODE = 0x29001C0,  // the icon-code function the game makes late (answers 7)
  FGE_VQ_LOAD = 0x2900180,  // the resource manager's load entry (manager, type, path, 2)
  FGE_VQ_HANDLE_ID = 0x10,  // u32 of a fake handle: the quest id its path named (0 for others)
  FGE_PART_METHOD = 0x2900200,  // a monster's method for received part breaks
  FGE_COMMAND = 0x282F80,   // the monsters' command interpreter: emtrace_cmd with r8 the monster, r0 the command
};
// The fake clock moved on: handles whose time has come are marked loaded. Tests hand it to the clock.
void fakegame_vq_clock(uint64_t now_ns);

// Fields of the fake game's own layout: the monster's stall timers, the attack's speed-free elapsed time is
// kept in fge, and a shell's velocity (the game keeps it elsewhere).
enum : uint32_t { FGE_STALL_TIMER0 = 0x40, FGE_STALL_TIMER1 = 0x44, FGE_SHELL_VEL = 0x1020 };
