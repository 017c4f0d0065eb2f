// Test-side start-up for programs that link the stand-in: the guest window, the linked tables and the
// ARM code at the stand-in's addresses, plus a fresh context with a guest stack.
#pragma once
#include <cstring>

#include "core/dispatch.h"
#include "core/gamelib.h"
#include "core/guest_cpu.h"
#include "shell/log.h"
#include "shell/plat.h"
#include "standin.h"

enum : uint32_t { STANDIN_STACK_TOP = 0x8010000 };

inline bool standin_start() {
  if (!g_guest_base && !plat_reserve_guest(nullptr, 1ull << 32)) return false;
  char reason[512];
  if (!gamelib_load(reason, sizeof reason)) {
    log_printf("standin: %s\n", reason);
    return false;
  }
  dispatch_init();
  standin_load_arm();
  plat_commit(g_guest_base + STANDIN_STACK_TOP - 0x10000, 0x10000);
  return true;
}

inline void standin_fresh_cpu(guest_cpu *cpu) {
  memset(cpu, 0, sizeof *cpu);
  cpu->excl_addr = 0xFFFFFFFFu;
  cpu->r[GUEST_SP] = STANDIN_STACK_TOP;
}
