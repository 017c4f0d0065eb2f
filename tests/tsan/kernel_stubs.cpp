// What the kernel calls outside itself, reduced for the ThreadSanitizer runs of the kernel tests: host
// functions at guest addresses called directly (no generated code), the clock, and fatal ends that exit.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <unistd.h>

#include "core/dispatch.h"
#include "core/exit.h"
#include "core/hle.h"
#include "os/loader/loader.h"
#include "shell/pause.h"
#include "shell/plat.h"
#include "shell/plat_internal.h"

namespace {
struct host_slot {
  const char *name;
  host_fn fn;
};
host_slot s_slots[256];
uint32_t s_nslots;
std::mutex s_slots_lock;
}  // namespace

// Hands out addresses 16 bytes apart from 0x3000000: the third function registered takes slot 2
// and gets 0x3000020. A 257th registration aborts.
uint32_t hle_register(const char *name, host_fn fn) {
  std::lock_guard<std::mutex> hold(s_slots_lock);
  if (s_nslots == 256) abort();
  s_slots[s_nslots] = {name, fn};
  return 0x3000000 + 16 * s_nslots++;
}

void guest_call(guest_cpu *ctx, uint32_t address) {
  host_fn fn;
  {
    std::lock_guard<std::mutex> hold(s_slots_lock);
    uint32_t slot = (address - 0x3000000) / 16;
    // The subtraction above is unsigned and wraps for an address below the base, so the base is
    // checked as well as the slot.
    if (address < 0x3000000 || slot >= s_nslots) abort();
    fn = s_slots[slot].fn;
  }
  // Called after the lock is released: the mutex is not recursive, so a function that registers or
  // makes a guest call itself would otherwise deadlock.
  fn(ctx);
}

guest_module g_modules[LOADER_MAX_MODULES];
uint32_t g_nmodules;
const char *loader_symbol_at(uint32_t address, uint32_t *offset) {
  if (offset) *offset = address;
  return nullptr;
}

uint32_t ipc_connect_named_port(const char *) { return 0; }
uint32_t ipc_handle_request(guest_cpu *, uint32_t) { return 0xE401; }
uint32_t ipc_handle_request_in(uint32_t, uint32_t, uint32_t) { return 0xE401; }

uint64_t plat_now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}
void plat_sleep_until_ns(uint64_t deadline) {
  timespec ts{(time_t)(deadline / 1000000000ull), (long)(deadline % 1000000000ull)};
  // The deadline is absolute, so a sleep cut short by a signal resumes towards the same moment and
  // does not grow longer.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
  }
}
uint64_t pause_clock_ns() { return plat_now_ns(); }
void plat_thread_signal_stack() {}
// The guest window commits on first touch through its fault handler.
void plat_install_signal(int sig) {
  struct sigaction sa {};
  sa.sa_sigaction = fault_handler;
  // SA_NODEFER keeps the signal unblocked while the handler runs, so a fault raised inside it
  // enters the handler again.
  sa.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}
void plat_crash(int, siginfo_t *, void *) { abort(); }
void crash_handler_install() {}

void rt_blame(uint32_t) {}
uint32_t rt_blame_guest(uint32_t, uint32_t fallback) { return fallback; }
// Ends the process at once, without running atexit handlers or static destructors while other
// threads may still be using those objects.
void rt_exit(int code) { _exit(code); }
void rt_fatal_trace() { _exit(20); }
