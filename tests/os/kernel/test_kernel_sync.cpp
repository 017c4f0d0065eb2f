// Kernel synchronisation with real host threads driving guest contexts: waits, guest mutex hand-off,
// condition variables and address arbitration as tables of {word, call, waiters} -> {result, word, woken},
// plus stress runs of a guest-style mutex and a producer/consumer queue.
#include <atomic>
#include <vector>

#include "guest_sync.h"
#include "kernel_fixture.h"

// Runs the kernel's blocking calls on real threads and checks three things: the result, the sync
// word afterwards and who woke up. spawn_svc puts one call on a guest thread, the test waits until
// that thread is seen blocked, acts on it through a guest_cpu of its own, and then waits for the
// end with done(). Waiters are started one at a time because wake-up order depends on blocking
// order. Sync words come fresh from fresh_word, and table rows release their remaining sleepers
// before the next row. The stress tests at the end combine the calls into a mutex and a queue.
enum : uint32_t {
  SVC_SIGNAL_EVENT = 0x11,
  SVC_WAIT_SYNC = 0x18,
  SVC_CANCEL = 0x19,
  SVC_LOCK = 0x1A,
  SVC_UNLOCK = 0x1B,
  SVC_CV_WAIT = 0x1C,
  SVC_CV_SIGNAL = 0x1D,
  SVC_WAIT_ADDR = 0x34,
  SVC_SIGNAL_ADDR = 0x35,
};
// Bit 30 of a mutex word says that threads are waiting; the other bits hold the owner's tag. Owner
// 0x1FF with waiters is 0x400001FF.
static const uint32_t WAITERS = 0x40000000;
static const uint32_t NO_TIMEOUT = 0xFFFFFFFF;  // both halves: -1

// Only ever counts up, so a word is not reused and a sleeper left on an old address cannot disturb
// a later case.
static std::atomic<uint32_t> s_next_word{0};
static uint32_t fresh_word(uint32_t value) {
  uint32_t a = scratch_word(s_next_word.fetch_add(1));
  kmem_store_release(a, value);
  return a;
}

static bool done(const std::shared_ptr<guest_call_job> &j) { return finished(j->t); }

// Waits briefly and confirms the job is still asleep in the kernel.
static bool still_blocked(const std::shared_ptr<guest_call_job> &j, uint32_t kind) {
  // Gives a thread that was wrongly woken time to run on and store its result; checking at once
  // could miss it.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // 0xDEADDEAD is what a job's result holds until its call has returned.
  return blocked_as(j->t, kind) && j->result == 0xDEADDEAD;
}

// ---- Address arbitration ----

TEST(KernelArbiter, WaitForAddressTable) {
  kernel_boot();
  // Type 0 waits if the word is less than the value, type 1 does the same and decrements, type 2
  // waits if they are equal. With word 5, type 1, value 6 and timeout 0 the comparison passes and
  // the word drops to 4 before the timeout ends the call, so the decrement stays. If the
  // comparison fails, the word is untouched.
  struct row {
    int32_t word;
    uint32_t type;
    int32_t value;
    int64_t timeout;
    // Means blocked until signalled. The 2 ms row also sleeps, but it ends by itself and so is
    // handled with the immediate ones.
    bool blocks;
    uint32_t result;  // when it does not block
    int32_t word_after;
  } rows[] = {
      {5, 0, 6, -1, true, 0, 5},                   // less than: waits
      {6, 0, 6, -1, false, KRESULT_BAD_STATE, 6},
      {-1, 0, 0, -1, true, 0, -1},                 // compared as signed numbers
      {5, 1, 6, -1, true, 0, 4},                   // decrement and wait
      {6, 1, 6, -1, false, KRESULT_BAD_STATE, 6},
      {6, 2, 6, -1, true, 0, 6},                   // equal: waits
      {5, 2, 6, -1, false, KRESULT_BAD_STATE, 5},
      {5, 3, 6, -1, false, KRESULT_UNKNOWN, 5},
      {5, 0, 6, 0, false, KRESULT_TIMED_OUT, 5},   // a zero timeout that would have to wait
      {5, 1, 6, 0, false, KRESULT_TIMED_OUT, 4},
      {6, 2, 6, 2000000, false, KRESULT_TIMED_OUT, 6},  // 2 ms
  };
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << "word " << r.word << " type " << r.type << " value " << r.value << " timeout " << r.timeout);
    uint32_t a = fresh_word((uint32_t)r.word);
    // The 64-bit timeout travels as two registers, low half first: -1 becomes 0xFFFFFFFF twice,
    // which is no time limit.
    auto j = spawn_svc(SVC_WAIT_ADDR, {a, r.type, (uint32_t)r.value, (uint32_t)r.timeout, (uint32_t)(r.timeout >> 32)});
    if (r.blocks) {
      ASSERT_TRUE(still_blocked(j, WAIT_ARBITER));
      EXPECT_EQ((int32_t)kmem_load_acquire(a), r.word_after);
      guest_cpu host{};
      // Type 0 signals without comparing or changing the word; count 1 is enough for the single
      // waiter.
      EXPECT_EQ(svc(&host, SVC_SIGNAL_ADDR, {a, 0, 0, 1}), 0u);
      ASSERT_TRUE(done(j));
      EXPECT_EQ(j->result.load(), 0u);
    } else {
      ASSERT_TRUE(done(j));
      EXPECT_EQ(j->result.load(), r.result);
      EXPECT_EQ((int32_t)kmem_load_acquire(a), r.word_after);
    }
  }
}

