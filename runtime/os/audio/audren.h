// The audio renderer: the records a renderer keeps (voices, channel resources, decoders, mixes, splitters,
// effects, the device sink), the update that the game sends to change them, the frame the render thread
// mixes from them, and the effects run on the mixes. The service and the thread are in audren_service.cpp,
// the update in audren_update.cpp, voices and mixes in audren_mix.cpp, effects in audren_effects.cpp.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <pthread.h>

enum : uint32_t {
  AUD_MAX_VOICES = 1024,
  AUD_MAX_COUNT = 1024,  // submixes, effects and splitters a renderer may ask for
  AUD_MAX_FRAME = 4096,  // samples per frame
  AUD_BUFS = 24,         // buffers of a mix
  AUD_OUT = 6,           // output channels of a frame
  AUD_WAVEBUFS = 4,
  AUD_SPLITTER_DESTS = 256,
  AUD_DEST_IDS = 65536,
  AUD_PROCESSED_MIXES = 64,  // submixes at this index and above are never run
};

enum : uint8_t { VOICE_PLAYING = 0, VOICE_STOPPED = 1, VOICE_STOP_REQUESTED = 2, VOICE_PAUSED = 3 };
enum : uint8_t { FMT_PCM16 = 2, FMT_FLOAT = 3, FMT_ADPCM = 6 };
enum : uint8_t { EFFECT_BUFFER_MIXER = 1, EFFECT_AUX = 2, EFFECT_REVERB = 4, EFFECT_I3DL2 = 5 };

struct aud_wavebuf {
  uint64_t address, size, context;
  uint32_t start, end, loop_start, loop_end;
  int32_t loop_count;  // negative: for ever
  uint8_t loop, eos;
  uint8_t handed_over;  // 0: received from the game and not yet given to the decoders
};

struct aud_voice {
  uint8_t in_use, reset_pending, play_state, format, channels, dropped;
  uint32_t rate, wavebuf_count, pending_flush;
  float pitch, volume, prev_volume;
  int32_t mix_id, splitter_id;
  uint32_t resource[6];
  uint64_t adpcm_coefs;
  uint16_t flags;
  uint8_t bq_enable[2], bq_new[2];
  float bq[2][5];  // b0 b1 b2 a1 a2
  aud_wavebuf wb[AUD_WAVEBUFS];
};

struct aud_resource {
  float volume[AUD_BUFS], prev[AUD_BUFS];
  uint8_t in_use;
};

struct aud_decoder {
  uint8_t valid[AUD_WAVEBUFS];
  uint32_t slot, consumed;
  uint64_t played;
  uint32_t offset, loops;
  float fraction;
  int16_t history[4];
  int16_t adpcm_ps, hist1, hist2;
  float bq_state[2][2];
};

struct aud_mix {
  uint8_t in_use;
  float volume;
  uint32_t buffers;
  int32_t dest_mix, dest_splitter;
  float matrix[AUD_BUFS][AUD_BUFS];  // [source][destination]
  float *samples;                    // AUD_BUFS x samples per frame, from the mix's first update
};

struct aud_splitter {
  uint32_t count;
  int32_t *ids;  // AUD_SPLITTER_DESTS entries once the splitter is first seen
};

struct aud_destination {
  int32_t mix_id;
  uint8_t in_use;
  float volume[AUD_BUFS], prev[AUD_BUFS];
};

struct aud_sink {
  uint8_t in_use, inputs;
  uint8_t index[AUD_OUT];
};

// ---- Effects ----
struct aud_line {  // a reverb delay line; all-pass lines use k
  float *buf;      // capacity + 1 entries
  uint32_t capacity, pos, wrap, delay;
  float k;
};

struct aud_i3line {  // an I3DL2 delay line: the write position runs delay entries ahead of the read one
  float *buf;        // max + 1 entries
  uint32_t max, read, write, delay;
  float k;
};

struct aud_reverb {
  uint32_t initialised;
  uint8_t params[0x44];  // effect bytes 0x20-0x63
  uint32_t channels;
  int8_t in[6], out[6];
  float early_gain[10], wet, dry, base, late_gain;
  uint32_t tap_delay[10], late_tap;
  float line_gain[4], filt_a[4], state[4];
  aud_line fdn[4], allpass[4], early, centre;
};

