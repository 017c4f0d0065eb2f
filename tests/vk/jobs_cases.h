// Job queue cases shared by the unit test and its ThreadSanitizer build: each makes its own queue, so
// the renderer's two queues stay untouched.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nvn/vulkan/shaders/shader_jobs.h"

uint64_t plat_now_ns();

// Records the order jobs ran in; a gate job holds the one worker until the rest are queued.
struct job_order {
  std::mutex m;
  std::string ran;
  std::atomic<int> open{0};
  std::atomic<int> gate_running{0};
};

struct order_arg {
  job_order *o;
  char name;
};

inline void record_job(void *p) {
  order_arg *a = (order_arg *)p;
  if (a->name == 'g') {
    a->o->gate_running = 1;
    while (!a->o->open.load()) std::this_thread::yield();
  }
  std::lock_guard<std::mutex> g(a->o->m);
  a->o->ran += a->name;
}

// Queues a gate and waits until the worker runs it, then background a and b, normal c; moves b to the front; opens the gate and waits for
// all four. Returns the order they ran in.
inline std::string run_order_case() {
  static job_queue &q = *new job_queue("order");
  job_order o;
  order_arg g{&o, 'g'}, a{&o, 'a'}, b{&o, 'b'}, c{&o, 'c'};
  enqueue(q, 1, false, record_job, &g);
  while (!o.gate_running.load()) std::this_thread::yield();  // the worker holds the gate, not the list
  enqueue(q, 1, true, record_job, &a);
  enqueue(q, 1, true, record_job, &b);
  enqueue(q, 1, false, record_job, &c);
  jobs_move_to_front(q, &b);
  o.open = 1;
  for (;;) {
    {
      std::lock_guard<std::mutex> l(o.m);
      if (o.ran.size() == 4) return o.ran;
    }
    std::this_thread::yield();
  }
}

// Many jobs from several threads on a three-worker queue: every one runs once.
inline int run_many_case() {
  static job_queue &q = *new job_queue("many");
  static std::atomic<int> count;
  count = 0;
  std::vector<std::thread> t;
  for (int i = 0; i < 4; i++)
    t.emplace_back([] {
      for (int k = 0; k < 500; k++) enqueue(q, 3, k & 1, [](void *) { count++; }, nullptr);
    });
  for (std::thread &x : t) x.join();
  while (count.load() < 2000) std::this_thread::yield();
  return count.load();
}

// At exit: a job under way when its queue stops ends before the stop returns; a job queued afterwards
// never runs. 0 when both hold.
inline int run_stop_case() {
  static job_queue &q = *new job_queue("stop");
  static std::atomic<int> state, late;
  state = 0;
  late = 0;
  enqueue(q, 3, false, [](void *) {
    state = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a long compile
    state = 2;
  }, nullptr);
  while (state.load() == 0) std::this_thread::yield();
  if (!jobs_stop(q, plat_now_ns() + 60000000000ull)) return 1;
  if (state.load() != 2) return 2;
  enqueue(q, 3, false, [](void *) { late = 1; }, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return late.load() ? 3 : 0;
}
