// The windowed runner's stand-in for the game's camera hooks on the test title's 3D scene: with
// VORN_RUNNER_CAMERA set to the scene's marker line (scene3d.h), every present pushes the camera the title
// draws its next frame with (its view, projection, jitter and the jittered m8 and m9 it writes), as the
// hooks would capture it. VORN_RUNNER_CAMERA_STILL=1 pushes the first frame's view every time (the
// title's jitter, no camera motion).
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "game/camjit.h"
#include "guest/scene3d.h"

namespace {

scene_params cam_params;
bool cam_still;

void push_camera(uint64_t present) {
  if (present < SCENE_FIRST_PRESENT) return;
  unsigned j = (unsigned)(present - SCENE_FIRST_PRESENT);
  if (j >= cam_params.frames) return;
  camjit_capture c = {};
  float still[16], m8, m9;
  scene_camera(&cam_params, j, c.view, c.proj, &c.jitter_x, &c.jitter_y, &c.m8_jittered, &c.m9_jittered);
  if (cam_still) {
    scene_camera(&cam_params, 0, still, c.proj, &m8, &m9, &m8, &m9);
    for (int k = 0; k < 16; k++) c.view[k] = still[k];
  }
  c.present = present;
  c.near_plane = SCENE_NEAR;
  c.far_plane = SCENE_FAR;
  c.fov_y = 2.0f * std::atan(1.0f / c.proj[5]);
  c.camera = 0x1000;  // one camera object
  camjit_test_push(c);
}

}  // namespace

void runner_camera_from_env() {
  const char *v = getenv("VORN_RUNNER_CAMERA");
  if (!v) return;
  scene_params &p = cam_params;
  if (sscanf(v, "%u %u %u %u %d %d %u", &p.w, &p.h, &p.frames, &p.phases, &p.pan, &p.scroll, &p.hold_ms) != 7) {
    fprintf(stderr, "guest_runner: VORN_RUNNER_CAMERA is not a scene line: %s\n", v);
    exit(2);
  }
  const char *s = getenv("VORN_RUNNER_CAMERA_STILL");
  cam_still = s && *s == '1';
  camjit_test_feeder(push_camera);
}
