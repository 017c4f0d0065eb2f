// Camera motion vectors: the reprojection matrix on the CPU (Gauss-Jordan inverse with its pivot test,
// view x projection, R for a known camera move, a capture holding NaN) and, on lavapipe with the
// validation layer, the prep pass against an analytic reprojection computed in double: a sideways move,
// a point behind the previous camera, the 16,384 px clamp, non-finite components, and depth only after
// a reset.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "game/camjit_test.h"
#include "nvn/vulkan/fsr/fsr.h"
#include "shell/plat.h"
#include "vk/fsr/fsr_scene.h"
#include "vk/vk_fixture.h"

namespace {

size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

void identity(double m[16]) {
  for (int i = 0; i < 16; i++) m[i] = i % 5 == 0 ? 1 : 0;
}

TEST(FsrMotion, InverseOfKnownMatrices) {
  struct {
    const char *what;
    double m[16];
  } cases[] = {
      {"identity", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
      {"scale and translation", {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0.5, 0, 3, -7, 11, 1}},
      {"needs pivoting (zero on the diagonal)", {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0}},
      {"perspective", {1.5, 0, 0, 0, 0, 2, 0, 0, 0.01, -0.02, -1.001, -1, 0, 0, -0.1001, 0}},
  };
  for (auto &c : cases) {
    double inv[16], prod[16], id[16];
    ASSERT_TRUE(mat_inv(c.m, inv)) << c.what;
    mat_mul(c.m, inv, prod);
    identity(id);
    for (int i = 0; i < 16; i++) EXPECT_NEAR(prod[i], id[i], 1e-12) << c.what << " element " << i;
  }
  double scale[16] = {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0.5, 0, 3, -7, 11, 1}, inv[16];
  ASSERT_TRUE(mat_inv(scale, inv));
  EXPECT_DOUBLE_EQ(inv[0], 0.5);
  EXPECT_DOUBLE_EQ(inv[5], 0.25);
  EXPECT_DOUBLE_EQ(inv[10], 2);
  EXPECT_DOUBLE_EQ(inv[12], -1.5);
  EXPECT_DOUBLE_EQ(inv[13], 1.75);
  EXPECT_DOUBLE_EQ(inv[14], -22);
}

TEST(FsrMotion, SingularAndNonFiniteMatricesFail) {
  double sentinel[16];
  for (double &v : sentinel) v = 42;
  double rows_equal[16] = {1, 2, 3, 4, 1, 2, 3, 4, 0, 0, 1, 0, 0, 0, 0, 1};
  double tiny[16] = {1e-31, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  double just_enough[16] = {1e-29, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  double with_nan[16] = {NAN, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  double out[16];
  memcpy(out, sentinel, sizeof out);
  EXPECT_FALSE(mat_inv(rows_equal, out));
  EXPECT_FALSE(mat_inv(tiny, out)) << "a pivot below 1e-30";
  EXPECT_FALSE(mat_inv(with_nan, out));
  EXPECT_EQ(memcmp(out, sentinel, sizeof out), 0) << "a failed inverse leaves its output alone";
  EXPECT_TRUE(mat_inv(just_enough, out));
  EXPECT_DOUBLE_EQ(out[0], 1e29);
}

// A camera at `eye` looking down -z with a Vulkan-style perspective (depth 0 at near, 1 at far), in row
// vectors: clip = (x, y, z, 1) x V x P.
camjit_capture camera(double ex, double ey, double ez, float m8 = 0, float m9 = 0) {
  camjit_capture c = {};
  for (int i = 0; i < 4; i++) c.view[i * 5] = 1;
  c.view[12] = (float)-ex, c.view[13] = (float)-ey, c.view[14] = (float)-ez;
  const float n = 1, f = 100, fy = 1.5f, aspect = 160.0f / 90.0f;
  c.proj[0] = fy / aspect;
  c.proj[5] = fy;
  c.proj[8] = m8, c.proj[9] = m9;
  c.proj[10] = f / (n - f);
  c.proj[11] = -1;
  c.proj[14] = n * f / (n - f);
  c.m8_jittered = m8 + 0.25f, c.m9_jittered = m9 - 0.25f;  // never used for the reprojection
  c.near_plane = n, c.far_plane = f, c.fov_y = 1;
  c.camera = 0x7000;
  return c;
}

// Clip-space position of a world point through a capture's VP.
void project(const camjit_capture &c, const double p[3], double out[4]) {
  double vp[16];
  view_proj(c, vp);
  for (int j = 0; j < 4; j++) out[j] = p[0] * vp[j] + p[1] * vp[4 + j] + p[2] * vp[8 + j] + vp[12 + j];
}

TEST(FsrMotion, ReprojectionOfAKnownCameraMove) {
  camjit_capture cur = camera(0, 0, 0), prev = camera(-0.5, 0.25, 1);
  float r[16];
  ASSERT_TRUE(fsr_reprojection(cur, prev, r));
  const double points[][3] = {{0, 0, -10}, {2, -1, -20}, {-3, 2.5, -5}};
  for (auto &p : points) {
    double a[4], b[4];
    project(cur, p, a);
    project(prev, p, b);
    double x[4] = {a[0] / a[3], a[1] / a[3], a[2] / a[3], 1}, y[4];
    for (int j = 0; j < 4; j++) y[j] = x[0] * r[j] + x[1] * r[4 + j] + x[2] * r[8 + j] + x[3] * r[12 + j];
    for (int k = 0; k < 3; k++) EXPECT_NEAR(y[k] / y[3], b[k] / b[3], 1e-5) << "component " << k;
  }
  // The same camera: R is the identity.
  ASSERT_TRUE(fsr_reprojection(cur, cur, r));
  for (int i = 0; i < 16; i++) EXPECT_NEAR(r[i], i % 5 == 0 ? 1 : 0, 1e-6);
  // The jittered terms do not enter R.
  camjit_capture jittered = cur;
  jittered.m8_jittered = 0.9f, jittered.m9_jittered = -0.9f;
  float rj[16];
  ASSERT_TRUE(fsr_reprojection(jittered, cur, rj));
  EXPECT_EQ(memcmp(r, rj, sizeof r), 0);
}

TEST(FsrMotion, ACaptureHoldingNanResetsTheHistory) {
  camjit_capture prev = camera(0, 0, 0);
  struct {
    const char *what;
    int matrix;  // 0 view, 1 projection
    int element;
  } cases[] = {{"translation", 0, 12}, {"rotation", 0, 1}, {"projection m0", 1, 0}, {"projection m14", 1, 14}};
  for (auto &c : cases) {
    camjit_capture cur = camera(1, 0, 0);
    (c.matrix ? cur.proj : cur.view)[c.element] = NAN;
    float r[16];
    EXPECT_FALSE(fsr_reprojection(cur, prev, r)) << c.what;
    EXPECT_FALSE(fsr_reprojection(prev, cur, r)) << c.what << " (previous frame)";
  }
  // A camera with no projection at all (singular VP).
  camjit_capture flat = {};
  float r[16];
  EXPECT_FALSE(fsr_reprojection(flat, prev, r));
}

// ---- The prep pass on lavapipe ----

vk_case motion_case() {
  vk_case c;
  c.ini += "[Upscaler]\nFSR = on\nFSRQuality = Performance\n";
  return c;
}

// The prep pass's motion of pixel (x, y) with depth d through R, in double, as the pass defines it.
void reference_motion(const float r[16], uint32_t w, uint32_t h, uint32_t x, uint32_t y, float d, double out[2]) {
  double cx = x + 0.5, cy = y + 0.5;
  double v[4] = {2 * cx / w - 1, 1 - 2 * cy / h, d, 1}, q[4];
  for (int j = 0; j < 4; j++) q[j] = v[0] * r[j] + v[1] * r[4 + j] + v[2] * r[8 + j] + v[3] * r[12 + j];
  out[0] = out[1] = 0;
  if (!(q[3] > 1e-6)) return;
  double m[2] = {(q[0] / q[3] + 1) / 2 * w - cx, (1 - q[1] / q[3]) / 2 * h - cy};
  for (int k = 0; k < 2; k++) out[k] = !std::isfinite(m[k]) ? 0 : m[k] < -16384 ? -16384 : m[k] > 16384 ? 16384 : m[k];
}

TEST(VkFsrMotion, PrepPassAgainstTheAnalyticReprojection) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result res = vk_run(dir, motion_case(), [] {
    CHILD_CHECK(g_fsr_on == 1);
    uint32_t w = fsr_rw, h = fsr_rh;
    nvn_texture depth = {};
    vk_image depth_im = {};
    frame_bench::make(depth, depth_im, VK_FORMAT_R32_SFLOAT, 37, w, h);
    // Depth of a slanted floor: from near the camera at the top to far at the bottom.
    std::vector<float> d(w * h);
    for (uint32_t y = 0; y < h; y++)
      for (uint32_t x = 0; x < w; x++) d[y * w + x] = 0.90f + 0.099f * (float)(y * w + x) / (float)(w * h);
    fsr_upload(image_of(&depth), d.data(), d.size() * 4);
    fsr_own_images own = fsr_images();
    auto run = [&](const float r[16], bool motion) {
      fsr_prep(&depth_im, r, motion);
      std::vector<uint8_t> bytes = fsr_read(image_of(own.mv), 8);
      std::vector<float> out(w * h * 2);
      memcpy(out.data(), bytes.data(), bytes.size());
      return out;
    };
    auto worst = [&](const float r[16], const std::vector<float> &got) {
      double e = 0;
      for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
          double want[2];
          reference_motion(r, w, h, x, y, d[y * w + x], want);
          for (int k = 0; k < 2; k++) e = std::fmax(e, std::fabs(got[(y * w + x) * 2 + k] - want[k]));
        }
      return e;
    };
    // A sideways and forward camera move.
    float r[16];
    CHILD_CHECK(fsr_reprojection(camera(0, 0, 0), camera(-0.5, 0.25, 1), r));
    std::vector<float> got = run(r, true);
    double e = worst(r, got);
    log_printf("camera move: worst motion error %.6f px, motion of the centre %.3f, %.3f\n", e,
               (double)got[((h / 2) * w + w / 2) * 2], (double)got[((h / 2) * w + w / 2) * 2 + 1]);
    CHILD_CHECK(e < 0.02);
    CHILD_CHECK(std::fabs(got[((h / 2) * w + w / 2) * 2]) > 0.5);
    // The depth copy.
    std::vector<uint8_t> copied = fsr_read(image_of(own.depth), 4);
    CHILD_CHECK(memcmp(copied.data(), d.data(), copied.size()) == 0);
    // Every point behind the previous camera: the previous camera stands 200 units ahead.
    CHILD_CHECK(fsr_reprojection(camera(0, 0, 0), camera(0, 0, -200), r));
    got = run(r, true);
    bool zero = true;
    for (float v : got) zero &= v == 0;
    CHILD_CHECK(zero);
    // A motion of 20,000 px is clamped: x' = x + 250 is 125 widths to the right.
    float shift[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 20000.0f * 2 / (float)w, 0, 0, 1};
    got = run(shift, true);
    bool clamped = true;
    for (uint32_t i = 0; i < w * h; i++) clamped &= got[i * 2] == 16384.0f && std::fabs(got[i * 2 + 1]) < 1e-3f;
    CHILD_CHECK(clamped);
    CHILD_CHECK(worst(shift, got) < 1e-3);
    // Non-finite components are 0: an infinite x and a NaN y.
    float bad[16] = {INFINITY, NAN, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    got = run(bad, true);
    zero = true;
    for (float v : got) zero &= v == 0;
    CHILD_CHECK(zero);
    // After a reset: depth only, zero motion, whatever R holds.
    CHILD_CHECK(fsr_reprojection(camera(0, 0, 0), camera(-0.5, 0.25, 1), r));
    got = run(r, false);
    zero = true;
    for (float v : got) zero &= v == 0;
    CHILD_CHECK(zero);
    renderer_sync();
    return 0;
  });
  EXPECT_VK_OK(res);
  size_t at = res.output.find("camera move:");
  if (at != std::string::npos) fprintf(stderr, "%s", res.output.substr(at, res.output.find('\n', at) - at + 1).c_str());
}

// ---- The finish pass on lavapipe ----

std::vector<float> read_floats(vk_image *im, uint32_t channels) {
  std::vector<uint8_t> b = fsr_read(image_of(im), 4 * channels);
  std::vector<float> f(b.size() / 4);
  memcpy(f.data(), b.data(), b.size());
  return f;
}

// Inputs of one finish, as the CPU reference reads them.
struct finish_in {
  uint32_t w, h;
  std::vector<float> mv;    // 2 a texel
  std::vector<float> vel;   // 4 a texel (rgba)
  std::vector<uint8_t> mask;  // RGBA8, mw x mh; empty: none
  uint32_t mw = 0, mh = 0;
  std::vector<float> sil_prev;  // empty: not valid
  std::vector<uint8_t> tiles;   // RGBA8, ceil(w / 8) x ceil(h / 8); empty: none
  bool object_vectors = false;
  float strength = 0.9f;
};
struct finish_out {
  std::vector<float> mvf, react, sil;
};

double smooth(double e0, double e1, double x) {
  double t = std::fmin(std::fmax((x - e0) / (e1 - e0), 0.0), 1.0);
  return t * t * (3 - 2 * t);
}

finish_out finish_reference(const finish_in &in) {
  finish_out o;
  int w = (int)in.w, h = (int)in.h;
  o.mvf.resize(w * h * 2), o.react.resize(w * h), o.sil.resize(w * h);
  auto cl = [](int v, int n) { return v < 0 ? 0 : v >= n ? n - 1 : v; };
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      int i = y * w + x;
      double m[2] = {in.mv[i * 2], in.mv[i * 2 + 1]}, cov = 0;
      if (in.object_vectors) {
        if (in.vel[i * 4 + 2] > 0.5) m[0] = in.vel[i * 4], m[1] = in.vel[i * 4 + 1];
        for (int dy = -1; dy <= 1; dy++)
          for (int dx = -1; dx <= 1; dx++) cov += in.vel[(cl(y + dy, h) * w + cl(x + dx, w)) * 4 + 2] > 0.5;
      }
      double sil = 0;
      if (!in.mask.empty()) {
        int mx = cl((int)((x + 0.5) * in.mw / w), (int)in.mw), my = cl((int)((y + 0.5) * in.mh / h), (int)in.mh);
        const uint8_t *t = &in.mask[(my * in.mw + mx) * 4];
        sil = smooth(0.5 / 255, 0.25, std::max(t[1], t[2]) / 255.0);
      }
      double r = 0;
      if (!in.sil_prev.empty()) {
        int qx = (int)std::floor(x + 0.5 + m[0]), qy = (int)std::floor(y + 0.5 + m[1]);
        if (qx >= 0 && qy >= 0 && qx < w && qy < h) {
          double lo = 1e30, hi = -1e30;
          for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++) {
              double s = in.sil_prev[cl(qy + dy, h) * w + cl(qx + dx, w)];
              lo = std::fmin(lo, s), hi = std::fmax(hi, s);
            }
          r = std::fmax(std::fmax(sil - hi, lo - sil), 0.0);
        }
      }
      double react = in.strength * r;
      react = react + (std::fmin(react, 0.1) - react) * cov / 9;
      if (!in.tiles.empty()) {
        int tw = (w + 7) / 8, th = (h + 7) / 8;
        const uint8_t *t = &in.tiles[(cl(y / 8, th) * tw + cl(x / 8, tw)) * 4];
        if (t[0] / 255.0 > 0.2 || t[2] / 255.0 > 0.2) react = std::fmax(react, 0.95);
      }
      o.mvf[i * 2] = (float)m[0], o.mvf[i * 2 + 1] = (float)m[1];
      o.react[i] = (float)react, o.sil[i] = (float)sil;
    }
  return o;
}

double worst_of(const std::vector<float> &a, const std::vector<float> &b) {
  if (a.size() != b.size()) return 1e9;
  double e = 0;
  for (size_t i = 0; i < a.size(); i++) e = std::fmax(e, std::fabs((double)a[i] - b[i]));
  return e;
}

TEST(VkFsrMotion, FinishPassMotionSilhouetteAndReactiveAgainstTheCpu) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result res = vk_run(dir, motion_case(), [] {
    CHILD_CHECK(g_fsr_on == 1);
    fsr_own_images own = fsr_images();
    finish_in in;
    in.w = fsr_rw, in.h = fsr_rh;
    uint32_t w = in.w, h = in.h, n = w * h;
    // Camera motion of 2.5 px right and 1 px up everywhere; object vectors in a block.
    in.mv.assign(n * 2, 0);
    for (uint32_t i = 0; i < n; i++) in.mv[i * 2] = 2.5f, in.mv[i * 2 + 1] = -1.0f;
    in.vel.assign(n * 4, 0);
    std::vector<_Float16> vel16(n * 4, (_Float16)0);
    for (uint32_t y = 20; y < 40; y++)
      for (uint32_t x = 30; x < 70; x++) {
        float v[4] = {-3.0f, 0.5f, 1.0f, 1.0f};
        for (int k = 0; k < 4; k++) in.vel[(y * w + x) * 4 + k] = v[k], vel16[(y * w + x) * 4 + k] = (_Float16)v[k];
      }
    fsr_upload(image_of(own.mv), in.mv.data(), in.mv.size() * 4);
    fsr_upload(image_of(own.vel), vel16.data(), vel16.size() * 2);
    // A half-size mask: a character whose silhouette (green) moves 3 mask texels a frame, a soft edge in blue.
    nvn_texture mask = {}, tiles = {};
    vk_image mask_im = {}, tiles_im = {};
    in.mw = w / 2, in.mh = h / 2;
    frame_bench::make(mask, mask_im, VK_FORMAT_R8G8B8A8_UNORM, 37, in.mw, in.mh);
    auto mask_frame = [&](int k) {
      in.mask.assign(in.mw * in.mh * 4, 0);
      for (uint32_t y = 0; y < in.mh; y++)
        for (uint32_t x = 0; x < in.mw; x++) {
          uint8_t *t = &in.mask[(y * in.mw + x) * 4];
          int cx = (int)x - (20 + 3 * k), cy = (int)y - 22;
          if (cx * cx + cy * cy < 100) t[1] = 255;
          if (x > 60) t[2] = (uint8_t)((x - 60) * 12 > 255 ? 255 : (x - 60) * 12);
          t[0] = 200, t[3] = 255;
        }
      fsr_upload(image_of(&mask_im), in.mask.data(), in.mask.size());
    };
    auto check = [&](const char *what) {
      finish_out want = finish_reference(in);
      double e_mv = worst_of(read_floats(own.mvf, 2), want.mvf);
      double e_r = worst_of(read_floats(own.react, 1), want.react);
      double e_s = worst_of(read_floats(own.sil[fsr_sil_current()], 1), want.sil);
      double react_sum = 0;
      for (float v : want.react) react_sum += v;
      log_printf("%s: worst differences motion %.6f, reactive %.6f, silhouette %.6f (reactive sum %.1f)\n", what,
                 e_mv, e_r, e_s, react_sum);
      return e_mv < 1e-5 && e_r < 1e-4 && e_s < 1e-4 ? react_sum : -1.0;
    };
    // Frame 1: a mask, no previous silhouette: silhouette only, no reactive value.
    mask_frame(0);
    in.object_vectors = true;
    fsr_finish(&mask_im, nullptr, true, false, in.strength);
    CHILD_CHECK(check("first mask frame") == 0);
    in.sil_prev = read_floats(own.sil[fsr_sil_current()], 1);
    // Frame 2: the silhouette moved: reactive at its edges, lowered where object vectors cover.
    mask_frame(1);
    fsr_finish(&mask_im, nullptr, true, false, in.strength);
    CHILD_CHECK(check("second mask frame") > 1);
    // Frame 3 after a reset: the previous silhouette is not trusted.
    in.sil_prev.clear();
    mask_frame(2);
    fsr_finish(&mask_im, nullptr, true, true, in.strength);
    CHILD_CHECK(check("after a reset") == 0);
    // The mask goes away: the previous frame had one, so the vanished silhouette is reactive.
    in.sil_prev = read_floats(own.sil[fsr_sil_current()], 1);
    in.mask.clear();
    in.object_vectors = false;
    fsr_finish(nullptr, nullptr, false, false, in.strength);
    CHILD_CHECK(check("the mask gone") > 1);
    // No mask in this frame or the previous one: silhouette 0 everywhere, reactive only from the tiles.
    in.sil_prev.clear();
    fsr_finish(nullptr, nullptr, false, false, in.strength);
    CHILD_CHECK(check("no mask, no tiles") == 0);
    uint32_t tw = (w + 7) / 8, th = (h + 7) / 8;
    frame_bench::make(tiles, tiles_im, VK_FORMAT_R8G8B8A8_UNORM, 37, tw, th);
    in.tiles.assign(tw * th * 4, 0);
    in.tiles[(2 * tw + 3) * 4 + 0] = 255;  // flagged this frame
    in.tiles[(5 * tw + 9) * 4 + 2] = 128;  // next-frame weight above 0.2
    in.tiles[(7 * tw + 1) * 4 + 0] = 40;   // 0.16: not enough
    fsr_upload(image_of(&tiles_im), in.tiles.data(), in.tiles.size());
    fsr_finish(nullptr, &tiles_im, false, false, in.strength);
    CHILD_CHECK(std::fabs(check("no mask, three tiles") - 2 * 64 * 0.95) < 1e-3);
    renderer_sync();
    return 0;
  });
  EXPECT_VK_OK(res);
  for (size_t at = res.output.find("worst differences"); at != std::string::npos;
       at = res.output.find("worst differences", at + 1)) {
    size_t start = res.output.rfind('\n', at) + 1;
    fprintf(stderr, "%s", res.output.substr(start, res.output.find('\n', at) - start + 1).c_str());
  }
}

// ---- The motion-vector check on lavapipe ----

// A picture with detail at every texel: RGBA8, w x h.
std::vector<uint8_t> pattern(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(w * h * 4);
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) {
      uint8_t *t = &px[(y * w + x) * 4];
      t[0] = (uint8_t)((x * 37 + y * 11) & 255), t[1] = (uint8_t)((x * x + 3 * y) & 255);
      t[2] = (uint8_t)(((x / 4 + y / 3) & 1) * 200 + 20), t[3] = 255;
    }
  return px;
}

