// The camera captures of the game's camera hooks, as the upscaler reads them: the newest 64 captures of
// the main and event cameras (view, projection, the jitter the hooks applied), the jitter switch the
// upscaler drives, and the menu cameras' projections and viewports. Callers copy records out under the
// capture lock.
#pragma once
#include <cstdint>

struct camjit_capture {
  uint64_t seq;            // 1 and up; 0 none
  uint64_t present;        // present counter at capture
  float view[16];          // row-vector convention: rows 0-2 rotation, row 3 translation
  float proj[16];          // m8 and m9 as the game computed them (without jitter)
  float jitter_x, jitter_y;  // render pixels, y down; 0 when jitter is off
  float m8_jittered, m9_jittered;  // m8 - 2 jx / render width, m9 + 2 jy / render height
  float near_plane, far_plane;
  float fov_y;             // radians: 2 atan(1 / m5), or 1.0 when m5 <= 0
  uint32_t camera;         // guest address of the camera object
};
static_assert(sizeof(camjit_capture) == 176, "camera capture record");

struct camjit_menu_camera {
  float m0, m5;
};

bool camjit_latest(camjit_capture *out);
bool camjit_get(uint64_t seq, camjit_capture *out);
void camjit_set(bool on, uint32_t render_width, uint32_t render_height, uint32_t phases);
uint32_t camjit_menu_cameras(camjit_menu_camera *out, uint32_t n);
void camjit_menu_viewport(uint32_t index, float width, float height);

// What camjit_set last asked: the jitter switch, render size and phase count.
struct camjit_settings {
  bool on;
  uint32_t render_width, render_height, phases;
};
camjit_settings camjit_current();
// The jitter the hooks give present n, in single precision: Halton (2, 3) of index (n mod phases) + 1,
// minus 0.5 (a phase count of 0 takes index n + 1).
void camjit_jitter_of(uint64_t present, uint32_t phases, float *jx, float *jy);

