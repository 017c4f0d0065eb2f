// The upscaler end to end on the test title's 3D scene (tests/guest/scene_cases.c): the title computes each
// frame's camera through the game's view and projection functions, which the windowed runner's camera
// hooks capture and jitter (the functions' twins are in the enhancements' game library the runner loads). Against the same title rendered natively at the
// output size with the upscaler off: the HUD drawn after the HUD start is that native HUD within 2/255,
// and the upscaled scene is closer (PSNR) than the scene scaled plainly; a panning camera's motion vectors
// make the upscale closer than the same frames without camera motion. vornrecomp, which has no camera
// captures, scales plainly with the HUD still at the output size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "game/camjit.h"
#include "guest/scene3d.h"
#include "support/child.h"

namespace {

const int OW = 640, OH = 360;  // the output (window) size; the render size is half of it
const unsigned FRAMES = 40;
const std::string INI = "[Display]\nMode = Windowed\nResolution = 640x360\n";
const std::string FSR_INI = INI + "[Upscaler]\nFSR = on\nFSRQuality = Performance\n";
// Camera motion alone: object motion would find the scene's real motion from its vertices even where the
// camera captures are kept still.
const std::string CAMERA_ONLY_INI = FSR_INI + "ObjectMotion = off\n";

// The marker line of scene3d.h.
std::string scene_line(int w, int h, unsigned phases, int pan, int scroll = 0) {
  char t[96];
  snprintf(t, sizeof t, "%d %d %u %u %d %d 0", w, h, FRAMES, phases, pan, scroll);
  return t;
}

// Tiles flagged a frame in the last animated-surface statistics line (-1: none).
double flagged_tiles(const std::string &log) {
  size_t at = log.rfind("[fsr] animated surfaces: ");
  unsigned long long frames = 0;
  double flagged = -1;
  if (at == std::string::npos ||
      sscanf(log.c_str() + at, "[fsr] animated surfaces: %llu frames, %lf tiles flagged", &frames, &flagged) != 2)
    return -1;
  return flagged;
}

// The present that shows the scene's last frame, as the screenshots number them.
std::string last_shot() { return std::to_string(SCENE_FIRST_PRESENT + FRAMES); }

struct scene_run {
  child_result r;
  std::vector<uint8_t> rgb;  // the last frame's screenshot, OW x OH, 3 bytes a pixel (empty: none)
};

// The title with its scene marker, under `program` (the windowed runner, or vornrecomp with the interpreted
// game library), settings `ini`, extra environment `env`.
scene_run run_scene(bool vornrecomp, const std::string &line, const std::string &ini, std::vector<std::string> env) {
  temp_dir home, saves, work;
  std::string settings = vornrecomp ? home.path + "/VORNRecomp" : work.path;
  run_program({"mkdir", "-p", saves.path + "/sdcard", settings});
  write_file(saves / "sdcard/scene_case.txt", line + "\n");
  write_file(settings + "/vornrecomp.ini", ini + (vornrecomp ? "[Performance]\nLoadingIndicator = Off\n" : ""));
  env.insert(env.end(), {"HOME=" + home.path, "XDG_DATA_HOME=" + home.path, "VORN_SAVE_DIR=" + saves.path,
                         "VORN_INFLATE=game", "VORN_SYNC_SHADERS=1", "VORN_SHOT_AT=" + last_shot(),
                         "VORN_VK_VALIDATION=1"});
  std::vector<std::string> argv = {vornrecomp ? std::string(VORN_BINARY)
                                              : std::string(VORN_BUILD_DIR) + "/guest/guest_runner_window",
                                   std::string(VORN_BUILD_DIR) + "/guest"};
  // The runner loads the game library whose camera functions the hooks take, unless env names another
  // ("VORN_GAME_LIB=": none, every function interpreted and the hooks refused).
  bool lib_given = std::any_of(env.begin(), env.end(), [](const std::string &e) { return e.rfind("VORN_GAME_LIB=", 0) == 0; });
  if (!lib_given)
    env.push_back("VORN_GAME_LIB=" + std::string(VORN_BUILD_DIR) +
                  (vornrecomp ? "/standin/vorngame_interp.so" : "/standin/vorngame_enh.so"));
  scene_run s;
  s.r = run_program(argv, env, work.path, 180);
  if (vornrecomp) s.r.output += read_file(home.path + "/VORNRecomp/log.txt");
  std::string shot = "shots/frame_" + std::string(5 - last_shot().size(), '0') + last_shot() + ".png";
  for (const std::string &dir : {work.path, settings}) {
    child_result d = run_program({"ffmpeg", "-v", "error", "-i", dir + "/" + shot, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    if (d.exit_code == 0 && d.output.size() == (size_t)OW * OH * 3) {
      s.rgb.assign(d.output.begin(), d.output.end());
      break;
    }
  }
  return s;
}

void expect_clean(const scene_run &s) {
  ASSERT_FALSE(s.r.timed_out) << s.r.output;
  EXPECT_EQ(s.r.exit_code, 0) << s.r.output;
  EXPECT_TRUE(s.r.has_line("[guest] ok scene_frames_presented\n")) << s.r.output;
  EXPECT_EQ(s.r.output.find("[guest] FAIL"), std::string::npos) << s.r.output;
  EXPECT_EQ(s.r.output.find("VUID-"), std::string::npos) << s.r.output;
  ASSERT_EQ(s.rgb.size(), (size_t)OW * OH * 3) << "no screenshot of the last frame\n" << s.r.output;
}

// The HUD quads in output pixels (scene3d.h places them in a 320 x 180 picture).
bool in_hud(int x, int y) {
  static const int quads[SCENE_HUD_QUADS][2] = {{8, 8}, {280, 8}, {8, 140}};
  for (const auto &q : quads)
    if (x >= 2 * q[0] && x < 2 * (q[0] + SCENE_HUD_SIZE) && y >= 2 * q[1] && y < 2 * (q[1] + SCENE_HUD_SIZE)) return true;
  return false;
}

int hud_max_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  int worst = 0;
  for (int y = 0; y < OH; y++)
    for (int x = 0; x < OW; x++)
      if (in_hud(x, y))
        for (int c = 0; c < 3; c++) worst = std::max(worst, std::abs(a[(y * OW + x) * 3 + c] - b[(y * OW + x) * 3 + c]));
  return worst;
}

// PSNR of the scene (the HUD left out) against the reference.
double scene_psnr(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want) {
  double se = 0;
  size_t n = 0;
  for (int y = 0; y < OH; y++)
    for (int x = 0; x < OW; x++) {
      if (in_hud(x, y)) continue;
      for (int c = 0; c < 3; c++) {
        double d = (double)got[(y * OW + x) * 3 + c] - want[(y * OW + x) * 3 + c];
        se += d * d;
        n++;
      }
    }
  return se ? 10 * std::log10(255.0 * 255.0 / (se / n)) : 99;
}

// The title's jitter (the shared header's Halton sequence in single precision) is the camera hooks'.
TEST(TitleScene, TheTitlesJitterIsTheCameraHooksJitter) {
  for (uint64_t n : {0ull, 1ull, 7ull, 31ull, 32ull, 1000ull}) {
    float jx, jy, hx, hy;
    scene_jitter(32, (unsigned)n, &jx, &jy);
    camjit_jitter_of(n, 32, &hx, &hy);
    EXPECT_EQ(jx, hx) << n;
    EXPECT_EQ(jy, hy) << n;
  }
}

TEST(TitleScene, UpscaledHudIsNativeAndTheSceneBeatsPlainScaling) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "the runner opens a real window: needs an X display (scripts/test runs under xvfb-run)";
  std::string upscaled_line = scene_line(OW / 2, OH / 2, 32, 0);
  scene_run native = run_scene(false, scene_line(OW, OH, 0, 0), INI, {});
  scene_run fsr = run_scene(false, upscaled_line, FSR_INI, {"VORN_FSR_LOG=1"});
  scene_run plain = run_scene(false, scene_line(OW / 2, OH / 2, 0, 0), FSR_INI, {"VORN_GAME_LIB="});
  for (const scene_run *s : {&native, &fsr, &plain}) {
    expect_clean(*s);
    EXPECT_TRUE(s->r.has_line("validation messages: 0\n")) << s->r.output;
  }
  if (HasFatalFailure()) return;
  EXPECT_TRUE(fsr.r.has_line("[fsr] frame " + std::to_string(SCENE_FIRST_PRESENT + 2) + ": FSR upscaling\n")) << fsr.r.output;
  EXPECT_TRUE(fsr.r.has_line("last HUD start: first HUD draw, 1 post draws before it, depth draws 22\n")) << fsr.r.output;
  EXPECT_TRUE(plain.r.has_line("plain scaling: the main camera was not computed (event camera, menu)\n")) << plain.r.output;
  EXPECT_LE(hud_max_difference(fsr.rgb, native.rgb), 2);
  EXPECT_LE(hud_max_difference(plain.rgb, native.rgb), 2);
  double p_fsr = scene_psnr(fsr.rgb, native.rgb), p_plain = scene_psnr(plain.rgb, native.rgb);
  fprintf(stderr, "scene against the native %dx%d render: upscaled %.2f dB, plain scaling %.2f dB\n", OW, OH, p_fsr, p_plain);
  EXPECT_GT(p_fsr, p_plain + 1.0);
}

TEST(TitleScene, VornrecompWithoutCameraCapturesScalesPlainlyWithTheHudAtOutputSize) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "vornrecomp opens a real window: needs an X display (scripts/test runs under xvfb-run)";
  scene_run native = run_scene(false, scene_line(OW, OH, 0, 0), INI, {});
  scene_run v = run_scene(true, scene_line(OW / 2, OH / 2, 32, 0), FSR_INI, {});
  expect_clean(native);
  expect_clean(v);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(v.r.has_line("[fsr] frame " + std::to_string(SCENE_FIRST_PRESENT + 2) +
                           ": plain scaling: the main camera was not computed (event camera, menu)\n"))
      << v.r.output;
  EXPECT_EQ(v.r.output.find("FSR upscaling"), std::string::npos);
  EXPECT_LE(hud_max_difference(v.rgb, native.rgb), 2);
}

