// The main-thread task queue and the request word: tasks run on the draining thread in order and their
// posters wait for them; of two requests before one pass only the later is served, but exits win.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "shell/mainq.h"
#include "shell/ui.h"

// Drives the task queue and the request word from real threads, with the test thread standing in
// as the main thread. Posting threads hand over work and block, so the test thread has to keep
// draining until they have returned. The request cases post through the public calls and read the
// outcome with the taking call, which also clears it. The folder cases feed the picker callback
// directly and then take the stored path and its kind.
TEST(MainQueue, TasksRunOnTheMainThreadAndPostersWait) {
  mainq_set_main_thread();
  EXPECT_TRUE(mainq_on_main_thread());
  // Static, because a lambda that captures nothing can still name these, and only such a lambda
  // converts to a plain function pointer.
  static std::vector<int> order;
  static std::thread::id ran_on;
  order.clear();
  std::atomic<int> returned{0};
  std::vector<std::thread> posters;
  for (int i = 0; i < 4; i++)
    posters.emplace_back([&, i] {
      EXPECT_FALSE(mainq_on_main_thread());
      // The number travels inside the pointer itself. The vector needs no lock, since its pushes
      // happen on the draining thread.
      mainq_call([](void *a) { order.push_back((int)(intptr_t)a); ran_on = std::this_thread::get_id(); }, (void *)(intptr_t)i);
      returned++;
    });
  // Draining must go on until all four have returned. Joining first would hang, because each
  // poster waits for a drain.
  while (returned.load() < 4) {
    mainq_drain();
    EXPECT_LE(returned.load(), (int)order.size());  // nobody returns before its task ran
    std::this_thread::yield();
  }
  for (std::thread &t : posters) t.join();
  EXPECT_EQ(order.size(), 4u);
  EXPECT_EQ(ran_on, std::this_thread::get_id());

  int value = 0;
  mainq_call([](void *a) { *(int *)a = 7; }, &value);  // on the main thread: at once
  EXPECT_EQ(value, 7);
  // A post does not run at once, even on the main thread: the value stays 7 until the drain, which
  // returns the number of tasks it ran.
  mainq_post([](void *a) { *(int *)a = 8; }, &value);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(mainq_drain(), 1);
  EXPECT_EQ(value, 8);
  EXPECT_EQ(mainq_drain(), 0);
}

TEST(Requests, LaterReplacesEarlierButExitsWin) {
  const struct {
    const char *name;
    std::vector<int> posts;  // codes as the posting calls make them
    int served;
  } cases[] = {
      {"two pickers: the later", {UI_REQ_PICK_SAVE, UI_REQ_PICK_BACKUP}, UI_REQ_PICK_BACKUP},
      {"exit then picker: exit", {UI_REQ_EXIT, UI_REQ_PICK_SAVE}, UI_REQ_EXIT},
      {"restart then picker: restart", {UI_REQ_RESTART, UI_REQ_PICK_BACKUP}, UI_REQ_RESTART},
      {"title exit then picker: title exit", {UI_REQ_EXIT_MENU, UI_REQ_PICK_SAVE}, UI_REQ_EXIT_MENU},
      {"picker then exit: exit", {UI_REQ_PICK_SAVE, UI_REQ_EXIT}, UI_REQ_EXIT},
      {"exit then restart: restart", {UI_REQ_EXIT, UI_REQ_RESTART}, UI_REQ_RESTART},
      {"restart then exit: exit", {UI_REQ_RESTART, UI_REQ_EXIT}, UI_REQ_EXIT},
      {"nothing", {}, 0},
  };
  for (const auto &c : cases) {
    for (int code : c.posts) {
      switch (code) {
        case UI_REQ_EXIT: ui_request_action(false); break;
        case UI_REQ_RESTART: ui_request_action(true); break;
        case UI_REQ_EXIT_MENU: ui_request_exit_menu(); break;
        // Picker request codes are the pick kind plus 2, so taking 2 off gives the argument that
        // produces this code.
        default: ui_request_import(code - 2); break;
      }
    }
    EXPECT_EQ(ui_take_request(), c.served) << c.name;
    EXPECT_EQ(ui_take_request(), 0) << c.name << ": served once";
  }
}

TEST(Requests, ManyThreadsPostingLeaveOneExit) {
  std::vector<std::thread> posters;
  for (int i = 0; i < 8; i++)
    posters.emplace_back([i] {
      for (int k = 0; k < 1000; k++) {
        // Thread 3 still posts 499 picker requests after its exit, beside those of the other
        // threads, and none may replace it.
        if (i == 3 && k == 500) ui_request_action(false);
        else ui_request_import(k % 2 ? UI_PICK_SAVE : UI_PICK_BACKUP);
      }
    });
  for (std::thread &t : posters) t.join();
  EXPECT_EQ(ui_take_request(), UI_REQ_EXIT);
}

TEST(PickedFolder, TakenOnce) {
  char out[UI_PATH];
  EXPECT_EQ(ui_take_picked_folder(out, sizeof out), 0);
  const char *files[] = {"/media/games/saves", nullptr};
  // The callback gets the pick kind in its user pointer and the answer as a list ended by null.
  folder_picked((void *)(intptr_t)UI_PICK_SAVE, files, 0);
  const char *none[] = {nullptr};
  folder_picked((void *)(intptr_t)UI_PICK_BACKUP, none, 0);  // cancelled: changes nothing
  char small[8];
  // Eight bytes hold seven characters and the terminator. A cut path still counts as taken, so the
  // next take returns 0.
  EXPECT_EQ(ui_take_picked_folder(small, sizeof small), UI_PICK_SAVE);
  EXPECT_STREQ(small, "/media/");
  EXPECT_EQ(ui_take_picked_folder(out, sizeof out), 0);
  EXPECT_FALSE(ui_action_failed());
}

// Two pickers answering while the result is taken: the path taken is always one whole answer.
TEST(PickedFolder, ConcurrentAnswersDoNotTear) {
  // One repeated letter per answer makes a mix of the two visible at any position.
  static const std::string a(1000, 'a'), b(1000, 'b');
  std::atomic<bool> stop{false};
  std::vector<std::thread> pickers;
  for (const std::string *p : {&a, &b})
    pickers.emplace_back([&stop, p] {
      const char *files[] = {p->c_str(), nullptr};
      while (!stop.load()) folder_picked((void *)(intptr_t)UI_PICK_SAVE, files, 0);
    });
  int taken = 0;
  char out[UI_PATH];
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The time limit ends the loop even if answers stop arriving; the last check then demands at
  // least one.
  while (taken < 500 && std::chrono::steady_clock::now() < until) {
    if (!ui_take_picked_folder(out, sizeof out)) continue;
    taken++;
    std::string got = out;
    EXPECT_TRUE(got == a || got == b) << got.substr(0, 40);
  }
  stop = true;
  for (std::thread &t : pickers) t.join();
  EXPECT_GT(taken, 0);
}
