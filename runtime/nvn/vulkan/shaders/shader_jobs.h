// The shader job queues: translation (one worker) and compilation (three workers), each with a normal
// list that draws wait on and a background list for prewarm work, and the bounded wait of the draw
// path for a status word that the workers change.
#pragma once
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

typedef void (*vk_job_fn)(void *arg);

struct vk_job {
  vk_job_fn fn;
  void *arg;
  vk_job *next;
};

struct job_queue {
  explicit job_queue(const char *n) : name(n) {}
  const char *name;
  vk_job *head = nullptr, *tail = nullptr;            // normal list, served first
  vk_job *back_head = nullptr, *back_tail = nullptr;  // background list, served when the normal list is empty
  std::mutex mutex;
  std::condition_variable cond;
  uint8_t started = 0;
  uint8_t inline_jobs = 0;  // no worker could be started: jobs run on the caller
  uint8_t stopped = 0;      // at exit: workers take no more jobs
  int running = 0;          // jobs a worker is running now
};

// Never destroyed: workers wait on them until the process ends.
extern job_queue &translate_q, &compile_q;

enum : int { JOB_TRANSLATE_WORKERS = 1, JOB_COMPILE_WORKERS = 3 };

// VORN_SYNC_SHADERS, read once: every job runs at once on the thread that queues it.
bool sync_shaders();
void enqueue(job_queue &q, int workers, bool background, vk_job_fn fn, void *arg);
// enqueue(compile_q, 3, normal, fn, arg): for compile-side jobs of other renderer stages.
void vk_run_job(vk_job_fn fn, void *arg);
// Moves the queued job with this argument (from either list) to the head of the normal list; a job
// that is running or not queued stays where it is.
void jobs_move_to_front(job_queue &q, void *arg);
// At exit: the queue's workers take no more jobs, and the call waits (at most until `deadline`,
// plat_now_ns time) for the jobs they are running to end, so no compile is inside the driver while the
// process ends. Jobs queued later run nowhere. False when a job was still running at the deadline (a
// deadline of 0 only stops the queue).
bool jobs_stop(job_queue &q, uint64_t deadline);
// How workers are started, replaceable by tests that need a thread creation to fail.
extern int (*jobs_thread_create)(pthread_t *thread, void *(*body)(void *), void *arg);

// Status words of programs, pipeline entries and compute entries change under ready_lock, each
// followed by a broadcast of ready_cond.
extern std::mutex &ready_lock;  // both never destroyed, like the queues
extern std::condition_variable &ready_cond;
void set_status(std::atomic<int> &status, int value);

// Waits for a status word to leave 0 (building), at most the larger of min_ns and what is left of this
// frame's wait budget (VORN_PIPE_WAIT_MS, 6 ms by default, shared by every wait of one frame); the job
// with this argument goes to the front of both queues first. True when the status is 1 (ready).
bool await_build(std::atomic<int> &status, void *job_arg, uint64_t min_ns, uint64_t frame);
// While a quest photo is pending (`photo_until`, the frame number until which draws wait for their
// shaders, nonzero and not before the frame), a wait lasts up to 2 s whatever the frame's budget.
extern std::atomic<uint64_t> photo_until;
bool photo_pending(uint64_t until, uint64_t frame);
uint64_t photo_wait_ns(uint64_t min_ns, uint64_t frame);  // the least a wait of `frame` waits
// Re-reads VORN_PIPE_WAIT_MS and forgets the frame (for tests).
void await_reset();

extern std::atomic<uint64_t> stat_waits, stat_rescued, stat_waited_ns;