// A camera panning right by 10 units a frame: the motion-vector check finds the previous picture closer
// along the camera's vectors than at the same texel, and the upscale with those vectors is closer to the
// native render than the same frames upscaled with zero camera motion (the captures keep the first frame's
// view); with object motion off, which would find the real motion from the vertices. A board whose texture
// scrolls in place a quarter of the texture a frame is flagged as an animated
// surface; the panning scene has none.
TEST(TitleScene, APanningCamerasMotionVectorsImproveTheUpscale) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "the runner opens a real window: needs an X display (scripts/test runs under xvfb-run)";
  const int pan = 1000;
  std::string line = scene_line(OW / 2, OH / 2, 32, pan);
  scene_run native = run_scene(false, scene_line(OW, OH, 0, pan), INI, {});
  scene_run moving = run_scene(false, line, CAMERA_ONLY_INI,
                               {"VORN_FSR_LOG=1", "VORN_FSR_MVCHECK=1"});
  scene_run still = run_scene(false, line + " 0 1", CAMERA_ONLY_INI, {});
  std::string scrolling_line = scene_line(OW / 2, OH / 2, 32, 0, 25);
  scene_run scrolling = run_scene(false, scrolling_line, FSR_INI, {"VORN_FSR_LOG=1"});
  for (const scene_run *s : {&native, &moving, &still, &scrolling}) expect_clean(*s);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(moving.r.has_line("[fsr] motion vector check on (VORN_FSR_MVCHECK)\n")) << moving.r.output;
  size_t at = moving.r.output.find("[fsr] motion vector check, camera-moved texels: ");
  ASSERT_NE(at, std::string::npos) << moving.r.output;
  unsigned long long count = 0;
  float same = 0, camera = 0, final_ = 0;
  ASSERT_EQ(sscanf(moving.r.output.c_str() + at,
                   "[fsr] motion vector check, camera-moved texels: %llu, mean luma difference to the previous "
                   "frame: same texel %f, along the camera vectors %f, along FSR's vectors %f",
                   &count, &same, &camera, &final_), 4);
  EXPECT_GT(count, 0u);
  EXPECT_EQ(camera, final_);  // no object vectors: FSR's vectors are the camera's
  EXPECT_LT(camera, same * 0.6f);
  double scrolled = flagged_tiles(scrolling.r.output), panned = flagged_tiles(moving.r.output);
  EXPECT_GE(scrolled, 4.0) << scrolling.r.output;
  EXPECT_GE(panned, 0.0) << moving.r.output;
  EXPECT_LT(panned, 1.0) << moving.r.output;
  double p_moving = scene_psnr(moving.rgb, native.rgb), p_still = scene_psnr(still.rgb, native.rgb);
  fprintf(stderr, "panning scene against the native render: camera motion %.2f dB, zero motion %.2f dB; check: %llu "
          "texels, same texel %.4f, along the camera vectors %.4f; animated-surface tiles a frame: %.1f scrolling, "
          "%.1f panning\n", p_moving, p_still, count, same, camera, scrolled, panned);
  EXPECT_GT(p_moving, p_still + 0.5);
}

