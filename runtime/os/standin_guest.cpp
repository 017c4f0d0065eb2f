// Minimal forms of the host-replacement registry and the hook calls the loader, the runtime-library
// replacements and the host inflate need, until guest execution's registry and hooks land.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/exit.h"
#include "os/loader_deps.h"
#include "shell/log.h"

extern const hle_impl __start_hle_impls[] __attribute__((weak));
extern const hle_impl __stop_hle_impls[] __attribute__((weak));

// stand-in until hle lands
hle_fn hle_lookup_impl(const char *symbol) {
  const char *skip = getenv("VORN_HLE_SKIP");
  if (skip && *skip && strstr(symbol, skip)) return nullptr;
  for (const hle_impl *r = __start_hle_impls; r && r < __stop_hle_impls; r++)
    if (r->name && strcmp(r->name, symbol) == 0) return r->fn;
  return nullptr;
}

namespace {
struct standin_slot {
  char name[128];
  hle_fn fn;
};
standin_slot s_slots[8192];
uint32_t s_count;
std::mutex s_lock;
}  // namespace

// stand-in until hle lands
uint32_t hle_register(const char *name, hle_fn fn) {
  std::lock_guard<std::mutex> g(s_lock);
  for (uint32_t i = 0; i < s_count; i++)
    if (strcmp(s_slots[i].name, name) == 0) return 0x3000000 + 16 * i;
  if (s_count == 8192) {
    log_printf("FATAL: too many HLE stubs\n");
    rt_fatal_trace();
  }
  snprintf(s_slots[s_count].name, sizeof s_slots[s_count].name, "%s", name);
  s_slots[s_count].fn = fn;
  __atomic_store_n(&s_count, s_count + 1, __ATOMIC_RELEASE);
  return 0x3000000 + 16 * (s_count - 1);
}

// stand-in until hooks land
int fnhook_set(uint32_t, uint32_t) { return 1; }

// stand-in until hooks land
void fnhook_call_original(guest_cpu *, uint32_t address) {
  log_printf("FATAL: hook original: no function at %x\n", address);
  rt_fatal_trace();
}
