// The pause state machine and the pause clock. The clock is a sequence lock written only by the held
// (presenting) thread and read lock-free by every guest thread on each counter read.
#include "shell/pause.h"

#include "net/ldn.h"
#include "os/fs/fs.h"
#include "shell/config.h"
#include "shell/log.h"
#include "shell/plat.h"
#include "ui/overlay.h"
#include "ui/settings_text.h"

static std::atomic<int> g_want{0};
static std::atomic<int> g_held{0};
static std::atomic<uint32_t> g_seq{0};
// Inside the sequence lock, but atomic all the same: a reader may load it while the writer stores it
// (the sequence check then discards the value), and a plain field would make that a data race.
static std::atomic<uint64_t> g_frozen{0};
static std::atomic<uint64_t> g_total{0};

// The closing sequence read must not count as done before the clock read, or a reader racing a freeze
// could return a time later than the frozen value. On x86 it cannot: a load's value stands as of its
// retirement (a store seen before then replays it) and the clock read retires first. Elsewhere a full
// fence keeps the order.
static inline void clock_read_barrier() {
#if !defined(__x86_64__) && !defined(__i386__)
  std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

pause_world g_pause_world = {ldn_offline, fs_writing, config_language, overlay_notice, overlay_frame};

static const char TEXT_OFFLINE[] = "Pausing works only offline: not in a hub or with Hunter Search.";
static const char TEXT_SAVING[] = "The game is saving. Try again in a moment.";

uint64_t pause_clock_ns() {
  for (;;) {
    // Before the first pause (count 0) the values are 0 and this is the monotonic clock; the count is
    // checked after the clock read all the same, or a reader delayed there would return a time later
    // than the first frozen value.
    uint32_t s1 = g_seq.load(std::memory_order_acquire);
    if (s1 & 1) continue;  // a write takes a few instructions
    uint64_t now = plat_now_ns();
    uint64_t frozen = g_frozen.load(std::memory_order_relaxed);
    uint64_t total = g_total.load(std::memory_order_relaxed);
    clock_read_barrier();
    std::atomic_thread_fence(std::memory_order_acquire);
    if (g_seq.load(std::memory_order_relaxed) != s1) continue;
    return frozen ? frozen : now - total;
  }
}

// Writer side of the sequence lock: only the presenting thread calls these.
static void clock_begin_write(uint32_t s) {
  // Sequentially consistent, so that the clock read that follows comes after every reader that still
  // passes its check with the old count: the frozen value is then never below what one of them returned.
  g_seq.store(s + 1, std::memory_order_seq_cst);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}
static void clock_end_write(uint32_t s) { g_seq.store(s + 2, std::memory_order_release); }

// Freezes the clock and returns the monotonic time of the freeze.
static uint64_t clock_freeze() {
  uint32_t s = g_seq.load(std::memory_order_relaxed);
  clock_begin_write(s);
  uint64_t t0 = plat_now_ns();
  uint64_t total = g_total.load(std::memory_order_relaxed);
  g_frozen.store(t0 - total, std::memory_order_relaxed);
  g_total.store(total, std::memory_order_relaxed);
  clock_end_write(s);
  return t0;
}

static uint64_t clock_thaw(uint64_t t0) {
  uint32_t s = g_seq.load(std::memory_order_relaxed);
  uint64_t t1 = plat_now_ns();
  clock_begin_write(s);
  g_frozen.store(0, std::memory_order_relaxed);
  g_total.store(g_total.load(std::memory_order_relaxed) + (t1 - t0), std::memory_order_relaxed);
  clock_end_write(s);
  return t1;
}

const char *pause_refusal() {
  if (!g_pause_world.offline()) return TEXT_OFFLINE;
  if (g_pause_world.writing()) return TEXT_SAVING;
  return nullptr;
}

const char *pause_translate(int language, const char *english) {
  const char *t = english;
  switch (language) {
    case 1: t = settings_text(1, english); break;
    case 2: t = settings_text_zh(english); break;
    case 3: t = settings_text_ko(english); break;
    default: break;
  }
  return t && t[0] ? t : english;
}

void pause_toggle() {
  if (g_want.load()) {
    if (g_want.exchange(0)) log_printf("[pause] resume asked\n");
    return;
  }
  const char *reason = pause_refusal();
  if (!reason) {
    log_printf("[pause] asked\n");
    g_want.store(1);
    return;
  }
  log_printf("[pause] refused: %s\n", reason);
  int language = g_pause_world.language();
  g_pause_world.notice(pause_translate(language, "Can't pause"), pause_translate(language, reason));
}

bool pause_resume() {
  if (!g_want.exchange(0)) return false;
  log_printf("[pause] resume asked\n");
  return true;
}

bool pause_wanted() { return g_want.load() != 0; }
bool pause_held() { return g_held.load() != 0; }

void pause_frame(guest_cpu *cpu, void (*present_again)(void *), void *frame) {
  if (!g_want.load()) return;
  if (const char *reason = pause_refusal()) {
    log_printf("[pause] dropped: %s\n", reason);
    g_want.store(0);
    return;
  }
  uint64_t t0 = clock_freeze();
  g_held.store(1);
  log_printf("[pause] paused\n");
  uint64_t deadline = t0;
  while (g_want.load()) {
    g_pause_world.overlay_frame(cpu);
    present_again(frame);
    uint64_t now = plat_now_ns();
    deadline += PAUSE_FRAME_NS;
    if (deadline < now) deadline = now;
    plat_sleep_until_ns(deadline);
  }
  uint64_t t1 = clock_thaw(t0);
  g_held.store(0);
  log_printf("[pause] resumed after %.1f s\n", (double)(t1 - t0) / 1e9);
}
