// The main-thread task queue: a mutex-guarded list of tasks, drained by the main loop; a poster that
// waits sleeps on one condition variable shared by all waiters.
#include "shell/mainq.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {
struct task {
  void (*fn)(void *);
  void *arg;
  bool *done;  // null for posts nobody waits for
};
std::mutex s_lock;
std::condition_variable s_ran;
std::vector<task> s_tasks;
std::thread::id s_main;
}  // namespace

void mainq_set_main_thread() {
  std::lock_guard<std::mutex> g(s_lock);
  s_main = std::this_thread::get_id();
}

bool mainq_on_main_thread() {
  std::lock_guard<std::mutex> g(s_lock);
  return s_main == std::this_thread::get_id();
}

void mainq_post(void (*fn)(void *), void *arg) {
  std::lock_guard<std::mutex> g(s_lock);
  s_tasks.push_back({fn, arg, nullptr});
}

void mainq_call(void (*fn)(void *), void *arg) {
  if (mainq_on_main_thread()) {
    fn(arg);
    return;
  }
  bool done = false;
  std::unique_lock<std::mutex> g(s_lock);
  s_tasks.push_back({fn, arg, &done});
  s_ran.wait(g, [&] { return done; });
}

int mainq_drain() {
  std::vector<task> batch;
  {
    std::lock_guard<std::mutex> g(s_lock);
    batch.swap(s_tasks);
  }
  if (batch.empty()) return 0;
  for (task &t : batch) {
    t.fn(t.arg);
    if (t.done) {
      std::lock_guard<std::mutex> g(s_lock);
      *t.done = true;
    }
  }
  s_ran.notify_all();
  return (int)batch.size();
}
