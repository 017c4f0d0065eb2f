// The host side of all sound: SDL2 queued audio devices (SDL2 has no stream gain, so the gain is applied
// to the samples), the device lookup by the exact name of the Audio Device setting, and the 5.1 or stereo
// layout of a renderer frame.
#include <SDL.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "os/audio/audio_device.h"
#include "shell/config.h"
#include "shell/log.h"

// Carries interleaved samples from a writer to a host playback device through one ring buffer per
// stream. wanted_device turns the setting into an id, open_device starts a device on it, the
// writer appends bytes with audio_put, and SDL's callback, drain, takes them out on its own
// thread. The stream's lock guards the ring's queue, capacity, head and size, which both threads
// change. An open stream stays on its device, so a caller that follows the setting compares a
// fresh wanted_device with the id it opened. audio_init has to succeed first.
bool audio_device_same(const audio_device_id &a, const audio_device_id &b) {
  return a.kind == b.kind && (a.kind != AUDIO_DEVICE_NAMED || strcmp(a.name, b.name) == 0);
}

bool audio_init(const char *tag) {
  const char *off = getenv("VORN_NO_AUDIO");
  if (off && strcmp(off, "0") != 0) return false;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    log_printf("[%s] SDL audio init failed: %s\n", tag, SDL_GetError());
    return false;
  }
  return true;
}

void audio_list_devices() {
  int n = SDL_GetNumAudioDevices(0);
  for (int i = 0; i < n; i++) {
    const char *name = SDL_GetAudioDeviceName(i, 0);
    log_printf("[audren] playback device %d: %s\n", i + 1, name ? name : "?");
  }
}

// SDL2 numbers devices by position, which shifts when another is plugged in, so the wanted device is
// kept by name and compared by name.
audio_device_id wanted_device() {
  // An absent device keeps its own kind rather than falling back to the default, so sound does not
  // move to another device. A negative count from SDL skips the loop and also ends as absent.
  audio_device_id id{};
  config_audio_device(id.name, sizeof id.name);
  if (!id.name[0] || strcasecmp(id.name, "Default") == 0) {
    id.kind = AUDIO_DEVICE_DEFAULT;
    id.name[0] = 0;
    return id;
  }
  int n = SDL_GetNumAudioDevices(0);
  for (int i = 0; i < n; i++) {
    const char *name = SDL_GetAudioDeviceName(i, 0);
    if (name && strcmp(name, id.name) == 0) {
      id.kind = AUDIO_DEVICE_NAMED;
      return id;
    }
  }
  id.kind = AUDIO_DEVICE_ABSENT;
  return id;
}

// SDL's device thread: what is queued, then silence.
static void drain(void *user, Uint8 *out, int len) {
  audio_stream *s = (audio_stream *)user;
  std::lock_guard<std::mutex> hold(s->lock);
  size_t n = s->size < (size_t)len ? s->size : (size_t)len;
  if (n == 0) {
    memset(out, 0, (size_t)len);
    return;
  }
  // The bytes may run past the end of the ring: with capacity 65536, head 65000 and n 4096, 536
  // bytes come from the end, 3560 from the start, and head becomes 3560.
  size_t first = n < s->capacity - s->head ? n : s->capacity - s->head;
  memcpy(out, s->queue + s->head, first);
  memcpy(out + first, s->queue, n - first);
  s->head = (s->head + n) % (s->capacity ? s->capacity : 1);
  s->size -= n;
  memset(out + n, 0, (size_t)len - n);
}

audio_stream *open_device(const char *tag, const audio_device_id &id, uint32_t rate, uint32_t channels,
                          bool is_float) {
  if (id.kind == AUDIO_DEVICE_ABSENT) {
    char name[256];
    config_audio_device(name, sizeof name);
    log_printf("[%s] device \"%s\" not plugged in: no sound until it is\n", tag, name);
    return nullptr;
  }
  SDL_AudioSpec want{}, have{};
  want.freq = (int)rate;
  want.format = is_float ? AUDIO_F32SYS : AUDIO_S16SYS;
  want.channels = (Uint8)channels;
  want.samples = 1024;
  // Zeroed, so the ring starts with no memory: drain plays silence and the first audio_put
  // allocates it.
  audio_stream *s = new audio_stream{};
  s->channels = channels;
  s->rate = rate;
  s->is_float = is_float;
  want.callback = drain;
  want.userdata = s;
  bool is_default = id.kind == AUDIO_DEVICE_DEFAULT;
  // With no changes allowed, SDL converts to the hardware itself, so the queue stays in the
  // requested rate, channels and format.
  SDL_AudioDeviceID dev = SDL_OpenAudioDevice(is_default ? nullptr : id.name, 0, &want, &have, 0);
  if (dev == 0) {
    log_printf("[%s] SDL audio open failed (%u channels): %s\n", tag, channels, SDL_GetError());
    delete s;
    return nullptr;
  }
  s->device = dev;
  s->period_frames = have.samples;
  s->device_rate = have.freq;
  log_printf("[%s] device %s%s\n", tag, is_default ? "default: " : "", is_default ? "?" : id.name);
  // SDL opens a device paused; the callback runs only from here on.
  SDL_PauseAudioDevice(dev, 0);
  return s;
}

