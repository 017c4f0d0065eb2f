// Moving single generated functions to the interpreter: the list of moved functions and the page of
// 8-byte jump stubs that their hooks divert to.
#include <atomic>
#include <mutex>

#include "core/interp_deps.h"
#include "core/interp_internal.h"
#include "shell/log.h"

enum { MAX_INTERP_FNS = 512, STUB_WORD = 0xE51FF004u };  // LDR pc, [pc, #-4]

uint32_t interp_fns[MAX_INTERP_FNS];
std::atomic<uint32_t> n_interp_fns;
static uint32_t interp_stubs;
static bool stubs_owned;  // the stub page is an interpreter code range
static std::mutex interp_fn_lock;

static int refuse_full(uint32_t address) {
  log_printf("[interp] %08x not moved: the interpreter's code ranges are full\n", address);
  return -1;
}

int dispatch_interpret(uint32_t address, uint32_t end) {
  std::lock_guard<std::mutex> hold(interp_fn_lock);
  uint32_t n = n_interp_fns.load(std::memory_order_relaxed);
  for (uint32_t i = 0; i < n; i++)
    if (interp_fns[i] == address) return 0;
  if (n == MAX_INTERP_FNS) return -1;
  // The host-replacement branches have no prologue: their hook would never divert them to the stub.
  if (contract_is_hle_branch(address)) {
    log_printf("[interp] %08x is a host replacement without a prologue: not moved\n", address);
    return -1;
  }
  // A reversed or empty code range would leave the moved entry uninterpretable.
  if (end <= address || !dispatch_entry_fn(address)) return -1;
  if (!interp_stubs) interp_stubs = hle_alloc(8 * MAX_INTERP_FNS);
  // Both ranges are registered before anything is written: a full range table refuses the move and
  // leaves the function as it was, instead of ending the process halfway.
  if (!stubs_owned) {
    if (!interp_try_add_range(interp_stubs, interp_stubs + 8 * MAX_INTERP_FNS)) return refuse_full(address);
    stubs_owned = true;
  }
  if (!interp_try_add_range(address, end)) return refuse_full(address);
  uint32_t stub = interp_stubs + 8 * n;
  uint32_t words[2] = {STUB_WORD, address};
  memcpy(g_guest_base + stub, words, 8);
  interp_fns[n] = address;
  n_interp_fns.store(n + 1, std::memory_order_release);
  if (!fnhook_get(address)) fnhook_set(address, stub);
  return 1;
}
