// Waits, guest mutexes, condition variables and address arbitration. Every call holds g_klock across its
// whole decision and drops it only inside the condition-variable waits, so a wake-up cannot be lost between
// the test of a guest word and the block. Guest words are touched with acquire/release/CAS because guest
// code changes them without the kernel.
#include <cerrno>
#include <climits>
#include <ctime>

#include "os/kernel/kernel.h"
#include "shell/log.h"

// Carries out the blocking supervisor calls, which take arguments from guest registers and leave a
// result in r0. Mutex, condition-variable and arbiter waits are described by set_wait, then sleep
// in block_current on g_waitlist until wait_kind returns to WAIT_NONE. Handle waits use
// g_syncwaiters instead and rescan their handles after a wake-up. A mutex is handed over directly:
// the releaser writes the next owner's tag into the word before waking it. Bit 30, defined here,
// marks a mutex word that other threads wait for.
static const uint32_t MUTEX_WAITERS = 0x40000000;

// Makes the timeout absolute, so a wait resumed after a spurious wake-up keeps its first end time.
// The sum saturates: a timeout of INT64_MAX gives INT64_MAX rather than overflowing into the past.
static timespec deadline_after(int64_t timeout_ns) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  int64_t now_ns = (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
  int64_t at = timeout_ns > INT64_MAX - now_ns ? INT64_MAX : now_ns + timeout_ns;
  return timespec{(time_t)(at / 1000000000), (long)(at % 1000000000)};
}

// Two registers of 0xFFFFFFFF join to -1, and the waits take a negative value as no time limit.
static int64_t timeout_arg(uint32_t low, uint32_t high) { return (int64_t)(((uint64_t)high << 32) | low); }

// Mutex, key and arbiter words are touched atomically, so each must be an aligned word; an aligned word
// always lies inside the window. Others are refused as the memory calls refuse a bad range: true, with
// that result set, for a word the call must not touch.
static bool refuse_word(guest_cpu *ctx, uint32_t address) {
  if ((address & 3) == 0 && kernel_range_ok(address, 4)) return false;
  ctx->r[0] = KRESULT_BAD_RANGE;
  return true;
}

// Walks the links rather than the threads, so the head needs no special case.
static void unlink_waiting(guest_thread *t) {
  for (guest_thread **p = &g_waitlist; *p; p = &(*p)->next_waiting)
    if (*p == t) {
      *p = t->next_waiting;
      break;
    }
  t->next_waiting = nullptr;
}

static void unlink_syncwaiter(guest_thread *t) {
  for (guest_thread **p = &g_syncwaiters; *p; p = &(*p)->next_syncwaiter)
    if (*p == t) {
      *p = t->next_syncwaiter;
      break;
    }
  t->next_syncwaiter = nullptr;
}

// The caller holds g_klock and has normally called set_wait first; if wait_kind is already
// WAIT_NONE, this returns the stored wait_result without sleeping.
uint32_t block_current(int64_t timeout_ns) {
  guest_thread *t = kernel_current_thread();
  if (!t) {
    // Only guest threads have a variable to block on; a host thread running guest code cannot wait.
    if (LOG_FIRST_TIME()) log_printf("[kernel] a blocking call on a thread that is no guest thread: cancelled\n");
    return KRESULT_CANCELLED;
  }
  bool timed = timeout_ns >= 0;
  timespec deadline{};
  if (timed) deadline = deadline_after(timeout_ns);
  t->next_waiting = g_waitlist;
  g_waitlist = t;
  while (t->wait_kind != WAIT_NONE) {
    // Tested before the first sleep as well, so a cancel or unwinding set earlier ends the wait at
    // once instead of waiting for a signal that has already gone by.
    if (kernel_unwinding() || t->cancel) {
      t->cancel = 0;
      t->wait_result = KRESULT_CANCELLED;
      t->wait_kind = WAIT_NONE;
      break;
    }
    int rc = timed ? pthread_cond_timedwait(&t->cond, &g_klock, &deadline) : pthread_cond_wait(&t->cond, &g_klock);
    // A waker may finish the wait while this thread times out and gets the lock back. wait_kind is
    // then WAIT_NONE and the waker's result must stand, since a mutex may have been handed over
    // with it.
    if (rc == ETIMEDOUT && t->wait_kind != WAIT_NONE) {
      t->wait_result = KRESULT_TIMED_OUT;
      t->wait_kind = WAIT_NONE;
    }
  }
  unlink_waiting(t);
  return t->wait_result;
}

