// The test title's picture end to end: vornrecomp runs the title (every guest function in the
// interpreter), the title draws two textured quads through the graphics API and presents them, and the
// screenshot of a frame must match a picture computed on the CPU from the same inputs: the texels as
// FFmpeg's BC1 decoder and libastcenc decode the title's own texture bytes, the quads' geometry, the
// fragment program's maths, and the present's letterbox (linear filtering) into the window.
#include <gtest/gtest.h>

#include <stb_image.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "guest/draw_scene.h"
#include "draw_data.h"
#include "nvn/texdec/texdec_astcenc.h"
#include "nvn/texdec/texdec_ffmpeg.h"
#include "support/child.h"

namespace {

struct rgba_picture {
  int w = 0, h = 0;
  std::vector<uint8_t> px;  // row by row, 4 bytes a pixel
  const uint8_t *at(int x, int y) const { return &px[((size_t)y * w + x) * 4]; }
  uint8_t *at(int x, int y) { return &px[((size_t)y * w + x) * 4]; }
};

// The two textures as the console samples them, row 0 first (texture coordinate t = 0).
struct title_textures {
  rgba_picture tex[2];
};

title_textures decode_textures() {
  title_textures t;
  for (rgba_picture &p : t.tex) {
    p.w = p.h = DRAW_TEX;
    p.px.assign(DRAW_TEX * DRAW_TEX * 4, 0);
  }
  ffmpeg_oracle::dds_decoder dds;
  const AVFrame *f = dds.decode(
      ffmpeg_oracle::dds_file("DXT1", DRAW_TEX, DRAW_TEX, std::vector<uint8_t>(draw_bc1, draw_bc1 + sizeof draw_bc1)));
  if (!f || f->format != AV_PIX_FMT_RGBA) throw std::runtime_error("FFmpeg does not decode the BC1 texture");
  for (int y = 0; y < DRAW_TEX; y++) memcpy(t.tex[0].at(0, y), f->data[0] + y * f->linesize[0], DRAW_TEX * 4);
  astcenc_oracle::codec astc(false, 4, 4, 60.0f);
  if (!astc.decode(std::vector<uint8_t>(draw_astc, draw_astc + sizeof draw_astc), DRAW_TEX, DRAW_TEX,
                   t.tex[1].px.data()))
    throw std::runtime_error("libastcenc does not decode the ASTC texture");
  return t;
}

// The colour target after frame k, in window rows (row 0 is the bottom of the picture, the console's
// default window origin): the clear colour, then each quad's texel (nearest, one texel per 2 x 2 pixels)
// through c * scale + bias, alpha 1.
rgba_picture target_picture(const title_textures &t, int k) {
  rgba_picture rt;
  rt.w = DRAW_W;
  rt.h = DRAW_H;
  rt.px.resize(DRAW_W * DRAW_H * 4);
  for (int y = 0; y < DRAW_H; y++)
    for (int x = 0; x < DRAW_W; x++) {
      uint8_t *p = rt.at(x, y);
      p[0] = DRAW_CLEAR_R(k), p[1] = DRAW_CLEAR_G(k), p[2] = DRAW_CLEAR_B(k), p[3] = 255;
    }
  const int quads[2][2] = {{DRAW_QUAD0_X0, DRAW_QUAD0_Y0}, {DRAW_QUAD1_X0, DRAW_QUAD1_Y0}};
  for (int q = 0; q < 2; q++)
    for (int y = quads[q][1]; y < quads[q][1] + DRAW_QUAD_SIZE; y++)
      for (int x = quads[q][0]; x < quads[q][0] + DRAW_QUAD_SIZE; x++) {
        double u = (x + 0.5 - quads[q][0]) / DRAW_QUAD_SIZE, v = (y + 0.5 - quads[q][1]) / DRAW_QUAD_SIZE;
        const uint8_t *texel = t.tex[q].at((int)(u * DRAW_TEX), (int)(v * DRAW_TEX));
        uint8_t *p = rt.at(x, y);
        for (int c = 0; c < 3; c++) p[c] = (uint8_t)std::lround((texel[c] / 255.0 * DRAW_SCALE + DRAW_BIAS) * 255.0);
        p[3] = 255;
      }
  return rt;
}

// The window picture: the target letterboxed into a W x H window (scaled by the smaller ratio and
// centred, black around it), sampled with linear filtering clamped at the edges; window row 0 is the top,
// which shows the target's last row.
rgba_picture window_picture(const rgba_picture &rt, int W, int H) {
  rgba_picture out;
  out.w = W;
  out.h = H;
  out.px.assign((size_t)W * H * 4, 0);
  double s = std::min((double)W / rt.w, (double)H / rt.h);
  double bw = s * rt.w, bh = s * rt.h, bx = (W - bw) / 2, by = (H - bh) / 2;
  auto texel = [&](int x, int y, int c) {
    return (double)rt.at(std::clamp(x, 0, rt.w - 1), std::clamp(y, 0, rt.h - 1))[c];
  };
  for (int Y = 0; Y < H; Y++)
    for (int X = 0; X < W; X++) {
      uint8_t *p = out.at(X, Y);
      p[3] = 255;
      double cx = X + 0.5, cy = Y + 0.5;
      if (cx < bx || cx >= bx + bw || cy < by || cy >= by + bh) continue;
      double tx = (cx - bx) / bw * rt.w - 0.5, ty = (1.0 - (cy - by) / bh) * rt.h - 0.5;
      int x0 = (int)std::floor(tx), y0 = (int)std::floor(ty);
      double fx = tx - x0, fy = ty - y0;
      for (int c = 0; c < 3; c++) {
        double top = texel(x0, y0, c) * (1 - fx) + texel(x0 + 1, y0, c) * fx;
        double bottom = texel(x0, y0 + 1, c) * (1 - fx) + texel(x0 + 1, y0 + 1, c) * fx;
        p[c] = (uint8_t)std::lround(top * (1 - fy) + bottom * fy);
      }
    }
  return out;
}

// Share of pixels whose every colour channel is within `tolerance` of the reference.
double share_within(const rgba_picture &got, const rgba_picture &want, int tolerance, std::string *first_miss) {
  size_t good = 0, n = (size_t)want.w * want.h;
  for (int y = 0; y < want.h; y++)
    for (int x = 0; x < want.w; x++) {
      const uint8_t *a = got.at(x, y), *b = want.at(x, y);
      bool ok = true;
      for (int c = 0; c < 3; c++) ok = ok && std::abs(a[c] - b[c]) <= tolerance;
      if (ok) {
        good++;
      } else if (first_miss->empty()) {
        char t[160];
        snprintf(t, sizeof t, "first differing pixel (%d, %d): %u %u %u, want %u %u %u", x, y, a[0], a[1], a[2], b[0],
                 b[1], b[2]);
        *first_miss = t;
      }
    }
  return (double)good / n;
}

rgba_picture png_stb(const std::string &path) {
  rgba_picture p;
  int n = 0;
  uint8_t *d = stbi_load(path.c_str(), &p.w, &p.h, &n, 4);
  if (d) p.px.assign(d, d + (size_t)p.w * p.h * 4);
  stbi_image_free(d);
  return p;
}

rgba_picture png_ffmpeg(const std::string &path, int w, int h) {
  child_result r = run_program({"ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
  rgba_picture p;
  if (r.exit_code != 0 || r.output.size() != (size_t)w * h * 4) return p;
  p.w = w;
  p.h = h;
  p.px.assign(r.output.begin(), r.output.end());
  return p;
}

// A few pixels worked out by hand: the clear colour, the fragment maths on a texel, the rows the
// window origin turns over, the letterbox's bars and its filtering between two target pixels.
TEST(TitlePicture, TheReferenceAgreesWithPixelsWorkedOutByHand) {
  title_textures t;
  for (rgba_picture &p : t.tex) {
    p.w = p.h = DRAW_TEX;
    p.px.assign(DRAW_TEX * DRAW_TEX * 4, 0);
  }
  t.tex[0].at(0, 0)[0] = 255;                // bottom left texel of quad 0: red
  t.tex[1].at(DRAW_TEX - 1, DRAW_TEX - 1)[2] = 100;  // top right texel of quad 1: blue 100
  rgba_picture rt = target_picture(t, 1);
  EXPECT_EQ(std::vector<uint8_t>(rt.at(0, 0), rt.at(0, 0) + 4), (std::vector<uint8_t>{56, 76, 170, 255}));
  // 255 * 0.75 + 0.125 * 255 = 223.125 -> 223; a zero channel gives 0.125 * 255 = 31.875 -> 32.
  for (int dx = 0; dx < 2; dx++)
    for (int dy = 0; dy < 2; dy++)
      EXPECT_EQ(std::vector<uint8_t>(rt.at(24 + dx, 26 + dy), rt.at(24 + dx, 26 + dy) + 3),
                (std::vector<uint8_t>{223, 32, 32}));
  EXPECT_EQ(rt.at(26, 26)[0], 32);  // the next texel
  // 100 * 0.75 + 31.875 = 106.875 -> 107, at the quad's last pixel.
  EXPECT_EQ(rt.at(168 + 127, 26 + 127)[2], 107);
  EXPECT_EQ(rt.at(168 + 128, 26 + 127)[2], DRAW_CLEAR_B(1));

  // 640 x 480: scale 2, bars of 60 rows above and below. Window row 60 + 2j + 1 lies between target
  // rows: pixel centre 61.5 -> target y (1 - 1.5 / 360) * 180 - 0.5 = 178.75.
  rgba_picture win = window_picture(rt, 640, 480);
  EXPECT_EQ(std::vector<uint8_t>(win.at(5, 59), win.at(5, 59) + 4), (std::vector<uint8_t>{0, 0, 0, 255}));
  EXPECT_EQ(std::vector<uint8_t>(win.at(5, 420), win.at(5, 420) + 4), (std::vector<uint8_t>{0, 0, 0, 255}));
  EXPECT_EQ(win.at(5, 60)[0], 56);
  // Quad 0's red texel is at the bottom: target rows 26-27, columns 24-25, i.e. window columns 48-51 and
  // rows 60 + (180 - 28) * 2 = 364 to 367. Column 48's centre is target x 23.75: a quarter of the clear
  // colour's red (56) and three quarters of 223.
  EXPECT_EQ(win.at(49, 365)[0], 223);
  EXPECT_EQ(win.at(48, 365)[0], (uint8_t)std::lround(0.25 * 56 + 0.75 * 223));
}

// The second and the last picture frame; frames count every present, the graphics API cases' first.
const int k_shot_frames[2] = {1, DRAW_FRAMES - 1};

std::string shot_at() {
  std::string at;
  for (int k : k_shot_frames) at += (at.empty() ? "" : ",") + std::to_string(DRAW_FRAMES_BEFORE + k + 1);
  return at;
}

// The overlay's loading box in a shot of W x H: its bottom-right corner at (W - 24 s, H - 24 s), s the
// interface scale. Its background (0.025, 0.04, 0.065) at 0.85 over the picture is probed in its bottom
// padding near that corner; the box and what it may cover (spinner and texts included) are then left out
// of the comparison by taking the shot's own pixels into the reference.
void expect_loading_box(const rgba_picture &shot, rgba_picture *want) {
  float s = std::max(shot.h / 720.0f, 1.0f);
  int R = (int)(shot.w - 24 * s), B = (int)(shot.h - 24 * s);
  int x = R - (int)(4 * s) - 1, y = B - (int)(4 * s) - 1;
  const double bg[3] = {0.025, 0.04, 0.065};
  for (int c = 0; c < 3; c++) {
    int blend = (int)std::lround(0.85 * bg[c] * 255 + 0.15 * want->at(x, y)[c]);
    EXPECT_LE(std::abs(shot.at(x, y)[c] - blend), 2) << "loading box background, channel " << c;
  }
  for (int Y = std::max(0, (int)(B - 90 * s)); Y < B; Y++)
    for (int X = std::max(0, (int)(R - 420 * s)); X < R; X++) memcpy(want->at(X, Y), shot.at(X, Y), 4);
}

// The title's setup reported ok, and the shots of both frames (in `folder` or, when start-up moved the
// working folder there, in `user`) match the reference within 2/255 on 99.9 % of the pixels, decoded by
// stb_image and by FFmpeg alike; with the loading box (LoadingIndicator on, the game's first presents)
// outside the box, and the box's background blend inside it.
void check_shots(const std::string &log, const std::string &folder, const std::string &user, bool loading_box) {
  for (const char *name : {"draw_textures", "draw_program", "draw_window", "draw_frames_presented"})
    EXPECT_NE(log.find(std::string("[guest] ok ") + name + "\n"), std::string::npos) << name << "\n" << log;
  title_textures textures = decode_textures();
  for (int k : k_shot_frames) {
    char name[64];
    snprintf(name, sizeof name, "shots/frame_%05d.png", DRAW_FRAMES_BEFORE + k + 1);
    SCOPED_TRACE(name);
    std::string path = folder + "/" + name;
    if (access(path.c_str(), F_OK) != 0) path = user + "/" + name;
    rgba_picture stb = png_stb(path);
    ASSERT_GT(stb.w, 0) << "no screenshot\n" << log;
    rgba_picture ff = png_ffmpeg(path, stb.w, stb.h);
    ASSERT_EQ(ff.px, stb.px) << "stb_image and FFmpeg decode the PNG differently";
    rgba_picture want = window_picture(target_picture(textures, k), stb.w, stb.h);
    if (loading_box) expect_loading_box(stb, &want);
    std::string miss;
    double share = share_within(stb, want, 2, &miss);
    EXPECT_GE(share, 0.999) << miss << "\n" << log;
  }
}

// vornrecomp on the test title, with the validation layer on and shots of both frames.
child_result run_vornrecomp(const temp_dir &home, const temp_dir &saves, const temp_dir &work) {
  return run_program({VORN_BINARY, std::string(VORN_BUILD_DIR) + "/guest"},
                     {"HOME=" + home.path, "XDG_DATA_HOME=" + home.path, "VORN_SAVE_DIR=" + saves.path,
                      "VORN_INFLATE=game", "VORN_SYNC_SHADERS=1", "VORN_SHOT_AT=" + shot_at(),
                      "VORN_GAME_LIB=" + std::string(VORN_BUILD_DIR) + "/standin/vorngame_interp.so",
                      "VORN_VK_VALIDATION=1"},
                     work.path, 120);
}

// With LoadingIndicator on (the default) the first frames carry the loading box; with it off they are the
// picture alone.
TEST(TitlePicture, VornrecompsScreenshotsMatchTheReference) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "vornrecomp opens a real window: needs an X display (scripts/test runs under xvfb-run)";
  for (bool indicator : {true, false}) {
    SCOPED_TRACE(indicator ? "LoadingIndicator On" : "LoadingIndicator Off");
    temp_dir home, saves, work;
    if (!indicator) {
      mkdir((home.path + "/VORNRecomp").c_str(), 0755);
      write_file(home.path + "/VORNRecomp/vornrecomp.ini", "[Performance]\nLoadingIndicator = Off\n");
    }
    child_result r = run_vornrecomp(home, saves, work);
    std::string log = read_file(home.path + "/VORNRecomp/log.txt");
    ASSERT_FALSE(r.timed_out) << log;
    EXPECT_EQ(r.exit_code, 0) << r.output << log;
    // The messenger's lines: the layer's errors and warnings, and the driver's (SPIR-V) warnings.
    for (const char *what : {"VUID-", "Validation Error", "Validation Warning", "Validation Performance", "WARNING"})
      EXPECT_EQ(log.find(what), std::string::npos) << what << "\n" << log;
    check_shots(log, work.path, home.path + "/VORNRecomp", indicator);
  }
}

// The windowed runner on the test title, with the validation layer on and shots of both frames.
child_result run_windowed_runner(const temp_dir &home, const temp_dir &saves, const temp_dir &work) {
  return run_program({std::string(VORN_BUILD_DIR) + "/guest/guest_runner_window", std::string(VORN_BUILD_DIR) + "/guest"},
                     {"HOME=" + home.path, "XDG_DATA_HOME=" + home.path, "VORN_SAVE_DIR=" + saves.path,
                      "VORN_INFLATE=game", "VORN_SYNC_SHADERS=1", "VORN_SHOT_AT=" + shot_at(), "VORN_VK_VALIDATION=1"},
                     work.path, 120);
}

// The headless runner built with the window and the real renderer (guest_runner_window) shows the same
// picture, with the Vulkan validation layer (and the driver, through the same messenger) reporting
// nothing: no error and no warning.
TEST(TitlePicture, TheWindowedRunnersScreenshotsMatchTheReference) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "the runner opens a real window: needs an X display (scripts/test runs under xvfb-run)";
  temp_dir home, saves, work;
  child_result r = run_windowed_runner(home, saves, work);
  ASSERT_FALSE(r.timed_out) << r.output;
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_FALSE(r.has_line("VUID-") || r.has_line("Validation Error")) << r.output;
  EXPECT_TRUE(r.has_line("validation messages: 0\n")) << r.output;
  check_shots(r.output, work.path, work.path, false);  // the runner has no overlay
}

// With the upscaler on, a title that draws no 3D scene (the test title's quads go straight into the
// window texture) is presented as it draws it: the upscaler starts, finds no full-screen image and never
// reaches a HUD start.
TEST(TitlePicture, TheUpscalerLeavesAPictureWithoutA3DSceneAsItIs) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "the runner opens a real window: needs an X display (scripts/test runs under xvfb-run)";
  temp_dir home, saves, work;
  write_file(work / "vornrecomp.ini", "[Upscaler]\nFSR = on\n");
  child_result r = run_windowed_runner(home, saves, work);
  ASSERT_FALSE(r.timed_out) << r.output;
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("[fsr] on (FSR 3.1): ")) << r.output;
  EXPECT_FALSE(r.has_line("[fsr] frame ") || r.has_line("[fsr] full-screen image")) << r.output;
  EXPECT_FALSE(r.has_line("VUID-") || r.has_line("Validation Error")) << r.output;
  check_shots(r.output, work.path, work.path, false);
  // The title's fragment shader was compiled with the NaN and infinity guard (its renamed main is named
  // in the cached SPIR-V).
  child_result g = run_program({"grep", "-rlc", "hdr_guarded_main", work / "cache/spirv"});
  EXPECT_EQ(g.exit_code, 0) << g.output;
}

