// Camera hooks for the upscaler. The view hooks record each main camera's view matrix; the projection
// hooks capture the camera (view, projection, jitter) into a ring of 64 that the renderer reads by
// sequence number, and add a Halton (2, 3) sub-pixel jitter to the projection the game just computed. Menu
// cameras (any other aspect ratio) keep their projection scales in four slots. The screenshot-buffer hook
// marks the textures the game makes as its screenshot buffers. g_lock guards the ring, the views, the
// menu slots and the renderer's settings; the hooks never hold it across game code, a log line or a write
// into guest memory.
#include "game/camjit.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/fnhook.h"
#include "core/hle.h"
#include "game/camjit_addrs.h"
#include "game/camjit_test.h"
#include "game/enhance.h"
#include "input/game_call.h"
#include "nvn/nvn_texture.h"
#include "shell/config.h"
#include "shell/log.h"
#include "shell/startup_deps.h"

namespace {
namespace ca = camjit_addr;

// A capture with sequence number s sits in g_ring[s % 64], so capture 65 overwrites capture 1.
constexpr uint32_t RING = 64, VIEWS = 8, MENUS = 4;

struct view_entry {
  uint32_t camera;
  float view[16];
};
// camera 0 marks a slot no menu camera has used. The viewport stays 0 until the renderer sets it,
// and until then the camera gets no jitter.
struct menu_slot {
  uint32_t camera;
  uint64_t present;
  float m0, m5, vp_width, vp_height;
};

// Not recursive: the helpers marked as running under it must not lock it again, or the thread
// deadlocks.
std::mutex g_lock;
camjit_capture g_ring[RING];
uint64_t g_seq;  // last sequence number, 0 before the first capture
view_entry g_views[VIEWS];
uint32_t g_view_count;
menu_slot g_menu[MENUS];
constexpr camjit_settings k_start = {false, 1920, 1080, 8};
camjit_settings g_set = k_start;
// Set once by camjit_init, before the hooks are installed; read without the lock.
bool g_test, g_log;
float g_test_x, g_test_y;

// The upper bound keeps the 64-byte matrix from wrapping past the 32-bit address space: the
// highest aligned address let through is 0xFFFFFFBC, whose matrix ends at 0xFFFFFFFB.
bool out_ok(uint32_t p) { return (p & 3) == 0 && p >= 0x1000u && p <= 0xFFFFFFBEu; }
bool camera_ok(uint32_t p) { return (p & 3) == 0 && p >= 0x1000u && p <= 0xFFFFFF8Eu; }

bool main_camera(uint32_t camera) {
  float a = game_rdf(camera + ca::cam_aspect);
  return std::fabs(a - 1.7777778f) <= 0.01f || std::fabs(a - g_render_aspect) <= 0.01f;
}

// The radical inverse of n in base b, in single precision.
float radical_inverse(uint32_t n, uint32_t b) {
  // Mirrors the digits of n behind the point, lowest digit first. For n = 6 in base 2 the digits
  // 0, 1, 1 add 0, 0.25 and 0.125, giving 0.375.
  float f = 1.0f, r = 0.0f;
  for (;;) {
    uint32_t before = n;
    f = b == 2 ? f * 0.5f : f / (float)b;
    r += f * (float)(n % b);
    n /= b;
    // A value below the base was the last digit. The test uses the value from before the division,
    // so n = 0 also ends after one pass and returns 0.
    if (before <= b - 1) return r;
  }
}

// Under g_lock.
void jitter_now(uint64_t present, float *jx, float *jy) {
  // The test shift wins over the upscaler's switch. Otherwise the jitter depends only on the
  // present count and the phases, so every camera projected in one present gets the same offset.
  if (g_test) *jx = g_test_x, *jy = g_test_y;
  else if (g_set.on) camjit_jitter_of(present, g_set.phases, jx, jy);
  else *jx = *jy = 0.0f;
}

view_entry *find_view(uint32_t camera) {
  for (uint32_t i = 0; i < g_view_count; i++)
    if (g_views[i].camera == camera) return &g_views[i];
  return nullptr;
}

// Under g_lock: the next capture, cleared, with its sequence number given; the rest is the caller's.
camjit_capture *store_capture() {
  // The counter goes up first, so the first capture is number 1 and 0 stays free to mean none.
  camjit_capture *c = &g_ring[++g_seq % RING];
  *c = camjit_capture{};
  c->seq = g_seq;
  return c;
}

// Under g_lock.
void store_menu(menu_slot *m, uint64_t present, float m0, float m5) {
  m->present = present;
  m->m0 = m0;
  m->m5 = m5;
}

void read16(uint32_t a, float *m) { memcpy(m, g_guest_base + a, 64); }

void lookat_at(guest_cpu *ctx, uint32_t address) {
  // Both registers are saved first because the original may overwrite them, and the matrix can be
  // read only after it has run.
  uint32_t out = ctx->r[0], camera = ctx->r[1];
  fnhook_call_original(ctx, address);
  if (!out_ok(out) || !camera_ok(camera) || !main_camera(camera)) return;
  float view[16];
  read16(out, view);
  std::lock_guard<std::mutex> hold(g_lock);
  view_entry *e = find_view(camera);
  // Once eight cameras are known, each new one replaces the last entry, so the first seven keep
  // theirs.
  if (!e) e = &g_views[g_view_count < VIEWS ? g_view_count++ : VIEWS - 1];
  e->camera = camera;
  memcpy(e->view, view, sizeof view);
}

void projection_main(uint32_t out, uint32_t camera) {
  float proj[16];
  read16(out, proj);
  float near_plane = game_rdf(camera + ca::cam_near), far_plane = game_rdf(camera + ca::cam_far);
  // m5 is 1 / tan(fovy / 2), so m5 = 1 gives 1.5708 radians. Zero, negative or NaN values fall
  // back to 1.0 instead of reaching the division.
  float fovy = proj[5] > 0.0f ? 2.0f * std::atan(1.0f / proj[5]) : 1.0f;
  uint64_t present = enh_present_count();
  float jx, jy, m8, m9;
  uint64_t seq;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    view_entry *e = find_view(camera);
    // Without a recorded view there is nothing to pair with this projection: no sequence number is
    // used up and the game's matrix stays unjittered.
    if (!e) return;
    jitter_now(present, &jx, &jy);
    camjit_capture *c = store_capture();
    c->present = present;
    memcpy(c->view, e->view, sizeof c->view);
    // Copied from the matrix read before the jitter is written back, so the capture holds the
    // game's own m8 and m9.
    memcpy(c->proj, proj, sizeof c->proj);
    c->jitter_x = jx, c->jitter_y = jy;
    // Clip space runs from -1 to 1, so one pixel is 2 / width wide: a jitter of 0.25 at width 1920
    // takes about 0.00026 off m8. The sign flips for m9 because jitter y counts downwards.
    c->m8_jittered = m8 = proj[8] - 2.0f * jx / (float)g_set.render_width;
    c->m9_jittered = m9 = proj[9] + 2.0f * jy / (float)g_set.render_height;
    c->near_plane = near_plane, c->far_plane = far_plane;
    c->fov_y = fovy;
    c->camera = camera;
    seq = c->seq;
  }
  if (jx != 0.0f || jy != 0.0f) game_wrf(out + ca::m8, m8), game_wrf(out + ca::m9, m9);
  if (g_log)
    log_printf("[camjit] capture %llu at present %llu: cam %08x near %g far %g fovy %.4f jitter %+.4f %+.4f m8 %g m9 %g\n",
               (unsigned long long)seq, (unsigned long long)present, camera, (double)near_plane, (double)far_plane,
               (double)fovy, (double)jx, (double)jy,
               (double)game_rdf(out + ca::m8), (double)game_rdf(out + ca::m9));
}