TEST(VkFsrMotion, CheckSumsForAKnownShift) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  vk_case c = motion_case();
  c.env = {"VORN_FSR_MVCHECK=1"};
  child_result res = vk_run(dir, c, [] {
    CHILD_CHECK(g_fsr_on == 1);
    fsr_own_images own = fsr_images();
    CHILD_CHECK(own.prev != nullptr);
    int w = (int)fsr_rw, h = (int)fsr_rh, n = w * h;
    // The camera moved the picture by 3 px left and 2 px down (the surface now at p was at p + (3, -2));
    // an object in a block moved by its own vector (-4, 1).
    const float cam[2] = {3, -2}, obj[2] = {-4, 1};
    auto in_block = [](int x, int y) { return x >= 40 && x < 80 && y >= 30 && y < 60; };
    std::vector<uint8_t> prev = pattern(w, h), cur(n * 4);
    std::vector<float> mv(n * 2), mvf(n * 2), sil(n, 0.0f);
    std::vector<_Float16> vel(n * 4, (_Float16)0);
    auto cl = [](int v, int m) { return v < 0 ? 0 : v >= m ? m - 1 : v; };
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        int i = y * w + x;
        bool o = in_block(x, y);
        const float *m = o ? obj : cam;
        memcpy(&cur[i * 4], &prev[(cl(y + (int)m[1], h) * w + cl(x + (int)m[0], w)) * 4], 4);
        mv[i * 2] = cam[0], mv[i * 2 + 1] = cam[1];
        mvf[i * 2] = m[0], mvf[i * 2 + 1] = m[1];
        if (o) vel[i * 4] = (_Float16)obj[0], vel[i * 4 + 1] = (_Float16)obj[1], vel[i * 4 + 2] = (_Float16)1;
      }
    nvn_texture cur_t = {};
    vk_image cur_im = {};
    frame_bench::make(cur_t, cur_im, VK_FORMAT_R8G8B8A8_UNORM, 37, w, h);
    fsr_upload(image_of(&cur_im), cur.data(), cur.size());
    fsr_upload(image_of(own.prev), prev.data(), prev.size());
    fsr_upload(image_of(own.mv), mv.data(), mv.size() * 4);
    fsr_upload(image_of(own.mvf), mvf.data(), mvf.size() * 4);
    fsr_upload(image_of(own.sil[fsr_sil_current()]), sil.data(), sil.size() * 4);
    fsr_upload(image_of(own.vel), vel.data(), vel.size() * 2);
    // The CPU's sums: luma differences in thousandths, previous picture read with edge clamping.
    auto luma = [](const uint8_t *t) { return 0.299 * t[0] / 255 + 0.587 * t[1] / 255 + 0.114 * t[2] / 255; };
    auto err = [&](int x, int y, double mx, double my) {
      const uint8_t *q = &prev[(cl(y + (int)my, h) * w + cl(x + (int)mx, w)) * 4];
      return (uint64_t)(std::fabs(luma(&cur[(y * w + x) * 4]) - luma(q)) * 1000.0);
    };
    uint64_t want[16] = {};
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        bool o = in_block(x, y);
        const float *f = o ? obj : cam;
        want[0]++, want[1] += err(x, y, 0, 0), want[2] += err(x, y, cam[0], cam[1]), want[3] += err(x, y, f[0], f[1]);
        if (o) {
          want[8]++, want[9] += err(x, y, 0, 0), want[10] += err(x, y, cam[0], cam[1]);
          want[11] += err(x, y, obj[0], obj[1]), want[12] += err(x, y, obj[0], obj[1]);
          want[13] += err(x, y, obj[0], -obj[1]);
        }
      }
    CHILD_CHECK(fsr_mvcheck(&cur_im, 0, 0));
    CHILD_CHECK(!fsr_mvcheck(&cur_im, 0, 0));  // single-buffered: the sums are still pending
    uint64_t got[16] = {};
    CHILD_CHECK(!fsr_mvcheck_collect(got));  // not submitted yet
    vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
    renderer_sync();
    CHILD_CHECK(fsr_mvcheck_collect(got));
    CHILD_CHECK(!fsr_mvcheck_collect(got));
    bool close = true;
    for (int i = 0; i < 16; i++) {
      uint64_t count = i < 4 ? want[0] : i < 8 ? want[4] : i < 14 ? want[8] : 0;
      bool is_count = i == 0 || i == 4 || i == 8;
      uint64_t d = got[i] > want[i] ? got[i] - want[i] : want[i] - got[i];
      if (is_count ? d != 0 : d > count) {
        log_printf("sum %d: got %llu, want %llu\n", i, (unsigned long long)got[i], (unsigned long long)want[i]);
        close = false;
      }
    }
    CHILD_CHECK(close);
    CHILD_CHECK(got[2] * 4 < got[1] && got[3] < got[2] && got[11] == got[12] && got[11] * 4 < got[10]);
    fsr_mvcheck_print(got);
    for (uint64_t v : got) CHILD_CHECK(v == 0);
    fsr_mvcheck_print(got);  // nothing counted: no lines
    // A picture of another format is not checked.
    nvn_texture f_t = {};
    vk_image f_im = {};
    frame_bench::make(f_t, f_im, VK_FORMAT_R16G16B16A16_SFLOAT, 37, w, h);
    CHILD_CHECK(!fsr_mvcheck(&f_im, 0, 0));
    renderer_sync();
    return 0;
  });
  EXPECT_VK_OK(res);
  EXPECT_TRUE(res.has_line("[fsr] motion vector check on (VORN_FSR_MVCHECK)")) << res.output;
  EXPECT_EQ(count_of(res.output, "[fsr] motion vector check, camera-moved texels: 14400, mean luma difference to the "
                                 "previous frame: same texel "), 1u) << res.output;
  EXPECT_EQ(count_of(res.output, "[fsr] motion vector check, moving-object mask texels"), 0u);
  EXPECT_EQ(count_of(res.output, "[fsr] motion vector check, moving geometry (valid object vector, > 0.5 px from the "
                                 "camera's): 1200, mean luma difference: same texel "), 1u);
  size_t at = res.output.find("[fsr] motion vector check, camera");
  if (at != std::string::npos) fprintf(stderr, "%s", res.output.substr(at, res.output.find('\n', at) - at + 1).c_str());
  at = res.output.find("[fsr] motion vector check, moving");
  if (at != std::string::npos) fprintf(stderr, "%s", res.output.substr(at, res.output.find('\n', at) - at + 1).c_str());
}

