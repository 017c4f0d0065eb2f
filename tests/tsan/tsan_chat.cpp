// Built with ThreadSanitizer over the chat box: the main thread opens the box, types and confirms or
// cancels as host input does and drags it; a render thread builds the overlay's view of it (the text being
// typed, the place, the drawn box); a game thread runs the per-frame tick, which ends entries and, with
// no network object in the game, logs why nothing was sent.
#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "core/guest_cpu.h"
#include "game/chat.h"
#include "game/enhance_input.h"
#include "os/services/swkbd.h"
#include "shell/startup_deps.h"
#include "shell/textinput.h"
#include "standin/gen_contract.h"
#include "tsan/fake_fnhook.h"

// ---- What the chat box calls of the rest of the program ----
static const uint32_t s_addrs[] = {0};
static const host_fn s_fns[] = {nullptr};
static const uint32_t s_count = 0, s_sdk = 0;
static const game_tables s_tables = {1, "0000000000000000", s_addrs, s_addrs, s_fns, s_fns, &s_count, &s_sdk};
extern "C" const game_tables *vorngame_tables(void) { return &s_tables; }
static std::atomic<int> s_not_sent{0};
void log_printf(const char *fmt, ...) {
  if (strstr(fmt, "not sent")) s_not_sent++;
}
int config_live_chat_key() { return 56; }
uint32_t hle_alloc(uint32_t length) {
  static std::atomic<uint32_t> next{0x8400000};
  return next.fetch_add((length + 63) & ~63u);
}
// The host text entry, reduced: one entry under a lock.
static std::mutex s_entry_lock;
static bool s_active;
static int s_event;
static char s_text[TEXT_BUF];
void textinput_begin(const char *initial, int) {
  std::lock_guard<std::mutex> hold(s_entry_lock);
  snprintf(s_text, sizeof s_text, "%s", initial);
  s_active = true;
  s_event = TEXT_NONE;
}
void textinput_end() {
  std::lock_guard<std::mutex> hold(s_entry_lock);
  s_active = false;
  s_event = TEXT_NONE;
}
int textinput_poll(char *out, size_t size, int *characters) {
  std::lock_guard<std::mutex> hold(s_entry_lock);
  snprintf(out, size, "%s", s_text);
  *characters = (int)strlen(s_text);
  int e = s_event;
  s_event = TEXT_NONE;
  return e;
}
void textinput_peek(char *out, size_t size) {
  std::lock_guard<std::mutex> hold(s_entry_lock);
  snprintf(out, size, "%s", s_text);
}
bool textinput_active() {
  std::lock_guard<std::mutex> hold(s_entry_lock);
  return s_active;
}
static void type_and(const char *text, int event) {
  std::lock_guard<std::mutex> hold(s_entry_lock);
  if (!s_active) return;
  snprintf(s_text, sizeof s_text, "%s", text);
  s_event = event;
}

int main() {
  void *window = mmap(nullptr, 1ull << 32, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (window == MAP_FAILED) return 1;
  g_guest_base = (uint8_t *)window;
  char dir[] = "/tmp/tsan_chat_XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) return 1;
  chat_init();
  std::atomic<bool> done{false};
  std::atomic<int> ticks{0};
  std::thread game([&] {
    guest_cpu cpu;
    memset(&cpu, 0, sizeof cpu);
    cpu.r[GUEST_SP] = 0x8100000;
    while (!done.load()) {
      chat_tick(&cpu);
      ticks++;
    }
  });
  std::thread overlay([&] {
    char text[256];
    float left, bottom;
    while (!done.load()) {
      chat_composing(text, sizeof text);
      chat_position(&left, &bottom);
      chat_set_box(left, bottom - 0.1f, left + 0.3f, bottom);
      chat_key_prompt();
    }
  });
  for (int i = 0; i < 3000; i++) {
    chat_open(56);
    chat_in_box(0.1f, 0.7f);
    chat_move(0.001f, -0.001f);
    type_and("hello there", i % 3 == 0 ? TEXT_CANCELLED : TEXT_CONFIRMED);
    if (i % 7 == 0) chat_close();
    if (i % 100 == 0) chat_save_position();
    int seen = ticks.load();
    while (ticks.load() < seen + 2) std::this_thread::yield();
  }
  done.store(true);
  game.join();
  overlay.join();
  unlink("chat_box.txt");
  if (chdir("/") != 0) return 1;
  rmdir(dir);
  if (s_not_sent.load() == 0) {
    fprintf(stderr, "no confirmed text reached the send step\n");
    return 1;
  }
  printf("chat: %d not sent (no network), %d ticks\n", s_not_sent.load(), ticks.load());
  return 0;
}
