// What the two action-layer fuzz targets share: the clock the settings layer links against, and the
// log hook that checks every message fits its 400 bytes.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "input/actions.h"

uint64_t plat_now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}

static void check_message(const char *m) {
  if (strlen(m) >= ACT_MSG) abort();
}