// An object moving right by 12 units a frame in front of a still camera, drawn with depth: with object
// motion on, the capture takes it and pairs it with its previous frame every frame, the upscaler's object
// velocity over it is the motion its vertices make (read back by the runner, against scene3d.h's own
// figure), and the upscaled picture is closer to the native output-size render than with object motion off,
// where the camera's vectors (none here) leave the object a trail.
TEST(TitleScene, AMovingObjectsVelocityIsItsMotionAndItsUpscaleLeavesNoTrail) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "the runner opens a real window: needs an X display (scripts/test runs under xvfb-run)";
  const int move = 1200;
  std::string line = scene_line(OW / 2, OH / 2, 32, 0) + " " + std::to_string(move);
  uint64_t probe = SCENE_FIRST_PRESENT + 30;
  scene_run native = run_scene(false, scene_line(OW, OH, 0, 0) + " " + std::to_string(move), INI, {});
  scene_run on = run_scene(false, line, FSR_INI,
                           {"VORN_FSR_LOG=1", "VORN_RUNNER_VELOCITY=" + std::to_string(probe)});
  scene_run off = run_scene(false, line, CAMERA_ONLY_INI, {});
  for (const scene_run *s : {&native, &on, &off}) {
    expect_clean(*s);
    EXPECT_TRUE(s->r.has_line("validation messages: 0\n")) << s->r.output;
  }
  if (HasFatalFailure()) return;
  EXPECT_TRUE(on.r.has_line("last HUD start: first HUD draw, 1 post draws before it, depth draws 23\n")) << on.r.output;
  // The 23 depth-writing draws captured and paired with their previous frame's (the best second's line;
  // a second's average holds the frames before the variant was built and the first, unpaired, one), and
  // none left out for memory, index ranges or a failed build.
  double captured = 0, paired = 0;
  for (size_t at = on.r.output.find("[fsr] object motion: "); at != std::string::npos;
       at = on.r.output.find("[fsr] object motion: ", at + 1)) {
    double c = 0, p = 0;
    if (sscanf(on.r.output.c_str() + at, "[fsr] object motion: %lf draws captured a frame, %lf paired", &c, &p) == 2)
      captured = std::max(captured, c), paired = std::max(paired, p);
  }
  EXPECT_GE(captured, 20.0) << on.r.output;
  EXPECT_GE(paired, 19.0) << on.r.output;
  EXPECT_TRUE(on.r.has_line("failed 0.00, memory 0.00, no index range 0.00 |")) << on.r.output;
  // The object's texels, and only they, move against the camera, by the known motion.
  size_t at = on.r.output.find("[runner] img_vel at present " + std::to_string(probe) + ": ");
  ASSERT_NE(at, std::string::npos) << on.r.output;
  unsigned with = 0, moving = 0;
  double mx = 0, my = 0, x0 = 0, x1 = 0, y0 = 0, y1 = 0, rest = 0;
  ASSERT_EQ(sscanf(on.r.output.c_str() + at,
                   "[runner] img_vel at present %*u: %u texels with object vectors, %u moving against the camera (> 0.5 px): mean (%lf, %lf), x "
                   "%lf..%lf, y %lf..%lf; the others %lf",
                   &with, &moving, &mx, &my, &x0, &x1, &y0, &y1, &rest), 9)
      << on.r.output.substr(at, 300);
  scene_params p = {(unsigned)OW / 2, (unsigned)OH / 2, FRAMES, 32, 0, 0, 0, move, 0};
  double want = scene_object_motion_x(&p);
  // The object covers about 50 x 40 render pixels.
  double area = SCENE_OBJECT_W * SCENE_OBJECT_H * std::pow(SCENE_FOCAL / (SCENE_EYE_Z - SCENE_OBJECT_Z), 2) *
                (OW / 4.0) * (OH / 4.0) / ((double)OW / OH);
  fprintf(stderr, "moving object: %u texels moving (about %.0f covered), mean motion (%.4f, %.4f) px, x %.4f..%.4f, "
          "y %.4f..%.4f, known %.4f; the others %.4f px from the camera's\n", moving, area, mx, my, x0, x1, y0, y1, want, rest);
  EXPECT_GT(moving, 0.8 * area);
  EXPECT_LT(moving, 1.1 * area);
  EXPECT_NEAR(mx, want, 0.01);
  EXPECT_NEAR(my, 0.0, 0.01);
  EXPECT_GT(x0, want - 0.02);
  EXPECT_LT(x1, want + 0.02);
  EXPECT_LT(rest, 0.01);
  // Over the object's path (where camera motion alone leaves its trail) and over the whole picture.
  double proj0 = SCENE_FOCAL / ((double)OW / OH), dist = SCENE_EYE_Z - SCENE_OBJECT_Z;
  auto px = [&](double x) { return (int)((x * proj0 / dist * 0.5 + 0.5) * OW); };
  auto py = [&](double y) { return (int)((0.5 - (y - SCENE_EYE_Y) * SCENE_FOCAL / dist * 0.5) * OH); };
  int rx0 = px(SCENE_OBJECT_X), rx1 = px(SCENE_OBJECT_X + move * (FRAMES - 1) / 100.0 + SCENE_OBJECT_W) + 1;
  int ry0 = py(SCENE_OBJECT_Y + SCENE_OBJECT_H), ry1 = py(SCENE_OBJECT_Y) + 1;
  auto path_psnr = [&](const std::vector<uint8_t> &got) {
    double se = 0;
    size_t n = 0;
    for (int y = std::max(ry0, 0); y < std::min(ry1, OH); y++)
      for (int x = std::max(rx0, 0); x < std::min(rx1, OW); x++)
        for (int c = 0; c < 3; c++) {
          double d = (double)got[(y * OW + x) * 3 + c] - native.rgb[(y * OW + x) * 3 + c];
          se += d * d, n++;
        }
    return se ? 10 * std::log10(255.0 * 255.0 / (se / n)) : 99;
  };
  double p_on = scene_psnr(on.rgb, native.rgb), p_off = scene_psnr(off.rgb, native.rgb);
  double path_on = path_psnr(on.rgb), path_off = path_psnr(off.rgb);
  fprintf(stderr, "moving object against the native render: over its path (%d..%d x %d..%d) object motion %.2f dB, "
          "camera motion only %.2f dB; whole scene %.2f and %.2f dB\n", rx0, rx1, ry0, ry1, path_on, path_off, p_on, p_off);
  EXPECT_GT(path_on, path_off + 0.5);
  EXPECT_GT(p_on, p_off - 0.1);
}