void projection_menu(uint32_t out, uint32_t camera) {
  float m0 = game_rdf(out), m5 = game_rdf(out + 0x14);
  uint64_t present = enh_present_count();
  float jx, jy, vw, vh;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    menu_slot *m = nullptr;
    // Unused slots cannot match, since camera_ok has already turned away address 0.
    for (menu_slot &s : g_menu)
      if (s.camera == camera) m = &s;
    if (!m) {
      // A new camera takes the slot seen longest ago. Unused slots hold present 0, so they go
      // before any slot seen at a later present; ties keep the lowest index.
      m = &g_menu[0];
      for (menu_slot &s : g_menu)
        if (s.present < m->present) m = &s;
      m->camera = camera;
      // The old size belonged to the replaced camera. Clearing it holds jitter back until
      // camjit_menu_viewport gives the size for this one.
      m->vp_width = m->vp_height = 0.0f;
    }
    store_menu(m, present, m0, m5);
    vw = m->vp_width, vh = m->vp_height;
    jitter_now(present, &jx, &jy);
  }
  // Written as !(x > 0) so that a NaN size is refused along with zero and negative ones before the
  // divisions below.
  if ((jx == 0.0f && jy == 0.0f) || !(vw > 0.0f) || !(vh > 0.0f)) return;
  game_wrf(out + ca::m8, game_rdf(out + ca::m8) - 2.0f * jx / vw);
  game_wrf(out + ca::m9, game_rdf(out + ca::m9) + 2.0f * jy / vh);
}

