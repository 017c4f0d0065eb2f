// Stand-in for the camera hooks' capture store until the game enhancements exist: it holds only the
// captures tests push (the newest 64), the jitter switch the upscaler sets, and the menu cameras, all under
// one lock, as the hooks' own store will be shared between the game's threads and the renderer.
#include <atomic>
#include <mutex>

#include "game/camjit.h"
#include "nvn/vulkan/renderer.h"

static std::mutex s_lock;
// A capture sits at its sequence number modulo 64, so each push past the 64th overwrites the
// oldest.
static camjit_capture s_ring[64];
static uint64_t s_newest;  // sequence number of the newest capture (0 none)
static camjit_settings s_set = {false, 0, 0, 8};
static camjit_menu_camera s_menu[4];
static uint64_t s_menu_present[4];
static bool s_menu_set[4];
static float s_viewport[4][2];

bool camjit_latest(camjit_capture *out) {
  std::lock_guard<std::mutex> g(s_lock);
  // Sequence numbers start at 1, which leaves 0 free to mean that nothing was pushed.
  if (!s_newest) return false;
  *out = s_ring[s_newest % 64];
  return true;
}

bool camjit_get(uint64_t seq, camjit_capture *out) {
  std::lock_guard<std::mutex> g(s_lock);
  // Only the newest 64 are still held: with 100 the newest, 37 is found (37 + 63 = 100) and 36 is
  // refused.
  if (!seq || seq > s_newest || seq + 63 < s_newest) return false;
  *out = s_ring[seq % 64];
  return true;
}

void camjit_set(bool on, uint32_t render_width, uint32_t render_height, uint32_t phases) {
  std::lock_guard<std::mutex> g(s_lock);
  s_set.on = on;
  // The size changes only as a pair; a zero in either keeps the old one, as zero phases do below.
  if (render_width && render_height) s_set.render_width = render_width, s_set.render_height = render_height;
  if (phases) s_set.phases = phases;
}

camjit_settings camjit_current() {
  std::lock_guard<std::mutex> g(s_lock);
  return s_set;
}

uint32_t camjit_menu_cameras(camjit_menu_camera *out, uint32_t n) {
  std::lock_guard<std::mutex> g(s_lock);
  // At most four are filled. A camera set at present 10 is still given at 11 and comes back as
  // zeros from 12 on.
  uint32_t k = n < 4 ? n : 4;
  for (uint32_t i = 0; i < k; i++)
    out[i] = s_menu_set[i] && s_menu_present[i] + 1 >= g_present_count ? s_menu[i] : camjit_menu_camera{0, 0};
  return k;
}

void camjit_menu_viewport(uint32_t index, float width, float height) {
  if (index >= 4) return;
  std::lock_guard<std::mutex> g(s_lock);
  s_viewport[index][0] = width;
  s_viewport[index][1] = height;
}

// Mirrors the index's digits behind the point: 3 in base 2 is 0.5 + 0.25 = 0.75.
static double halton(uint32_t index, uint32_t base) {
  double f = 1, r = 0;
  for (; index; index /= base) {
    f /= base;
    r += f * (index % base);
  }
  return r;
}

void camjit_jitter_of(uint64_t present, uint32_t phases, float *jx, float *jy) {
  // Counting from 1 skips index 0, whose value 0 would put both offsets at -0.5. With 8 phases,
  // present 8 repeats present 0, giving 0 and about -0.167; zero phases act as one.
  uint32_t i = (uint32_t)(present % (phases ? phases : 1)) + 1;
  *jx = (float)(halton(i, 2) - 0.5);
  *jy = (float)(halton(i, 3) - 0.5);
}

uint64_t camjit_test_push(const camjit_capture &capture) {
  std::lock_guard<std::mutex> g(s_lock);
  camjit_capture c = capture;
  // The caller's own sequence number is replaced, and the new one is returned for camjit_get.
  c.seq = ++s_newest;
  s_ring[c.seq % 64] = c;
  return c.seq;
}

void camjit_test_menu(uint32_t index, float m0, float m5, uint64_t present) {
  if (index >= 4) return;
  std::lock_guard<std::mutex> g(s_lock);
  s_menu[index] = {m0, m5};
  s_menu_present[index] = present;
  s_menu_set[index] = true;
}

void camjit_test_viewport(uint32_t index, float *width, float *height) {
  std::lock_guard<std::mutex> g(s_lock);
  *width = index < 4 ? s_viewport[index][0] : 0;
  *height = index < 4 ? s_viewport[index][1] : 0;
}

static std::atomic<void (*)(uint64_t)> s_feeder;

void camjit_test_feeder(void (*feed)(uint64_t present)) { s_feeder.store(feed); }

// The pointer is loaded once, so the test and the call use the same one. No lock is held during
// the call, so the feeder can push captures itself.
void camjit_test_frame(uint64_t present) {
  if (void (*feed)(uint64_t) = s_feeder.load()) feed(present);
}