TEST(KernelArbiter, SignalToAddressTable) {
  kernel_boot();
  // Type 1 adds one if the word equals the value. Type 2 picks the change from the number of
  // waiters: with word 7 and count 2, two waiters give 6, no waiter gives 8, and more waiters than
  // count leave 7. When the comparison fails, nobody wakes and the word stays.
  struct row {
    int32_t word;
    uint32_t type;
    int32_t value;
    int32_t count;
    int waiters;
    uint32_t result;
    int32_t word_after;
    int woken;  // the most recently blocked ones
  } rows[] = {
      {7, 0, 0, 2, 3, 0, 7, 2},        // signal: up to count, newest first
      {7, 0, 0, 0, 3, 0, 7, 3},        // count <= 0: all
      {7, 1, 7, 1, 2, 0, 8, 1},        // increment if equal
      {7, 1, 6, 1, 2, KRESULT_BAD_STATE, 7, 0},
      {7, 2, 7, 0, 2, 0, 5, 2},        // count <= 0, waiters: -2
      {7, 2, 7, -1, 0, 0, 8, 0},       // count <= 0, none: +1
      {7, 2, 7, 1, 0, 0, 8, 0},        // count >= 1, none: +1
      {7, 2, 7, 2, 1, 0, 6, 1},        // 1 <= n <= count: -1
      {7, 2, 7, 2, 2, 0, 6, 2},
      {7, 2, 7, 1, 3, 0, 7, 1},        // n > count: unchanged, the newest wakes
      {7, 2, 8, 1, 1, KRESULT_BAD_STATE, 7, 0},
      {7, 9, 7, 1, 1, KRESULT_UNKNOWN, 7, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << "word " << r.word << " type " << r.type << " value " << r.value << " count "
                                    << r.count << " waiters " << r.waiters);
    uint32_t a = fresh_word((uint32_t)r.word);
    std::vector<std::shared_ptr<guest_call_job>> waiters;
    for (int i = 0; i < r.waiters; i++) {
      // Waits for "equal" with the word's own value, so every waiter is sure to block.
      waiters.push_back(spawn_svc(SVC_WAIT_ADDR, {a, 2, (uint32_t)r.word, NO_TIMEOUT, NO_TIMEOUT}));
      // Confirming each waiter before starting the next makes the vector's order the blocking
      // order, which the newest-first check relies on.
      ASSERT_TRUE(blocked_as(waiters.back()->t, WAIT_ARBITER));
    }
    guest_cpu host{};
    EXPECT_EQ(svc(&host, SVC_SIGNAL_ADDR, {a, r.type, (uint32_t)r.value, (uint32_t)r.count}), r.result);
    EXPECT_EQ((int32_t)kmem_load_acquire(a), r.word_after);
    for (int i = 0; i < r.waiters; i++) {
      // The newest are at the end of the vector: with 3 waiters and 2 woken, indexes 1 and 2 wake
      // and index 0 sleeps on.
      bool should_wake = i >= r.waiters - r.woken;
      if (should_wake) {
        ASSERT_TRUE(done(waiters[i])) << "waiter " << i;
        EXPECT_EQ(waiters[i]->result.load(), 0u);
      } else {
        EXPECT_TRUE(still_blocked(waiters[i], WAIT_ARBITER)) << "waiter " << i;
      }
    }
    // Count 0 wakes whoever is left, so no thread stays asleep when the row ends.
    svc(&host, SVC_SIGNAL_ADDR, {a, 0, 0, 0});
    for (auto &w : waiters) ASSERT_TRUE(done(w));
  }
}