TEST(VkFsrMotion, CheckUnavailableWithoutItsSetting) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  vk_case c = motion_case();
  c.ini += "AnimSurf = off\n";
  child_result res = vk_run(dir, c, [] {
    CHILD_CHECK(fsr_images().prev == nullptr);  // no previous picture is kept for nothing
    nvn_texture t = {};
    vk_image im = {};
    frame_bench::make(t, im, VK_FORMAT_R8G8B8A8_UNORM, 37, fsr_rw, fsr_rh);
    CHILD_CHECK(!fsr_mvcheck(&im, 0, 0));
    return 0;
  });
  EXPECT_VK_OK(res);
  EXPECT_EQ(count_of(res.output, "[fsr] motion vector check"), 0u);
}

// ---- Animated surfaces on lavapipe ----

uint8_t noise(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t v = x * 73856093u ^ y * 19349663u ^ seed * 83492791u;
  v ^= v >> 13, v *= 0x5bd1e995u, v ^= v >> 15;
  return v & 1 ? 255 : 0;
}

struct tile_texel {
  double w, since, before;
};

TEST(VkFsrMotion, AnimatedSurfacesFlaggedWhereThePictureScrollsInPlace) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result res = vk_run(dir, motion_case(), [] {
    CHILD_CHECK(g_fsr_on == 1);
    fsr_own_images own = fsr_images();
    CHILD_CHECK(own.prev != nullptr && fsr_tile_image(0) != nullptr);
    uint32_t w = fsr_rw, h = fsr_rh, n = w * h, tw = (w + 7) / 8;
    // Scrolling by 4 px a frame: a flat stretch (tiles 2-5 x 2-4), one whose depth spans 6 % (tile 12, 3),
    // and one where object vectors leave only 15 pixels to evaluate (tile 15, 3).
    auto scrolls = [](uint32_t x, uint32_t y) {
      return (x >= 16 && x < 48 && y >= 16 && y < 40) || (y >= 24 && y < 32 && ((x >= 96 && x < 104) || (x >= 120 && x < 128)));
    };
    auto picture = [&](uint32_t k) {
      std::vector<uint8_t> px(n * 4);
      for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
          uint8_t *t = &px[(y * w + x) * 4];
          for (uint32_t c = 0; c < 3; c++) t[c] = scrolls(x, y) ? noise(x + 4 * k, y, 1 + c) : noise(x, y, 5 + c);
          t[3] = 255;
        }
      return px;
    };
    std::vector<float> depth(n, 0.5f), zero2(n * 2, 0.0f);
    for (uint32_t y = 24; y < 32; y++)
      for (uint32_t x = 96; x < 104; x++) depth[y * w + x] = 0.5f / (1.0f + 0.06f * (float)(x - 96) / 7.0f);
    std::vector<_Float16> vel(n * 4, (_Float16)0);
    uint32_t left_out = 0;
    for (uint32_t y = 24; y < 32; y++)
      for (uint32_t x = 120; x < 128; x++)
        if (left_out < 49) {
          left_out++;
          vel[(y * w + x) * 4] = (_Float16)1.0f, vel[(y * w + x) * 4 + 2] = (_Float16)1.0f;
        }
    fsr_upload(image_of(own.depth), depth.data(), depth.size() * 4);
    fsr_upload(image_of(own.mv), zero2.data(), zero2.size() * 4);
    fsr_upload(image_of(own.vel), vel.data(), vel.size() * 2);
    nvn_texture cur_t = {};
    vk_image cur_im = {};
    frame_bench::make(cur_t, cur_im, VK_FORMAT_R8G8B8A8_UNORM, 37, w, h);
    fsr_anim_in in = {};
    in.object_vectors = true, in.count = true, in.p22 = 0, in.p32 = 1;  // linear depth 1 / d
    uint64_t stats[5] = {};
    bool detected = true;
    auto frame = [&](uint32_t k) {
      std::vector<uint8_t> pic = picture(k);
      fsr_upload(image_of(&cur_im), pic.data(), pic.size());
      detected &= fsr_anim_detect(&cur_im, in) == fsr_tile_image(0);
      fsr_prev_store(&cur_im);
      vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
      renderer_sync();
      std::vector<uint8_t> t = fsr_read(image_of(fsr_tile_image(0)), 4);
      std::vector<tile_texel> out(t.size() / 4);
      for (size_t i = 0; i < out.size(); i++) out[i] = {t[i * 4] / 255.0, (double)t[i * 4 + 1], t[i * 4 + 2] / 255.0};
      return out;
    };
    auto flat_stretch = [](uint32_t tx, uint32_t ty) { return tx >= 2 && tx < 6 && ty >= 2 && ty < 5; };
    // The first frame has no previous picture: nothing evaluated.
    std::vector<tile_texel> t = frame(0);
    CHILD_CHECK(fsr_anim_collect(stats) && stats[1] == 0 && stats[2] == 0);
    for (const tile_texel &v : t) CHILD_CHECK(v.w == 0 && v.since == 255);
    // Second: the flat stretch flagged with 0.35, nothing else.
    t = frame(1);
    memset(stats, 0, sizeof stats);
    CHILD_CHECK(fsr_anim_collect(stats));
    log_printf("second frame: passed %llu, evaluated %llu, raw but not flat %llu, repeating %llu\n",
               (unsigned long long)stats[1], (unsigned long long)stats[2], (unsigned long long)stats[3],
               (unsigned long long)stats[4]);
    for (uint32_t i = 0; i < t.size(); i++) {
      bool want = flat_stretch(i % tw, i / tw);
      CHILD_CHECK(std::fabs(t[i].w - (want ? 0.35 : 0.0)) < 0.003);
      CHILD_CHECK(t[i].since == (want ? 0 : 255));
    }
    CHILD_CHECK(stats[1] == 12 && stats[3] == 1 && stats[4] == 0);
    // The tile with 15 evaluated pixels is not among the evaluated: every tile of the picture but the
    // bottom row (all within 3 px of the edge) and that one.
    CHILD_CHECK(stats[2] == (uint64_t)tw * ((h + 7) / 8 - 1) - 1);
    // Third: weight 1 from the second frame on, the previous weight kept in b.
    t = frame(2);
    memset(stats, 0, sizeof stats);
    CHILD_CHECK(fsr_anim_collect(stats) && stats[1] == 12 && stats[4] == 12);
    for (uint32_t i = 0; i < t.size(); i++)
      if (flat_stretch(i % tw, i / tw)) CHILD_CHECK(t[i].w == 1 && std::fabs(t[i].before - 0.35) < 0.003);
    CHILD_CHECK(detected);
    fsr_anim_print(stats);
    renderer_sync();
    return 0;
  });
  EXPECT_VK_OK(res);
  EXPECT_TRUE(res.has_line("[fsr] animated surfaces: 1 frames, 12.0 tiles flagged a frame (12.0 repeating), ")) << res.output;
  size_t at = res.output.find("second frame:");
  if (at != std::string::npos) fprintf(stderr, "%s", res.output.substr(at, res.output.find('\n', at) - at + 1).c_str());
}

