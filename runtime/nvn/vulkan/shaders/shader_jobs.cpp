// Shader translation and compilation are slow, so they run on worker threads: the draw path queues
// what it needs on the normal lists and waits a bounded time; prewarm work goes to the background lists
// so it never delays a program a draw is waiting for.
#include "nvn/vulkan/shaders/shader_jobs.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "shell/log.h"
#include "shell/plat.h"

job_queue &translate_q = *new job_queue("translate"), &compile_q = *new job_queue("compile");
std::mutex &ready_lock = *new std::mutex;
std::condition_variable &ready_cond = *new std::condition_variable;
std::atomic<uint64_t> stat_waits, stat_rescued, stat_waited_ns;

static int default_thread_create(pthread_t *thread, void *(*body)(void *), void *arg) {
  return pthread_create(thread, nullptr, body, arg);
}
int (*jobs_thread_create)(pthread_t *, void *(*)(void *), void *) = default_thread_create;

bool sync_shaders() {
  static std::atomic<int> v{-1};
  int s = v.load(std::memory_order_acquire);
  if (s < 0) {
    s = getenv("VORN_SYNC_SHADERS") != nullptr;
    v.store(s, std::memory_order_release);
  }
  return s != 0;
}

static void *worker(void *p) {
  job_queue &q = *(job_queue *)p;
  for (;;) {
    vk_job *j;
    {
      std::unique_lock<std::mutex> g(q.mutex);
      q.cond.wait(g, [&] { return q.stopped || q.head || q.back_head; });
      if (q.stopped) {
        // The process is ending: this worker stays here until it does.
        q.cond.wait(g, [] { return false; });
      }
      q.running++;
      if (q.head) {
        j = q.head;
        q.head = j->next;
        if (!q.head) q.tail = nullptr;
      } else {
        j = q.back_head;
        q.back_head = j->next;
        if (!q.back_head) q.back_tail = nullptr;
      }
    }
    j->fn(j->arg);
    delete j;
    {
      std::lock_guard<std::mutex> g(q.mutex);
      q.running--;
    }
    q.cond.notify_all();
  }
  return nullptr;
}

bool jobs_stop(job_queue &q, uint64_t deadline) {
  std::unique_lock<std::mutex> g(q.mutex);
  q.stopped = 1;
  q.cond.notify_all();
  while (q.running > 0) {
    uint64_t now = plat_now_ns();
    if (now >= deadline) {
      if (deadline) log_printf("[shader] %s queue: %d job(s) still running at exit\n", q.name, q.running);
      return false;
    }
    q.cond.wait_for(g, std::chrono::nanoseconds(deadline - now));
  }
  return true;
}

// Under the queue's mutex. A queue where no worker starts would never run its jobs, and every draw
// waiting on them would be skipped without a word: run them on the caller instead, and say so.
static void start_workers(job_queue &q, int workers) {
  q.started = 1;
  int made = 0, err = 0;
  for (int i = 0; i < workers; i++) {
    pthread_t t;
    int r = jobs_thread_create(&t, worker, &q);
    if (r != 0) {
      err = r;
      continue;
    }
    pthread_detach(t);
    made++;
  }
  if (made == 0) {
    q.inline_jobs = 1;
    log_printf("[shader] %s queue: no worker thread could be started (%s); its jobs run inline\n", q.name,
               strerror(err));
  }
}

void enqueue(job_queue &q, int workers, bool background, vk_job_fn fn, void *arg) {
  if (sync_shaders()) {
    fn(arg);
    return;
  }
  {
    std::lock_guard<std::mutex> g(q.mutex);
    if (!q.started) start_workers(q, workers);
    if (!q.inline_jobs) {
      vk_job *j = new vk_job{fn, arg, nullptr};
      vk_job *&head = background ? q.back_head : q.head;
      vk_job *&tail = background ? q.back_tail : q.tail;
      if (tail)
        tail->next = j;
      else
        head = j;
      tail = j;
      q.cond.notify_one();
      return;
    }
  }
  fn(arg);
}

