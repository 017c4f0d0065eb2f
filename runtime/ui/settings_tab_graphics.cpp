// The settings panel's Graphics & Audio tab: audio, frame rate and its presets, anti-aliasing with what
// a running upscaler does to it, the picture settings, the upscaler and HDR, and the playback devices,
// which the main loop reads for the panel at most once a second.
#include <SDL.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "shell/mainq.h"
#include "ui/settings_internal.h"
#include "ui/settings_keys.h"

namespace sp {

// ---- Playback devices ----

static void sdl_playback(PlaybackList *out) {
  int n = SDL_GetNumAudioDevices(0);
  for (int i = 0; i < n; i++)
    if (const char *name = SDL_GetAudioDeviceName(i, 0)) out->names.emplace_back(name);
  char *name = nullptr;
  SDL_AudioSpec spec;
  if (SDL_GetDefaultAudioInfo(&name, &spec, 0) == 0 && name) out->default_name = name;
  SDL_free(name);
}
void (*g_read_playback)(PlaybackList *out) = sdl_playback;

std::vector<std::string> playback_names(const std::vector<std::string> &listed) {
  std::vector<std::string> kept;
  for (const std::string &name : listed) {
    if (name.empty() || name.size() > 255 || name.find_first_of("\r\n;#") != std::string::npos) continue;
    if (strcasecmp(name.c_str(), "Default") == 0) continue;
    if (std::find(kept.begin(), kept.end(), name) == kept.end()) kept.push_back(name);
  }
  return kept;
}

// The list the main loop last read, and whether a read is queued.
static std::mutex s_playback_lock;
static PlaybackList s_playback;
static bool s_playback_read, s_playback_queued;
static uint64_t s_playback_when;

static void read_playback_on_main(void *) {
  PlaybackList listed;
  g_read_playback(&listed);
  listed.names = playback_names(listed.names);
  std::lock_guard<std::mutex> g(s_playback_lock);
  s_playback = std::move(listed);
  s_playback_read = true;
  s_playback_queued = false;
}

// The game thread never waits for the main loop here: it asks for a new read and shows the last one.
static PlaybackList playback_devices(bool *read) {
  uint64_t now = g_panel_ticks();
  std::lock_guard<std::mutex> g(s_playback_lock);
  if (!s_playback_queued && (s_playback_when == 0 || now - s_playback_when >= 1000)) {
    s_playback_when = now ? now : 1;
    s_playback_queued = true;
    mainq_post(read_playback_on_main, nullptr);
  }
  *read = s_playback_read;
  return s_playback;
}

void playback_reset_for_test() {
  std::lock_guard<std::mutex> g(s_playback_lock);
  s_playback = PlaybackList{};
  s_playback_read = s_playback_queued = false;
  s_playback_when = 0;
}

static void device_row(std::vector<Row> &rows) {
  bool read;
  PlaybackList list = playback_devices(&read);
  std::vector<std::string> &names = list.names;
  std::vector<std::string> options;
  options.push_back(list.default_name.empty() ? std::string(tr("Default"))
                                              : std::string(tr("Default")) + " (" + list.default_name + ")");
  for (const std::string &n : names) options.push_back(n);
  // A device that is not plugged in stays offered: the one being edited and the one saved, so that
  // stepping past it and back finds it again.
  auto text_of = [](const char (&field)[256]) { return std::string(field, strnlen(field, sizeof field)); };
  std::string stored = text_of(s.working.Device);
  for (const std::string &name : {text_of(s.baseline.Device), stored}) {
    if (name.empty() || strcasecmp(name.c_str(), "Default") == 0) continue;
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.push_back(name);
    // Until the main loop's first read a device is not known to be missing.
    options.push_back(read ? name + " (" + tr("not plugged in") + ")" : name);
  }
  int current = 0;
  if (!stored.empty() && strcasecmp(stored.c_str(), "Default") != 0)
    current = (int)(std::find(names.begin(), names.end(), stored) - names.begin()) + 1;
  add_choice(rows, "audio.device", "Device", current, std::move(options),
             [names = std::move(names)](int i) {
               Config &w = s.working;
               std::string name = i < 1 || i > (int)names.size() ? std::string() : names[(size_t)i - 1];
               size_t n = std::min(name.size(), sizeof w.Device - 1);
               memset(w.Device, 0, sizeof w.Device);
               memcpy(w.Device, name.data(), n);
             },
             "Device");
  rows.back().help = tr("Where the game's sound plays. Default follows the system's default device, also when it "
                        "changes while the game runs. A device chosen here is always used: while it is unplugged there "
                        "is no sound, and it comes back when the device does.");
}

// ---- Frame-rate presets ----

static const int fps_presets[6] = {30, 60, 90, 120, 150, 240};

// The presets' list, on the stored limit when it is one of them; a limit between them opens on the
// largest preset below it with none marked as current.
static void open_fps_presets() {
  std::vector<std::string> options;
  for (int p : fps_presets) options.push_back(std::to_string(p));
  int fps = s.working.FPS, a = -1;
  for (int k = 0; k < 6; k++)
    if (fps_presets[k] <= fps) a = fps_presets[k] == fps ? k : -(k + 1);
  Row owner;
  owner.key = "fps";
  choices(owner, std::move(options), a, [](int i) {
    if (i >= 0 && i < 6) s.working.FPS = fps_presets[i];
  });
  if (a <= -2) {
    s.focus = "choice." + std::to_string(-a - 1);
    s.focus_changed = true;
  }
}

// ---- The tab ----

// While the upscaler runs, the anti-aliasing rows change only after a restart; with it on in the
// working copy too, they cannot be used at all. Decision: dimmed, as the footer's note says.
static void upscaler_rule(Row &r) {
  if (!g_config.FSR) return;
  r.restart = 1;
  if (s.working.FSR) {
    r.enabled = 0;
    r.value = tr("Off (FSR)");
  }
}

// The filtering level's choice: 0 below 2, 1 below 4, 2 below 8, 3 below 16, else 4.
static int level_index(int level, int levels) {
  int i = 0;
  while (i + 1 < levels && level >= (2 << i)) i++;
  return i;
}

static int shifted(int i, int levels) { return 1 << std::min(std::max(i, 0), levels - 1); }

void graphics_rows(std::vector<Row> &rows) {
  Config &w = s.working;
  header(rows, "audio.header", tr("Audio"));
  ranged(rows, "volume", "Volume (%)", &w.Volume, 1, "Volume");
  add_bool(rows, "mutebg", "Mute in background", &w.MuteInBackground, "MuteInBackground");
  add_choice(rows, "audio.output", "Output", w.Output, {tr("Stereo"), tr("5.1 surround")},
             [](int i) { s.working.Output = i; }, "Output");
  rows.back().help = tr("5.1 surround sends the game's own 5.1 mix (front, center, subwoofer, rear) to a surround "
                        "system; Stereo folds it down to two speakers or headphones. With 5.1 on a stereo device, the "
                        "system folds it down instead.");
  device_row(rows);

  header(rows, "graphics.header", tr("Graphics"));
  add_bool(rows, "show.fps", "FPS counter", &w.ShowFPS, "ShowFPS");
  ranged(rows, "fps", "Frame rate limit", &w.FPS, 1, "FPS");
  rows.back().arrow = 1;
  rows.back().activate = open_fps_presets;
  add_bool(rows, "vsync", "VSync", &w.VSync, "VSync");
  add_bool(rows, "prewarm", "Shader prewarm", &w.ShaderPrewarm, "ShaderPrewarm");
  int msaa = w.MSAA == 8 ? 3 : w.MSAA == 4 ? 2 : w.MSAA == 2 ? 1 : 0;
  add_choice(rows, "msaa", "MSAA", msaa, {tr("Off"), "2x", "4x", "8x"},
             [](int i) { s.working.MSAA = shifted(i, 4); }, "MSAA");
  upscaler_rule(rows.back());
  add_bool(rows, "fxaa", "FXAA", &w.FXAA, "FXAA");
  upscaler_rule(rows.back());
  add_choice(rows, "fxaamode", "FXAA mode", w.FXAAMode, {tr(TEXT_FXAA_ORIGINAL), "3.11"},
             [](int i) { s.working.FXAAMode = i; }, "FXAAMode");
  upscaler_rule(rows.back());
  ranged(rows, "drawdist", "Draw distance", &w.DrawDistance, 0.25f, "DrawDistance");
  if (w.DrawDistance == 0) rows.back().value = tr("No limit");
  add_choice(rows, "aniso", "Anisotropic filtering", level_index(w.AnisotropicFiltering, 5),
             {tr("Off"), "2x", "4x", "8x", "16x"}, [](int i) { s.working.AnisotropicFiltering = shifted(i, 5); },
             "AnisotropicFiltering");
  add_bool(rows, "smooth", "Smooth gradients", &w.SmoothGradients, "SmoothGradients");
  add_bool(rows, "kerning", "Fix kerning", &w.FixKerning, "FixKerning");
  add_bool(rows, "boldtext", "Bold text", &w.BoldText, "BoldText");
  add_bool(rows, "fsr", "FSR", &w.FSR, "FSR");
  if (w.HDR) {
    rows.back().enabled = 0;
    rows.back().value = tr("Off (HDR)");
  } else if (w.FSR) {
    add_choice(rows, "fsr.quality", "FSR quality", w.FSRQuality,
               {tr("Native AA"), tr("Quality"), tr("Balanced"), tr("Performance"), tr("Ultra performance")},
               [](int i) { s.working.FSRQuality = i; }, "FSRQuality");
    ranged(rows, "fsr.sharpness", "Sharpness", &w.Sharpness, 0.05f, "Sharpness");
    add_bool(rows, "fsr.motion", "Object motion", &w.ObjectMotion, "ObjectMotion");
    ranged(rows, "fsr.reactive", "Reactive mask", &w.Reactive, 0.05f, "Reactive");
    add_bool(rows, "fsr.surfaces", "Animated surfaces", &w.AnimSurf, "AnimSurf");
  }

  header(rows, "hdr.header", tr("HDR"));
  add_bool(rows, "hdr", "HDR", &w.HDR, "HDR");
  if (g_config.FSR) rows.back().restart = 1;
  if (!w.HDR) return;
  ranged(rows, "hdr.peak", "Peak brightness (nits)", &w.PeakBrightness, 50, "PeakBrightness");
  ranged(rows, "hdr.game", "Game brightness (nits)", &w.GameBrightness, 5, "GameBrightness");
  ranged(rows, "hdr.ui", "UI brightness (nits)", &w.UIBrightness, 5, "UIBrightness");
  add_choice(rows, "hdr.gamma", "Gamma correction", w.GammaCorrection, {tr("Off"), "2.2", "BT.1886"},
             [](int i) { s.working.GammaCorrection = i; }, "GammaCorrection");
  ranged(rows, "hdr.exposure", "Exposure", &w.Exposure, 0.05f, "Exposure");
  ranged(rows, "hdr.highlights", "Highlights", &w.Highlights, 1, "Highlights");
  ranged(rows, "hdr.shadows", "Shadows", &w.Shadows, 1, "Shadows");
  ranged(rows, "hdr.contrast", "Contrast", &w.Contrast, 1, "Contrast");
  ranged(rows, "hdr.saturation", "Saturation", &w.Saturation, 1, "Saturation");
  ranged(rows, "hdr.hlsat", "Highlight saturation", &w.HighlightSaturation, 1, "HighlightSaturation");
  add_bool(rows, "hdr.analysis", "HDR analysis", &w.Analysis, "Analysis");
}

}  // namespace sp