// The previous picture is the one the store copied, whichever picture the detection before it saw: a
// detection of unrelated noise, then the store of another image, then a picture scrolled in place in
// the stretch: only the stretch's tiles are flagged (searching the noise's means would flag them all).
TEST(VkFsrMotion, AnimatedSurfacesSearchThePictureTheStoreCopied) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result res = vk_run(dir, motion_case(), [] {
    CHILD_CHECK(g_fsr_on == 1);
    fsr_own_images own = fsr_images();
    uint32_t w = fsr_rw, h = fsr_rh, n = w * h, tw = (w + 7) / 8;
    auto stretch = [](uint32_t x, uint32_t y) { return x >= 16 && x < 48 && y >= 16 && y < 40; };
    auto picture = [&](uint32_t seed, uint32_t shift) {
      std::vector<uint8_t> px(n * 4);
      for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
          uint8_t *t = &px[(y * w + x) * 4];
          for (uint32_t c = 0; c < 3; c++) t[c] = stretch(x, y) ? noise(x + shift, y, seed + c) : noise(x, y, seed + 4 + c);
          t[3] = 255;
        }
      return px;
    };
    std::vector<float> depth(n, 0.5f), zero2(n * 2, 0.0f);
    std::vector<_Float16> vel(n * 4, (_Float16)0);
    fsr_upload(image_of(own.depth), depth.data(), depth.size() * 4);
    fsr_upload(image_of(own.mv), zero2.data(), zero2.size() * 4);
    fsr_upload(image_of(own.vel), vel.data(), vel.size() * 2);
    nvn_texture t[3] = {};
    vk_image im[3] = {};
    for (int i = 0; i < 3; i++) frame_bench::make(t[i], im[i], VK_FORMAT_R8G8B8A8_UNORM, 37, w, h);
    std::vector<uint8_t> other = picture(20, 0), before = picture(1, 0), after = picture(1, 4);
    fsr_upload(image_of(&im[0]), other.data(), other.size());
    fsr_upload(image_of(&im[1]), before.data(), before.size());
    fsr_upload(image_of(&im[2]), after.data(), after.size());
    fsr_anim_in in = {};
    in.p22 = 0, in.p32 = 1;
    fsr_anim_detect(&im[0], in);
    fsr_prev_store(&im[1]);
    fsr_anim_detect(&im[2], in);
    vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
    renderer_sync();
    std::vector<uint8_t> tiles = fsr_read(image_of(fsr_tile_image(0)), 4);
    uint32_t flagged = 0, wrong = 0;
    for (uint32_t i = 0; i < tiles.size() / 4; i++) {
      uint32_t tx = i % tw, ty = i / tw;
      bool want = tx >= 2 && tx < 6 && ty >= 2 && ty < 5;
      flagged += tiles[i * 4] != 0;
      wrong += (tiles[i * 4] != 0) != want;
    }
    log_printf("after the store of another image: %u tiles flagged, %u wrong\n", flagged, wrong);
    CHILD_CHECK(flagged == 12 && wrong == 0);
    return 0;
  });
  EXPECT_VK_OK(res);
}