void projection_at(guest_cpu *ctx, uint32_t address) {
  uint32_t out = ctx->r[0], camera = ctx->r[1];
  fnhook_call_original(ctx, address);
  if (!out_ok(out) || !camera_ok(camera)) return;
  if (main_camera(camera)) projection_main(out, camera);
  else projection_menu(out, camera);
}

void lookat(guest_cpu *ctx) { lookat_at(ctx, ca::lookat); }
void event_lookat(guest_cpu *ctx) { lookat_at(ctx, ca::event_lookat); }
void projection(guest_cpu *ctx) { projection_at(ctx, ca::projection); }
void event_projection(guest_cpu *ctx) { projection_at(ctx, ca::event_projection); }

void screenshot_buffers(guest_cpu *ctx) {
  uint32_t r1 = ctx->r[1];
  // Raised only around the original call, so textures made before or after it are not marked.
  g_nvn_making_screenshot = 1;
  fnhook_call_original(ctx, ca::screenshot_buffers);
  g_nvn_making_screenshot = 0;
  log_printf("[camjit] the game's screenshot buffers made (%u): FSR's edges go into its copies\n", r1);
}
}  // namespace

void camjit_init() {
  const char *t = getenv("VORN_JITTER_TEST");
  float x, y;
  // Both numbers are needed: "0.5,-0.25" turns the test on, while "0.5" alone leaves it off and
  // the shift at 0.
  g_test = t && sscanf(t, "%f,%f", &x, &y) == 2;
  g_test_x = g_test ? x : 0.0f, g_test_y = g_test ? y : 0.0f;
  g_log = getenv("VORN_JITTER_LOG") != nullptr;
  // With neither the test nor FSR no hook is installed, so the ring stays empty and camjit_latest
  // returns false.
  if (!g_test && !g_config.FSR) return;
  {
    // Stored before the hooks go in, so the first capture already divides by the real render size.
    // A zero in either dimension keeps the 1920x1080 start values.
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_render_size[0] && g_render_size[1]) g_set.render_width = g_render_size[0], g_set.render_height = g_render_size[1];
  }
  fnhook_set(ca::lookat, hle_register("camjit:lookat", lookat));
  fnhook_set(ca::projection, hle_register("camjit:projection", projection));
  fnhook_set(ca::event_lookat, hle_register("camjit:event_lookat", event_lookat));
  fnhook_set(ca::event_projection, hle_register("camjit:event_projection", event_projection));
  fnhook_set(ca::screenshot_buffers, hle_register("camjit:screenshot_buffers", screenshot_buffers));
  if (g_test)
    log_printf("[camjit] test: the 3D picture shifted by (%g, %g) render pixels (x right, y down)\n", (double)g_test_x,
               (double)g_test_y);
  else log_printf("[camjit] main camera hooked (main+0x1C33C view, main+0x1C358 projection): jitter while FSR runs\n");
}

