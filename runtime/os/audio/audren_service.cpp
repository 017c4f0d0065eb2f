// "audren:u": opening renderers, their IAudioRenderer and IAudioDevice objects, the renderer table, and
// each renderer's thread, which paces itself against the host device (or the clock when there is none),
// mixes a frame, hands it on and signals the game that the next update may come.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "os/audio/audio_device.h"
#include "os/audio/audren.h"
#include "os/ipc/ipc.h"
#include "os/kernel/kernel.h"
#include "shell/config.h"
#include "shell/log.h"
#include "shell/pause.h"
#include "shell/plat.h"

// Turns the game's requests into a running renderer. au_open reads the parameters, audren_create
// builds the renderer and its buffers, and audren_start gives it a thread running renderer_tick,
// which opens the host output and calls audren_frame_out for its frames. Updates from the game
// pass through aud_guest into audren_update, while start and stop only change the state field.
// g_track_lock guards both tables, and audio_wav_finish walks the renderers under it to close the
// debug files; it takes g_wav_lock inside g_track_lock, and that order must be kept.
pthread_mutex_t g_track_lock = PTHREAD_MUTEX_INITIALIZER;
audren *g_rens[AUD_TRACK_SLOTS];
audout *g_outs[AUD_TRACK_SLOTS];

// Takes the first empty slot under the lock both tables share, and returns false when every slot
// is taken.
template <class T> static bool track_in(T **table, T *object) {
  pthread_mutex_lock(&g_track_lock);
  bool entered = false;
  for (int i = 0; i < AUD_TRACK_SLOTS && !entered; i++)
    if (!table[i]) table[i] = object, entered = true;
  pthread_mutex_unlock(&g_track_lock);
  return entered;
}
bool audio_track(audren *r) { return track_in(g_rens, r); }
bool audio_track(audout *o) { return track_in(g_outs, o); }

// Accepts only ranges inside the 32-bit guest space. The address test comes first so that the
// subtraction cannot wrap: at 0xFFFFF000 a size of 0x1000 passes and 0x1001 gives null.
const uint8_t *aud_guest(uint64_t address, uint64_t size) {
  if (address >= (1ull << 32) || size > (1ull << 32) - address) return nullptr;
  return kmem((uint32_t)address);
}

// Presence alone counts, so a variable set to 0 or to nothing still switches its option on.
bool aud_env_set(const char *name) { return getenv(name) != nullptr; }
// Unset gives 0, as does text that does not start with a number.
long aud_env_number(const char *name) {
  const char *v = getenv(name);
  return v ? strtol(v, nullptr, 10) : 0;
}

// ---- The debug wave file ----

static pthread_mutex_t g_wav_lock = PTHREAD_MUTEX_INITIALIZER;