// ---- Guest mutexes ----

TEST(KernelMutex, UnlockHandsOffByPriorityThenNewest) {
  kernel_boot();
  // A lower number is a higher priority. For {30, 20, 20} the two 20s beat the 30, and the newer
  // of them, index 2, gets the mutex.
  struct row {
    std::vector<int32_t> priorities;  // in blocking order
    int chosen;                       // -1: none
  } rows[] = {
      {{}, -1},
      {{44}, 0},
      {{44, 44}, 1},        // equal: the newest
      {{30, 20, 20}, 2},
      {{20, 30, 40}, 0},
      {{40, 10, 40, 40}, 1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << "waiters " << r.priorities.size() << " chosen " << r.chosen);
    // Just a tag; no thread owns the mutex. The lock calls block because the word matches this
    // owner with bit 30 set.
    const uint32_t owner = 0x1FF;
    uint32_t m = fresh_word(owner | WAITERS);
    std::vector<std::shared_ptr<guest_call_job>> jobs;
    for (size_t i = 0; i < r.priorities.size(); i++) {
      // Every waiter brings its own tag, so the word shows afterwards who received the mutex.
      jobs.push_back(spawn_svc(SVC_LOCK, {owner, m, 0x500u + (uint32_t)i}, r.priorities[i]));
      ASSERT_TRUE(blocked_as(jobs.back()->t, WAIT_MUTEX));
    }
    guest_cpu host{};
    EXPECT_EQ(svc(&host, SVC_UNLOCK, {m}), 0u);
    // The unlock writes the new owner itself and keeps bit 30 if others still wait. Three waiters
    // with index 2 chosen give 0x40000502, a single waiter gives 0x500, and none gives 0.
    uint32_t want = r.chosen < 0 ? 0 : (0x500u + r.chosen) | (r.priorities.size() > 1 ? WAITERS : 0);
    EXPECT_EQ(kmem_load_acquire(m), want);
    for (size_t i = 0; i < jobs.size(); i++) {
      if ((int)i == r.chosen) {
        ASSERT_TRUE(done(jobs[i]));
        EXPECT_EQ(jobs[i]->result.load(), 0u);
      } else {
        EXPECT_TRUE(still_blocked(jobs[i], WAIT_MUTEX)) << i;
      }
    }
    // One unlock hands the mutex to one waiter, so the remaining size - 1 waiters need that many
    // more.
    for (size_t i = 1; i < jobs.size(); i++) svc(&host, SVC_UNLOCK, {m});
    for (auto &j : jobs) ASSERT_TRUE(done(j));
  }
}

TEST(KernelMutex, LockReturnsAtOnceWhenTheOwnerReleased) {
  kernel_boot();
  // The call sleeps only if the word is exactly the named owner plus bit 30. These three are a
  // free mutex, the owner without the waiters bit, and a different owner.
  for (uint32_t word : {0u, 0x1FFu, 0x200u | WAITERS}) {
    uint32_t m = fresh_word(word);
    auto j = spawn_svc(SVC_LOCK, {0x1FF, m, 0x300});
    ASSERT_TRUE(done(j)) << word;
    EXPECT_EQ(j->result.load(), 0u);
    // Success does not mean that the mutex was taken: the word is unchanged, so the caller has to
    // look at it again and retry.
    EXPECT_EQ(kmem_load_acquire(m), word);
  }
}

