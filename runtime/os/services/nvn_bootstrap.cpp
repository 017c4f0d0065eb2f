// The graphics API's bootstrap functions: a function name in, the guest address of the host function the
// graphics front end registered under that name out (names nothing implements get a stub address too).
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "core/hle.h"
#include "os/kernel/kernel.h"
#include "os/services/nvn_bootstrap.h"
#include "shell/log.h"

// Every distinct unknown name takes a host-stub slot for good, and a full stub table is fatal: a guest
// asking for endless made-up names must not be able to end the program, so unknown names are capped.
static std::mutex s_unknown_lock;
static std::set<std::string> *s_unknown;

// The name at a guest address, bounded; false for null, empty, unterminated or out-of-window names.
static bool guest_name(uint32_t at, char out[NVN_NAME_MAX]) {
  if (!at) return false;
  for (uint32_t i = 0; i < NVN_NAME_MAX; i++) {
    if (!kernel_range_ok(at + i, 1) || at + i < at) return false;
    out[i] = (char)*kmem(at + i);
    if (!out[i]) return i > 0;
  }
  return false;
}

uint32_t nvn_proc_address(const char *name) {
  if (!name || !name[0]) return 0;
  host_fn fn = hle_lookup_impl(name);
  if (!fn) {
    std::lock_guard<std::mutex> hold(s_unknown_lock);
    if (!s_unknown) s_unknown = new std::set<std::string>;
    if (!s_unknown->count(name)) {
      if (s_unknown->size() >= NVN_UNKNOWN_MAX) {
        if (LOG_FIRST_TIME()) {
          char safe[4 * NVN_NAME_MAX];
          log_escape(safe, sizeof safe, name, strlen(name));
          log_printf("[offline] nvn: more than %u unknown function names, answering 0 (first refused: %s)\n",
                     NVN_UNKNOWN_MAX, safe);
        }
        return 0;
      }
      s_unknown->insert(name);
    }
  }
  return hle_register(name, fn);
}

static uint32_t proc_address_at(uint32_t name_at) {
  char name[NVN_NAME_MAX];
  return guest_name(name_at, name) ? nvn_proc_address(name) : 0;
}

static void nvn_bootstrap_loader(guest_cpu *ctx) { ctx->r[0] = proc_address_at(ctx->r[0]); }
static void nvn_device_get_proc_address(guest_cpu *ctx) { ctx->r[0] = proc_address_at(ctx->r[1]); }

HLE_IMPL_NAMED("nvnBootstrapLoader", nvn_bootstrap_loader);
HLE_IMPL_NAMED("nvnDeviceGetProcAddress", nvn_device_get_proc_address);
