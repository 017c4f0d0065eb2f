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

// stand-in until hooks land
void fnhook_call_original(guest_cpu *, uint32_t address) {
  log_printf("FATAL: hook original: no function at %x\n", address);
  rt_fatal_trace();
}