// The correction against a CPU Catmull-Rom of the render-size picture (edge-clamped, 16 texels) over
// bilinearly sampled tile weights; with VORN_FSR_ANIMVIEW the magenta debug view.
void bypass_case(bool view) {
  temp_dir dir;
  vk_case c = motion_case();
  if (view) c.env = {"VORN_FSR_ANIMVIEW=1"};
  child_result res = vk_run(dir, c, [view] {
    CHILD_CHECK(g_fsr_on == 1);
    uint32_t rw = fsr_rw, rh = fsr_rh, ow = g_fsr_output[0], oh = g_fsr_output[1];
    uint32_t tw = (rw + 7) / 8, th = (rh + 7) / 8;
    nvn_texture a = {}, b = {}, d = {};
    vk_image full = {}, out = {}, tiles = {};
    frame_bench::make(a, full, VK_FORMAT_R8G8B8A8_UNORM, 37, rw, rh);
    frame_bench::make(b, out, VK_FORMAT_R8G8B8A8_UNORM, 37, ow, oh);
    frame_bench::make(d, tiles, VK_FORMAT_R8G8B8A8_UNORM, 37, tw, th);
    std::vector<uint8_t> pic = pattern(rw, rh), base(ow * oh * 4), tl(tw * th * 4, 0);
    for (uint32_t i = 0; i < ow * oh; i++) base[i * 4] = 40, base[i * 4 + 1] = 80, base[i * 4 + 2] = 120, base[i * 4 + 3] = 7;
    tl[(3 * tw + 4) * 4 + 0] = 255;  // flagged now
    tl[(6 * tw + 10) * 4 + 2] = 255; // flagged the frame before
    tl[(9 * tw + 15) * 4 + 0] = 1;   // weight 0.85 / 255: below 0.002 once filtered
    fsr_upload(image_of(&full), pic.data(), pic.size());
    fsr_upload(image_of(&out), base.data(), base.size());
    fsr_upload(image_of(&tiles), tl.data(), tl.size());
    const float shift[2] = {0.3f, -0.2f};
    fsr_anim_bypass(&out, &full, &tiles, shift[0], shift[1]);
    std::vector<uint8_t> got = fsr_read(image_of(&out), 4);
    auto cl = [](int v, int m) { return v < 0 ? 0 : v >= m ? m - 1 : v; };
    auto tile_at = [&](double u, double v, int ch) {  // bilinear, clamped, in tile texels
      double x = u - 0.5, y = v - 0.5;
      int x0 = (int)std::floor(x), y0 = (int)std::floor(y);
      double fx = x - x0, fy = y - y0, s = 0;
      for (int j = 0; j < 2; j++)
        for (int i = 0; i < 2; i++)
          s += (i ? fx : 1 - fx) * (j ? fy : 1 - fy) * tl[(cl(y0 + j, (int)th) * tw + cl(x0 + i, (int)tw)) * 4 + ch] / 255.0;
      return s;
    };
    auto cr = [](double f, int k) {
      return k == 0 ? f * (-0.5 + f * (1 - 0.5 * f)) : k == 1 ? 1 + f * f * (-2.5 + 1.5 * f)
             : k == 2 ? f * (0.5 + f * (2 - 1.5 * f)) : f * f * (-0.5 + 0.5 * f);
    };
    double worst = 0;
    uint32_t touched = 0, unchanged_bad = 0;
    for (uint32_t y = 0; y < oh; y++)
      for (uint32_t x = 0; x < ow; x++) {
        double rx = (x + 0.5) * rw / ow, ry = (y + 0.5) * rh / oh;
        double wt = std::fmax((view ? 2.0 : 0.85) * tile_at(rx / 8, ry / 8, 0), (view ? 1.0 : 0.5) * tile_at(rx / 8, ry / 8, 2));
        const uint8_t *o = &got[(y * ow + x) * 4];
        const uint8_t *bs = &base[(y * ow + x) * 4];
        if (wt <= 0.002) {  // left alone (within the filter's precision at a tile's edge)
          unchanged_bad += o[3] != bs[3] || std::abs(o[0] - bs[0]) > 1 || std::abs(o[1] - bs[1]) > 1 || std::abs(o[2] - bs[2]) > 1;
          continue;
        }
        if (wt > 0.01) touched++;
        double want[3];
        if (view) {
          double m = 0.5 * std::fmin(wt / 2, 1), mag[3] = {1, 0, 1};
          for (int ch = 0; ch < 3; ch++) want[ch] = bs[ch] / 255.0 + (mag[ch] - bs[ch] / 255.0) * m;
        } else {
          double px = rx + shift[0], py = ry + shift[1];
          double t1x = std::floor(px - 0.5) + 0.5, t1y = std::floor(py - 0.5) + 0.5, fx = px - t1x, fy = py - t1y;
          for (int ch = 0; ch < 3; ch++) {
            double s = 0;
            for (int j = 0; j < 4; j++)
              for (int i = 0; i < 4; i++)
                s += cr(fx, i) * cr(fy, j) *
                     pic[(cl((int)(t1y - 0.5) - 1 + j, (int)rh) * rw + cl((int)(t1x - 0.5) - 1 + i, (int)rw)) * 4 + ch] / 255.0;
            s = std::fmin(std::fmax(s, 0.0), 1.0);
            want[ch] = bs[ch] / 255.0 + (s - bs[ch] / 255.0) * wt;
          }
        }
        for (int ch = 0; ch < 3; ch++) {
          double e = std::fabs(o[ch] / 255.0 - want[ch]) * 255.0;
          if (e > 20 && worst <= 20)
            log_printf("first miss at %u,%u: got %u %u %u, want %.1f %.1f %.1f, w %.3f\n", x, y, o[0], o[1], o[2],
                       want[0] * 255, want[1] * 255, want[2] * 255, wt);
          worst = std::fmax(worst, e);
        }
        unchanged_bad += o[3] != 7;  // alpha stays
      }
    log_printf("bypass%s: %u pixels mixed, worst difference %.2f / 255\n", view ? " (debug view)" : "", touched, worst);
    CHILD_CHECK(touched > 200 && unchanged_bad == 0 && worst <= 3.0);
    return 0;
  });
  EXPECT_VK_OK(res);
  size_t at = res.output.find("bypass");
  if (at != std::string::npos) fprintf(stderr, "%s", res.output.substr(at, res.output.find('\n', at) - at + 1).c_str());
}