// ---- The renderer's calls ----

bool camjit_latest(camjit_capture *out) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_seq) return false;
  *out = g_ring[g_seq % RING];
  return true;
}

bool camjit_get(uint64_t seq, camjit_capture *out) {
  std::lock_guard<std::mutex> hold(g_lock);
  // With g_seq at 100, numbers 37 to 100 are still held: 36 fails because 100 >= 36 + 64. A
  // refused request leaves *out untouched.
  if (!seq || g_seq < seq || g_seq >= seq + RING || g_ring[seq % RING].seq != seq) return false;
  *out = g_ring[seq % RING];
  return true;
}

void camjit_set(bool on, uint32_t render_width, uint32_t render_height, uint32_t phases) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_set.on = on;
  // Zero means keep the old value; width and height change only as a pair.
  if (render_width && render_height) g_set.render_width = render_width, g_set.render_height = render_height;
  if (phases) g_set.phases = phases;
}

camjit_settings camjit_current() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_set;
}

uint32_t camjit_menu_cameras(camjit_menu_camera *out, uint32_t n) {
  uint64_t present = enh_present_count();
  std::lock_guard<std::mutex> hold(g_lock);
  uint32_t k = n < MENUS ? n : MENUS;
  for (uint32_t i = 0; i < k; i++) {
    const menu_slot &m = g_menu[i];
    // Only cameras seen in this present or the one before are reported: at present 10, a slot last
    // seen at 9 passes and one at 8 gives zeros. Adding to m.present rather than subtracting from
    // present avoids wrapping at 0. The return value counts the entries written, not the live
    // cameras.
    out[i] = m.camera && m.present + 1 >= present ? camjit_menu_camera{m.m0, m.m5} : camjit_menu_camera{0, 0};
  }
  return k;
}

void camjit_menu_viewport(uint32_t index, float width, float height) {
  if (index >= MENUS) return;
  std::lock_guard<std::mutex> hold(g_lock);
  g_menu[index].vp_width = width;
  g_menu[index].vp_height = height;
}

void camjit_jitter_of(uint64_t present, uint32_t phases, float *jx, float *jy) {
  // Indices start at 1 because index 0 would put both axes at -0.5. With 8 phases, present 9 gives
  // n = 2 and a jitter of -0.25, +0.1667.
  uint32_t n = phases ? (uint32_t)(present % phases) + 1 : (uint32_t)(present + 1);
  *jx = radical_inverse(n, 2) - 0.5f;
  *jy = radical_inverse(n, 3) - 0.5f;
}

// ---- Tests' captures ----

uint64_t camjit_test_push(const camjit_capture &capture) {
  std::lock_guard<std::mutex> hold(g_lock);
  camjit_capture *c = store_capture();
  // Saved here because the struct copy below overwrites it with the caller's own seq.
  uint64_t seq = c->seq;
  *c = capture;
  c->seq = seq;
  return seq;
}

void camjit_test_menu(uint32_t index, float m0, float m5, uint64_t present) {
  if (index >= MENUS) return;
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_menu[index].camera) g_menu[index].camera = 0xFFFFF000u + 4 * index;  // a camera no game has
  store_menu(&g_menu[index], present, m0, m5);
}

void camjit_test_viewport(uint32_t index, float *width, float *height) {
  std::lock_guard<std::mutex> hold(g_lock);
  *width = index < MENUS ? g_menu[index].vp_width : 0;
  *height = index < MENUS ? g_menu[index].vp_height : 0;
}

void camjit_test_reset() {
  std::lock_guard<std::mutex> hold(g_lock);
  memset(g_ring, 0, sizeof g_ring);
  g_seq = 0;
  memset(g_views, 0, sizeof g_views);
  g_view_count = 0;
  memset(g_menu, 0, sizeof g_menu);
  // g_test, g_test_x, g_test_y and g_log keep what camjit_init read, and installed hooks stay in
  // place.
  g_set = k_start;
}

