// The device path of a renderer, captured by SDL2's disk audio driver (which consumes in real time) and
// measured with sox: software gain, the stereo downmix of a centre-only tone, the 5.1 clamp, pacing at
// 48,000/N frames a second, no burst after a stall on the timed schedule, and a device not plugged in.
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "audren_builder.h"
#include "os/loader/loader_fixture.h"
#include "os/audio/audio_device.h"
#include "os/audio/audout.h"
#include "os/ipc/ipc.h"
#include <fstream>
#include "shell/config.h"

namespace {

std::string run(const std::string &cmd) {
  std::string out;
  FILE *p = popen((cmd + " 2>&1").c_str(), "r");
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p) pclose(p);
  return out;
}

void settings(int volume, int output, const char *device = "") {
  Config c = config_defaults();
  c.Volume = volume;
  c.Output = output;
  snprintf(c.Device, sizeof c.Device, "%s", device);
  config_store_loaded(&c);
}

struct disk_capture {
  std::string dir, file;
  disk_capture() {
    char tmpl[] = "/tmp/vorn_disk_XXXXXX";
    dir = mkdtemp(tmpl);
    file = dir + "/out.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    unsetenv("VORN_NO_AUDIO");
  }
  ~disk_capture() { run("rm -rf " + dir); }
  double max_amplitude(uint32_t channels, uint32_t channel) {
    std::string out = run("sox -t f32 -r 48000 -c " + std::to_string(channels) + " " + file + " -n remix " +
                          std::to_string(channel) + " stat");
    size_t at = out.find("Maximum amplitude:");
    return at == std::string::npos ? -1 : atof(out.c_str() + at + 18);
  }
};

// A live renderer playing a looping 1 kHz tone of amplitude 16,000 into final-mix buffer `buffer` of a
// 6-buffer mix behind a 6-input sink.
struct live_renderer {
  test_renderer t;
  live_renderer(uint32_t buffer, float volume = 1) : t(4, 240, 48000, '8', 4, 4, 0, true) {
    std::vector<int16_t> tone(4800);
    for (int i = 0; i < 4800; i++) tone[i] = (int16_t)std::lround(16000 * std::sin(2 * M_PI * 1000 * i / 48000.0));
    upd_voice v = pcm_voice(put_pcm(0, tone), 4800);
    v.volume = volume;
    v.wb[0].loop = 1;
    v.wb[0].loop_count = -1;
    update_builder b = plain_update({v}, 6);
    b.resources = {resource_to(0, buffer)};
    b.sinks[0].inputs = 6;
    t.update(b);
    audren_start(t.r);
  }
  void stop() {
    t.r->stop = 1;
    pthread_join(t.r->thread, nullptr);
    audio_close(t.r->stream);
    t.r->stream = nullptr;
  }
};

TEST(AudioDevice, WantedDeviceByExactName) {
  disk_capture cap;
  ASSERT_TRUE(audio_init("audren"));
  const char *listed = "System audio output device";  // the one device of SDL's disk driver
  struct row {
    const char *setting;
    int kind;
  } rows[] = {{"", AUDIO_DEVICE_DEFAULT},
              {"Default", AUDIO_DEVICE_DEFAULT},
              {"dEFAULT", AUDIO_DEVICE_DEFAULT},
              {listed, AUDIO_DEVICE_NAMED},
              {"system audio output device", AUDIO_DEVICE_ABSENT},
              {"Headphones", AUDIO_DEVICE_ABSENT}};
  for (const row &w : rows) {
    settings(100, 0, w.setting);
    EXPECT_EQ(wanted_device().kind, w.kind) << w.setting;
  }
}

TEST(AudioDevice, GainAndCentreDownmix) {
  disk_capture cap;
  settings(50, 0);
  live_renderer lr(2);  // centre only
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  lr.stop();
  double want = 0.707 * 0.5 * 16000 / 32768;
  EXPECT_NEAR(cap.max_amplitude(2, 1), want, 0.01);
  EXPECT_NEAR(cap.max_amplitude(2, 2), want, 0.01);
}