struct aud_i3dl2 {
  uint32_t initialised;
  uint8_t params[0x48];   // effect bytes 0x20-0x67, to see changes
  uint8_t working[0x48];  // the copy the derivation reads
  uint32_t channels;
  int8_t in[6], out[6];
  float dry, early, late, u, lp;
  uint32_t late_tap, tap_delay[20];
  float b0[4], b1[4], a1[4], s[4];
  aud_i3line fdn[4], ap1[4], ap2[4], early_line, centre;
};

struct aud_effect {
  uint8_t type, enabled;
  int32_t mix_id;
  uint32_t order;
  // buffer mixer and aux
  int8_t in[AUD_BUFS], out[AUD_BUFS];
  float volume[AUD_BUFS];
  uint32_t count;  // buffer mixer entries or aux channels
  uint32_t ring;   // aux ring length in samples
  uint32_t send, ret;
  aud_reverb reverb;
  aud_i3dl2 i3dl2;
};

struct audio_stream;

struct audren_params {
  uint32_t rate, frame, mix_buffers, submixes, voices, sinks, effects, perf_frames, splitters, revision;
};

struct audren {
  uint32_t rate, frame, mix_buffers, submixes, voice_count, sinks, effect_count, perf_frames, splitter_count;
  uint32_t revision;
  std::atomic<uint64_t> rendered;
  uint32_t event_handles[2];
  struct kernel_event *event;
  std::atomic<uint32_t> state;  // 1 stopped, 0 started
  pthread_mutex_t lock;
  aud_voice *voices;
  aud_resource *resources;
  aud_decoder *decoders;
  aud_mix *mixes;
  uint32_t mix_count;
  aud_sink sink;
  aud_effect *effects;
  aud_splitter *splitters;  // from the first update with a splitter section
  aud_destination *dests;
  uint32_t dest_capacity;
  // Host output (audio_device.cpp) and the thread's working memory, allocated once at open.
  audio_stream *stream;
  uint8_t sdl_ready;
  uint32_t out_channels;
  float *frame_buf, *device_buf, *chan_buf;
  int16_t *decode_buf;  // 4 history samples, then AUD_MAX_FRAME decoded ones
  FILE *wav;                     // under g_wav_lock once the renderer runs; null again once finished
  bool wav_on;                   // the file was opened (set before the thread starts)
  uint64_t wav_bytes, wav_told;  // written, and as the header says
  uint32_t wav_channels;
  pthread_t thread;
  std::atomic<uint32_t> stop;
};

// ---- Opening (audren_service.cpp) ----
// A renderer from open parameters: counts clamped, records allocated, the event made; the render thread
// is started only when asked (tests drive frames themselves).
audren *audren_create(const audren_params *params, bool start_thread);
// Starts the render thread, which runs until the stop flag is 1 (the service never sets it).
void audren_start(audren *r);
// Renders one frame into r->frame_buf, writes it to the stream and the debug file, signals the event.
void audren_frame_out(audren *r);

// ---- The update (audren_update.cpp) ----
// Applies an update input to the renderer and writes the update output. Every read stays inside the
// input's size and every write inside the output's.
void audren_update(audren *r, const uint8_t *in, size_t in_size, uint8_t *out, size_t out_size);
// The effect parameters of one 192-byte effect record (audren_effects.cpp).
void effect_update(audren *r, aud_effect *e, const uint8_t *rec, bool is_new);

// ---- One frame (audren_mix.cpp) ----
// Mixes a frame into frame (N x 6 floats, -1..1 scale) under the renderer lock.
void render_frame(audren *r, float *frame);
// One ADPCM sample of a mono buffer (exposed for the exact tests).
int16_t adpcm_sample(const uint8_t *data, uint64_t size, uint64_t index, const int16_t coefs[16], int16_t *hist1,
                     int16_t *hist2);

// ---- Effects (audren_effects.cpp) ----
void apply_effects(audren *r, aud_mix *mix);
void effect_free_lines(aud_effect *e);

// ---- The renderer table ----
enum { AUD_TRACK_SLOTS = 8 };
extern pthread_mutex_t g_track_lock;
extern audren *g_rens[AUD_TRACK_SLOTS];
struct audout;
extern audout *g_outs[AUD_TRACK_SLOTS];
// Enters the object into the first free slot of its table; false when all eight are taken.
bool audio_track(audren *r);
bool audio_track(audout *o);

// Guest memory behind a guest address range, or null when it is not wholly inside the window.
const uint8_t *aud_guest(uint64_t address, uint64_t size);
// Read once: true when VORN_<name> is set (to anything), and its number.
long aud_env_number(const char *name);
bool aud_env_set(const char *name);