// The captures as the camera hooks log them (VORN_JITTER_LOG) on the upscaled scene: consecutive sequence
// numbers, and the title's near and far planes, field of view, jitter and jittered elements 8 and 9 as the
// host computes them from scene3d.h (in single precision, printed alike).
TEST(TitleScene, TheHooksCaptureTheTitlesCameraWithItsJitter) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "the runner opens a real window: needs an X display (scripts/test runs under xvfb-run)";
  const unsigned W = OW / 2, H = OH / 2;
  scene_run fsr = run_scene(false, scene_line(W, H, 32, 0), FSR_INI, {"VORN_JITTER_LOG=1"});
  expect_clean(fsr);
  if (HasFatalFailure()) return;
  float proj[16], view[16], eye[3] = {SCENE_EYE_X, SCENE_EYE_Y, SCENE_EYE_Z};
  scene_view(eye, view);
  scene_projection(SCENE_NEAR, SCENE_FAR, (float)W / (float)H, proj);
  char want_planes[96];
  snprintf(want_planes, sizeof want_planes, "near %g far %g fovy %.4f", (double)SCENE_NEAR, (double)SCENE_FAR,
           (double)(2.0f * std::atan(1.0f / proj[5])));
  unsigned long long last = 0, jittered = 0, lines = 0;
  for (size_t at = fsr.r.output.find("[camjit] capture "); at != std::string::npos;
       at = fsr.r.output.find("[camjit] capture ", at + 1)) {
    std::string line = fsr.r.output.substr(at, fsr.r.output.find('\n', at) - at);
    unsigned long long seq = 0, present = 0;
    unsigned cam = 0;
    char planes[96] = "";
    float jx = 0, jy = 0;
    ASSERT_EQ(sscanf(line.c_str(), "[camjit] capture %llu at present %llu: cam %x ", &seq, &present, &cam), 3) << line;
    EXPECT_EQ(seq, last + 1) << line;
    last = seq, lines++;
    size_t p = line.find("near ");
    ASSERT_NE(p, std::string::npos) << line;
    snprintf(planes, sizeof planes, "%s", line.substr(p, line.find(" jitter") - p).c_str());
    EXPECT_STREQ(planes, want_planes) << line;
    ASSERT_EQ(sscanf(line.c_str() + line.find(" jitter "), " jitter %f %f", &jx, &jy), 2) << line;
    if (jx == 0 && jy == 0) continue;  // before the upscaler turned the jitter on
    jittered++;
    float wx, wy;
    scene_jitter(32, (unsigned)present, &wx, &wy);
    char want[160];
    snprintf(want, sizeof want, " jitter %+.4f %+.4f m8 %g m9 %g", (double)wx, (double)wy,
             (double)(proj[8] - 2.0f * wx / (float)W), (double)(proj[9] + 2.0f * wy / (float)H));
    EXPECT_EQ(line.substr(line.find(" jitter ")), want) << line;
  }
  EXPECT_GE(lines, (unsigned long long)FRAMES) << fsr.r.output;
  EXPECT_GE(jittered, (unsigned long long)FRAMES - 4) << fsr.r.output;
}