// HDR output on a display without HDR (every display here): vornrecomp logs the SDR line once, posts the
// notice once, and the picture is the SDR picture of the reference; the title's fragment shaders carry the
// NaN and infinity guard.
TEST(TitlePicture, HdrOnWithoutAnHdrDisplayStaysSdrWithOneNotice) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "vornrecomp opens a real window: needs an X display (scripts/test runs under xvfb-run)";
  temp_dir home, saves, work;
  // vornrecomp's settings live in its documents folder.
  mkdir((home.path + "/VORNRecomp").c_str(), 0755);
  write_file(home.path + "/VORNRecomp/vornrecomp.ini", "[HDR]\nHDR = on\n");
  child_result r = run_vornrecomp(home, saves, work);
  std::string file = read_file(home.path + "/VORNRecomp/log.txt");
  ASSERT_FALSE(r.timed_out) << file;
  EXPECT_EQ(r.exit_code, 0) << r.output << file;
  auto count = [&](const std::string &what) {
    size_t n = 0;
    for (size_t at = file.find(what); at != std::string::npos; at = file.find(what, at + 1)) n++;
    return n;
  };
  EXPECT_EQ(count("[hdr] the display offers no HDR format (no VK_EXT_swapchain_colorspace): SDR\n"), 1u) << file;
  EXPECT_EQ(count("[hdr] the display offers no HDR format"), 1u);
  EXPECT_EQ(count("[overlay] notice: HDR: This display offers no HDR output."), 1u) << file;
  EXPECT_EQ(count("[overlay] notice: HDR:"), 1u);
  for (const char *what : {"VUID-", "Validation Error"}) EXPECT_EQ(count(what), 0u) << what << "\n" << file;
  check_shots(file, work.path, home.path + "/VORNRecomp", true);
  child_result g = run_program({"grep", "-rlc", "hdr_guarded_main", work / "cache/spirv"});
  if (g.exit_code != 0) g = run_program({"grep", "-rlc", "hdr_guarded_main", home.path + "/VORNRecomp/cache/spirv"});
  EXPECT_EQ(g.exit_code, 0) << g.output;
}