TEST(VkFsrMotion, BypassAgainstACpuCatmullRom) {
  VK_NEED_DISPLAY();
  bypass_case(false);
}

TEST(VkFsrMotion, BypassDebugViewShowsTheTilesInMagenta) {
  VK_NEED_DISPLAY();
  bypass_case(true);
}

// ---- The frame's path: a panning camera ----

// One frame of the tracked scene: 16 depth-writing draws (the depth target is cleared to 0: everything on
// the near plane), the HUD's first draw, the present and its submission; the texture shown.
nvn_texture *scene_frame(frame_bench &b) {
  draw_hook_info d = {};
  d.color = &b.colour;
  d.depth = &b.depth;
  d.depth_write = 1;
  d.count = 300;
  for (int i = 0; i < 16; i++) vk_fsr_draw(d);
  draw_hook_info hud = {};
  hud.color = &b.full;
  hud.count = 6;
  vk_fsr_draw(hud);
  nvn_texture *shown = vk_fsr_present(&b.full);
  vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
  return shown;
}

// The renderer's upscaling path with a camera panning 1.5 render pixels a frame (the picture moving
// left as the eye moves right) for a little over a second: the check line must show the camera's vectors
// predicting the previous picture far better than the same texel does.
TEST(VkFsrMotion, PanningCameraVectorsPredictThePreviousFrame) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  vk_case c = motion_case();
  c.env = {"VORN_FSR_MVCHECK=1", "VORN_FSR_LOG=1"};
  child_result res = vk_run(dir, c, [] {
    CHILD_CHECK(g_fsr_on == 1);
    frame_bench b;
    const double pan = 1.5;
    camjit_capture cam0 = camera(0, 0, 0);
    const double step = 2 * pan / ((double)cam0.proj[0] * b.rw);  // eye units a frame
    uint64_t t0 = plat_now_ns();
    for (uint32_t k = 0; k < 3000 && plat_now_ns() - t0 < 1500000000ull; k++) {
      std::vector<uint8_t> pic = fsr_render(b.rw, b.rh, -pan * k, 0);
      fsr_upload(image_of(&b.full), pic.data(), pic.size());
      camjit_capture cam = camera(step * k, 0, 0);
      cam.present = g_present_count;
      camjit_test_push(cam);
      scene_frame(b);
      renderer_sync();
      // The statistics come a second after the first upscaled frame, which on a loaded machine may
      // itself take most of a second (its pipelines are made then): the time counts from its end.
      if (k == 0) t0 = plat_now_ns();
    }
    return 0;
  }, 120);
  EXPECT_VK_OK(res);
  size_t at = res.output.find("[fsr] motion vector check, camera-moved texels: ");
  ASSERT_NE(at, std::string::npos) << res.output;
  std::string line = res.output.substr(at, res.output.find('\n', at) - at);
  unsigned long long n = 0;
  double same = 0, along = 0, fsr = 0;
  ASSERT_EQ(sscanf(line.c_str(),
                   "[fsr] motion vector check, camera-moved texels: %llu, mean luma difference to the previous frame: "
                   "same texel %lf, along the camera vectors %lf, along FSR's vectors %lf",
                   &n, &same, &along, &fsr),
            4)
      << line;
  fprintf(stderr, "%s\n", line.c_str());
  EXPECT_GT(n, 0u);
  EXPECT_LT(along * 3, same) << line;
  EXPECT_EQ(along, fsr) << "no object vectors: FSR's vectors are the camera's";
  EXPECT_FALSE(res.has_line("history resets 0 | camera matched 0 (newest 0, 1 back 0, 2 back 0, more 0), not 0")) << res.output;
}

