// The stall watchdog's looks at the renderer, driven with a made-up clock: a window call hanging past
// 5 s is reported once, a renderer that stops presenting is reported once after 10 s with the state of
// the renderer lock, nothing is reported before the first frame, and frames coming back end the report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nvn/vulkan/device/watchdog.h"
#include "nvn/vulkan/vk.h"

namespace {

const uint64_t S = 1000000000ull;

struct look {
  uint64_t now_s;
  uint64_t frames;
  uint32_t step;
  uint64_t seq, t0_s;
};

std::string run(const look *looks, size_t n, bool hold_lock) {
  stall_watch_state st = {0, 0, 0, 0};
  if (hold_lock) vk_lock();
  testing::internal::CaptureStderr();
  for (size_t k = 0; k < n; k++)
    stall_check(&st, looks[k].now_s * S, looks[k].frames, looks[k].step, looks[k].seq, looks[k].t0_s * S);
  std::string out = testing::internal::GetCapturedStderr();
  if (hold_lock) vk_unlock();
  return out;
}

TEST(VkWatchdog, ReportsAsTheRendererStalls) {
  const char *ws = "swapchain 0x0 ?; window windowed, not focused";
  struct row {
    const char *name;
    std::vector<look> looks;
    bool hold;
    std::string want;
  } rows[] = {
      {"no report before the first frame", {{1, 0, 0, 0, 0}, {30, 0, 0, 0, 0}}, false, ""},
      {"missing frames, lock free",
       {{1, 5, 0, 0, 0}, {10, 5, 0, 0, 0}, {11, 5, 0, 0, 0}, {20, 5, 0, 0, 0}},
       false,
       std::string("[vk] no frame for 10 s, not in a window call (renderer lock free): ") + ws + "\n"},
      {"missing frames, lock held",
       {{1, 5, 0, 0, 0}, {11, 5, 0, 0, 0}},
       true,
       std::string("[vk] no frame for 10 s, not in a window call (renderer lock held): ") + ws + "\n"},
      {"frames come back",
       {{1, 5, 0, 0, 0}, {11, 5, 0, 0, 0}, {13, 6, 0, 0, 0}, {14, 7, 0, 0, 0}},
       false,
       std::string("[vk] no frame for 10 s, not in a window call (renderer lock free): ") + ws +
           "\n[vk] frames again after 12.0 s\n"},
      {"stuck present reported once, no missing-frames line while in it",
       {{1, 5, 0, 0, 0}, {4, 5, 4, 7, 1}, {7, 5, 4, 7, 1}, {12, 5, 4, 7, 1}, {20, 5, 4, 7, 1}},
       false,
       std::string("[vk] stuck 6 s presenting (vkQueuePresentKHR): ") + ws + "\n"},
      {"a second stuck call is reported again",
       {{1, 5, 0, 0, 0}, {7, 5, 1, 3, 1}, {8, 6, 0, 3, 1}, {15, 6, 1, 4, 9}},
       false,
       std::string("[vk] stuck 6 s getting a window image (vkAcquireNextImageKHR): ") + ws +
           "\n[vk] stuck 6 s getting a window image (vkAcquireNextImageKHR): " + ws + "\n"},
      {"a call of 4 s is not stuck yet", {{1, 5, 0, 0, 0}, {5, 5, 3, 2, 1}}, false, ""},
  };
  for (const row &r : rows) EXPECT_EQ(run(r.looks.data(), r.looks.size(), r.hold), r.want) << r.name;
  // The watchdog's try never leaves the lock taken.
  ASSERT_TRUE(vk_try_lock());
  vk_unlock();
}

}  // namespace
