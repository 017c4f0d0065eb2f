// The live action profile and what is derived from it, per-frame action sampling with the game-command
// merge and the Interact gate, and the binding editor's rows.
#pragma once
#include "input/actions.h"

// ---- The live profile ----

void act_init(const char *path);
const action_profile *act_use_profile(const action_profile *profile);
void act_get_profile(action_profile *out);
// The live profile, for reading single flags without the lock: read them with act_flag.
const action_profile *act_profile();
uint8_t act_flag(const uint8_t *flag);
uint8_t act_enabled();
uint8_t act_split();
uint8_t act_crouch_split();
uint8_t act_art_keys();
uint8_t act_target_log();
int act_menu_confirm_policy();  // 1 south confirms, 2 east, -1 not known
uint64_t act_interact_share(int table);
int act_shared_frames();
void act_set_target(int category);

// The effective binding: the class table's record, else the base table's, else (Interact, WeaponR and
// Crouch only) the same for the first fallback. *found receives the action whose record it is.
const ActBinding *binding_in(const action_profile *p, int scheme, int action, int table, int *found);
const ActBinding *act_effective(const action_profile *p, int scheme, int action, int table, int *found);
bool act_split_in(const action_profile *p);
bool act_crouch_split_in(const action_profile *p);
int act_crouch_clash_in(const action_profile *p, char *text160);
int act_validate(const action_profile *p);
bool act_uses_input(input_code code);

bool act_chords_overlap(const input_code *a, uint32_t na, const input_code *b, uint32_t nb);
bool act_chords_same(const input_code *a, uint32_t na, const input_code *b, uint32_t nb);
bool act_bindings_overlap(const ActBinding *a, const ActBinding *b);

// Between the live profile and the sampling only: the spin lock and the profile it guards.
void act_lock();
void act_unlock();
const action_profile *act_live_profile_locked();
uint64_t act_profile_generation_locked();

// One consistent-enough read of the derived values (each an atomic of its own).
struct act_derived {
  uint8_t prof_on, split, crouch_split, crouch_own, crouch_clash, open_talk_union, open_talk_bound;
  uint8_t sheathed_attack_a;
  uint64_t confirm_mask;
  int32_t target_category;
};
act_derived act_derived_now();

// ---- Per-frame sampling ----

// One sampling: per binding table the held actions and those newly held; the test pointer.
struct act_record {
  uint64_t held[ACT_TABLES];
  uint64_t pressed[ACT_TABLES];
  int32_t ptr_x, ptr_y;
  uint8_t ptr_pressed, ptr_active;
};
static_assert(sizeof(act_record) == 272, "the action record is 272 bytes");

typedef bool (*act_held_fn)(void *data, input_code code);
// The physical inputs the scheme's default mapping turns into console button 0-15; returns the count.
typedef int (*act_sources_fn)(void *data, int button, int scheme, input_code *out, int capacity);

struct act_sample_ctx {
  void *data;
  act_held_fn held;
  act_sources_fn sources;
  uint64_t sw_held;   // console buttons the default mappings produced this frame
  uint64_t sw_extra;  // of those, the ones from scripted steps and the touch panel
  uint8_t suppress;
  uint8_t dash_zr;
  uint64_t frame;
};

enum { ACT_CLAIM_MAX = 400 };

// A claimed-input list: the physical inputs bound to a view's actions, cut at 400 (duplicates kept),
// with a bitmap of the codes below 0x2080 for quick membership.
struct act_claimed {
  uint32_t n;
  input_code codes[ACT_CLAIM_MAX];
  uint64_t bits[0x2080 / 64];
};

void act_sample(const act_sample_ctx *ctx, act_record *out);
bool sw_held(const act_sample_ctx *ctx, const act_claimed *list, int flags, int button);
void act_inject(int action, uint32_t frames, uint64_t now);
uint64_t act_injected(uint64_t frame);
// Ends every injection (a fresh start).
void act_inject_clear();

struct act_gate_state {
  int32_t state;  // 0 idle, 1 window open, 2 Interact won, 3 the sharing actions won, 4 replaying
  uint64_t opened;
  uint64_t replay_until;
  uint64_t withheld;
};
uint64_t act_gate(act_gate_state *g, uint64_t actions, uint64_t sharing, bool interacted, uint64_t frame,
                  uint64_t window);
uint32_t act_view(uint32_t view, uint32_t game, uint64_t actions, bool dash_zr);
uint32_t act_view_managed(uint32_t view, bool dash_zr);
uint32_t act_virtual_bits(uint64_t actions);

// ---- Binding editor rows ----

struct act_row_def {
  const char *name;
  const char *label;
  int32_t group;  // 0 Hunt and town, 1 Menus
  int32_t actions[4];  // -1 ends the list
};

int act_row_count();
const act_row_def *act_row(int index);
const char *act_row_group_name(int group);
int act_row_of(int action);
uint32_t act_row_views(int row);
int act_row_state(const action_profile *p, int scheme, int row, ActBinding *out);
void act_row_set(action_profile *p, int scheme, int row, const ActBinding *binding);
bool act_rows_overlap(const action_profile *p, int row, int other);
bool act_rows_clash(const action_profile *p, int scheme, int row, int other);
uint64_t act_row_claim(action_profile *p, int scheme, int row, input_code input, act_sources_fn sources, void *data,
                       bool dash_zr);
int act_rows_unset(const action_profile *p, int scheme, uint64_t *out);
int act_layout(const action_profile *p);