void vk_run_job(vk_job_fn fn, void *arg) { enqueue(compile_q, JOB_COMPILE_WORKERS, false, fn, arg); }

// Unlinks the job with this argument from one list; null when it is not there.
static vk_job *unlink_job(vk_job *&head, vk_job *&tail, void *arg) {
  vk_job *prev = nullptr;
  for (vk_job *j = head; j; prev = j, j = j->next) {
    if (j->arg != arg) continue;
    (prev ? prev->next : head) = j->next;
    if (tail == j) tail = prev;
    j->next = nullptr;
    return j;
  }
  return nullptr;
}

void jobs_move_to_front(job_queue &q, void *arg) {
  std::lock_guard<std::mutex> g(q.mutex);
  vk_job *j = unlink_job(q.head, q.tail, arg);
  if (!j) j = unlink_job(q.back_head, q.back_tail, arg);
  if (!j) return;
  j->next = q.head;
  q.head = j;
  if (!q.tail) q.tail = j;
}

void set_status(std::atomic<int> &status, int value) {
  {
    std::lock_guard<std::mutex> g(ready_lock);
    status.store(value, std::memory_order_release);
  }
  ready_cond.notify_all();
}

static std::atomic<int64_t> s_budget_ns{-1};  // the full budget, -1 until read
static int64_t s_left_ns;                     // what is left of this frame's budget
static uint64_t s_budget_frame = ~0ull;       // the frame it was refilled for

void await_reset() {
  s_budget_ns.store(-1);
  s_budget_frame = ~0ull;
}

static int64_t full_budget_ns() {
  int64_t b = s_budget_ns.load(std::memory_order_relaxed);
  if (b < 0) {
    const char *e = getenv("VORN_PIPE_WAIT_MS");
    int ms = e ? atoi(e) : 6;
    if (ms < 0) ms = 0;
    b = (int64_t)ms * 1000000;
    s_budget_ns.store(b, std::memory_order_relaxed);
  }
  return b;
}

std::atomic<uint64_t> photo_until;

bool photo_pending(uint64_t until, uint64_t frame) { return until && until >= frame; }

uint64_t photo_wait_ns(uint64_t min_ns, uint64_t frame) {
  const uint64_t photo_ns = 2000000000ull;
  return photo_pending(photo_until.load(), frame) && min_ns < photo_ns ? photo_ns : min_ns;
}

// Runs on the thread that executes command lists only, so the budget needs no lock.
bool await_build(std::atomic<int> &status, void *job_arg, uint64_t min_ns, uint64_t frame) {
  int s = status.load(std::memory_order_acquire);
  if (s != 0) return s == 1;
  jobs_move_to_front(translate_q, job_arg);
  jobs_move_to_front(compile_q, job_arg);
  min_ns = photo_wait_ns(min_ns, frame);
  int64_t full = full_budget_ns();
  if (frame != s_budget_frame) {
    s_budget_frame = frame;
    s_left_ns = full;
  }
  int64_t limit = (int64_t)min_ns > s_left_ns ? (int64_t)min_ns : s_left_ns;
  if (limit < 1) return false;
  uint64_t t0 = plat_now_ns();
  {
    std::unique_lock<std::mutex> g(ready_lock);
    for (;;) {
      if (status.load(std::memory_order_acquire) != 0) break;
      uint64_t now = plat_now_ns();
      if ((int64_t)(now - t0) >= limit) break;
      uint64_t step = (uint64_t)limit - (now - t0);
      if (step > 1000000) step = 1000000;
      ready_cond.wait_for(g, std::chrono::nanoseconds(step));
      if (status.load(std::memory_order_acquire) == 0) {
        // It may have passed from translation to compilation meanwhile.
        g.unlock();
        jobs_move_to_front(compile_q, job_arg);
        g.lock();
      }
    }
  }
  uint64_t spent = plat_now_ns() - t0;
  s_left_ns -= (int64_t)spent;
  if (s_left_ns < 0) s_left_ns = 0;
  stat_waited_ns += spent;
  stat_waits++;
  bool ready = status.load(std::memory_order_acquire) == 1;
  if (ready) stat_rescued++;
  return ready;
}