TEST(AudioDevice, SurroundIsClamped) {
  disk_capture cap;
  settings(100, 1);
  live_renderer lr(0, 4.0f);  // four times full scale on the front left
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  lr.stop();
  EXPECT_NEAR(cap.max_amplitude(6, 1), 1.0, 1e-6);
  EXPECT_NEAR(cap.max_amplitude(6, 3), 0.0, 1e-6);
}

TEST(AudioDevice, PacingFollowsTheDevice) {
  disk_capture cap;
  settings(100, 0);
  live_renderer lr(0);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  uint64_t f0 = lr.t.r->rendered.load();
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  uint64_t f1 = lr.t.r->rendered.load();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  lr.stop();
  EXPECT_NEAR((double)(f1 - f0) / seconds, 200.0, 4.0);
}

TEST(AudioDevice, AbsentDeviceRendersOnTheClockWithoutBurst) {
  disk_capture cap;
  settings(100, 0, "No Such Device");
  stderr_capture log;
  live_renderer lr(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A stall of half a second (the thread waits for the renderer lock), then the schedule restarts.
  pthread_mutex_lock(&lr.t.r->lock);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  uint64_t f0 = lr.t.r->rendered.load();
  pthread_mutex_unlock(&lr.t.r->lock);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  uint64_t f1 = lr.t.r->rendered.load();
  lr.stop();
  std::string text = log.finish();
  EXPECT_NE(text.find("[audren] device \"No Such Device\" not plugged in: no sound until it is"), std::string::npos)
      << text;
  EXPECT_EQ(lr.t.r->stream, nullptr);
  // 100 ms is 20 frames; a catch-up burst would be about 120.
  EXPECT_LE(f1 - f0, 25u);
  EXPECT_GE(f1 - f0, 15u);
}

TEST(AudioDevice, OutputSwitchReopensTheStream) {
  disk_capture cap;
  settings(100, 0);
  live_renderer lr(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_NE(lr.t.r->stream, nullptr);
  EXPECT_EQ(lr.t.r->stream->channels, 2u);
  settings(100, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_NE(lr.t.r->stream, nullptr);
  EXPECT_EQ(lr.t.r->stream->channels, 6u);
  EXPECT_EQ(lr.t.r->out_channels, 6u);
  lr.stop();
}

// An audio out's buffer reaches the device scaled by the gain: a 16-bit ramp at volume 50 comes out halved.
TEST(AudioDevice, AudioOutRampTimesGain) {
  disk_capture cap;
  settings(50, 0);
  kernel_boot();
  std::vector<int16_t> ramp(2 * 4800);
  for (size_t i = 0; i < ramp.size(); i++) ramp[i] = (int16_t)(2 * (int)i + 1 - 9600);
  uint32_t data = put_pcm(6, ramp);
  audout *o = audout_create(48000, 2, true);
  ASSERT_NE(o->stream, nullptr);
  ASSERT_EQ(audout_append(o, 0x77, 2 * ramp.size(), data), 0u);
  pthread_mutex_lock(&o->lock);
  o->state = 0;
  pthread_mutex_unlock(&o->lock);
  for (int i = 0; i < 400; i++) {
    pthread_mutex_lock(&o->lock);
    bool done = o->released_count == 1;
    pthread_mutex_unlock(&o->lock);
    if (done) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the device plays out what is queued
  service svc{};
  svc.state = o;
  audout_close(&svc);
  std::ifstream in(cap.file, std::ios::binary | std::ios::ate);
  std::vector<int16_t> samples((size_t)in.tellg() / 2);
  in.seekg(0);
  in.read((char *)samples.data(), 2 * samples.size());
  size_t first = 0;
  while (first < samples.size() && samples[first] == 0) first++;
  ASSERT_GE(samples.size() - first, ramp.size());
  for (size_t i = 0; i < ramp.size(); i++)
    ASSERT_EQ(samples[first + i], (int16_t)std::nearbyint(ramp[i] * 0.5f)) << i;
}

}  // namespace
