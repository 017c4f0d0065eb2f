// Host sound output shared by the audio renderers and the audio outs: the playback device chosen by the
// Audio Device setting, a queued SDL2 device opened on it, the volume gain, and a renderer frame turned
// into the device's stereo or 5.1 layout. Only this module calls SDL's audio functions.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>

// The device the settings ask for: the default one, a named one that is listed, or one not plugged in.
enum { AUDIO_DEVICE_ABSENT = 0, AUDIO_DEVICE_DEFAULT = 1, AUDIO_DEVICE_NAMED = 2 };
struct audio_device_id {
  int kind;
  char name[256];  // the exact name for AUDIO_DEVICE_NAMED
};
bool audio_device_same(const audio_device_id &a, const audio_device_id &b);

// A device fed from our own byte queue. SDL2's queued audio (SDL_QueueAudio) starts its device thread with
// a 64 KiB stack, less than this program's thread-local storage, so that thread can never be created here;
// the device callback drains this queue instead, with the same meaning of "queued bytes".
struct audio_stream {
  uint32_t device;  // SDL2 device id
  uint32_t channels, rate;
  bool is_float;
  int period_frames;  // the device buffer in frames, as the open granted it
  int device_rate;
  std::mutex lock;  // over the queue, between the putting thread and SDL's device thread
  uint8_t *queue;
  size_t capacity, head, size;
};

// SDL's audio subsystem, unless VORN_NO_AUDIO is set to anything but "0"; logs a failure with the tag.
bool audio_init(const char *tag);
// Logs "[audren] playback device %d: %s" for every playback device.
void audio_list_devices();
audio_device_id wanted_device();
// A queued device for the format, started; null (logged) when the device is absent or fails to open.
audio_stream *open_device(const char *tag, const audio_device_id &id, uint32_t rate, uint32_t channels,
                          bool is_float);
void audio_close(audio_stream *s);
bool audio_put(audio_stream *s, const void *data, uint32_t bytes);
uint32_t audio_queued_bytes(audio_stream *s);

// The Volume setting's gain times VORN_AUDIO_GAIN (read once; 1 when unset).
float audio_gain();
// A frame of N x 6 channels into the device layout: six clamped channels, or the stereo downmix, each
// sample scaled by gain before the clamp. NaN samples become 0.
void to_device(const float *frame, float *out, uint32_t N, uint32_t channels, float gain);
// 16-bit samples scaled by the gain with saturation (gain 1 leaves them as they are).
void audio_scale_s16(int16_t *samples, size_t count, float gain);
