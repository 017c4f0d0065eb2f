// Item-bar scrolling until host input's hook on the game's item bar lands: the steps are summed and
// kept for whoever takes them; nothing scrolls the game's bar yet.
#include <algorithm>
#include <atomic>

#include "input/itembar.h"
#include "shell/log.h"

static std::atomic<int> s_steps;

// stand-in until host_input lands
void itembar_scroll(int dir) {
  int v = s_steps.load(std::memory_order_relaxed), want;
  do want = std::clamp(v + dir, -4, 4);
  while (!s_steps.compare_exchange_weak(v, want, std::memory_order_relaxed));
  log_printf("[input] item bar step %+d (%d pending)\n", dir, want);
}

int itembar_take_steps() { return s_steps.exchange(0, std::memory_order_relaxed); }
