// The one tables record of the fake game: the functions of both of its parts, sorted by address as
// the runtime searches them.
#include "fakegame.h"

#include <initializer_list>

#ifndef VORN_RUNTIME_HASH
#define VORN_RUNTIME_HASH "0000000000000000"  // programs that never load the tables through the runtime
#endif

namespace {
constexpr uint32_t CAPACITY = 256;
uint32_t main_addrs[CAPACITY];
host_fn main_fns[CAPACITY];
uint32_t main_count;
const uint32_t sdk_count = 0;
const game_tables tables = {1, VORN_RUNTIME_HASH, main_addrs, main_addrs, main_fns, main_fns, &main_count, &sdk_count};

void insert(const fakegame_fn &e) {
  uint32_t j = main_count++;
  for (; j > 0 && main_addrs[j - 1] > e.address; j--) main_addrs[j] = main_addrs[j - 1], main_fns[j] = main_fns[j - 1];
  main_addrs[j] = e.address, main_fns[j] = e.fn;
}
}  // namespace

host_fn fakegame_fn_at(uint32_t address) {
  for (const fakegame_fn *part : {fakegame_input_fns, fakegame_enh_fns})
    for (uint32_t i = 0, n = part == fakegame_input_fns ? fakegame_input_count : fakegame_enh_count; i < n; i++)
      if (part[i].address == address) return part[i].fn;
  return nullptr;
}

uint32_t fakegame_shared_address() {
  for (uint32_t i = 0; i < fakegame_input_count; i++)
    for (uint32_t j = 0; j < fakegame_enh_count; j++)
      if (fakegame_input_fns[i].address == fakegame_enh_fns[j].address) return fakegame_enh_fns[j].address;
  return 0;
}

extern "C" const game_tables *vorngame_tables(void) {
  main_count = 0;
  for (uint32_t i = 0; i < fakegame_input_count && main_count < CAPACITY; i++) insert(fakegame_input_fns[i]);
  for (uint32_t i = 0; i < fakegame_enh_count && main_count < CAPACITY; i++) insert(fakegame_enh_fns[i]);
  return &tables;
}
extern "C" const uint8_t vorngame_cpu_needs[16] = {0};