// Rewrites the whole 68-byte header at the start of the file, then goes back to the end so that
// the next frames are appended. This lets it run in the middle of a recording.
static void wav_header(FILE *f, uint32_t rate, uint32_t channels, uint64_t data_bytes) {
  uint8_t h[68] = {};
  auto u16 = [&](size_t at, uint32_t v) { h[at] = (uint8_t)v, h[at + 1] = (uint8_t)(v >> 8); };
  auto u32 = [&](size_t at, uint32_t v) { u16(at, v & 0xFFFF), u16(at + 2, v >> 16); };
  // Both length fields are 32 bits wide, and the RIFF one holds 60 more than the data. Capping the
  // data at 0xFFFFFFFF - 60 keeps that sum from wrapping on a very long recording.
  uint32_t data = data_bytes > 0xFFFFFFFFull - 60 ? 0xFFFFFFFFu - 60 : (uint32_t)data_bytes;
  memcpy(h, "RIFF", 4);
  u32(4, 60 + data);
  memcpy(h + 8, "WAVEfmt ", 8);
  u32(16, 40);
  u16(20, 0xFFFE);
  u16(22, channels);
  u32(24, rate);
  // Samples are 4-byte floats, so 48,000 Hz stereo gives 384,000 bytes a second.
  u32(28, rate * channels * 4);
  u16(32, channels * 4);
  u16(34, 32);
  u16(36, 22);
  u16(38, 32);
  // One bit per speaker: 63 sets six bits for 5.1, and 3 sets two for stereo.
  u32(40, channels == 6 ? 63 : 3);
  static const uint8_t ieee_float[16] = {3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  memcpy(h + 44, ieee_float, 16);
  memcpy(h + 60, "data", 4);
  u32(64, data);
  fseek(f, 0, SEEK_SET);
  fwrite(h, 1, sizeof h, f);
  fseek(f, 0, SEEK_END);
}

// The length fields say what was written, and standard readers see every frame.
static void wav_tell(audren *r) {
  wav_header(r->wav, r->rate, r->wav_channels, r->wav_bytes);
  fflush(r->wav);
  r->wav_told = r->wav_bytes;
}

// Writes the final lengths and closes the file of each tracked renderer. wav_on stays set, so a
// renderer thread may still come here for its file afterwards; it then finds the null pointer
// under g_wav_lock and writes nothing.
void audio_wav_finish() {
  pthread_mutex_lock(&g_track_lock);
  for (audren *r : g_rens) {
    if (!r) continue;
    pthread_mutex_lock(&g_wav_lock);
    if (r->wav) {
      wav_tell(r);
      fclose(r->wav);
      r->wav = nullptr;
    }
    pthread_mutex_unlock(&g_wav_lock);
  }
  pthread_mutex_unlock(&g_track_lock);
}

// ---- Opening ----

audren *audren_create(const audren_params *p, bool live) {
  audren *r = new audren{};
  // The game's counts are trusted only as far as the host can hold them: a zero rate would divide by
  // zero, a frame above 4,096 samples would pass the thread's buffers, a huge submix count would wrap.
  r->rate = p->rate ? p->rate : 48000;
  r->frame = p->frame == 0 ? 1 : p->frame > AUD_MAX_FRAME ? AUD_MAX_FRAME : p->frame;
  r->mix_buffers = p->mix_buffers;
  r->submixes = p->submixes > AUD_MAX_COUNT ? AUD_MAX_COUNT : p->submixes;
  r->voice_count = p->voices > AUD_MAX_VOICES ? AUD_MAX_VOICES : p->voices;
  r->sinks = p->sinks;
  r->effect_count = p->effects > AUD_MAX_COUNT ? AUD_MAX_COUNT : p->effects;
  r->perf_frames = p->perf_frames;
  r->splitter_count = p->splitters > AUD_MAX_COUNT ? AUD_MAX_COUNT : p->splitters;
  r->revision = p->revision;
  // One mix beyond the submixes, so the mix table holds at least one entry even when the game asks
  // for no submixes.
  r->mix_count = r->submixes + 1;
  // 1 is the value ar_stop stores, so a new renderer counts as stopped until the game sends Start.
  r->state = 1;
  pthread_mutex_init(&r->lock, nullptr);
  r->voices = new aud_voice[r->voice_count]();
  r->resources = new aud_resource[r->voice_count]();
  r->decoders = new aud_decoder[r->voice_count]();
  r->mixes = new aud_mix[r->mix_count]();
  r->effects = new aud_effect[r->effect_count ? r->effect_count : 1]();
  r->frame_buf = new float[(size_t)AUD_OUT * r->frame]();
  r->device_buf = new float[(size_t)AUD_OUT * r->frame]();
  r->chan_buf = new float[r->frame]();
  r->decode_buf = new int16_t[4 + AUD_MAX_FRAME]();
  r->out_channels = config_audio_output() == 1 ? 6 : 2;

  static const long trace = aud_env_number("VORN_AUDIO_TRACE");
  static bool trace_logged = false;
  if (trace && !trace_logged) {
    trace_logged = true;
    log_printf("[atrace] audio trace on (level %d)\n", (int)trace);
  }
  const char *wav = getenv("VORN_AUDIO_WAV");
  if (wav && *wav) {
    r->wav = fopen(wav, "wb");
    r->wav_channels = r->out_channels;
    // The frames are at the renderer's own rate, so the header says that rate (not a fixed 48 kHz).
    if (r->wav) wav_header(r->wav, r->rate, r->wav_channels, 0);
    // Lets audren_frame_out skip the lock when there is no file. It is not cleared when the file
    // closes, so r->wav must still be checked under the lock.
    r->wav_on = r->wav != nullptr;
  }
  // Only a live renderer reaches for the host device. With sdl_ready left at 0, renderer_tick
  // opens no stream and runs on the clock.
  if (live && audio_init("audren")) {
    r->sdl_ready = 1;
    audio_list_devices();
  }
  r->event = kernel_create_event_pair(&r->event_handles[0], &r->event_handles[1]);
  return r;
}

// Takes one frame from mixing to signal. The event comes last, so the game is woken once the mix
// and its outputs are done, and it comes even when there is neither file nor stream.
void audren_frame_out(audren *r) {
  const uint32_t N = r->frame;
  render_frame(r, r->frame_buf);
  if (r->wav_on) {
    pthread_mutex_lock(&g_wav_lock);
    if (!r->wav) {
    } else if (r->state.load() == 0 && !pause_held()) {
      // The file gets a fixed gain of 1 while the device copy below follows audio_gain, so the
      // host volume does not change the recording. Both use device_buf, so each conversion must be
      // used up before the next.
      to_device(r->frame_buf, r->device_buf, N, r->wav_channels, 1.0f);
      fwrite(r->device_buf, 4, (size_t)N * r->wav_channels, r->wav);
      r->wav_bytes += 4ull * N * r->wav_channels;
      // Dividing by the bytes of one frame gives the number of frames written, so the header is
      // refreshed every 256 frames. With 240 samples at 48,000 Hz that is every 1.28 seconds.
      if ((r->wav_bytes / (4ull * N * r->wav_channels)) % 256 == 0) wav_tell(r);
    } else if (r->wav_told != r->wav_bytes) {
      wav_tell(r);  // stopped or paused: the file is whole until frames come again
    }
    pthread_mutex_unlock(&g_wav_lock);
  }
  if (r->stream) {
    to_device(r->frame_buf, r->device_buf, N, r->out_channels, audio_gain());
    audio_put(r->stream, r->device_buf, 4 * N * r->out_channels);
  }
  if (r->event) {
    pthread_mutex_lock(&g_klock);
    kernel_signal(r->event);
    pthread_mutex_unlock(&g_klock);
  }
}

// ---- The render thread ----

struct pacing_values {
  int64_t target, low, high, mid;
};

// Derives the queue levels renderer_tick steers by, in samples at the renderer's rate. With
// 240-sample frames and a 512-frame period at equal rates, target is 1,264, low 512, high 2,016
// and mid 1,008. low is at least one device period, because target is at least N + 2P.
static pacing_values pacing(const audren *r) {
  int64_t N = r->frame, P = 0;
  if (r->stream && r->stream->period_frames > 0) {
    int device_rate = r->stream->device_rate ? r->stream->device_rate : 48000;
    // The period is counted at the device's rate and has to be scaled: 512 frames at 48,000 Hz
    // become 341 samples for a 32,000 Hz renderer.
    P = (int64_t)r->stream->period_frames * r->rate / device_rate;
  }
  pacing_values v;
  v.target = std::max(4 * N, N + 2 * P);
  v.low = v.target - N - P;
  v.high = v.target + N + P;
  v.mid = v.target - P / 2;
  if (P > 0)
    log_printf("[audren] output %s; device %d Hz, %d channels, %d frames/period; queue target %d samples\n",
               r->out_channels == 6 ? "5.1" : "stereo", r->stream->device_rate, (int)r->out_channels,
               r->stream->period_frames, (int)v.target);
  return v;
}

// r->stream can be null afterwards, so a caller must work out the pacing and the timed flag again.
static void reopen(audren *r, const audio_device_id &id, uint32_t channels) {
  audio_close(r->stream);
  r->out_channels = channels;
  r->stream = open_device("audren", id, r->rate, channels, true);
}

// Works in two phases. Until timed is set, frames go out as fast as they can be mixed, to fill the
// queue up to mid; after that they follow deadlines D apart. A queue below low skips the wait, and
// one at high or above skips the frame.
static void *renderer_tick(void *arg) {
  audren *r = (audren *)arg;
  // Nanoseconds per frame: 240 samples at 48,000 Hz last 5,000,000.
  const uint64_t D = (uint64_t)r->frame * 1000000000ull / r->rate;
  audio_device_id current{};
  if (r->sdl_ready) {
    current = wanted_device();
    reopen(r, current, r->out_channels);
  }
  pacing_values pv = pacing(r);
  bool timed = !r->stream;
  // A deadline of 0 means there is no schedule yet, so the first timed pass starts one from the
  // current time.
  uint64_t deadline = 0, next_check = plat_now_ns() + 500000000ull;
  while (r->stop.load() != 1) {
    uint64_t now = plat_now_ns();
    if (r->sdl_ready) {
      audio_device_id id = current;
      // The wanted device is looked up only every half second, while the channel setting below is
      // read on each pass.
      if (now >= next_check) {
        id = wanted_device();
        next_check = now + 500000000ull;
      }
      uint32_t channels = config_audio_output() == 1 ? 6 : 2;
      if (!audio_device_same(id, current) || channels != r->out_channels) {
        current = id;
        reopen(r, id, channels);
        pv = pacing(r);
        timed = !r->stream;
        // Time has passed while reopening, so the clock is read again and the old schedule
        // dropped.
        now = plat_now_ns();
        deadline = 0;
      }
    }
    int64_t queued = r->stream ? audio_queued_bytes(r->stream) / (r->out_channels * 4) : 0;
    if (!timed) {
      if (queued >= pv.mid) {
        deadline = now;
        timed = true;
      }
    } else if (!(r->stream && queued < pv.low)) {
      // After a stall of more than four frames the schedule restarts from now instead of catching up in
      // a burst.
      if (deadline && now <= deadline + 4 * D) plat_sleep_until_ns(deadline);
      else deadline = now;
      // Steps on from the schedule and not from the moment of waking, so small delays do not add
      // up.
      deadline += D;
      if (r->stream) {
        // The device kept playing during the sleep, so the queue is measured again. A skipped
        // frame has still used up its deadline, which keeps the loop from spinning, and it sends
        // the game no signal.
        queued = audio_queued_bytes(r->stream) / (r->out_channels * 4);
        if (queued >= pv.high) continue;
      }
    }
    audren_frame_out(r);
  }
  return nullptr;
}

void audren_start(audren *r) { pthread_create(&r->thread, nullptr, renderer_tick, r); }

// ---- Service objects ----

static void ar_u32(const ipc_request *, ipc_response *rs, uint32_t v) { ipc_out_u32(rs, v); }
static audren *ren(service *self) { return (audren *)self->state; }

static void ar_rate(service *self, const ipc_request *rq, ipc_response *rs) { ar_u32(rq, rs, ren(self)->rate); }
static void ar_frame(service *self, const ipc_request *rq, ipc_response *rs) { ar_u32(rq, rs, ren(self)->frame); }
static void ar_buffers(service *self, const ipc_request *rq, ipc_response *rs) {
  ar_u32(rq, rs, ren(self)->mix_buffers);
}
static void ar_state(service *self, const ipc_request *rq, ipc_response *rs) { ar_u32(rq, rs, ren(self)->state.load()); }
// 0 means running and 1 stopped. The thread keeps running and signalling in either state.
static void ar_start(service *self, const ipc_request *, ipc_response *) { ren(self)->state = 0; }
static void ar_stop(service *self, const ipc_request *, ipc_response *) { ren(self)->state = 1; }
static void ar_event(service *self, const ipc_request *, ipc_response *rs) {
  ipc_copy_handle(rs, ren(self)->event_handles[1]);
}
static void ar_ignored(service *, const ipc_request *, ipc_response *) {}
static void ar_time_limit(service *, const ipc_request *rq, ipc_response *rs) { ar_u32(rq, rs, 100); }

// An empty buffer, or a range outside guest memory, leaves both the renderer and the output block
// untouched.
static void ar_update(service *self, const ipc_request *rq, ipc_response *rs) {
  ipc_buffer in = ipc_input_buffer(rq), out = ipc_output_buffer(rq);
  if (!in.size || !out.size) return;
  const uint8_t *src = aud_guest(in.address, in.size);
  uint8_t *dst = (uint8_t *)aud_guest(out.address, out.size);
  if (!src || !dst) return;
  audren_update(ren(self), src, in.size, dst, out.size);
}

static const ipc_command renderer_commands[] = {
    {0, ar_rate, "GetSampleRate"},
    {1, ar_frame, "GetSampleCount"},
    {2, ar_buffers, "GetMixBufferCount"},
    {3, ar_state, "GetState"},
    {4, ar_update, "RequestUpdate"},
    {5, ar_start, "Start"},
    {6, ar_stop, "Stop"},
    {7, ar_event, "QuerySystemEvent"},
    {8, ar_ignored, "SetRenderingTimeLimit"},
    {9, ar_time_limit, "GetRenderingTimeLimit"},
    {10, ar_update, "RequestUpdateAuto"},
};

static void audio_renderer(service *self, const ipc_request *rq, ipc_response *rs) {
  if (!IPC_RUN(renderer_commands, self, rq, rs)) log_printf("[audren] IAudioRenderer cmd %u (ok)\n", rq->command);
}

static const char k_device_name[] = "AudioTvOutput";

// The name needs a buffer of at least 256 bytes, but the count returned is 1 either way.
static void ad_names(service *, const ipc_request *rq, ipc_response *rs) {
  ipc_buffer out = ipc_output_buffer(rq);
  if (out.size >= 256) ipc_buffer_write(out, 0, k_device_name, sizeof k_device_name);
  ipc_out_u32(rs, 1);
}
// Writes a zero-padded 256-byte record, cut short when the buffer is smaller.
static void ad_active(service *, const ipc_request *rq, ipc_response *) {
  ipc_buffer out = ipc_output_buffer(rq);
  uint8_t name[256] = {};
  memcpy(name, k_device_name, sizeof k_device_name);
  ipc_buffer_write(out, 0, name, out.size < sizeof name ? out.size : sizeof name);
}
static void ad_event(service *, const ipc_request *, ipc_response *rs) { ipc_unsignalled_event(rs); }
// The game is told two channels even when the host output is 5.1.
static void ad_channels(service *, const ipc_request *, ipc_response *rs) { ipc_out_u32(rs, 2); }
static void ad_volume(service *, const ipc_request *, ipc_response *rs) {
  float one = 1.0f;
  ipc_out(rs, 0, &one, 4);
}

static const ipc_command device_commands[] = {
    {0, ad_names, "ListAudioDeviceName"},
    {3, ad_active, "GetActiveAudioDeviceName"},
    {4, ad_event, "QueryAudioDeviceSystemEvent"},
    {5, ad_channels, "GetActiveChannelCount"},
    {6, ad_names, "ListAudioDeviceNameAuto"},
    {8, ad_volume, "GetAudioDeviceOutputVolumeAuto"},
    {10, ad_active, "GetActiveAudioDeviceNameAuto"},
    {11, ad_event, "QueryAudioDeviceInputEvent"},
    {12, ad_event, "QueryAudioDeviceOutputEvent"},
};

static void audio_device(service *self, const ipc_request *rq, ipc_response *rs) {
  IPC_RUN(device_commands, self, rq, rs);
}

// audren_create must finish before audren_start, because the new thread reads the rate, frame size
// and buffers at once.
static void au_open(service *, const ipc_request *rq, ipc_response *rs) {
  audren_params p;
  p.rate = ipc_in_u32(rq, 0x00);
  p.frame = ipc_in_u32(rq, 0x04);
  p.mix_buffers = ipc_in_u32(rq, 0x08);
  p.submixes = ipc_in_u32(rq, 0x0C);
  p.voices = ipc_in_u32(rq, 0x10);
  p.sinks = ipc_in_u32(rq, 0x14);
  p.effects = ipc_in_u32(rq, 0x18);
  p.perf_frames = ipc_in_u32(rq, 0x1C);
  p.splitters = ipc_in_u32(rq, 0x24);
  p.revision = ipc_in_u32(rq, 0x30);
  audren *r = audren_create(&p, true);
  audren_start(r);  // runs for the life of the process
  audio_track(r);
  char rev[4];
  // The revision is four characters held in one word without a terminator, hence the copy and the
  // %.4s.
  memcpy(rev, &r->revision, 4);
  log_printf("[audren] renderer %u Hz, %u samples/frame, %u voices, %u mixes, %u mix buffers, %u splitters, %u "
             "effects, revision %.4s\n",
             r->rate, r->frame, r->voice_count, r->mix_count, r->mix_buffers, r->splitter_count, r->effect_count,
             rev);
  ipc_return_new(rs, "IAudioRenderer", audio_renderer, r);
}

// A fixed 16 MiB whatever the parameters, since the renderer's own arrays are allocated on the
// host heap.
static void au_work_size(service *, const ipc_request *, ipc_response *rs) { ipc_out_u64(rs, 0x1000000); }
static void au_device(service *, const ipc_request *, ipc_response *rs) {
  ipc_return_new(rs, "IAudioDevice", audio_device, nullptr);
}

static const ipc_command audren_commands[] = {
    {0, au_open, "OpenAudioRenderer"},
    {1, au_work_size, "GetWorkBufferSize"},
    {2, au_device, "GetAudioDeviceService"},
    {4, au_device, "GetAudioDeviceServiceWithRevisionInfo"},
};

static void audren_u(service *self, const ipc_request *rq, ipc_response *rs) {
  if (!IPC_RUN(audren_commands, self, rq, rs)) log_printf("[audren] cmd %u (ok)\n", rq->command);
}

SERVICE_DEF("audren:u", audren_u);
