// The mouse camera. Host input adds captured motion on the main thread under the camera lock; the game
// thread's camera hooks take it once per camera update, turn it into the game's 16-bit angle units and
// add it to the camera's or the hunter's angles. No lock is held across a call into the game.
#include "input/mousecam.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "core/fnhook.h"
#include "core/hle.h"
#include "input/game_call.h"
#include "input/host_input.h"
#include "input/mousecam_addrs.h"
#include "shell/config.h"
#include "shell/log.h"

namespace {
using namespace mousecam_addr;

// A gap of 200,000,000 ns or more counts as stale, the exact complement of the test in
// mousecam_active, so the two limits must change together.
constexpr uint64_t STALE_NS = 199999999ull;
constexpr float UNITS_PER_PIXEL = 14.563556f;  // 65536 / 4500: 0.08 of a degree per pixel
constexpr float DEGREE_UNITS = 182.04445f;     // 65536 / 360
constexpr int32_t PITCH_MAX = 0x3F00;

std::mutex g_lock;
float g_dx, g_dy;  // under g_lock
std::atomic<uint64_t> g_seen_ns{0};
// The rest belongs to the game thread; the camera and the last-aim flag are also read by the status line.
float g_trail_dx, g_trail_dy, g_rest_yaw, g_rest_pitch;
std::atomic<uint32_t> g_cam{0};
std::atomic<bool> g_last_aim{false};
// g_stick_runs counts camera_stick calls. The aim hooks save its value, and a later comparison
// tells whether camera_stick has run in between.
uint32_t g_stick_runs, g_aimcam_cam, g_aimcam_runs, g_aim_mode, g_aim_last_runs;
bool g_log_on;

int32_t i16_at(uint32_t a) { return (int16_t)game_rd32(a); }
// The sum wraps at a full turn and the upper half of the word is cleared: 0xFFF0 plus 0x20 gives
// 0x0010.
void add16(uint32_t a, int32_t units) { game_wr32(a, (game_rd32(a) + (uint32_t)units) & 0xFFFF); }

// Pays out the share 1 - s of the pending motion and keeps the rest in trail, so no motion is
// lost, only delayed. With s 0.5 and a motion of 10, the calls return 5, then 2.5, then 1.25. Once
// both parts are under 0.01 the tail is dropped, or it would go on shrinking for many more
// updates.
float smooth(float motion, float s, float &trail) {
  float t = motion + trail, out = (1 - s) * t;
  trail = t - out;
  if (std::fabs(t - out) < 0.01f && std::fabs(out) < 0.01f) trail = 0, out = 0;
  return out;
}

bool invert_option() {
  uint32_t o = game_rd32(option_word);
  return game_ptr_ok(o) && (game_rd8(o + option_invert) & 1);
}

// Returns the units by which the eye pitch moved, which stays 0 in mode 1, where the hunter's own
// pitch takes the turn. The other modes keep the aim on a scale from -100 to 100.
int32_t aim_pitch_turn(guest_cpu *ctx, uint32_t cam, uint32_t hunter, uint32_t mode, int32_t units) {
  int32_t moved = 0;
  if (mode == 1) {
    int32_t p = std::clamp((int32_t)(int16_t)game_rd16(hunter + hunter_mode1_pitch) + units, -8192, 8192);
    game_wr16(hunter + hunter_mode1_pitch, (uint16_t)p);
  } else {
    float lo = 0, hi = 0;
    game_call(ctx, pitch_limit, cam, 29, 0, &lo);
    game_call(ctx, pitch_limit, cam, 30, 0, &hi);
    auto q = [](float x) { return (int32_t)(x + 0.5f); };
    uint32_t range = (uint32_t)(q(lo * DEGREE_UNITS) + q(hi * DEGREE_UNITS)) & 0xFFFF;
    // A zero range would make d zero and the division below meaningless, so the aim then stays as
    // it is.
    if (range) {
      // d is the number of angle units in one step of the 200-step scale. Limits of 45 and 45
      // degrees give a range of 16384 and d 81.92, so 8192 units move the aim by 100.
      float d = (float)range / 200.0f, old = game_rdf(hunter + hunter_aim_pitch), e = old + (float)units / d;
      float now = std::clamp(e, -100.0f, 100.0f);
      if (now != e) g_rest_pitch = 0;
      game_wrf(hunter + hunter_aim_pitch, now);
      game_wrf(hunter + hunter_aim_pitch2, now);
      // Taken from the clamped change, so the eye pitch stops together with the aim at either end.
      moved = (int32_t)(d * (now - old));
    }
  }
  add16(cam + cam_eye_pitch, moved);
  return moved;
}

void camera_stick_hook(guest_cpu *ctx) {
  uint32_t cam = ctx->r[0], flags = ctx->r[1];
  // True when aim_camera has run for this camera since the last camera_stick call. It must be
  // worked out before g_stick_runs goes up below, or the two counts could not match.
  bool aiming = g_aimcam_cam == cam && g_aimcam_runs == g_stick_runs;
  fnhook_call_original(ctx, camera_stick);
  g_cam.store(cam, std::memory_order_relaxed);
  g_stick_runs++;
  mousecam_turn t = mousecam_take_turn(flags);
  if (!t.turned || !game_ptr_ok(cam)) return;
  g_last_aim.store(false, std::memory_order_relaxed);
  uint32_t yaw_before = game_rd32(cam + cam_yaw_target) & 0xFFFF;
  add16(cam + cam_yaw_target, t.yaw);
  // Target and current yaw get the same turn, which keeps the gap between them unchanged.
  add16(cam + cam_yaw_now, t.yaw);
  uint32_t yaw_after = game_rd32(cam + cam_yaw_target) & 0xFFFF;
  uint32_t hunter = game_rd32(cam + cam_hunter);
  if (aiming && game_ptr_ok(hunter)) {
    add16(hunter + hunter_yaw, t.yaw);
    add16(cam + cam_aim_yaw, t.yaw);
    int32_t v = t.pitch;
    // The step has already applied bit 0 of the flags, but aiming follows the option object. When
    // the two disagree the sign is flipped back; when they agree it is already right.
    if (invert_option() != (bool)(flags & 1)) v = -v;
    if (v) {
      int32_t moved = aim_pitch_turn(ctx, cam, hunter, g_aim_mode, v);
      if (g_log_on)
        log_printf("[mousecam] camera turn yaw %+d units, aim pitch %+d units (moved %+d, mode %u); camera yaw "
                   "%04x -> %04x\n", t.yaw, v, moved, g_aim_mode, yaw_before, yaw_after);
    } else if (g_log_on) {
      log_printf("[mousecam] camera turn yaw %+d units (aiming); camera yaw %04x -> %04x\n", t.yaw, yaw_before,
                 yaw_after);
    }
    return;
  }
  int32_t old = i16_at(cam + cam_pitch_target), want = old + t.pitch;
  int32_t now = std::clamp(want, -PITCH_MAX, PITCH_MAX);
  int32_t pitch_was = i16_at(cam + cam_pitch_now);
  // The current pitch moves only by what the clamp let through. From a target of 16000 a turn of
  // 200 wants 16200, stops at 16128, and so moves both by 128.
  int32_t pitch_now = std::clamp(pitch_was + now - old, -PITCH_MAX, PITCH_MAX);
  game_wr32(cam + cam_pitch_now, (uint32_t)pitch_now & 0xFFFF);
  game_wr32(cam + cam_pitch_target, (uint32_t)now & 0xFFFF);
  // At the limit the leftover fraction is dropped, so that it does not carry into the next turn.
  if (now != want) g_rest_pitch = 0;
  if (g_log_on)
    log_printf("[mousecam] %s turn yaw %+d pitch %+d units; camera yaw %04x -> %04x, pitch %04x -> %04x\n", "camera",
               t.yaw, t.pitch, yaw_before, yaw_after, (uint32_t)old & 0xFFFF, (uint32_t)now & 0xFFFF);
}

void aim_camera_hook(guest_cpu *ctx) {
  uint32_t cam = ctx->r[0];
  fnhook_call_original(ctx, aim_camera);
  g_aimcam_cam = cam;
  g_aimcam_runs = g_stick_runs;
}

void aim_turn_hook(guest_cpu *ctx) {
  uint32_t hunter = ctx->r[0], mode = ctx->r[1];
  fnhook_call_original(ctx, aim_turn);
  // Stored before the early return because camera_stick_hook needs the mode even when this hook
  // takes no motion.
  g_aim_mode = mode;
  bool stick_ran = g_stick_runs != g_aim_last_runs;
  g_aim_last_runs = g_stick_runs;
  uint32_t cam = g_cam.load(std::memory_order_relaxed);
  // If camera_stick ran since the last aim_turn, its hook has already taken the motion. The other
  // tests make sure that the recorded camera belongs to this hunter. Returning here leaves the
  // motion and the time stamp untouched for the next taker.
  if (stick_ran || !game_ptr_ok(hunter) || !game_ptr_ok(cam) || game_rd32(cam + cam_hunter) != hunter) return;
  mousecam_turn t = mousecam_take_turn(invert_option() ? 1 : 0);
  if (!t.turned) return;
  g_last_aim.store(true, std::memory_order_relaxed);
  uint32_t yaw_before = game_rd32(hunter + hunter_yaw) & 0xFFFF, eye_before = game_rd32(cam + cam_eye_pitch) & 0xFFFF;
  add16(hunter + hunter_yaw, t.yaw);
  add16(cam + cam_aim_yaw, t.yaw);
  aim_pitch_turn(ctx, cam, hunter, mode, t.pitch);
  if (g_log_on)
    log_printf("[mousecam] aim turn yaw %+d pitch %+d units; hunter yaw %04x -> %04x, eye pitch %04x -> %04x (mode "
               "%u)\n", t.yaw, t.pitch, yaw_before, game_rd32(hunter + hunter_yaw) & 0xFFFF, eye_before,
               game_rd32(cam + cam_eye_pitch) & 0xFFFF, mode);
}
}  // namespace

