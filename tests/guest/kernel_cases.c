/* The test title's kernel cases: memory calls, threads, events, waits, guest mutexes and condition
   variables (kept in guest memory the console's way, the kernel called only under contention), and
   address arbitration. Each case answers a value that main's table compares with the console's. */
#include "title.h"

/* A mutex word is 0 when free, otherwise the owner's thread handle, with this bit added once
   somebody waits for it. */
#define WAITERS 0x40000000u
#define FOREVER (-1LL)
#define MS 1000000LL

unsigned g_main_handle;

/* ---- A guest mutex and condition variable, as the console's library keeps them ---- */
static void mutex_lock(unsigned *m, unsigned tag) {
  for (;;) {
    unsigned v = 0;
    /* On failure v receives the current word, which the following steps examine. */
    if (__atomic_compare_exchange_n(m, &v, tag, 0, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return;
    if ((v & ~WAITERS) == tag) return; /* handed to us by the kernel */
    /* The flag must be set before blocking, because it is what makes the owner's fast unlock fail
       and call the kernel. If the word changed meanwhile, start again. */
    if (!(v & WAITERS) && !__atomic_compare_exchange_n(m, &v, v | WAITERS, 0, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
      continue;
    /* The kernel is given the owner's handle without the flag, and our own tag to hand the lock
       to. Waking is no proof of ownership, so the word is checked again and the loop repeats if
       needed. */
    svc_arbitrate_lock(v & ~WAITERS, m, tag);
    if ((__atomic_load_n(m, __ATOMIC_ACQUIRE) & ~WAITERS) == tag) return;
  }
}

static void mutex_unlock(unsigned *m, unsigned tag) {
  unsigned v = tag;
  /* Succeeds only when the word is exactly our tag. With the waiters flag set it differs, and the
     kernel passes the lock on. */
  if (!__atomic_compare_exchange_n(m, &v, 0, 0, __ATOMIC_RELEASE, __ATOMIC_RELAXED)) svc_arbitrate_unlock(m);
}

static void cond_wait(unsigned *key, unsigned *m, unsigned tag) {
  /* The caller must hold the mutex. The call releases it while waiting and a zero result means it
     is held again; after any other result it is taken here. Either way the caller owns it on
     return and must test its condition again. */
  if (svc_wait_process_wide_key(m, key, tag, FOREVER) != 0) mutex_lock(m, tag);
}

/* ---- Threads ---- */
static unsigned char stacks[6][16384] __attribute__((aligned(16)));
/* The entry functions read their own handle here to use as mutex tag. Slots are overwritten when a
   later case reuses them, so earlier threads must have finished. */
static unsigned thread_handles[6];

/* Creates the thread without starting it, which lets the handle be stored before the entry can
   read it. The stack grows downwards, so its end is passed. Returns 0 on failure. */
static unsigned start_thread(int slot, void (*entry)(unsigned), unsigned arg) {
  unsigned h = 0;
  if (svc_create_thread(&h, entry, arg, (unsigned)(stacks[slot] + sizeof stacks[slot]), 44, 0) != 0) return 0;
  thread_handles[slot] = h;
  return h;
}

/* Waits for slots 0 to count - 1 one after another. Returns 0, the first kernel error, or 0xBAD
   when the index is not 0. */
static unsigned wait_all(int count) {
  for (int i = 0; i < count; i++) {
    int index = -1;
    unsigned r = svc_wait_synchronization(&thread_handles[i], 1, FOREVER, &index);
    if (r != 0 || index != 0) return r ? r : 0xBAD;
  }
  return 0;
}

/* ---- Memory ---- */
struct memory_info {
  /* These are 64 bits wide so that a region ending at the top of the 32-bit space can be added up
     without wrapping. */
  unsigned long long base, size;
  unsigned state, attribute, permission, ipc_refs, device_refs, reserved;
};

static unsigned case_heap_size_limits(void) {
  unsigned at = 0, bad = 0;
  /* The largest size is accepted and one byte more is refused with 0xD001. Size 0 is accepted too
     and still reports the heap's base; at is cleared in between so that an old value cannot pass.
     The full answer is 1 + 2 + 4 = 7. */
  unsigned ok_max = svc_set_heap_size(0xA0000000u, &at) == 0 && at == 0x8000000;
  unsigned too_big = svc_set_heap_size(0xA0000001u, &bad);
  at = 0;
  unsigned zero = svc_set_heap_size(0, &at) == 0 && at == 0x8000000;
  return ok_max + (too_big == 0xD001) * 2 + zero * 4;
}

static unsigned case_heap_is_memory(void) {
  unsigned at = 0;
  if (svc_set_heap_size(0x200000, &at) != 0) return 0;
  /* Volatile forces real loads and stores, otherwise the compiler could answer the comparison from
     the constants. */
  volatile unsigned *p = (volatile unsigned *)at;
  p[0] = 0x12345678;
  p[0x1FFFC / 4] = 0x9ABCDEF0;
  struct memory_info info;
  /* Asks about an address inside the heap; the answer must describe the whole region from its
     base, not from the address asked. */
  svc_query_memory(&info, at + 0x1000);
  return (p[0] == 0x12345678 && p[0x1FFFC / 4] == 0x9ABCDEF0) + (info.base == 0x8000000) * 2 +
         (info.size == 0x200000) * 4 + (info.state == 5) * 8 + (info.permission == 3) * 16;
}

static unsigned case_query_gaps(void) {
  struct memory_info low, high;
  svc_query_memory(&low, 0x1000);
  svc_query_memory(&high, 0xFFFFF000u);
  /* Both ends of the address space must be reported as unmapped, state 0. The high region has to
     end exactly at 4 GiB. */
  return (low.base == 0 && low.state == 0 && low.size > 0x1000) +
         (high.base + high.size == 0x100000000ull && high.base <= 0xFFFFF000u && high.state == 0) * 2;
}

struct info_row {
  unsigned id;
  unsigned long long value;
};
static unsigned case_get_info(void) {
  /* Rows 4 and 5 agree with the heap base and largest size tested in case_heap_size_limits. */
  static const struct info_row rows[] = {
      {0, 0xF}, {1, 0xFFFFFFFFFFFFFFFFull}, {2, 0xA8000000}, {3, 0x28000000}, {4, 0x8000000}, {5, 0xA0000000},
      {6, 0xA4000000}, {21, 0xA4000000}, {8, 0}, {9, 0}, {10, 0}, {16, 0}, {17, 0}, {20, 0}, {12, 0x200000},
      {13, 0xFFE00000}, {14, 0xD0000000}, {15, 0x20000000},
  };
  for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; i++) {
    unsigned long long v = 0x5555;
    /* Returns the id plus one, so that a failure of id 0 is not taken for success. The other
       failures use 100 and above, clear of these. */
    if (svc_get_info(&v, rows[i].id, 0, 0) != 0 || v != rows[i].value) return rows[i].id + 1;
  }
  unsigned long long used = 0, used2 = 0;
  unsigned at;
  svc_set_heap_size(0x400000, &at);
  svc_get_info(&used, 7, 0, 0);
  svc_get_info(&used2, 22, 0, 0);
  /* Both ids must count the new heap plus a fixed 0x4000000, here 0x4400000 in total. */
  if (used != 0x400000 + 0x4000000ull || used2 != used) return 100;
  unsigned long long v = 7;
  /* The refused query must also clear the output, which is why v starts at 7. */
  if (svc_get_info(&v, 19, 0, 0) != 0xF001 || v != 0) return 200;
  if (svc_get_info(&v, 23, 0, 0) != 0xF001) return 201;
  return 0;
}

/* ---- Threads, exit and ids ---- */
static volatile unsigned nested_reached, after_exit_reached;
static void nested_exit(void) {
  nested_reached = 1;
  svc_exit_thread();
}
/* The thread ends one call deep, so the store after nested_exit must never happen. */
static void exiting_entry(unsigned arg) {
  nested_exit();
  after_exit_reached = arg;
}
/* Must still be 0 when case_thread_start_and_wait begins, so that case has to run before
   case_thread_ids_rise, which sets it to 1. */
static volatile unsigned plain_ran;
static void plain_entry(unsigned arg) { plain_ran = arg; }

static unsigned case_thread_start_and_wait(void) {
  unsigned h = start_thread(0, plain_entry, 77);
  /* Gives a thread that was wrongly started at creation time to run and be noticed. */
  svc_sleep_thread(20 * MS);
  unsigned not_started = plain_ran == 0;
  int index = -1;
  unsigned before = svc_wait_synchronization(&h, 1, 0, &index); /* not run, not signalled */
  svc_start_thread(h);
  unsigned r = svc_wait_synchronization(&h, 1, FOREVER, &index);
  return not_started + (before == 0xEA01) * 2 + (r == 0 && index == 0 && plain_ran == 77) * 4;
}

static unsigned case_exit_thread_from_nested_call(void) {
  unsigned h = start_thread(0, exiting_entry, 5);
  svc_start_thread(h);
  int index;
  unsigned r = svc_wait_synchronization(&h, 1, FOREVER, &index);
  return (r == 0) + nested_reached * 2 + (after_exit_reached == 0) * 4;
}

static unsigned case_thread_ids_rise(void) {
  unsigned long long mine = 0, a = 0, b = 0;
  unsigned ha = start_thread(0, plain_entry, 1), hb = start_thread(1, plain_entry, 1);
  /* 0xFFFF8000 is the pseudo-handle for the calling thread. The ids must rise in creation order,
     even though neither new thread has started yet. */
  svc_get_thread_id(&mine, 0xFFFF8000u);
  svc_get_thread_id(&a, ha);
  svc_get_thread_id(&b, hb);
  svc_start_thread(ha);
  svc_start_thread(hb);
  /* Both threads are run to their end so that their slots and stacks can be reused. */
  wait_all(2);
  unsigned long long none = 9;
  unsigned bad = svc_get_thread_id(&none, 0x7777);
  return (mine >= 80) + (b > a && a > mine) * 2 + (bad == 0xE401 && none == 0) * 4;
}

/* ---- Events and waits ---- */
static unsigned case_events(void) {
  unsigned w = 0, r = 0;
  if (svc_create_event(&w, &r) != 0) return 0;
  int index = -1;
  unsigned timeout = svc_wait_synchronization(&r, 1, 0, &index);
  svc_signal_event(w);
  unsigned first = svc_wait_synchronization(&r, 1, FOREVER, &index) == 0 && index == 0;
  /* A wait does not consume the signal, so a second one returns at once as well. */
  unsigned stays = svc_wait_synchronization(&r, 1, FOREVER, &index) == 0 && index == 0;
  /* The first reset clears the signal; the second finds nothing to clear and reports 0xFA01. */
  unsigned reset1 = svc_reset_signal(r), reset2 = svc_reset_signal(r);
  unsigned bad_handle = svc_wait_synchronization(&(unsigned){0x7777}, 1, 0, &index);
  svc_close_handle(w);
  svc_close_handle(r);
  return (timeout == 0xEA01) + first * 2 + stays * 4 + (reset1 == 0) * 8 + (reset2 == 0xFA01) * 16 +
         (bad_handle == 0xE401) * 32;
}

static unsigned case_cancel_once(void) {
  unsigned w = 0, r = 0;
  svc_create_event(&w, &r);
  /* Cancels this thread's own wait before there is one. The kernel remembers it, so the next wait
     ends with 0xEC01 despite having no time limit; that uses it up, and the second merely times
     out. */
  svc_cancel_synchronization(0xFFFF8000u);
  int index;
  unsigned first = svc_wait_synchronization(&r, 1, FOREVER, &index);
  unsigned second = svc_wait_synchronization(&r, 1, 0, &index);
  return (first == 0xEC01) + (second == 0xEA01) * 2;
}

/* ---- Guest mutex: 4 threads x 10,000 increments ---- */
static unsigned counter_mutex, counter;
static void increment_entry(unsigned slot) {
  unsigned tag = thread_handles[slot];
  for (int i = 0; i < 10000; i++) {
    mutex_lock(&counter_mutex, tag);
    /* Read and write are kept apart on purpose: with a yield between them, a lock that let two
       threads in would lose increments and the total would miss 40000. */
    unsigned v = counter;
    if ((i & 63) == 0) svc_sleep_thread(0); /* yield inside the lock now and then: contention */
    counter = v + 1;
    mutex_unlock(&counter_mutex, tag);
  }
}

static unsigned case_mutex_counts_exactly(void) {
  for (int i = 0; i < 4; i++) start_thread(i, increment_entry, (unsigned)i);
  for (int i = 0; i < 4; i++) svc_start_thread(thread_handles[i]);
  if (wait_all(4) != 0) return 0;
  /* A lock word left nonzero adds a million, so a mutex that was not freed shows even when the
     count is right. */
  return counter + (counter_mutex != 0) * 1000000;
}

/* ---- Producer and consumer through condition variables ---- */
#define QUEUE 4
#define ITEMS 2000
static unsigned queue_mutex, not_empty, not_full;
/* A ring: the next free place is head plus count modulo 4, so with head 3 and count 2 an item goes
   to place 1. */
static unsigned queue[QUEUE], queue_head, queue_count;
static unsigned consumed, consumed_sum;

static void producer_entry(unsigned slot) {
  unsigned tag = thread_handles[slot];
  for (unsigned item = 1; item <= ITEMS; item++) {
    mutex_lock(&queue_mutex, tag);
    while (queue_count == QUEUE) cond_wait(&not_full, &queue_mutex, tag);
    queue[(queue_head + queue_count++) % QUEUE] = item;
    /* Signalled with the mutex held, so the woken thread cannot take the lock and look at the
       queue before the unlock below. */
    svc_signal_process_wide_key(&not_empty, 1);
    mutex_unlock(&queue_mutex, tag);
  }
}

static void consumer_entry(unsigned slot) {
  unsigned tag = thread_handles[slot];
  for (;;) {
    mutex_lock(&queue_mutex, tag);
    while (queue_count == 0) cond_wait(&not_empty, &queue_mutex, tag);
    unsigned item = queue[queue_head];
    queue_head = (queue_head + 1) % QUEUE;
    queue_count--;
    consumed++;
    consumed_sum += item;
    svc_signal_process_wide_key(&not_full, 1);
    mutex_unlock(&queue_mutex, tag);
    /* With one producer and one consumer the items arrive in order, so the last number means
       nothing is left. A second consumer would never see it and would wait forever. */
    if (item == ITEMS) return;
  }
}

static unsigned case_producer_consumer(void) {
  start_thread(0, consumer_entry, 0);
  start_thread(1, producer_entry, 1);
  svc_start_thread(thread_handles[0]);
  svc_start_thread(thread_handles[1]);
  if (wait_all(2) != 0) return 0;
  /* The sum must be 2000 * 2001 / 2 = 2001000, which catches an item lost and another repeated
     even when the count matches. */
  return (consumed == ITEMS) + (consumed_sum == ITEMS * (ITEMS + 1) / 2) * 2;
}

/* ---- Address arbitration ---- */
static volatile int arb_word;
static unsigned arbitration_values(void) {
  unsigned bits = 0;
  /* Type 1 waits if the word is below the value and lowers it by one first: 5 is below 6, so it
     becomes 4 and the wait times out with 0xEA01. At 6 it is refused with 0xFA01 and left alone. */
  arb_word = 5;
  bits |= (svc_wait_for_address(&arb_word, 1, 6, 1 * MS) == 0xEA01 && arb_word == 4) << 0;
  arb_word = 6;
  bits |= (svc_wait_for_address(&arb_word, 1, 6, 1 * MS) == 0xFA01 && arb_word == 6) << 1;
  /* Type 0 waits when the word is lower, type 2 when it is equal. The word is 6 throughout these
     four lines. */
  bits |= (svc_wait_for_address(&arb_word, 0, 6, 1 * MS) == 0xFA01) << 2;
  bits |= (svc_wait_for_address(&arb_word, 0, 7, 1 * MS) == 0xEA01) << 3;
  bits |= (svc_wait_for_address(&arb_word, 2, 7, 1 * MS) == 0xFA01) << 4;
  bits |= (svc_wait_for_address(&arb_word, 2, 6, 0) == 0xEA01) << 5;
  /* An unknown type gives 0xF001, for waiting here and for signalling below. */
  bits |= (svc_wait_for_address(&arb_word, 5, 6, 0) == 0xF001) << 6;
  /* Signal type 1 adds one if the word equals the value, so 6 becomes 7; repeating it finds 7, not
     6, and fails without a change. */
  bits |= (svc_signal_to_address(&arb_word, 1, 6, 1) == 0 && arb_word == 7) << 7;
  bits |= (svc_signal_to_address(&arb_word, 1, 6, 1) == 0xFA01 && arb_word == 7) << 8;
  bits |= (svc_signal_to_address(&arb_word, 9, 7, 1) == 0xF001) << 9;
  return bits;
}
static unsigned case_arbitration_values(void) { return arbitration_values(); }

static volatile unsigned woken[3], waiting[3];
static void arbiter_waiter(unsigned slot) {
  waiting[slot] = 1;
  svc_wait_for_address(&arb_word, 2, 100, FOREVER);
  woken[slot] = 1;
}

static unsigned case_signal_newest_waiter(void) {
  arb_word = 100;
  for (int i = 0; i < 3; i++) {
    svc_start_thread(start_thread(i, arbiter_waiter, (unsigned)i));
    while (!waiting[i]) svc_sleep_thread(1 * MS);
    svc_sleep_thread(30 * MS); /* a few instructions from its call: blocked in this order, 0, 1, 2 */
  }
  /* Wakes one of three waiters. It must be slot 2, the last to block, and the word must stay 100. */
  unsigned r = svc_signal_to_address(&arb_word, 2, 100, 1);
  svc_sleep_thread(50 * MS);
  unsigned bits = (r == 0) + (arb_word == 100) * 2 + (woken[2] && !woken[0] && !woken[1]) * 4;
  /* A count of -1 wakes all that remain; without it wait_all would never return. */
  svc_signal_to_address(&arb_word, 0, 0, -1);
  return bits + (wait_all(3) == 0) * 8;
}

/* ---- The watchdog: a run that hangs ends with a fatal break after 50 s (a loaded machine, or a test
   holding the title in a pause, takes well over 10 s) ---- */
static volatile unsigned cases_done;
static void watchdog_entry(unsigned unused) {
  /* Polls every 50 ms, 1000 times, so it ends soon after cases_done is set. The flag is tested
     again below because the loop also ends when time runs out. */
  for (int i = 0; i < 1000 && !cases_done; i++) svc_sleep_thread(50 * MS);
  if (!cases_done) {
    svc_output_debug_string("FAIL watchdog: the cases did not finish within 50 s", 51);
    svc_break(0, 0, 0);
  }
}
static unsigned case_watchdog_started(void) {
  unsigned h = 0;
  /* Uses the last stack, which no other case touches, and keeps the handle out of thread_handles
     so that wait_all never waits for it. */
  svc_create_thread(&h, watchdog_entry, 0, (unsigned)(stacks[5] + sizeof stacks[5]), 44, 0);
  return svc_start_thread(h);
}
static unsigned case_watchdog_stopped(void) {
  cases_done = 1;
  return 0;
}

/* Order matters: the watchdog has to start before the cases that can block and be stopped after
   them. */
const struct guest_case kernel_cases[] = {
    {"watchdog_started", case_watchdog_started, 0},
    {"heap_size_limits", case_heap_size_limits, 7},
    {"heap_is_memory", case_heap_is_memory, 31},
    {"query_memory_gaps", case_query_gaps, 3},
    {"get_info", case_get_info, 0},
    {"thread_start_and_wait", case_thread_start_and_wait, 7},
    {"exit_thread_from_nested_call", case_exit_thread_from_nested_call, 7},
    {"thread_ids_rise", case_thread_ids_rise, 7},
    {"events", case_events, 63},
    {"cancel_once", case_cancel_once, 3},
    {"mutex_counts_exactly", case_mutex_counts_exactly, 40000},
    {"producer_consumer", case_producer_consumer, 3},
    {"arbitration_values", case_arbitration_values, 0x3FF},
    {"signal_newest_waiter", case_signal_newest_waiter, 15},
    {"watchdog_stopped", case_watchdog_stopped, 0},
};
const unsigned kernel_case_count = sizeof kernel_cases / sizeof kernel_cases[0];