// VORN_JITTER_TEST=2,0 with FSR off: the hooks add that offset to every frame, and the 3D picture is the
// unshifted run's moved 2 render pixels right (the best-matching shift of the two screenshots).
TEST(TitleScene, TheJitterTestShiftsTheSceneTwoPixelsRight) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "the runner opens a real window: needs an X display (scripts/test runs under xvfb-run)";
  scene_run base = run_scene(false, scene_line(OW, OH, 0, 0), INI, {});
  scene_run shifted = run_scene(false, scene_line(OW, OH, 0, 0), INI, {"VORN_JITTER_TEST=2,0"});
  expect_clean(base);
  expect_clean(shifted);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(shifted.r.has_line("[camjit] test: the 3D picture shifted by (2, 0) render pixels (x right, y down)\n"))
      << shifted.r.output;
  int best = 99;
  double best_err = 1e30;
  for (int dx = -4; dx <= 4; dx++) {
    double err = 0;
    size_t n = 0;
    for (int y = 0; y < OH; y++)
      for (int x = 8; x < OW - 8; x++) {
        if (in_hud(x, y) || in_hud(x - dx, y)) continue;
        for (int c = 0; c < 3; c++)
          err += std::abs(shifted.rgb[(y * OW + x) * 3 + c] - base.rgb[(y * OW + x - dx) * 3 + c]), n++;
      }
    err /= (double)n;
    if (err < best_err) best_err = err, best = dx;
  }
  fprintf(stderr, "the jitter test's picture matches the unshifted one moved %d pixels (mean difference %.3f)\n", best, best_err);
  EXPECT_EQ(best, 2);
}

}  // namespace