mousecam_turn mousecam_take_turn(uint32_t flags) {
  uint64_t now = host_input_now();
  // Stamped on each call, with or without motion, so this is also what keeps mousecam_active true.
  uint64_t previous = g_seen_ns.exchange(now, std::memory_order_relaxed);
  float mx, my;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    mx = g_dx, my = g_dy;
    // Cleared under the same lock as the read, so motion added meanwhile is neither lost nor used
    // twice.
    g_dx = g_dy = 0;
  }
  // On the first call, or after a pause, the motion gathered meanwhile is thrown away along with
  // trails and fractions, so the view does not jump.
  if (!previous || now - previous > STALE_NS) {
    mx = my = 0;
    g_trail_dx = g_trail_dy = g_rest_yaw = g_rest_pitch = 0;
  }
  float s = config_live_mouse_smoothing(), ox = mx, oy = my;
  if (s > 0) {
    ox = smooth(mx, s, g_trail_dx);
    oy = smooth(my, s, g_trail_dy);
  } else {
    // Clears what smoothing held back, so it cannot come out later if smoothing is turned on
    // again.
    g_trail_dx = g_trail_dy = 0;
  }
  if (ox == 0 && oy == 0) return {false, 0, 0};
  float k = config_live_mouse_sensitivity() * UNITS_PER_PIXEL;
  float yaw = ((flags & 2) ? ox * k : -ox * k) + g_rest_yaw;
  float p = -(oy * k * config_live_mouse_sensitivity_y());
  if (config_live_mouse_invert_y()) p = -p;
  if (flags & 1) p = -p;
  float pitch = p + g_rest_pitch;
  // The cast cuts toward zero and the signed fraction waits for the next step. At sensitivity 1,
  // 10 pixels make -145.64 units: -145 now and -0.64 kept, so the next 10 pixels give -146.
  int32_t yu = (int32_t)yaw, pu = (int32_t)pitch;
  g_rest_yaw = yaw - (float)yu;
  g_rest_pitch = pitch - (float)pu;
  return {true, yu, pu};
}

