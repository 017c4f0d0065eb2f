// The shader job queues: normal before background, move-to-front, inline jobs when no worker starts or
// VORN_SYNC_SHADERS is set, and the per-frame wait budget of the draw path.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "vk/jobs_cases.h"
#include "nvn/vulkan/shaders/shader_jobs.h"
#include "support/child.h"

namespace {

TEST(VkJobs, NormalListBeforeBackgroundAndMoveToFront) { EXPECT_EQ(run_order_case(), "gbca"); }

TEST(VkJobs, EveryJobRunsOnce) { EXPECT_EQ(run_many_case(), 2000); }

TEST(VkJobs, AStoppedQueueEndsTheJobUnderWayAndRunsNoMore) { EXPECT_EQ(run_stop_case(), 0); }

int refuse_thread(pthread_t *, void *(*)(void *), void *) { return EAGAIN; }

TEST(VkJobs, NoWorkerThreadRunsJobsInlineWithALogLine) {
  child_result r = run_child([] {
    jobs_thread_create = refuse_thread;
    static job_queue &q = *new job_queue("refused");
    static std::thread::id ran_on;
    enqueue(q, 3, false, [](void *) { ran_on = std::this_thread::get_id(); }, nullptr);
    if (ran_on != std::this_thread::get_id()) return 2;
    ran_on = {};
    enqueue(q, 3, true, [](void *) { ran_on = std::this_thread::get_id(); }, nullptr);
    return ran_on == std::this_thread::get_id() ? 0 : 3;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("[shader] refused queue: no worker thread could be started (")) << r.output;
  EXPECT_TRUE(r.has_line("); its jobs run inline")) << r.output;
}

// VORN_SYNC_SHADERS is read once per process, so the case runs in a fresh run of this program.
TEST(VkJobs, SyncShadersRunsEveryJobOnTheCaller) {
  if (getenv("VORN_SYNC_CHILD")) {
    static job_queue &q = *new job_queue("sync");
    static std::thread::id ran_on;
    enqueue(q, 3, true, [](void *) { ran_on = std::this_thread::get_id(); }, nullptr);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_FALSE(q.started);  // no worker threads in this mode
    return;
  }
  child_result r = run_program({"/proc/self/exe", "--gtest_filter=VkJobs.SyncShadersRunsEveryJobOnTheCaller"},
                               {"VORN_SYNC_SHADERS=1", "VORN_SYNC_CHILD=1"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("[  PASSED  ] 1 test")) << r.output;
}

// A status that a compile job sets: the wait sees it ready and counts the rescue.
TEST(VkJobs, AwaitSeesAWorkerFinish) {
  static std::atomic<int> status{0};
  static std::atomic<int> go{0};
  vk_run_job(
      [](void *) {
        while (!go.load()) std::this_thread::yield();
        set_status(status, 1);
      },
      &status);
  go = 1;
  uint64_t rescued = stat_rescued.load();
  EXPECT_TRUE(await_build(status, &status, 60000000000ull, 1));
  EXPECT_EQ(stat_rescued.load(), rescued + 1);
}

// A finished status answers without waiting: 1 is ready, 2 failed.
TEST(VkJobs, AwaitFinishedStatusAnswersAtOnce) {
  std::atomic<int> ready{1}, failed{2};
  uint64_t waits = stat_waits.load();
  EXPECT_TRUE(await_build(ready, nullptr, 0, 2));
  EXPECT_FALSE(await_build(failed, nullptr, 0, 2));
  EXPECT_EQ(stat_waits.load(), waits);
}

// The budget is shared by the waits of one frame: once it is spent, a later wait that frame gives up
// without waiting; the next frame refills it. With a budget of 0 nothing waits unless a minimum asks.
TEST(VkJobs, FrameBudgetIsSharedAndRefilled) {
  child_result r = run_child([] {
    setenv("VORN_PIPE_WAIT_MS", "1", 1);
    await_reset();
    std::atomic<int> never{0};
    if (await_build(never, nullptr, 0, 10)) return 2;
    uint64_t waits = stat_waits.load();
    if (await_build(never, nullptr, 0, 10)) return 3;
    if (stat_waits.load() != waits) return 4;  // spent: no second wait in frame 10
    if (await_build(never, nullptr, 0, 11)) return 5;
    if (stat_waits.load() != waits + 1) return 6;  // refilled in frame 11
    setenv("VORN_PIPE_WAIT_MS", "-5", 1);
    await_reset();
    waits = stat_waits.load();
    if (await_build(never, nullptr, 0, 12)) return 7;
    if (stat_waits.load() != waits) return 8;
    if (await_build(never, nullptr, 1000, 12)) return 9;  // a minimum still waits
    return stat_waits.load() == waits + 1 ? 0 : 10;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

}  // namespace
