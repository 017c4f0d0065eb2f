// The test title's menu variant's "generated" code in the contract form: a host function for its list
// update at the game's list-update address (menu2d.h), doing what the title's ARM code of
// menu_list_update does, so that the menu pointer's widget hook can sit on it as it sits on the game's;
// everything else runs in the interpreter.
#include <cstddef>

#include "core/interp.h"
#include "gen_contract.h"
#include "guest/menu2d.h"

extern "C" void menu_list_update_fn(guest_cpu *ctx);

/* The row byte at 0x0D moves by the previous (0x10) and next (0x40) bits of r1 within the visible rows
   (the byte at 0x0E) of the object in r0. */
extern "C" void menu_list_update_fn(guest_cpu *ctx) {
  PROLOGUE(MENU_LIST_FN);
  uint32_t object = R(0), input = R(1);
  int row = MEM8(object + 0x0D), rows = MEM8(object + 0x0E);
  if ((input & 0x40) && row + 1 < rows) row++;
  if ((input & 0x10) && row > 0) row--;
  MEM8(object + 0x0D) = (uint8_t)row;
}

namespace {
const uint32_t main_addrs[] = {MENU_LIST_FN};
const host_fn main_fns[] = {menu_list_update_fn};
const uint32_t main_count = 1, sdk_count = 0;
const game_tables tables = {1, VORN_RUNTIME_HASH, main_addrs, nullptr, main_fns, nullptr, &main_count, &sdk_count};
}  // namespace

extern "C" const game_tables *vorngame_tables(void) {
  // main and sdk up to the host-function stubs, but the list update's first word: a branch there leaves
  // the interpreter for the host function.
  interp_add_range(0x200000, MENU_LIST_FN);
  interp_add_range(MENU_LIST_FN + 4, 0x3000000);
  return &tables;
}

extern "C" const uint8_t vorngame_cpu_needs[16] = {0};
