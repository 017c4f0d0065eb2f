// ThreadSanitizer program for the audio paths that run on several threads: updates from a game thread
// against the render thread's frames (the renderer lock), a reader of the rendered-frame count, and the
// device queue filled by one thread, measured by another and drained by SDL's device thread.
#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "os/audio/audio_device.h"
#include "os/audio/audren.h"
#include "os/audio/audren_bare.h"    // tests/os
#include "os/audio/audren_layout.h"  // tests/os

// ---- What the audio code calls, reduced to this program ----
static uint8_t s_guest[1 << 20];
const uint8_t *aud_guest(uint64_t address, uint64_t size) {
  if (address >= sizeof s_guest || size > sizeof s_guest - address) return nullptr;
  return s_guest + address;
}
bool aud_env_set(const char *) { return false; }
long aud_env_number(const char *) { return 0; }
bool pause_held() { return false; }
float config_audio_gain() { return 0.5f; }
int config_audio_output() { return 0; }
void config_audio_device(char *buffer, size_t capacity) { snprintf(buffer, capacity, "%s", ""); }

static int renderer_race() {
  audren *r = bare_renderer(240, 8, 2, 2, 0, 0x38564552);
  for (uint32_t i = 0; i < 48000; i++) {
    int16_t s = (int16_t)(i * 13);
    memcpy(s_guest + 0x1000 + 2 * i, &s, 2);
  }
  std::atomic<bool> done{false};
  std::thread render([&] {
    while (!done.load()) render_frame(r, r->frame_buf);
  });
  std::thread reader([&] {
    uint64_t last = 0;
    while (!done.load()) {
      uint64_t now = r->rendered.load();
      if (now < last) abort();
      last = now;
    }
  });
  for (int u = 0; u < 60; u++) {
    update_builder b;
    for (uint32_t v = 0; v < 8; v++) {
      upd_voice x;
      x.is_new = u == 0;
      x.volume = (float)(u % 7) / 7;
      x.resources[0] = v;
      x.wb[0].address = 0x1000;
      x.wb[0].size = 96000;
      x.wb[0].end = 48000;
      x.wb[0].loop = 1;
      x.wb[0].loop_count = -1;
      x.wb[0].sent = u != 0;
      for (int j = 1; j < 4; j++) x.wb[j].sent = 1;
      x.bq_enable[u % 2] = 1;
      b.voices.push_back(x);
      b.resources.push_back(resource_to(v, v % 2, 0.5f));
    }
    b.mixes = {identity_mix(6)};
    b.sinks.push_back(upd_sink{});
    effect_rec fx = reverb_rec(2, 1.0 + u % 3);
    fx.at<uint8_t>(1, u == 0);
    b.effects = {fx.b};
    std::vector<uint8_t> in = b.build(), out(0x4000);
    audren_update(r, in.data(), in.size(), out.data(), out.size());
  }
  done = true;
  render.join();
  reader.join();
  return r->rendered.load() > 0 ? 0 : 1;
}

static int device_race() {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  unsetenv("VORN_NO_AUDIO");
  if (!audio_init("audren")) return 0;  // no audio driver at all: nothing to race
  audio_device_id id = wanted_device();
  audio_stream *s = open_device("audren", id, 48000, 2, true);
  if (!s) return 1;
  std::atomic<bool> done{false};
  std::thread measure([&] {
    while (!done.load()) (void)audio_queued_bytes(s);
  });
  float frame[480] = {};
  for (int i = 0; i < 400; i++) {
    audio_put(s, frame, sizeof frame);
    SDL_Delay(1);
  }
  done = true;
  measure.join();
  audio_close(s);
  return 0;
}

int main() {
  int failed = renderer_race();
  failed |= device_race();
  printf("tsan_audio: %s\n", failed ? "FAILED" : "ok");
  return failed;
}
