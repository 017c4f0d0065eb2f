// libFuzzer target for the load-order reader: any file text over a fixed set of folders lists every
// folder exactly once, each with a state of 0 or 1.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mods/mods.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const char folders[6][128] = {"Alpha", "_Gamma", "beta", "beta ", "pack", "x"};
  ModEntry items[6];
  memset(items, 0xAB, sizeof items);
  int n = mods_order_parse((const char *)data, size, folders, 6, items);
  if (n != 6) abort();
  int seen[6] = {0};
  for (int i = 0; i < n; i++) {
    if (items[i].enabled > 1) abort();
    int k = 0;
    while (k < 6 && memcmp(items[i].name, folders[k], 128) != 0) k++;
    if (k == 6 || seen[k]++) abort();
  }
  return 0;
}