// The panning scene upscaled over 24 jittered frames, against the scene rendered natively at output size
// (4 x 4 samples a pixel): with the camera's motion vectors, and with captures of a camera that stands
// still while the picture pans (zero motion, what the frame had before the motion vectors).
double g_pan_u;  // the scene's horizontal offset, in picture widths
void panned_scene(double u, double v, double rgb[3]) { fsr_scene(u + g_pan_u, v, rgb); }

double panned_psnr(bool vectors) {
  temp_dir dir;
  child_result res = vk_run(dir, motion_case(), [vectors] {
    CHILD_CHECK(g_fsr_on == 1);
    frame_bench b;
    const double pan = 1.5;
    camjit_capture cam0 = camera(0, 0, 0);
    const double step = 2 * pan / ((double)cam0.proj[0] * b.rw);
    uint32_t phases = fsr_jitter_phases(b.ow, b.rw);
    std::vector<uint8_t> out;
    for (uint32_t k = 0; k < 24; k++) {
      float jx, jy;
      camjit_jitter_of(k, phases, &jx, &jy);
      g_pan_u = pan * k / b.rw;
      std::vector<uint8_t> pic = fsr_render(b.rw, b.rh, jx, jy, 1, panned_scene);
      fsr_upload(image_of(&b.full), pic.data(), pic.size());
      camjit_capture cam = camera(vectors ? step * k : 0, 0, 0);
      cam.jitter_x = jx, cam.jitter_y = jy;
      cam.present = g_present_count;
      camjit_test_push(cam);
      nvn_texture *shown = scene_frame(b);
      if (k == 23) out = fsr_read(image_of(shown), 4);
      renderer_sync();
    }
    std::vector<uint8_t> native = fsr_render(b.ow, b.oh, 0, 0, 4, panned_scene);
    log_printf("panned psnr %.3f\n", fsr_psnr(out, native));
    return 0;
  });
  EXPECT_VK_OK(res);
  size_t at = res.output.find("panned psnr ");
  if (at == std::string::npos) return 0;
  return atof(res.output.c_str() + at + 12);
}

TEST(VkFsrMotion, PanningSceneUpscalesBetterWithTheCameraVectors) {
  VK_NEED_DISPLAY();
  double with = panned_psnr(true), without = panned_psnr(false);
  fprintf(stderr, "panning scene against the native render: %.2f dB with the camera's motion vectors, %.2f dB with zero motion\n",
          with, without);
  EXPECT_GT(with, without + 1.0);
}

}  // namespace