// ---- HDR output's encode of the title's frames, offscreen ----

double half_value(uint16_t h) {
  int e = (h >> 10) & 31, m = h & 1023;
  double v = e == 0 ? m / 1024.0 * std::pow(2.0, -14) : (1 + m / 1024.0) * std::pow(2.0, e - 15);
  return h >> 15 ? -v : v;
}
double to_half(double x) {  // round to the nearest half-precision value (normal range)
  if (x == 0) return 0;
  int e = (int)std::floor(std::log2(std::fabs(x)));
  double q = std::pow(2.0, e - 10);
  return std::nearbyint(x / q) * q;
}
double srgb_decode(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

// A stored SDR colour (bytes) as HDR output encodes it, in double precision: the sRGB curve, 203 nits of
// game brightness, BT.709 to BT.2020 (ITU-R BT.2087), then scRGB (BT.709, 1.0 = 203 nits) or the ST 2084
// PQ code of 10 bits. `nits` gets the BT.2020 light.
std::array<double, 3> hdr_encode_ref(const uint8_t rgb[3], int mode, std::array<double, 3> *nits_out) {
  static const double to2020[3][3] = {{0.6274039, 0.3292830, 0.0433131}, {0.0690973, 0.9195404, 0.0113623},
                                      {0.0163914, 0.0880133, 0.8955953}};
  static const double to709[3][3] = {{1.6604910, -0.5876411, -0.0728499}, {-0.1245505, 1.1328999, -0.0083494},
                                     {-0.0181508, -0.1005789, 1.1187297}};
  double lin[3], nits[3];
  for (int c = 0; c < 3; c++) lin[c] = srgb_decode(to_half(rgb[c] / 255.0)) * 203.0;
  for (int r = 0; r < 3; r++) nits[r] = std::min(1000.0, to2020[r][0] * lin[0] + to2020[r][1] * lin[1] + to2020[r][2] * lin[2]);
  std::array<double, 3> out;
  for (int r = 0; r < 3; r++) {
    (*nits_out)[r] = nits[r];
    if (mode == 2) {
      out[r] = (to709[r][0] * nits[0] + to709[r][1] * nits[1] + to709[r][2] * nits[2]) / 203.0;
    } else {
      double p = std::pow(nits[r] / 10000.0, 0.1593017578125);
      out[r] = std::pow((0.8359375 + 18.8515625 * p) / (1 + 18.6875 * p), 78.84375) * 1023.0;
    }
  }
  return out;
}

// The windowed runner with HDR output encoding offscreen (scRGB, then HDR10 in a second run) and the
// analysis on: the frames are composed as the SDR reference shows them (the screenshots), the flat clear colour of the title's last frame reads back as the CPU encode formula gives
// it (scRGB within 1e-3, PQ within one 10-bit code), and the analysis reports that colour's luminance at
// the centre sample (between the two quads), a 100 % BT.709 share and the brightness it was measured with.
TEST(TitlePicture, HdrEncodeOfTheTitlesFramesOffscreen) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "the runner opens a real window: needs an X display (scripts/test runs under xvfb-run)";
  const int k = DRAW_FRAMES - 1;
  const uint8_t clear[3] = {DRAW_CLEAR_R(k), DRAW_CLEAR_G(k), DRAW_CLEAR_B(k)};
  double worst_sc = 0, worst_pq = 0;
  for (int mode : {2, 1}) {
    SCOPED_TRACE(mode == 2 ? "scRGB" : "HDR10");
    temp_dir home, saves, work;
    write_file(work / "vornrecomp.ini",
               "[HDR]\nGameBrightness = 203\nUIBrightness = 300\nPeakBrightness = 1000\nToneMapper = Vanilla\n"
               "GammaCorrection = Off\nAnalysis = on\n");
    std::string out = work / "encoded.bin";
    child_result r = run_program(
        {std::string(VORN_BUILD_DIR) + "/guest/guest_runner_window", std::string(VORN_BUILD_DIR) + "/guest"},
        {"HOME=" + home.path, "XDG_DATA_HOME=" + home.path, "VORN_SAVE_DIR=" + saves.path, "VORN_INFLATE=game",
         "VORN_SYNC_SHADERS=1", "VORN_VK_VALIDATION=1", "VORN_SHOT_AT=" + shot_at(),
         "VORN_RUNNER_HDR=" + std::to_string(mode) + ":" + out},
        work.path, 120);
    ASSERT_FALSE(r.timed_out) << r.output;
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(r.has_line("validation messages: 0\n")) << r.output;
    // The screenshots of HDR frames (the composition, clipped) are the SDR picture.
    check_shots(r.output, work.path, work.path, false);
    std::string bytes = read_file(out);
    unsigned w = 0, h = 0, texel = 0;
    int head = 0;
    ASSERT_EQ(sscanf(bytes.c_str(), "%u %u %u\n%n", &w, &h, &texel, &head), 3) << r.output;
    ASSERT_EQ(bytes.size(), head + (size_t)w * h * texel) << r.output;
    ASSERT_EQ(texel, mode == 2 ? 8u : 4u);
    const uint8_t *px = (const uint8_t *)bytes.data() + head;
    std::array<double, 3> nits;
    std::array<double, 3> want = hdr_encode_ref(clear, mode, &nits);
    // Pixels of the clear colour: the picture's top corners and the gap between the quads at its middle.
    double s = std::min((double)w / DRAW_W, (double)h / DRAW_H), bx = (w - s * DRAW_W) / 2, by = (h - s * DRAW_H) / 2;
    const double at[3][2] = {{3, 3}, {DRAW_W - 4, 3}, {160, 90}};
    for (const auto &p : at) {
      unsigned X = (unsigned)(bx + p[0] * s), Y = (unsigned)(by + p[1] * s);
      const uint8_t *t = px + ((size_t)Y * w + X) * texel;
      for (int c = 0; c < 3; c++) {
        if (mode == 2) {
          uint16_t v;
          memcpy(&v, t + 2 * c, 2);
          double err = std::fabs(half_value(v) - want[c]) / std::max(1.0, std::fabs(want[c]));
          worst_sc = std::max(worst_sc, err);
          EXPECT_LE(err, 1e-3) << "pixel " << X << "," << Y << " channel " << c << ": " << half_value(v) << " want " << want[c];
        } else {
          uint32_t v;
          memcpy(&v, t, 4);
          double code = (v >> (10 * c)) & 1023;
          worst_pq = std::max(worst_pq, std::fabs(code - want[c]));
          EXPECT_LE(std::fabs(code - want[c]), 1.0) << "pixel " << X << "," << Y << " channel " << c << ": " << code << " want " << want[c];
        }
      }
    }
    // The analysis of the last frames.
    // It arrives a few frames late: the centre is the clear colour of one of the last frames.
    double lum = 0.2627 * nits[0] + 0.6780 * nits[1] + 0.0593 * nits[2], centre_want = -1;
    float mx, avg, mn, centre, sh[4], peak, game, ui, hdr10;
    size_t a = r.output.find("hdr analysis: ");
    ASSERT_NE(a, std::string::npos) << r.output;
    ASSERT_EQ(sscanf(r.output.c_str() + a, "hdr analysis: max %f avg %f min %f centre %f shares %f %f %f %f peak %f game %f ui %f hdr10 %f",
                     &mx, &avg, &mn, &centre, &sh[0], &sh[1], &sh[2], &sh[3], &peak, &game, &ui, &hdr10), 12);
    for (int j = k; j >= 0; j--) {
      const uint8_t cj[3] = {(uint8_t)DRAW_CLEAR_R(j), (uint8_t)DRAW_CLEAR_G(j), (uint8_t)DRAW_CLEAR_B(j)};
      std::array<double, 3> nj;
      hdr_encode_ref(cj, mode, &nj);
      double lj = 0.2627 * nj[0] + 0.6780 * nj[1] + 0.0593 * nj[2];
      if (std::fabs(centre - lj) <= lj * 2e-3) centre_want = lj;
    }
    EXPECT_GT(centre_want, 0) << "the centre sample is no frame's clear colour: " << r.output.substr(a, 200);
    EXPECT_FLOAT_EQ(sh[0], 100.0f);
    EXPECT_LE(mn, lum);
    EXPECT_GE(mx, lum);
    EXPECT_LE(mx, 203.0f * 1.001f);
    EXPECT_TRUE(mn <= avg && avg <= mx);
    EXPECT_EQ(peak, 1000.0f);
    EXPECT_EQ(game, 203.0f);
    EXPECT_EQ(ui, 300.0f);
    EXPECT_EQ(hdr10, mode == 1 ? 1.0f : 0.0f);
    fprintf(stderr, "%s: clear colour %u %u %u -> %.5f %.5f %.5f (%.3f nits); the analysis' centre %.3f nits (want %.3f)\n",
            mode == 2 ? "scRGB" : "HDR10", clear[0], clear[1], clear[2], want[0], want[1], want[2], lum, centre, centre_want);
  }
  fprintf(stderr, "encode of the title's frames: scRGB largest error %.2e, PQ largest error %.2f codes\n", worst_sc, worst_pq);
}

// Without game files installed, scripts/run shows the test title, and the picture is complete from its
// first frames (the title's shaders are built before they are drawn).
TEST(TitlePicture, ScriptsRunWithoutGameFilesShowsTheTitlesPicture) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "scripts/run opens a real window: needs an X display (scripts/test runs under xvfb-run)";
  if (std::string(VORN_BUILD_DIR) != std::string(VORN_SOURCE_DIR) + "/build")
    GTEST_SKIP() << "scripts/run runs the build in " << VORN_SOURCE_DIR << "/build, not this one";
  temp_dir home, saves;
  child_result r = run_program({"bash", std::string(VORN_SOURCE_DIR) + "/scripts/run"},
                               {"HOME=" + home.path, "XDG_DATA_HOME=" + home.path, "VORN_SAVE_DIR=" + saves.path,
                                "VORN_INFLATE=game", "VORN_SHOT_AT=" + shot_at()},
                               home.path, 300);
  ASSERT_FALSE(r.timed_out) << r.output;
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("run: no game files in " + home.path + "/VORNRecomp/data: running the test title")) << r.output;
  check_shots(read_file(home.path + "/VORNRecomp/log.txt"), home.path, home.path + "/VORNRecomp", true);
}

}  // namespace
