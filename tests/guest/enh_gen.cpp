// The enhancements' test title's "generated" code in the contract form: the game's monster hate update
// at its address, where the enhancements' hook sits; it counts its runs and the monster step it saw in
// the monster record. And the game's title-menu update, under the title exit's hook: it counts its runs
// in the menu object and logs when the Back button (console B) it sees published changes, so that a test
// knows a press has reached the game. Everything else runs in the interpreter.
#include "core/interp.h"
#include "gen_contract.h"
#include "guest/enh_title.h"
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

namespace {
const uint32_t main_addrs[] = {ENH_HATE_UPDATE, ENH_TITLE_UPDATE};
const host_fn main_fns[] = {enh_hate_update_fn, enh_title_update_fn};
const uint32_t main_count = 2, sdk_count = 0;
const game_tables tables = {1, VORN_RUNTIME_HASH, main_addrs, nullptr, main_fns, nullptr, &main_count, &sdk_count};
}  // namespace

extern "C" const game_tables *vorngame_tables(void) {
  // main and sdk up to the host-function stubs, but the hate update's first word: a branch there leaves
  // the interpreter for the host function.
  interp_add_range(0x200000, ENH_HATE_UPDATE);
  interp_add_range(ENH_HATE_UPDATE + 4, ENH_TITLE_UPDATE);
  interp_add_range(ENH_TITLE_UPDATE + 4, 0x3000000);
  return &tables;
}

extern "C" const uint8_t vorngame_cpu_needs[16] = {0};