// Every call that touches a sync word atomically refuses one that is not aligned, and leaves the words alone.
TEST(KernelSyncWords, UnalignedWordsAreRefused) {
  kernel_boot();
  // The real addresses are made anew for every row, so the table holds these markers and the loop
  // below swaps them for word + 2 and `other`.
  enum : uint32_t { BAD = 0xB0B0B0B0, GOOD = 0x600D600D };  // stand for the unaligned and an aligned word
  struct row {
    uint32_t number;
    std::vector<uint32_t> args;
  } rows[] = {
      {SVC_LOCK, {0x1FF, BAD, 0x300}},
      {SVC_UNLOCK, {BAD}},
      {SVC_CV_WAIT, {BAD, GOOD, 0x300, 0, 0}},
      {SVC_CV_WAIT, {GOOD, BAD, 0x300, 0, 0}},
      {SVC_CV_SIGNAL, {BAD, 1}},
      {SVC_WAIT_ADDR, {BAD, 0, 6, 0, 0}},
      {SVC_SIGNAL_ADDR, {BAD, 0, 0, 1}},
  };
  for (row &r : rows) {
    uint32_t word = fresh_word(0x200 | WAITERS), other = fresh_word(0x200 | WAITERS);
    // Stands for 2 bytes past an aligned word. A store there would change the upper half of `word`
    // and spill into the next scratch word, `other`, which is why both are checked.
    for (uint32_t &a : r.args) a = a == BAD ? word + 2 : a == GOOD ? other : a;
    auto j = spawn_svc(r.number, r.args);
    ASSERT_TRUE(done(j)) << std::hex << r.number;
    EXPECT_EQ(j->result.load(), KRESULT_BAD_RANGE) << std::hex << r.number;
    EXPECT_EQ(kmem_load_acquire(word), 0x200u | WAITERS) << std::hex << r.number;
    EXPECT_EQ(kmem_load_acquire(other), 0x200u | WAITERS) << std::hex << r.number;
  }
}

// ---- Condition variables ----

TEST(KernelCondvar, SignalWakesNewestAndConvertsToMutexWaiter) {
  kernel_boot();
  // The mutex word starts as 0x600, as if the first waiter had locked it; `key` is the condition
  // variable's own word, which is 1 while it has waiters.
  uint32_t m = fresh_word(0x600), key = fresh_word(0);
  // Both waiters hold the mutex (tag 0x600 / 0x601) when they wait; the wait releases it.
  auto first = spawn_svc(SVC_CV_WAIT, {m, key, 0x600, NO_TIMEOUT, NO_TIMEOUT});
  ASSERT_TRUE(blocked_as(first->t, WAIT_CONDVAR));
  EXPECT_EQ(kmem_load_acquire(m), 0u);
  EXPECT_EQ(kmem_load_acquire(key), 1u);
  // Plays the part of the second thread locking the mutex that the first wait has just released.
  kmem_store_release(m, 0x601);
  auto second = spawn_svc(SVC_CV_WAIT, {m, key, 0x601, NO_TIMEOUT, NO_TIMEOUT});
  ASSERT_TRUE(blocked_as(second->t, WAIT_CONDVAR));
  EXPECT_EQ(kmem_load_acquire(m), 0u);

  guest_cpu host{};
  EXPECT_EQ(svc(&host, SVC_CV_SIGNAL, {key, 1}), 0u);
  ASSERT_TRUE(done(second));  // the one that blocked last, now owning the mutex
  EXPECT_EQ(second->result.load(), 0u);
  // The mutex was free at the signal, so the kernel wrote the waiter's tag into it before waking
  // it. The call returns with the mutex held.
  EXPECT_EQ(kmem_load_acquire(m), 0x601u);
  EXPECT_EQ(kmem_load_acquire(key), 1u);  // a waiter is left
  EXPECT_TRUE(still_blocked(first, WAIT_CONDVAR));

  // The mutex is held: the next signal turns the waiter into a mutex waiter and sets bit 30.
  EXPECT_EQ(svc(&host, SVC_CV_SIGNAL, {key, 1}), 0u);
  EXPECT_TRUE(still_blocked(first, WAIT_MUTEX));
  EXPECT_EQ(kmem_load_acquire(m), 0x601u | WAITERS);
  EXPECT_EQ(kmem_load_acquire(key), 0u);  // no condvar waiter left

  EXPECT_EQ(svc(&host, SVC_UNLOCK, {m}), 0u);
  ASSERT_TRUE(done(first));
  EXPECT_EQ(first->result.load(), 0u);
  // The hand-off from unlock stores the tag the thread gave when it began its condition wait. Bit
  // 30 is gone because nobody else waits.
  EXPECT_EQ(kmem_load_acquire(m), 0x600u);
}