void mousecam_init() {
  g_log_on = getenv("VORN_MOUSECAM_LOG") != nullptr;
  fnhook_set(camera_stick, hle_register("mousecam:camera_stick", camera_stick_hook));
  fnhook_set(aim_turn, hle_register("mousecam:aim_turn", aim_turn_hook));
  fnhook_set(aim_camera, hle_register("mousecam:aim_camera", aim_camera_hook));
}

void mousecam_add(float dx, float dy) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_dx += dx;
  g_dy += dy;
}

bool mousecam_active() {
  // Read before the clock, so a stamp set in between cannot be later than the time it is compared
  // with.
  uint64_t seen = g_seen_ns.load(std::memory_order_relaxed);
  return seen && host_input_now() - seen < 200000000ull;
}

void mousecam_status() {
  uint32_t cam = g_cam.load(std::memory_order_relaxed);
  int active = mousecam_active();
  if (!game_ptr_ok(cam)) {
    log_printf("[mousecam] no hunt camera seen yet (active %d)\n", active);
    return;
  }
  log_printf("[mousecam] camera %08x active %d yaw %04x (now %04x) pitch %04x (now %04x) aim-last %d\n", cam, active,
             game_rd32(cam + cam_yaw_target) & 0xFFFF, game_rd32(cam + cam_yaw_now) & 0xFFFF,
             game_rd32(cam + cam_pitch_target) & 0xFFFF, game_rd32(cam + cam_pitch_now) & 0xFFFF,
             (int)g_last_aim.load(std::memory_order_relaxed));
}