// Among the waiters of a kind on an address: the lowest priority number, ties to the most recently blocked
// (the list is newest first and only a strictly lower number replaces the choice).
static guest_thread *choose_waiter(uint32_t kind, uint32_t address, int *count) {
  guest_thread *best = nullptr;
  int n = 0;
  for (guest_thread *t = g_waitlist; t; t = t->next_waiting) {
    if (t->wait_kind != kind || t->wait_addr != address) continue;
    n++;
    if (!best || t->priority < best->priority) best = t;
  }
  if (count) *count = n;
  return best;
}

// The sleeper unlinks itself only once it runs. Until then WAIT_NONE keeps choose_waiter from
// picking it a second time.
static void wake(guest_thread *t, uint32_t result) {
  t->wait_kind = WAIT_NONE;
  t->wait_result = result;
  pthread_cond_signal(&t->cond);
}

static void release_mutex(uint32_t mutex) {
  int n;
  guest_thread *t = choose_waiter(WAIT_MUTEX, mutex, &n);
  if (!t) {
    kmem_store_release(mutex, 0);
    return;
  }
  // n includes the chosen thread, so the bit stays only if another one waits: tag 0x105 is stored
  // as 0x105 for n = 1 and as 0x40000105 for n = 2.
  kmem_store_release(mutex, t->tag | (n > 1 ? MUTEX_WAITERS : 0));
  wake(t, KRESULT_OK);
}

static void set_wait(guest_thread *t, uint32_t kind, uint32_t address, uint32_t tag) {
  t->wait_kind = kind;
  t->wait_addr = address;
  t->tag = tag;
}

void svc_wait_synchronization(guest_cpu *ctx) {
  int64_t timeout = timeout_arg(ctx->r[0], ctx->r[3]);
  uint32_t array = ctx->r[1];
  int32_t count = (int32_t)ctx->r[2];
  if (count < 0) count = 0;
  guest_thread *t = kernel_current_thread();
  // The product is 64-bit because 0x40000000 handles take 0x100000000 bytes, which would wrap to 0
  // in 32 bits.
  if (!kernel_range_ok(array, 4ull * count)) {
    ctx->r[0] = KRESULT_BAD_HANDLE;
    ctx->r[1] = UINT32_MAX;
    return;
  }
  pthread_mutex_lock(&g_klock);
  if (t) {
    t->wait_handles = array;
    t->wait_count = count;
  }
  timespec deadline{};
  // Computed once before the loop, so wake-ups for other objects do not stretch the timeout.
  if (timeout > 0) deadline = deadline_after(timeout);
  uint32_t result, index = UINT32_MAX;
  for (;;) {
    result = KRESULT_TIMED_OUT;
    bool decided = false;
    // Stops at the first handle that settles the call: a bad handle at index 2 goes unnoticed when
    // index 0 is signalled.
    for (int32_t i = 0; i < count && !decided; i++) {
      kernel_object *o = handle_get(kmem_read32(array + 4 * i));
      if (!o) {
        result = KRESULT_BAD_HANDLE, decided = true;
      } else if (o->signalled) {
        result = KRESULT_OK, index = i, decided = true;
      }
    }
    if (decided) break;
    // Comes after the scan, so a signalled handle wins and the pending cancel is kept for a later
    // wait.
    if (t && t->cancel) {
      t->cancel = 0;
      result = KRESULT_CANCELLED;
      break;
    }
    if (timeout == 0 || kernel_unwinding() || !t) {
      // Unwinding, or a caller that is no guest thread, reports cancelled even with a zero
      // timeout; otherwise zero is a plain poll.
      result = kernel_unwinding() || !t ? KRESULT_CANCELLED : KRESULT_TIMED_OUT;
      break;
    }
    // Linked only around the sleep. The lock is dropped inside the wait alone, so a signaller that
    // gets it finds this thread on the list.
    t->in_wait_sync = 1;
    t->next_syncwaiter = g_syncwaiters;
    g_syncwaiters = t;
    int rc = timeout > 0 ? pthread_cond_timedwait(&t->cond, &g_klock, &deadline) : pthread_cond_wait(&t->cond, &g_klock);
    unlink_syncwaiter(t);
    t->in_wait_sync = 0;
    if (rc == ETIMEDOUT) {
      result = KRESULT_TIMED_OUT;
      break;
    }
  }
  pthread_mutex_unlock(&g_klock);
  ctx->r[0] = result;
  ctx->r[1] = index;
}

