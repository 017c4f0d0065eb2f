// The enhancements' test title's "generated" code in the contract form: the game's monster hate update
// at its address, where the enhancements' hook sits (it counts its runs and the monster step it saw in
// the monster record); the 3D scene's view and projection functions at theirs, where the camera hooks
// sit (twins of the title's ARM code, scene3d.h); and the game's title-menu update, under the title exit's
// hook: it counts its runs in the menu object and logs when the Back button (console B) it sees published
// changes, so that a test knows a press has reached the game; the monster functions the action tracer
// hooks and calls, and the town, quest and damage functions the quick hunt hooks and calls. Everything
// else runs in the interpreter.
#include <cstring>

#include "core/interp.h"
#include "gen_contract.h"
#include "guest/enh_title.h"
#include "guest/scene3d.h"
#include "shell/log.h"

// The runtime's published console buttons (input/input_pub.h, which needs SDL's headers).
void input_get(uint64_t *buttons, int32_t sticks[4]);

extern "C" void enh_hate_update_fn(guest_cpu *ctx);
extern "C" void enh_hate_update_fn(guest_cpu *ctx) {
  PROLOGUE(ENH_HATE_UPDATE);
  MEM32(R(0) + ENH_HATE_RUNS) += 1;
  MEM32(R(0) + ENH_HATE_STEP_SEEN) = MEM32(R(0) + ENH_MONSTER_STEP);
}

extern "C" void enh_title_update_fn(guest_cpu *ctx);
extern "C" void enh_title_update_fn(guest_cpu *ctx) {
  PROLOGUE(ENH_TITLE_UPDATE);
  MEM32(R(0) + ENH_TITLE_RUNS) += 1;
  static bool was;
  uint64_t buttons = 0;
  input_get(&buttons, nullptr);
  bool held = (buttons & 2) != 0;
  if (held != was) log_printf(held ? "[enh title] Back held\n" : "[enh title] Back released\n");
  was = held;
}

// The monsters' per-frame function (the tracer's hook runs after it) and the set-action function (r0 the
// monster, r1 group, r2 index, r3 mode): it records its call in the monster record and sets the action.
extern "C" void enh_em_frame_fn(guest_cpu *ctx);
extern "C" void enh_em_frame_fn(guest_cpu *ctx) { PROLOGUE(ENH_EM_FRAME); }
extern "C" void enh_em_set_action_fn(guest_cpu *ctx);
extern "C" void enh_em_set_action_fn(guest_cpu *ctx) {
  PROLOGUE(ENH_EM_SET_ACTION);
  MEM32(R(0) + ENH_EM_SEEN) = R(1);
  MEM32(R(0) + ENH_EM_SEEN + 4) = R(2);
  MEM32(R(0) + ENH_EM_SEEN + 8) = R(3);
  MEM32(R(0) + ENH_EM_SEEN + 12) += 1;
  MEM32(R(0) + ENH_EM_ACTION) = (R(1) & 0xFF) | (R(2) & 0xFF) << 8;
}

// The quick hunt's town idle and quest updates (they count their runs in their object) and the damage
// function: r2 off the HP of the body record of r0 (not below 0).
extern "C" void enh_town_idle_fn(guest_cpu *ctx);
extern "C" void enh_town_idle_fn(guest_cpu *ctx) {
  PROLOGUE(ENH_TOWN_IDLE);
  MEM32(R(0)) += 1;
}
extern "C" void enh_quest_update_fn(guest_cpu *ctx);
extern "C" void enh_quest_update_fn(guest_cpu *ctx) {
  PROLOGUE(ENH_QUEST_UPDATE);
  MEM32(R(0)) += 1;
}
extern "C" void enh_damage_fn(guest_cpu *ctx);
extern "C" void enh_damage_fn(guest_cpu *ctx) {
  PROLOGUE(ENH_DAMAGE);
  uint32_t body = MEM32(R(0) + ENH_EM_BODY);
  int32_t hp = (int32_t)MEM32(body + ENH_BODY_HP), damage = (int32_t)R(2);
  MEM32(body + ENH_BODY_HP) = (uint32_t)(hp > damage ? hp - damage : 0);
}

// r0 the 16-float output, r1 the camera record.
extern "C" void enh_scene_lookat_fn(guest_cpu *ctx);
extern "C" void enh_scene_lookat_fn(guest_cpu *ctx) {
  PROLOGUE(SCENE_LOOKAT);
  float eye[3], view[16];
  memcpy(eye, g_guest_base + R(1) + SCENE_CAM_EYE, sizeof eye);
  scene_view(eye, view);
  memcpy(g_guest_base + R(0), view, sizeof view);
}
extern "C" void enh_scene_projection_fn(guest_cpu *ctx);
extern "C" void enh_scene_projection_fn(guest_cpu *ctx) {
  PROLOGUE(SCENE_PROJECTION);
  float planes[3], proj[16];  // far, near, aspect
  memcpy(planes, g_guest_base + R(1) + SCENE_CAM_FAR, sizeof planes);
  scene_projection(planes[1], planes[0], planes[2], proj);
  memcpy(g_guest_base + R(0), proj, sizeof proj);
}

namespace {
const uint32_t main_addrs[] = {SCENE_LOOKAT,     SCENE_PROJECTION, ENH_EM_SET_ACTION, ENH_DAMAGE,  ENH_HATE_UPDATE,
                               ENH_QUEST_UPDATE, ENH_TITLE_UPDATE, ENH_TOWN_IDLE,     ENH_EM_FRAME};
const host_fn main_fns[] = {enh_scene_lookat_fn, enh_scene_projection_fn, enh_em_set_action_fn,
                            enh_damage_fn,       enh_hate_update_fn,      enh_quest_update_fn,
                            enh_title_update_fn, enh_town_idle_fn,        enh_em_frame_fn};
const uint32_t main_count = 9, sdk_count = 0;
const game_tables tables = {1, VORN_RUNTIME_HASH, main_addrs, nullptr, main_fns, nullptr, &main_count, &sdk_count};
}  // namespace

extern "C" const game_tables *vorngame_tables(void) {
  // main and sdk up to the host-function stubs, but the first words of the functions: a branch there
  // leaves the interpreter for the host function.
  uint32_t from = 0x200000;
  for (uint32_t a : main_addrs) interp_add_range(from, a), from = a + 4;
  interp_add_range(from, 0x3000000);
  return &tables;
}

extern "C" const uint8_t vorngame_cpu_needs[16] = {0};
