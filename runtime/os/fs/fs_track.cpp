// Files open for writing: the count that refuses a pause while anything is written, the list that the
// guest exit path reports, and the guard hooked onto the game's own save commit, which waits (at most
// 10 s) while other guest threads still hold save files open for writing.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>

#include "core/fnhook.h"
#include "core/hle.h"
#include "os/fs/fs.h"
#include "os/fs/fs_internal.h"
#include "os/kernel/kernel.h"
#include "os/loader/loader.h"
#include "shell/abort.h"
#include "shell/log.h"
#include "shell/startup_deps.h"

// Keeps a list of the files open for writing and makes save commits and save-file opens wait for
// each other. fs_track_open links a record and fs_track_close unlinks it, leaving a copy among the
// last four closed for the exit report. commit_guard_run waits until decide allows the commit,
// marks its thread as the committer and runs the game's function; opens by other threads wait
// while that mark stands. One mutex guards the lists and the mark, and one condition signals their
// changes. The writing count is atomic and is read without the mutex.
std::atomic<int32_t> g_writing;

bool fs_writing() { return g_writing.load() > 0; }

static double monotonic_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1000 + (double)ts.tv_nsec / 1000000;
}
double (*g_fs_clock_ms)() = monotonic_ms;

// Plain pthread objects: the guard holds no object with a destructor across the game's function.
static pthread_mutex_t g_wfiles_lock = PTHREAD_MUTEX_INITIALIZER;
// Set up by cond_init rather than statically, because its waits must use the monotonic clock.
static pthread_cond_t g_wfiles_cond;
static pthread_once_t cond_once = PTHREAD_ONCE_INIT;
static open_file *g_wfiles;
// A ring of copies, because the caller frees the real record after closing: the fifth close
// overwrites slot 0.
static open_file g_closed[4];
static uint32_t g_nclosed;
static uint64_t g_committer;
static uint32_t g_acc_commit;

static void cond_init() {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);  // host clock changes do not stretch the waits
  pthread_cond_init(&g_wfiles_cond, &attr);
  pthread_condattr_destroy(&attr);
}

// Waits and broadcasts happen only after this call, so the condition is initialised before its
// first use.
static void lock() {
  pthread_once(&cond_once, cond_init);
  pthread_mutex_lock(&g_wfiles_lock);
}
static void unlock() { pthread_mutex_unlock(&g_wfiles_lock); }

// Waits on the condition for at most ms of real time.
static void wait_ms(int ms) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_nsec += (long)ms * 1000000;
  // Carries whole seconds over, since the wait demands fewer than 1000000000 ns: 998000000 ns plus
  // 5 ms becomes one more second and 3000000 ns.
  ts.tv_sec += ts.tv_nsec / 1000000000;
  ts.tv_nsec %= 1000000000;
  // The mutex must be held; it is released during the sleep so that others can close files. Waking
  // proves nothing, so callers test their condition again.
  pthread_cond_timedwait(&g_wfiles_cond, &g_wfiles_lock, &ts);
}

static uint64_t current_thread_id() {
  guest_thread *t = kernel_current_thread();
  return t ? t->id : 0;
}

void fs_track_open(open_file *f) {
  g_writing.fetch_add(1);
  f->thread = current_thread_id();
  if (guest_cpu *cpu = kernel_current_cpu()) {
    kernel_game_callers(cpu->r[13], f->game_callers, sizeof f->game_callers);
    forge_stack_plugins(cpu->r[13], f->plugin_callers, sizeof f->plugin_callers);
  }
  lock();
  if (f->transactional) {
    // The committing thread itself passes at once, as it would otherwise wait for its own commit
    // until the 10 s limit.
    double start = g_fs_clock_ms();
    while (g_committer && g_committer != f->thread && g_fs_clock_ms() - start < 10000) wait_ms(5);
  }
  f->opened = g_fs_clock_ms();
  f->next = g_wfiles;
  g_wfiles = f;
  unlock();
}

void fs_track_close(open_file *f) {
  g_writing.fetch_sub(1);
  lock();
  // p points at the link that leads to the record, so removing the first one needs no special
  // case.
  for (open_file **p = &g_wfiles; *p; p = &(*p)->next)
    if (*p == f) {
      *p = f->next;
      break;
    }
  f->closed = g_fs_clock_ms();
  g_closed[g_nclosed % 4] = *f;
  g_closed[g_nclosed % 4].next = nullptr;
  g_nclosed++;
  pthread_cond_broadcast(&g_wfiles_cond);
  unlock();
}

static void log_record(const char *label, const open_file *f, double now, const char *closed) {
  bool plugins = f->plugin_callers[0] != 0;
  log_printf("%s: %s, opened %.0f ms ago%s by guest thread %llu, the game's calls:%s%s%s\n", label, f->path,
             now - f->opened, closed, (unsigned long long)f->thread,
             f->game_callers[0] ? f->game_callers : " (none found)", plugins ? ", Forge plugins' calls:" : "",
             plugins ? f->plugin_callers : "");
}

