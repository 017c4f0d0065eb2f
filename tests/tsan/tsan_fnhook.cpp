// Built with ThreadSanitizer: eight threads call a hooked function while another sets and removes its
// inner and outer hooks, adds trampolines and keeps entry words. Every call runs the body or the hook,
// every trampoline added before a call is found, and every kept word reads back whole. The function is a
// host stand-in with the generated prologue (its bitmap read is an atomic load here: generated code reads
// it plainly, which the contract allows and the sanitizer is not asked about).
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/dispatch.h"
#include "core/exit.h"
#include "core/fnhook.h"
#include "core/interp.h"
#include "shell/log.h"

namespace {

const uint32_t FN = 0x200040, HOOK = 0x3000010, TRAMP_BASE = 0x3E00000;

// The generated function at FN: r0 + r1, unless a hook takes the call.
void generated_add(guest_cpu *ctx) {
  if ((__atomic_load_n(&g_fnhook[FN >> 5], __ATOMIC_RELAXED) >> ((FN >> 2) & 7)) & 1)
    if (fnhook_enter(ctx, FN)) return;
  ctx->r[0] += ctx->r[1];
}

std::atomic<uint32_t> s_hook_calls{0};
void counting_hook(guest_cpu *ctx) {
  s_hook_calls.fetch_add(1, std::memory_order_relaxed);
  ctx->r[0] = 1000;
}

}  // namespace

// What the hooks call in the dispatcher, reduced to the one function and the one hook.
host_fn dispatch_entry_fn(uint32_t address) { return address == FN ? generated_add : nullptr; }
bool dispatch_is_interpreted(uint32_t) { return false; }
bool contract_is_hle_branch(uint32_t) { return false; }
extern "C" void rt_dispatch(guest_cpu *ctx) {
  if (ctx->target == HOOK) return counting_hook(ctx);
  if (ctx->target == FN) return generated_add(ctx);
  abort();
}
void interp_run(guest_cpu *) { abort(); }
void rt_fatal_trace() { abort(); }
void log_printf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
}

int main() {
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::atomic<uint32_t> tramps{0}, kept{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 8; t++)
    callers.emplace_back([&, t] {
      guest_cpu c{};
      for (uint32_t i = 0; !stop.load(std::memory_order_relaxed); i++) {
        c.r[0] = 1, c.r[1] = 2;
        generated_add(&c);
        if (c.r[0] != 3 && c.r[0] != 1000) wrong++;
        // A trampoline whose adding was seen leads to the function (flag 1: its own body).
        uint32_t n = tramps.load(std::memory_order_acquire);
        if (n) {
          c.r[0] = 1, c.r[1] = 2;
          c.target = TRAMP_BASE + 16 * ((i + t) % n);
          trampoline(&c);
          if (c.r[0] != 3 && c.r[0] != 1000) wrong++;
        }
        uint32_t k = kept.load(std::memory_order_acquire), w = 0;
        if (k) {
          uint32_t at = 0x210000 + 16 * ((i + t) % k);
          if (!fnhook_entry_word(at + 4, &w) || w != at + 1) wrong++;
        }
      }
    });
  for (uint32_t i = 0; i < 2000; i++) {
    fnhook_set(FN, i & 1 ? 0 : HOOK);
    fnhook_set_outer(FN, i % 3 ? 0 : HOOK);
    if (i < 500) {
      if (!fnhook_add_trampoline(TRAMP_BASE + 16 * i, FN, i & 1)) wrong++;
      tramps.store(i + 1, std::memory_order_release);
      uint32_t at = 0x210000 + 16 * i;
      fnhook_keep_entry(at, at, at + 1);
      kept.store(i + 1, std::memory_order_release);
    }
  }
  stop = true;
  for (auto &c : callers) c.join();
  if (wrong) {
    fprintf(stderr, "%d calls went wrong\n", wrong.load());
    return 1;
  }
  printf("%u calls took the hook; none tore\n", s_hook_calls.load());
  return 0;
}