TEST(KernelCondvar, SignalAllWithCountZero) {
  kernel_boot();
  uint32_t key = fresh_word(0);
  std::vector<std::shared_ptr<guest_call_job>> jobs;
  std::vector<uint32_t> mutexes;
  for (uint32_t i = 0; i < 3; i++) {
    // A mutex for each waiter lets all three own theirs at once. With a shared one, only one could
    // return and the other two would become mutex waiters.
    mutexes.push_back(fresh_word(0x700 + i));
    jobs.push_back(spawn_svc(SVC_CV_WAIT, {mutexes[i], key, 0x700 + i, NO_TIMEOUT, NO_TIMEOUT}));
    ASSERT_TRUE(blocked_as(jobs.back()->t, WAIT_CONDVAR));
  }
  guest_cpu host{};
  EXPECT_EQ(svc(&host, SVC_CV_SIGNAL, {key, 0}), 0u);
  for (uint32_t i = 0; i < 3; i++) {
    ASSERT_TRUE(done(jobs[i]));
    EXPECT_EQ(kmem_load_acquire(mutexes[i]), 0x700 + i);
  }
  EXPECT_EQ(kmem_load_acquire(key), 0u);
}

TEST(KernelCondvar, TimeoutAndCancel) {
  kernel_boot();
  uint32_t m = fresh_word(0x800), key = fresh_word(0);
  // 2000000 in the low half and 0 in the high half make a timeout of 2 ms.
  auto timed = spawn_svc(SVC_CV_WAIT, {m, key, 0x800, 2000000, 0});
  ASSERT_TRUE(done(timed));
  EXPECT_EQ(timed->result.load(), (uint32_t)KRESULT_TIMED_OUT);
  EXPECT_EQ(kmem_load_acquire(m), 0u);  // released, not taken back

  // Cancelled: the mutex is taken back before the call returns.
  kmem_store_release(m, 0x801);
  auto cancelled = spawn_svc(SVC_CV_WAIT, {m, key, 0x801, NO_TIMEOUT, NO_TIMEOUT});
  ASSERT_TRUE(blocked_as(cancelled->t, WAIT_CONDVAR));
  guest_cpu host{};
  EXPECT_EQ(svc(&host, SVC_CANCEL, {cancelled->t->handle}), 0u);
  ASSERT_TRUE(done(cancelled));
  EXPECT_EQ(cancelled->result.load(), (uint32_t)KRESULT_CANCELLED);
  EXPECT_EQ(kmem_load_acquire(m), 0x801u);

  // Cancelled while someone else holds the mutex: it sets bit 30 and waits for the hand-off.
  kmem_store_release(m, 0x802);
  auto queued = spawn_svc(SVC_CV_WAIT, {m, key, 0x802, NO_TIMEOUT, NO_TIMEOUT});
  ASSERT_TRUE(blocked_as(queued->t, WAIT_CONDVAR));
  // The wait had released the mutex, so this store makes it look as if a thread with tag 0x900
  // took it in the meantime.
  kmem_store_release(m, 0x900);
  svc(&host, SVC_CANCEL, {queued->t->handle});
  ASSERT_TRUE(still_blocked(queued, WAIT_MUTEX));
  EXPECT_EQ(kmem_load_acquire(m), 0x900u | WAITERS);
  svc(&host, SVC_UNLOCK, {m});
  ASSERT_TRUE(done(queued));
  // The cancelled result survives the second sleep: getting the mutex through the hand-off does
  // not turn it into success.
  EXPECT_EQ(queued->result.load(), (uint32_t)KRESULT_CANCELLED);
  EXPECT_EQ(kmem_load_acquire(m), 0x802u);
}

// ---- WaitSynchronization and cancelling ----