int fs_log_open_writes(const char *label) {
  int logged = 0;
  lock();
  double now = g_fs_clock_ms();
  for (open_file *f = g_wfiles; f; f = f->next, logged++) log_record(label, f, now, "");
  char since[160];
  snprintf(since, sizeof since, "%s (closed since)", label);
  for (uint32_t i = 0; i < 4 && i < g_nclosed; i++) {
    // Goes from the newest copy backwards: after 6 closes the slots are visited in the order 1, 0,
    // 3, 2.
    const open_file *f = &g_closed[(g_nclosed - 1 - i) % 4];
    if (now - f->closed >= 5000) continue;
    char closed[64];
    snprintf(closed, sizeof closed, ", closed %.0f ms ago", now - f->closed);
    log_record(since, f, now, closed);
    logged++;
  }
  if (logged) log_printf("%s: (this thread is guest thread %llu)\n", label, (unsigned long long)current_thread_id());
  unlock();
  return logged;
}

// ---- The commit guard ----

// Whether the game's own list of files open on the accessor has one open for writing.
static bool accessor_has_writer(uint32_t accessor) {
  // The list is circular and ends at its own head, accessor + 0x20, whose next link lies at +
  // 0x24. The limit of 256 steps and the mapping checks stop the walk on a damaged list.
  uint32_t end = accessor + 0x20;
  uint32_t node = kernel_mapped(accessor + 0x24, 4) ? kmem_read32(accessor + 0x24) : end;
  for (int i = 0; i < 256 && node != end && kernel_mapped(node, 0x1C); i++) {
    if (*kmem(node + 0x18) & 2) return true;
    node = kmem_read32(node + 4);
  }
  return false;
}

enum guard_decision { GO_AHEAD, WAIT };

static guard_decision decide(uint32_t accessor, uint64_t me) {
  if (g_committer && g_committer != me) return WAIT;
  bool others = false;
  for (open_file *f = g_wfiles; f; f = f->next) {
    if (!f->transactional) continue;
    // This outranks other threads' files: if threads 5 and 7 both hold one, a commit by 5 goes
    // ahead while one by 9 waits.
    if (f->thread == me) return GO_AHEAD;  // the thread cannot wait for itself
    others = true;
  }
  if (others) return WAIT;
  return accessor_has_writer(accessor) ? WAIT : GO_AHEAD;
}

void commit_guard_run(uint32_t accessor, void (*next)(void *), void *context) {
  uint64_t me = current_thread_id();
  double start = g_fs_clock_ms();
  bool waited = false;
  lock();
  while (decide(accessor, me) == WAIT) {
    if (g_fs_clock_ms() - start >= 10000) {
      log_printf("[fs] a save commit waited %d ms for other threads' files open for writing: going ahead\n", 10000);
      // Keeps the message below, which reports a wait that ended well, from following this one.
      waited = false;
      break;
    }
    // Short waits are needed because the game's own list can change without signalling this
    // condition.
    wait_ms(2);
    waited = true;
  }
  if (waited)
    log_printf("[fs] a save commit (guest thread %llu) waited %.0f ms for another thread's save file to close\n",
               (unsigned long long)me, g_fs_clock_ms() - start);
  // Restored afterwards instead of cleared, so a commit nested in another on the same thread
  // leaves the outer one marked.
  uint64_t previous = g_committer;
  g_committer = me;
  // The mutex is free while the game commits, because files opened or closed meanwhile need it for
  // tracking.
  unlock();
  next(context);
  lock();
  g_committer = previous;
  pthread_cond_broadcast(&g_wfiles_cond);
  unlock();
}

static void call_game_commit(void *context) { fnhook_call_next((guest_cpu *)context, g_acc_commit); }

// The first argument register holds the accessor, the object that the hooked member function was
// called on.
static void commit_guard(guest_cpu *ctx) { commit_guard_run(ctx->r[0], call_game_commit, ctx); }

void fs_commit_guard_init() {
  static const char symbol[] = "_ZN2nn2fs6detail18FileSystemAccessor6CommitEv";
  if (getenv("VORN_NO_COMMIT_GUARD")) return;
  g_acc_commit = loader_find_symbol(symbol);
  uint32_t guard = hle_register("fs:commit_guard", commit_guard);
  // A symbol that was not found is tested first, so address 0 is never hooked; the game then runs
  // on with unguarded commits.
  if (!g_acc_commit || !fnhook_set_outer(g_acc_commit, guard))
    log_printf("[fs] %s not hooked: save commits do not wait for other threads' writes\n", symbol);
}