void svc_arbitrate_lock(guest_cpu *ctx) {
  uint32_t owner = ctx->r[0], mutex = ctx->r[1], tag = ctx->r[2];
  uint32_t result = KRESULT_OK;
  if (refuse_word(ctx, mutex)) return;
  pthread_mutex_lock(&g_klock);
  // The guest may have changed the word since it decided to call. If it no longer holds this owner
  // with the waiter bit, return OK without sleeping, as the unlock to wait for may already have
  // happened.
  if (kmem_load_acquire(mutex) == (owner | MUTEX_WAITERS)) {
    guest_thread *t = kernel_current_thread();
    if (t) set_wait(t, WAIT_MUTEX, mutex, tag);
    result = block_current(-1);
    // A cancelled lock wait is not a failure: the guest's library retries the lock.
    if (result == KRESULT_CANCELLED) result = KRESULT_OK;
  }
  pthread_mutex_unlock(&g_klock);
  ctx->r[0] = result;
}

void svc_arbitrate_unlock(guest_cpu *ctx) {
  if (refuse_word(ctx, ctx->r[0])) return;
  pthread_mutex_lock(&g_klock);
  release_mutex(ctx->r[0]);
  pthread_mutex_unlock(&g_klock);
  ctx->r[0] = KRESULT_OK;
}

void svc_wait_process_wide_key(guest_cpu *ctx) {
  uint32_t mutex = ctx->r[0], key = ctx->r[1], tag = ctx->r[2];
  int64_t timeout = timeout_arg(ctx->r[3], ctx->r[4]);
  if (refuse_word(ctx, mutex) || refuse_word(ctx, key)) return;
  guest_thread *t = kernel_current_thread();
  pthread_mutex_lock(&g_klock);
  // Unlocking before this thread is listed loses no signal, because a signaller needs g_klock and
  // that stays held until block_current sleeps.
  release_mutex(mutex);
  if (t) {
    set_wait(t, WAIT_CONDVAR, key, tag);
    t->mutex_addr = mutex;
  }
  // A 1 in the key word says that threads wait on it; svc_signal_process_wide_key writes 0 once
  // none is left.
  kmem_store_release(key, 1);
  uint32_t result = block_current(timeout);
  if (result != KRESULT_OK && result != KRESULT_TIMED_OUT) {
    // Cancelled: take the mutex back before returning, as the caller expects to hold it.
    for (;;) {
      uint32_t w = kmem_load_acquire(mutex);
      if (w == 0) {
        if (kmem_cas(mutex, 0, tag)) break;
        continue;
      }
      // The waiter bit must be in the word before sleeping. A failed exchange means guest code
      // changed the word meanwhile, so it is read again.
      if (!(w & MUTEX_WAITERS) && !kmem_cas(mutex, w, w | MUTEX_WAITERS)) continue;
      if (t) set_wait(t, WAIT_MUTEX, mutex, tag);
      block_current(-1);
      break;
    }
  }
  pthread_mutex_unlock(&g_klock);
  ctx->r[0] = result;
}

void svc_signal_process_wide_key(guest_cpu *ctx) {
  uint32_t key = ctx->r[0];
  int32_t count = (int32_t)ctx->r[1];
  if (refuse_word(ctx, key)) return;
  pthread_mutex_lock(&g_klock);
  // A count of 0 or less means all waiters. Each round wakes its thread or turns it into a mutex
  // waiter, so no thread is chosen twice and the loop ends.
  for (int32_t handled = 0; count <= 0 || handled < count; handled++) {
    guest_thread *t = choose_waiter(WAIT_CONDVAR, key, nullptr);
    if (!t) break;
    t->wait_result = KRESULT_OK;
    for (;;) {
      uint32_t w = kmem_load_acquire(t->mutex_addr);
      if (w == 0) {
        if (!kmem_cas(t->mutex_addr, 0, t->tag)) continue;
        wake(t, KRESULT_OK);  // it returns owning the mutex
        break;
      }
      // Without the bit, the owner could free the word in guest code without entering the kernel,
      // and the moved thread would sleep on.
      if (!(w & MUTEX_WAITERS) && !kmem_cas(t->mutex_addr, w, w | MUTEX_WAITERS)) continue;
      t->wait_kind = WAIT_MUTEX;  // still asleep: the next unlock hands it the mutex
      t->wait_addr = t->mutex_addr;
      break;
    }
  }
  if (!choose_waiter(WAIT_CONDVAR, key, nullptr)) kmem_store_release(key, 0);
  pthread_mutex_unlock(&g_klock);
  ctx->r[0] = KRESULT_OK;
}