static uint32_t handle_array(const std::vector<uint32_t> &handles) {
  uint32_t a = fresh_word(0);
  // fresh_word has already reserved one word, and this takes one more per handle, so two handles
  // reserve three consecutive words. The array stays in one piece only while nobody else takes
  // scratch words in between.
  for (size_t i = 1; i < handles.size() + 1; i++) s_next_word.fetch_add(1);
  for (size_t i = 0; i < handles.size(); i++) kmem_write32(a + 4 * (uint32_t)i, handles[i]);
  return a;
}

TEST(KernelWaitSync, ImmediateResults) {
  kernel_boot();
  uint32_t w1, r1, w2, r2;
  kernel_event *e1 = kernel_create_event_pair(&w1, &r1);
  kernel_create_event_pair(&w2, &r2);
  guest_cpu host{};
  // Signalled through the write handle and later waited for through the read handle; both name the
  // same event.
  svc(&host, SVC_SIGNAL_EVENT, {w2});
  // `index` is the position of the signalled handle, returned in r1, and UINT32_MAX on failure.
  // The row with the current-thread handle times out instead of reporting a bad handle, so the
  // pseudo-handle is accepted, and a running thread does not count as signalled.
  struct row {
    std::vector<uint32_t> handles;
    int64_t timeout;
    uint32_t result, index;
  } rows[] = {
      {{r1, r2}, -1, 0, 1},          // the signalled one, found at once
      {{r2, r1}, -1, 0, 0},
      {{r2}, 0, 0, 0},               // stays signalled for the next wait
      {{r1}, 0, KRESULT_TIMED_OUT, UINT32_MAX},
      {{r1, 0x10FE}, -1, KRESULT_BAD_HANDLE, UINT32_MAX},
      {{r1, KHANDLE_CURRENT_THREAD}, 0, KRESULT_TIMED_OUT, UINT32_MAX},
      {{r1}, 2000000, KRESULT_TIMED_OUT, UINT32_MAX},
  };
  for (const row &r : rows) {
    uint32_t a = handle_array(r.handles);
    // This call takes the low half of the timeout first and the high half last, with the array and
    // the count between them.
    auto j = spawn_svc(SVC_WAIT_SYNC, {(uint32_t)r.timeout, a, (uint32_t)r.handles.size(), (uint32_t)(r.timeout >> 32)});
    ASSERT_TRUE(done(j));
    EXPECT_EQ(j->result.load(), r.result) << r.handles.size() << " " << r.timeout;
    EXPECT_EQ(j->r1.load(), r.index);
  }
  EXPECT_EQ(e1->signalled, 0);
  // A range past the window is refused rather than read.
  auto past = spawn_svc(SVC_WAIT_SYNC, {0, 0xFFFFFFF8, 4, 0});
  ASSERT_TRUE(done(past));
  EXPECT_EQ(past->result.load(), (uint32_t)KRESULT_BAD_HANDLE);
}

TEST(KernelWaitSync, WokenBySignalExitAndKernelSignal) {
  kernel_boot();
  uint32_t w1, r1, w2, r2;
  kernel_create_event_pair(&w1, &r1);
  kernel_event *e2 = kernel_create_event_pair(&w2, &r2);
  guest_cpu host{};

  auto by_svc = spawn_svc(SVC_WAIT_SYNC, {NO_TIMEOUT, handle_array({r1, r2}), 2, NO_TIMEOUT});
  // Signalling before the thread sleeps would let the wait succeed at once with the same result,
  // and the wake-up would go untested.
  ASSERT_TRUE(in_sync_wait(by_svc->t));
  svc(&host, SVC_SIGNAL_EVENT, {w1});
  ASSERT_TRUE(done(by_svc));
  EXPECT_EQ(by_svc->result.load(), 0u);
  EXPECT_EQ(by_svc->r1.load(), 0u);

  auto by_kernel = spawn_svc(SVC_WAIT_SYNC, {NO_TIMEOUT, handle_array({r2}), 1, NO_TIMEOUT});
  ASSERT_TRUE(in_sync_wait(by_kernel->t));
  // kernel_signal expects its caller to hold g_klock, unlike the system call, which is made
  // without it.
  pthread_mutex_lock(&g_klock);
  kernel_signal(e2);
  pthread_mutex_unlock(&g_klock);
  ASSERT_TRUE(done(by_kernel));
  EXPECT_EQ(by_kernel->result.load(), 0u);

  std::atomic<bool> go{false};
  guest_thread *worker = make_thread([&](guest_cpu *) {
    while (!go) std::this_thread::yield();
  });
  uint32_t w3, r3;
  kernel_create_event_pair(&w3, &r3);
  auto by_exit = spawn_svc(SVC_WAIT_SYNC, {NO_TIMEOUT, handle_array({r3, worker->handle}), 2, NO_TIMEOUT});
  ASSERT_TRUE(in_sync_wait(by_exit->t));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Neither the event nor the running worker is signalled yet, so the wait must still be asleep
  // here.
  EXPECT_TRUE(in_sync_wait(by_exit->t));
  EXPECT_EQ(by_exit->result.load(), 0xDEADDEADu);
  go = true;
  ASSERT_TRUE(done(by_exit));
  EXPECT_EQ(by_exit->result.load(), 0u);
  // Index 1 is the worker's handle: a thread object becomes signalled when its thread ends.
  EXPECT_EQ(by_exit->r1.load(), 1u);
}

