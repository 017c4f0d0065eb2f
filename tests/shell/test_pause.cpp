// The pause state machine and the pause clock: requests, refusals and drops with their notices, the held
// thread, a clock that stands still while held and never goes back for any reader.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "shell/pause.h"
#include "shell/plat.h"

namespace {
bool s_offline = true, s_writing = false;
std::vector<std::pair<std::string, std::string>> s_notices;
std::atomic<int> s_overlay_frames{0};

bool offline() { return s_offline; }
bool writing() { return s_writing; }
int language() { return 0; }
void notice(const char *title, const char *text) { s_notices.emplace_back(title, text); }
void overlay(guest_cpu *) { s_overlay_frames++; }

struct PauseTest : testing::Test {
  void SetUp() override {
    g_pause_world = {offline, writing, language, notice, overlay};
    s_offline = true;
    s_writing = false;
    s_notices.clear();
    s_overlay_frames = 0;
    pause_resume();
  }
};

const char OFFLINE[] = "Pausing works only offline: not in a hub or with Hunter Search.";
const char SAVING[] = "The game is saving. Try again in a moment.";
}  // namespace

// Read as the process starts, before main and so before any case here pauses, in whatever order they run.
struct clock_read {
  uint64_t before, clock, after;
};
const clock_read g_at_start = [] {
  clock_read r;
  r.before = plat_now_ns();
  r.clock = pause_clock_ns();
  r.after = plat_now_ns();
  return r;
}();

TEST_F(PauseTest, ClockIsTheMonotonicClockBeforeAnyPause) {
  EXPECT_LE(g_at_start.before, g_at_start.clock);
  EXPECT_LE(g_at_start.clock, g_at_start.after);
}

TEST_F(PauseTest, ToggleRequestsRefusesAndCancels) {
  struct step {
    bool offline, writing;
    bool want_after;
    const char *log;       // the line the toggle logs
    const char *notice;    // the notice text queued, or null
  };
  const step steps[] = {
      {true, false, true, "[pause] asked\n", nullptr},
      {true, false, false, "[pause] resume asked\n", nullptr},
      {false, false, false, "[pause] refused: Pausing works only offline: not in a hub or with Hunter Search.\n", OFFLINE},
      {true, true, false, "[pause] refused: The game is saving. Try again in a moment.\n", SAVING},
      {false, true, false, "[pause] refused: Pausing works only offline", OFFLINE},  // offline is asked first
      {true, false, true, "[pause] asked\n", nullptr},
      {false, true, false, "[pause] resume asked\n", nullptr},  // cancelling is always allowed
  };
  for (const step &s : steps) {
    s_offline = s.offline;
    s_writing = s.writing;
    s_notices.clear();
    testing::internal::CaptureStderr();
    pause_toggle();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(s.log), std::string::npos) << log;
    EXPECT_EQ(pause_wanted(), s.want_after) << s.log;
    if (s.notice) {
      ASSERT_EQ(s_notices.size(), 1u);
      EXPECT_EQ(s_notices[0].first, "Can't pause");
      EXPECT_EQ(s_notices[0].second, s.notice);
    } else {
      EXPECT_TRUE(s_notices.empty());
    }
  }
}

TEST_F(PauseTest, ResumeAnswersWhetherAPauseWasAsked) {
  EXPECT_FALSE(pause_resume());
  pause_toggle();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(pause_resume());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[pause] resume asked\n");
  EXPECT_FALSE(pause_wanted());
}

static void no_present(void *) {}

TEST_F(PauseTest, PresentWithoutRequestReturnsAtOnce) {
  pause_frame(nullptr, no_present, nullptr);
  EXPECT_FALSE(pause_held());
  EXPECT_EQ(pause_clock_ns() <= plat_now_ns(), true);
}

TEST_F(PauseTest, RequestDroppedAtNextPresentWhenSavingStarted) {
  pause_toggle();
  ASSERT_TRUE(pause_wanted());
  s_writing = true;
  testing::internal::CaptureStderr();
  pause_frame(nullptr, no_present, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[pause] dropped: The game is saving. Try again in a moment.\n");
  EXPECT_FALSE(pause_wanted());
  EXPECT_FALSE(pause_held());
}

static std::atomic<int> s_presents{0};
static void count_present(void *frame) {
  EXPECT_EQ(frame, (void *)&s_presents);
  s_presents++;
}

TEST_F(PauseTest, HeldThreadRepresentsAndClockStandsStill) {
  s_presents = 0;
  uint64_t behind_before = plat_now_ns() - pause_clock_ns();  // the pauses of the cases before this one
  pause_toggle();
  uint64_t asked = plat_now_ns();
  std::thread game([] { pause_frame(nullptr, count_present, &s_presents); });
  while (!pause_held()) std::this_thread::yield();
  uint64_t held_seen = plat_now_ns();
  uint64_t frozen = pause_clock_ns();
  EXPECT_LE(frozen, held_seen);
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_EQ(pause_clock_ns(), frozen);
  EXPECT_TRUE(pause_held());
  EXPECT_GE(s_presents.load(), 1);
  EXPECT_EQ(s_overlay_frames.load(), s_presents.load());
  uint64_t resume_asked = plat_now_ns();
  pause_resume();
  game.join();
  uint64_t joined = plat_now_ns();
  EXPECT_FALSE(pause_held());
  // The pause lasted at least from when it was seen held to when resume was asked, and at most from the
  // request to the end of the present call; the clock is behind the monotonic clock by exactly that.
  uint64_t behind = plat_now_ns() - pause_clock_ns() - behind_before;
  EXPECT_GE(behind, resume_asked - held_seen);
  EXPECT_LE(behind, joined - asked + 1000000);
  // After the pause it runs on from where it stood.
  uint64_t c = pause_clock_ns();
  EXPECT_GE(c, frozen);
  EXPECT_LE(c - frozen, joined - resume_asked + 50000000);
}

// One pause per call: the first re-present ends it.
static void resume_on_present(void *) { pause_resume(); }

TEST_F(PauseTest, EightReadersNeverSeeTheClockGoBack) {
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::atomic<long long> worst_back{0}, worst_ahead{0};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 8; i++)
    readers.emplace_back([&] {
      uint64_t last = 0;
      long n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        uint64_t c = pause_clock_ns();
        if (c < last) {
          bad++;
          worst_back = (long long)(last - c);
        }
        uint64_t now = plat_now_ns();
        if (c > now) {
          bad++;
          worst_ahead = (long long)(c - now);
        }
        last = c;
        n++;
      }
      reads += n;
    });
  testing::internal::CaptureStderr();
  for (int cycle = 0; cycle < 25; cycle++) {
    pause_toggle();
    pause_frame(nullptr, resume_on_present, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  testing::internal::GetCapturedStderr();
  stop = true;
  for (std::thread &t : readers) t.join();
  EXPECT_EQ(bad.load(), 0) << "went back by " << worst_back.load() << " ns, ran ahead of the monotonic clock by "
                          << worst_ahead.load() << " ns";
  EXPECT_GT(reads.load(), 0);
}

TEST(PauseTranslate, EnglishAndMissingTextsStayEnglish) {
  const char *text = "A text no table has";
  for (int language : {0, 1, 2, 3, 7}) EXPECT_STREQ(pause_translate(language, text), text) << language;
  EXPECT_EQ(pause_translate(0, text), text);
}