void audio_close(audio_stream *s) {
  if (!s) return;
  SDL_CloseAudioDevice(s->device);  // the device thread has ended when this returns
  delete[] s->queue;
  delete s;
}

bool audio_put(audio_stream *s, const void *data, uint32_t bytes) {
  if (!s) return false;
  std::lock_guard<std::mutex> hold(s->lock);
  if (s->size + bytes > s->capacity) {
    // Grows rarely: the writers keep the queue near a few periods.
    size_t grown = s->capacity ? s->capacity : 65536;
    while (grown < s->size + bytes) grown *= 2;
    // Growing also unrolls the ring, oldest byte first, so head restarts at 0. With 60000 bytes
    // queued in 65536, a put of 16384 needs 76384 and doubles the capacity to 131072.
    uint8_t *q = new uint8_t[grown];
    size_t first = s->size < s->capacity - s->head ? s->size : s->capacity - s->head;
    if (s->size) {
      memcpy(q, s->queue + s->head, first);
      memcpy(q + first, s->queue, s->size - first);
    }
    delete[] s->queue;
    s->queue = q;
    s->capacity = grown;
    s->head = 0;
  }
  size_t tail = (s->head + s->size) % s->capacity;
  size_t first = bytes < s->capacity - tail ? bytes : s->capacity - tail;
  memcpy(s->queue + tail, data, first);
  memcpy(s->queue, (const uint8_t *)data + first, bytes - first);
  s->size += bytes;
  return true;
}

uint32_t audio_queued_bytes(audio_stream *s) {
  if (!s) return 0;
  std::lock_guard<std::mutex> hold(s->lock);
  return (uint32_t)s->size;
}

float audio_gain() {
  // Only the environment factor is kept; the setting is read at each call, so a volume change
  // takes effect at once. Text that is no finite number counts as 1.
  static const float factor = [] {
    const char *v = getenv("VORN_AUDIO_GAIN");
    if (!v || !*v) return 1.0f;
    char *end = nullptr;
    float f = strtof(v, &end);
    return end != v && std::isfinite(f) ? f : 1.0f;
  }();
  return config_audio_gain() * factor;
}

static float clamp1(float v) {
  // NaN is the one value unequal to itself, and it would pass both range tests below.
  if (!(v == v)) return 0.0f;
  return v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v;
}

void to_device(const float *frame, float *out, uint32_t N, uint32_t channels, float gain) {
  if (channels == 6) {
    for (uint32_t i = 0; i < N * 6; i++) out[i] = clamp1(frame[i] * gain);
    return;
  }
  // Any channel count but 6 gets two output channels. Inputs 2 and 3 go to both sides, 4 to the
  // left and 5 to the right. Six inputs of 1.0 sum to 2.665 a side, which a gain of 1 clamps to
  // 1.0.
  for (uint32_t k = 0; k < N; k++) {
    const float *f = frame + 6 * k;
    float l = f[0] + 0.707f * f[2] + 0.251f * f[3] + 0.707f * f[4];
    float r = f[1] + 0.707f * f[2] + 0.251f * f[3] + 0.707f * f[5];
    out[2 * k] = clamp1(l * gain);
    out[2 * k + 1] = clamp1(r * gain);
  }
}

void audio_scale_s16(int16_t *samples, size_t count, float gain) {
  if (gain == 1.0f) return;
  if (!(gain == gain)) gain = 0;
  for (size_t i = 0; i < count; i++) {
    // Rounded and limited while still a float, since converting an out-of-range float to int16_t
    // is undefined: 20000 at gain 2 gives 40000, stored as 32767.
    float v = std::nearbyint((float)samples[i] * gain);
    samples[i] = (int16_t)(v < -32768.0f ? -32768 : v > 32767.0f ? 32767 : v);
  }
}