TEST(KernelWaitSync, CancelIsOneShot) {
  kernel_boot();
  uint32_t w, r;
  kernel_create_event_pair(&w, &r);
  uint32_t arr = handle_array({r});
  uint32_t word = fresh_word(5);
  std::atomic<bool> go{false};
  std::atomic<uint32_t> results[4];
  guest_thread *t = make_thread([&](guest_cpu *ctx) {
    while (!go) std::this_thread::yield();
    // The cancel arrives while the thread is still spinning and not in any wait, so it has to be
    // remembered until this call.
    results[0] = svc(ctx, SVC_WAIT_SYNC, {NO_TIMEOUT, arr, 1, NO_TIMEOUT});  // cancelled before it began
    // A zero timeout returns at once either way, so a timed-out result shows that the remembered
    // cancel was cleared.
    results[1] = svc(ctx, SVC_WAIT_SYNC, {0, arr, 1, 0});                    // flag used up
    // Word 5 is less than 6, so this really blocks, and the cancel finds the thread asleep.
    results[2] = svc(ctx, SVC_WAIT_ADDR, {word, 0, 6, NO_TIMEOUT, NO_TIMEOUT});  // cancelled while blocked
    results[3] = svc(ctx, SVC_WAIT_SYNC, {NO_TIMEOUT, arr, 0, NO_TIMEOUT});  // count 0 waits until cancelled
  });
  guest_cpu host{};
  EXPECT_EQ(svc(&host, SVC_CANCEL, {t->handle}), 0u);
  // An event's handle is valid but not a thread, and it is refused like a bad one.
  EXPECT_EQ(svc(&host, SVC_CANCEL, {r}), (uint32_t)KRESULT_BAD_HANDLE);
  go = true;
  // Seeing the arbiter wait proves that the first two calls are over, so the next cancel hits the
  // third.
  ASSERT_TRUE(blocked_as(t, WAIT_ARBITER));
  svc(&host, SVC_CANCEL, {t->handle});
  ASSERT_TRUE(in_sync_wait(t));
  svc(&host, SVC_CANCEL, {t->handle});
  ASSERT_TRUE(finished(t));
  EXPECT_EQ(results[0].load(), (uint32_t)KRESULT_CANCELLED);
  EXPECT_EQ(results[1].load(), (uint32_t)KRESULT_TIMED_OUT);
  EXPECT_EQ(results[2].load(), (uint32_t)KRESULT_CANCELLED);
  EXPECT_EQ(results[3].load(), (uint32_t)KRESULT_CANCELLED);
}

TEST(KernelWaitSync, CancelledLockWaitReportsSuccess) {
  kernel_boot();
  uint32_t m = fresh_word(0x1FF | WAITERS);
  auto j = spawn_svc(SVC_LOCK, {0x1FF, m, 0x333});
  ASSERT_TRUE(blocked_as(j->t, WAIT_MUTEX));
  guest_cpu host{};
  svc(&host, SVC_CANCEL, {j->t->handle});
  ASSERT_TRUE(done(j));
  EXPECT_EQ(j->result.load(), 0u);
  // The cancelled thread did not get the mutex, although the result is 0. As with an immediate
  // return, the caller has to check the word and try again.
  EXPECT_EQ(kmem_load_acquire(m), 0x1FFu | WAITERS);
}