enum { ARB_WAIT_LESS = 0, ARB_DEC_WAIT_LESS = 1, ARB_WAIT_EQUAL = 2 };
enum { ARB_SIGNAL = 0, ARB_SIGNAL_INC_EQUAL = 1, ARB_SIGNAL_MODIFY_EQUAL = 2 };

// Sleeps only if the comparison holds for the word as read under the lock; a known type whose
// comparison fails returns KRESULT_BAD_STATE.
void svc_wait_for_address(guest_cpu *ctx) {
  uint32_t address = ctx->r[0], type = ctx->r[1];
  int32_t value = (int32_t)ctx->r[2];
  int64_t timeout = timeout_arg(ctx->r[3], ctx->r[4]);
  uint32_t result = KRESULT_BAD_STATE;
  bool wait = false;
  if (refuse_word(ctx, address)) return;
  pthread_mutex_lock(&g_klock);
  int32_t word = (int32_t)kmem_load_acquire(address);
  switch (type) {
    case ARB_WAIT_LESS: wait = word < value; break;
    case ARB_DEC_WAIT_LESS:
      wait = word < value;
      // The decrement stands even when a zero timeout then returns without sleeping. It is
      // unsigned so that INT32_MIN wraps instead of overflowing.
      if (wait) kmem_store_release(address, (uint32_t)word - 1);
      break;
    case ARB_WAIT_EQUAL: wait = word == value; break;
    default: result = KRESULT_UNKNOWN; break;
  }
  if (wait && timeout == 0) {
    result = KRESULT_TIMED_OUT;
  } else if (wait) {
    guest_thread *t = kernel_current_thread();
    if (t) set_wait(t, WAIT_ARBITER, address, t->tag);
    result = block_current(timeout);
  }
  pthread_mutex_unlock(&g_klock);
  ctx->r[0] = result;
}

void svc_signal_to_address(guest_cpu *ctx) {
  uint32_t address = ctx->r[0], type = ctx->r[1];
  int32_t value = (int32_t)ctx->r[2];
  int32_t count = (int32_t)ctx->r[3];
  uint32_t result = KRESULT_OK;
  if (refuse_word(ctx, address)) return;
  pthread_mutex_lock(&g_klock);
  int32_t word = (int32_t)kmem_load_acquire(address);
  bool signal = false;
  switch (type) {
    case ARB_SIGNAL: signal = true; break;
    case ARB_SIGNAL_INC_EQUAL:
      signal = word == value;
      if (signal) kmem_store_release(address, (uint32_t)value + 1);
      break;
    case ARB_SIGNAL_MODIFY_EQUAL: {
      int32_t n = 0;
      for (guest_thread *t = g_waitlist; t; t = t->next_waiting)
        if (t->wait_kind == WAIT_ARBITER && t->wait_addr == address) n++;
      int32_t d;
      if (count <= 0) d = n >= 1 ? -2 : 1;
      else d = n == 0 ? 1 : n <= count ? -1 : 0;
      // The new value tells how many waiters there were. With value 5 and count 2, no waiter
      // stores 6, one or two store 4, and three leave 5; with count 0, none stores 6 and any store
      // 3.
      signal = word == value;
      if (signal) kmem_store_release(address, (uint32_t)value + (uint32_t)d);
      break;
    }
    default: result = KRESULT_UNKNOWN; break;
  }
  if (signal) {
    int32_t woken = 0;
    // Goes from the newest waiter on and ignores priority, unlike choose_waiter. wake leaves the
    // links alone, so the walk can continue from a woken thread.
    for (guest_thread *t = g_waitlist; t && (count <= 0 || woken < count); t = t->next_waiting) {
      if (t->wait_kind != WAIT_ARBITER || t->wait_addr != address) continue;
      wake(t, KRESULT_OK);
      woken++;
    }
  } else if (result == KRESULT_OK) {
    // Reached by a known type whose word did not equal the value; an unknown type keeps
    // KRESULT_UNKNOWN.
    result = KRESULT_BAD_STATE;
  }
  pthread_mutex_unlock(&g_klock);
  ctx->r[0] = result;
}
