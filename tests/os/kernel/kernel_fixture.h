// Helpers for the kernel tests: the guest window and kernel start, guest threads whose entries are host
// callbacks (reached through guest_call like any host function at a guest address), supervisor calls on a
// context, and polling for a thread to reach a wait.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>
#include <thread>

#include "guest_sync.h"
#include "os/kernel/kernel.h"
#include "core/dispatch.h"
#include "core/hle.h"

inline void kernel_boot() {
  static bool ok = [] {
    bool reserved = plat_reserve_guest(g_guest_base, 1ull << 32);
    if (reserved) kernel_init();
    return reserved;
  }();
  ASSERT_TRUE(ok);
}

// Scratch guest memory for mutex, key and arbiter words: inside the host-allocated guest area, which the
// kernel commits and maps at start.
inline uint32_t scratch_word(uint32_t n) { return 0x7F00000 + 4 * n; }

typedef std::function<void(guest_cpu *)> guest_body;

inline guest_body g_bodies[4096];
inline std::atomic<uint32_t> g_nbodies{0};

inline void test_thread_entry(guest_cpu *ctx) { g_bodies[ctx->r[0]](ctx); }

// A guest thread (with its handle) that runs body on its own host thread once started.
inline guest_thread *make_thread(guest_body body, int32_t priority = 44, bool start = true) {
  static uint32_t entry = hle_register("<kernel test entry>", test_thread_entry);
  uint32_t index = g_nbodies.fetch_add(1);
  g_bodies[index] = std::move(body);
  guest_thread *t = thread_new(entry, index, 0xE0000000, priority, 0);
  t->handle = kernel_new_handle(t);
  if (start) thread_start(t);
  return t;
}

// Sets r0-r4, makes the call, returns r0.
inline uint32_t svc(guest_cpu *ctx, uint32_t number, const std::vector<uint32_t> &args = {}) {
  return guest_svc(ctx, number, args);
}

// Polls a condition read under the kernel lock; false after 10 s.
inline bool eventually(const std::function<bool()> &cond) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    pthread_mutex_lock(&g_klock);
    bool ok = cond();
    pthread_mutex_unlock(&g_klock);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// One supervisor call made on a guest thread of its own; result holds r0 (and r1) once the call returns.
struct guest_call_job {
  guest_thread *t = nullptr;
  std::atomic<uint32_t> result{0xDEADDEAD};
  std::atomic<uint32_t> r1{0xDEADDEAD};
};

inline std::shared_ptr<guest_call_job> spawn_svc(uint32_t number, std::vector<uint32_t> args, int32_t priority = 44) {
  auto job = std::make_shared<guest_call_job>();
  job->t = make_thread(
      [job, number, args](guest_cpu *ctx) {
        uint32_t r0 = svc(ctx, number, args);
        job->r1 = ctx->r[1];
        job->result = r0;
      },
      priority);
  return job;
}

inline bool on_waitlist(guest_thread *t) {
  for (guest_thread *w = g_waitlist; w; w = w->next_waiting)
    if (w == t) return true;
  return false;
}

// The thread sleeps in the kernel with the given wait kind.
inline bool blocked_as(guest_thread *t, uint32_t kind) {
  return eventually([t, kind] { return t->wait_kind == kind && on_waitlist(t); });
}

inline bool in_sync_wait(guest_thread *t) {
  return eventually([t] { return t->in_wait_sync == 1; });
}

inline bool finished(guest_thread *t) {
  return eventually([t] { return t->exited == 1; });
}