// ---- Stress: a guest-library mutex and a condition-variable queue ----

TEST(KernelStress, GuestMutexIsExclusive) {
  kernel_boot();
  const int threads = 4, rounds = 10000;
  uint32_t m = fresh_word(0), counter = fresh_word(0);
  std::vector<guest_thread *> ts;
  for (int i = 0; i < threads; i++) {
    ts.push_back(make_thread([=](guest_cpu *ctx) {
      // The thread's own handle serves as its tag, which keeps the tags of the four threads
      // distinct.
      uint32_t tag = kernel_current_thread_handle();
      for (int k = 0; k < rounds; k++) {
        guest_lock(ctx, m, tag);
        // A plain read and write without atomics, on purpose: two threads inside the lock together
        // would lose increments, and the total would fall short of 4 * 10000.
        uint32_t *c = (uint32_t *)kmem(counter);
        *c = *c + 1;
        guest_unlock(ctx, m, tag);
      }
    }));
  }
  for (guest_thread *t : ts) ASSERT_TRUE(finished(t));
  EXPECT_EQ(kmem_read32(counter), (uint32_t)(threads * rounds));
  // 0 means no owner and no waiters bit left behind.
  EXPECT_EQ(kmem_load_acquire(m), 0u);
}

TEST(KernelStress, CondvarQueueLosesNothing) {
  kernel_boot();
  // Room for four entries against 5000 per thread makes both sides run into a full or empty queue
  // and sleep.
  const uint32_t items = 5000, capacity = 4;
  uint32_t m = fresh_word(0), not_empty = fresh_word(0), not_full = fresh_word(0);
  uint32_t count = fresh_word(0), sum = fresh_word(0), taken = fresh_word(0);
  std::vector<guest_thread *> ts;
  for (int p = 0; p < 2; p++)
    ts.push_back(make_thread([=](guest_cpu *ctx) {
      uint32_t tag = kernel_current_thread_handle();
      for (uint32_t i = 1; i <= items; i++) {
        // The mutex m guards count, sum and taken, which is why plain reads and writes are enough
        // inside it.
        guest_lock(ctx, m, tag);
        while (kmem_read32(count) == capacity) guest_cv_wait(ctx, m, not_full, tag);
        kmem_write32(count, kmem_read32(count) + 1);
        kmem_write32(sum, kmem_read32(sum) + i);
        // Sent while m is held, so a woken consumer becomes a mutex waiter and continues once
        // guest_unlock hands it over. It then checks the count again in its loop, since another
        // consumer may have been faster.
        svc(ctx, SVC_CV_SIGNAL, {not_empty, 1});
        guest_unlock(ctx, m, tag);
      }
    }));
  for (int c = 0; c < 2; c++)
    ts.push_back(make_thread([=](guest_cpu *ctx) {
      uint32_t tag = kernel_current_thread_handle();
      for (uint32_t i = 0; i < items; i++) {
        guest_lock(ctx, m, tag);
        while (kmem_read32(count) == 0) guest_cv_wait(ctx, m, not_empty, tag);
        kmem_write32(count, kmem_read32(count) - 1);
        kmem_write32(taken, kmem_read32(taken) + 1);
        // Reports one free place for one item taken; together with the producers' signal per item,
        // a single lost wake-up can leave a thread asleep for good.
        svc(ctx, SVC_CV_SIGNAL, {not_full, 1});
        guest_unlock(ctx, m, tag);
      }
    }));
  for (guest_thread *t : ts) ASSERT_TRUE(finished(t)) << "lost wake-up: a thread never finished";
  EXPECT_EQ(kmem_read32(taken), 2 * items);
  EXPECT_EQ(kmem_read32(count), 0u);
  // Two producers each add 1 to 5000, which is 12502500, so the total is 5000 * 5001 = 25005000
  // and fits in 32 bits.
  EXPECT_EQ(kmem_read32(sum), items * (items + 1));
}
