// movie::Decoder over libavcodec: the game hands in compressed samples through four guest input buffers
// and takes NV12 pictures or interleaved 16-bit sound back from eight guest output buffers, waiting on its
// own nn::os events. Decoding runs inside the send call on the calling guest thread. Guest buffers of
// destroyed decoders go to a pool that later decoders of the same buffer size take them from; a size the
// area has no room for makes the pool give its buffers back to the area first.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "core/dispatch.h"
#include "core/hle.h"
#include "os/kernel/kernel.h"
#include "os/movie/movie.h"
#include "shell/log.h"

namespace {

// dec_acquire_input refuses once more than 87 frames are pending, so with 88 waiting there are
// still 8 places before MAX_PENDING. One sample can yield several frames, and beyond 96
// dec_send_input drops them.
enum : uint32_t { INPUTS = 4, OUTPUTS = 8, MAX_PENDING = 96, ACQUIRE_PENDING_LIMIT = 87 };
enum { EV_INPUT = 0, EV_OUTPUT = 1, EV_FORMAT = 2, EV_OTHER = 3 };
// Handed to avcodec_open2 as its whitelist: a decoder whose libavcodec name is not in this list
// fails to open, even though avcodec_find_decoder returned it.
const char k_codecs[] = "h264,aac,vp8,vp9,vorbis,opus";

// A filled output buffer waiting for dec_acquire_output. The end of the stream is an entry too,
// with MOVIE_EOS in flags and a length of 0 in out_len.
struct ready_entry {
  uint32_t slot;
  int64_t time;
  uint32_t flags;
};

// Made zeroed by dec_ctor, so a new decoder has no codec, no buffers and no events, and is not
// stopped. A decoded frame goes straight into a free output buffer and the ready queue, or waits
// in pending until a buffer is released.
struct movie_decoder : movie_record {
  AVCodecContext *ctx;
  AVFrame *frame;
  AVPacket *pkt;
  uint8_t video;
  // Guest addresses in the order of the EV_ constants. 0 means not registered, and event_call
  // skips it.
  uint32_t events[4];
  uint32_t in_buf[INPUTS], in_size;
  uint8_t in_busy[INPUTS];
  uint32_t out_buf[OUTPUTS], out_size, out_len[OUTPUTS];
  // Set from fill_ready until dec_release_output, so a slot stays taken both while it is queued in
  // ready and while the game holds it.
  uint8_t out_busy[OUTPUTS];
  ready_entry ready[OUTPUTS];
  uint32_t nready;
  uint32_t width, height, stride, rate, channels;
  // Decoded frames that found no free output buffer, oldest first. Each is a reference of our own,
  // and the entry at the same index of pending_time is its timestamp.
  AVFrame *pending[MAX_PENDING];
  int64_t pending_time[MAX_PENDING];
  uint32_t npending;
  // The end marker is owed but not yet queued: flush_pending lets it out after the last pending
  // frame, once a buffer is free.
  uint8_t eos_pending;
  int64_t eos_time;
  // stopped silences the signals but leaves decoding as it is. announced is set with the first
  // output and outlasts a flush or a new configuration, so the format event is not raised again.
  uint8_t stopped, announced;
  // Pictures of another size or pixel format are converted to NV12 at the configured size first.
  SwsContext *sws;
  // Made on the first frame that needs conversion and reused after that. Its size is the
  // configured one, so release_codec has to free it before another configuration.
  AVFrame *converted;
  // Not recursive, and guest code can call back into these slots: it must be released before any
  // guest_call.
  pthread_mutex_t lock;
};

struct guard {
  pthread_mutex_t *m;
  explicit guard(pthread_mutex_t *mutex) : m(mutex) { pthread_mutex_lock(m); }
  ~guard() { pthread_mutex_unlock(m); }
};

// A free guest buffer. The size must be the exact one it was allocated with, since hle_free gets
// it back and pool_take matches on it.
struct pool_entry {
  uint32_t address, size;
};
pool_entry g_buf_pool[64];
uint32_t g_nbuf_pool;
// Guards the pool shared by all decoders. Where both are held, the decoder's mutex is taken first
// and this one second; the opposite order could deadlock.
std::mutex g_pool_lock;

// Caller holds g_pool_lock. Every pooled buffer goes back to the host-allocated area.
void pool_flush() {
  for (uint32_t i = 0; i < g_nbuf_pool; i++) hle_free(g_buf_pool[i].address, g_buf_pool[i].size);
  g_nbuf_pool = 0;
}

// A pooled buffer of that size, else a new one; when the area has no room for it, the pooled buffers
// (of other sizes) are given back first. 0 when there is no room even then.
uint32_t pool_take(uint32_t size) {
  std::lock_guard<std::mutex> g(g_pool_lock);
  // The size must match exactly, so a buffer of another picture size is not reused. The last entry
  // fills the hole, as order has no meaning here: taking A from A, B, C leaves C, B.
  for (uint32_t i = 0; i < g_nbuf_pool; i++)
    if (g_buf_pool[i].size == size) {
      uint32_t address = g_buf_pool[i].address;
      g_buf_pool[i] = g_buf_pool[--g_nbuf_pool];
      return address;
    }
  uint32_t address = hle_try_alloc(size);
  // With an empty pool there is nothing to give back, and a second attempt would be pointless.
  if (!address && g_nbuf_pool) {
    pool_flush();
    address = hle_try_alloc(size);
  }
  return address;
}

// Caller holds g_pool_lock. A full pool gives the buffer back to the area.
void pool_give(uint32_t address, uint32_t size) {
  // Address 0 stands for a buffer that was not obtained, as after a take_buffers that failed
  // halfway.
  if (!address) return;
  if (g_nbuf_pool < 64)
    g_buf_pool[g_nbuf_pool++] = {address, size};
  else
    hle_free(address, size);
}

// Every guest buffer of a decoder, to the pool (caller holds the decoder's mutex).
void give_back_buffers(movie_decoder *d) {
  std::lock_guard<std::mutex> g(g_pool_lock);
  // in_size and out_size must still be the sizes these buffers were taken with, which is why
  // dec_configure releases the old set before it writes new sizes.
  for (uint32_t i = 0; i < INPUTS; i++) pool_give(d->in_buf[i], d->in_size);
  for (uint32_t i = 0; i < OUTPUTS; i++) pool_give(d->out_buf[i], d->out_size);
  // With the addresses zeroed, a second call gives nothing back twice.
  memset(d->in_buf, 0, sizeof d->in_buf);
  memset(d->out_buf, 0, sizeof d->out_buf);
}

// The decoder's guest buffers; false when the area has no room for all of them (the caller gives back
// those it got).
bool take_buffers(movie_decoder *d) {
  // A failed take stores 0 in its slot, and the slots after it are still 0 from the last
  // give-back, so give_back_buffers returns exactly those that were obtained.
  for (uint32_t i = 0; i < INPUTS; i++)
    if (!(d->in_buf[i] = pool_take(d->in_size))) return false;
  for (uint32_t i = 0; i < OUTPUTS; i++)
    if (!(d->out_buf[i] = pool_take(d->out_size))) return false;
  return true;
}

// The guest object is two words: the virtual table at 0 and our handle at 4. Slots must call this
// before they write their status, because r0 is both `this` and the result.
movie_decoder *decoder_of(const guest_cpu *c) {
  if (!movie_range_ok(c->r[0], 8)) return nullptr;
  return (movie_decoder *)movie_handle_get(kmem_read32(c->r[0] + 4), MOVIE_DECODER);
}

// ---- Events: the game's own nn::os functions, called with no lock of ours held ----

void event_call(guest_cpu *c, uint32_t event, const char *symbol) {
  if (!event) return;
  // The guest function may overwrite r0 to r3, which hold the slot's status or arguments still to
  // be read. dec_dtor relies on this too: it reads `this` from r0 after clearing the events.
  uint32_t saved[4];
  memcpy(saved, c->r, sizeof saved);
  c->r[0] = event;
  guest_call(c, guest_sym(symbol));
  memcpy(c->r, saved, sizeof saved);
}
void signal_event(guest_cpu *c, uint32_t event) { event_call(c, event, "_ZN2nn2os11SignalEventEPNS0_9EventTypeE"); }
void clear_event(guest_cpu *c, uint32_t event) { event_call(c, event, "_ZN2nn2os10ClearEventEPNS0_9EventTypeE"); }

// The event to signal, read under the decoder's mutex: none while the decoder is stopped.
uint32_t signal_target(movie_decoder *d, int which) { return d->stopped ? 0 : d->events[which]; }

// ---- Output ----

int free_output(const movie_decoder *d) {
  for (uint32_t i = 0; i < OUTPUTS; i++)
    if (!d->out_busy[i]) return (int)i;
  return -1;
}

// The caller passes a slot that free_output just found. The entry joins the end of the queue, so
// the game receives outputs in the order they were filled.
void fill_ready(movie_decoder *d, int slot, uint32_t length, int64_t time, uint32_t flags) {
  d->out_busy[slot] = 1;
  d->out_len[slot] = length;
  if (d->nready < OUTPUTS) d->ready[d->nready++] = {(uint32_t)slot, time, flags};
}

// True for frames whose planes emit_video can copy as they are. Both planar formats have the same
// layout; the full-range one is copied without any change of range.
bool direct_nv12_source(const movie_decoder *d, const AVFrame *f) {
  bool layout = f->format == AV_PIX_FMT_NV12 || f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P;
  return layout && f->width == (int)d->width && f->height == (int)d->height;
}

// The frame as NV12 or planar 4:2:0 of exactly the configured size; null when it cannot be converted.
const AVFrame *picture_source(movie_decoder *d, const AVFrame *f) {
  if (direct_nv12_source(d, f)) return f;
  if (f->width <= 0 || f->height <= 0) return nullptr;
  // Returns the old context when size and format are unchanged, else frees it and makes a new one,
  // so the result must replace d->sws.
  d->sws = sws_getCachedContext(d->sws, f->width, f->height, (AVPixelFormat)f->format, (int)d->width, (int)d->height,
                                AV_PIX_FMT_NV12, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!d->sws) return nullptr;
  if (!d->converted) {
    d->converted = av_frame_alloc();
    d->converted->format = AV_PIX_FMT_NV12;
    d->converted->width = (int)d->width;
    d->converted->height = (int)d->height;
    // On failure av_frame_free also nulls the pointer: this frame is given up, and the next one
    // tries the allocation again.
    if (av_frame_get_buffer(d->converted, 0) < 0) av_frame_free(&d->converted);
  }
  if (!d->converted) return nullptr;
  // The one converted frame is overwritten each time, which works because emit_video copies it out
  // before another can arrive.
  sws_scale(d->sws, f->data, f->linesize, 0, f->height, d->converted->data, d->converted->linesize);
  return d->converted;
}

// Writes the luma rows, then the interleaved chroma rows at half height, and returns the byte
// count. For 1280x720 with stride 1280 that is 921600 + 460800 = 1382400 bytes.
uint32_t emit_video(movie_decoder *d, const AVFrame *frame, uint8_t *out) {
  const AVFrame *f = picture_source(d, frame);
  uint32_t w = d->width, h = d->height, stride = d->stride;
  if (!f) {
    // The counter is shared by all decoders and stops the message after 8 frames.
    static std::atomic<int> told{0};
    if (told.fetch_add(1, std::memory_order_relaxed) < 8)
      log_printf("[movie] picture format %d %dx%d cannot be converted, frame left empty\n", frame->format, frame->width,
                 frame->height);
    return 0;
  }
  // Copied row by row because FFmpeg's rows are usually padded beyond the width. The offset is
  // signed, as linesize may be negative.
  for (uint32_t y = 0; y < h; y++) memcpy(out + (size_t)y * stride, f->data[0] + (ptrdiff_t)y * f->linesize[0], w);
  uint8_t *uv = out + (size_t)stride * h;
  for (uint32_t y = 0; y < h / 2; y++) {
    uint8_t *row = uv + (size_t)y * stride;
    if (f->format == AV_PIX_FMT_NV12) {
      memcpy(row, f->data[1] + (ptrdiff_t)y * f->linesize[1], w);
    } else {
      // Planar chroma has U and V in separate planes; NV12 wants them alternating, U first.
      const uint8_t *u = f->data[1] + (ptrdiff_t)y * f->linesize[1], *v = f->data[2] + (ptrdiff_t)y * f->linesize[2];
      for (uint32_t x = 0; x < w / 2; x++) {
        row[2 * x] = u[x];
        row[2 * x + 1] = v[x];
      }
    }
  }
  return (h + h / 2) * stride;
}

// One sample as a float, nominally -1 to 1. Interleaved formats keep all channels in the first
// plane: in stereo, channel 1 of sample 3 is at 3 * 2 + 1 = 7. Planar formats have one array per
// channel. Other formats read as silence.
float sample_at(const AVFrame *f, uint32_t channel, uint32_t index) {
  int channels = f->ch_layout.nb_channels;
  if ((int)channel >= channels) return 0;  // a frame with fewer channels than configured: silence there
  switch (f->format) {
    case AV_SAMPLE_FMT_S16: return ((const int16_t *)f->extended_data[0])[index * channels + channel] / 32768.0f;
    case AV_SAMPLE_FMT_S16P: return ((const int16_t *)f->extended_data[channel])[index] / 32768.0f;
    case AV_SAMPLE_FMT_FLT: return ((const float *)f->extended_data[0])[index * channels + channel];
    case AV_SAMPLE_FMT_FLTP: return ((const float *)f->extended_data[channel])[index];
    default: return 0;
  }
}

// Converts to interleaved 16-bit sound with the configured channel count and returns the bytes
// written, 0 for an empty frame.
uint32_t emit_audio(movie_decoder *d, const AVFrame *f, uint8_t *out) {
  uint32_t ch = d->channels;
  if (!ch || f->nb_samples <= 0) return 0;
  uint32_t frames = (uint32_t)f->nb_samples;
  // What does not fit the buffer is cut off: 0x10000 bytes hold 16384 stereo frames of 4 bytes.
  if (frames > d->out_size / (ch * 2)) frames = d->out_size / (ch * 2);
  for (uint32_t i = 0; i < frames; i++)
    for (uint32_t k = 0; k < ch; k++) {
      float v = sample_at(f, k, i);
      v = v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v;  // NaN stays NaN and becomes 0 below
      // Scaling by 32767 keeps 1.0 inside the 16-bit range. NaN is the one value unequal to
      // itself, and converting it to an integer would be undefined.
      int16_t s = v == v ? (int16_t)(v * 32767.0f) : 0;
      memcpy(out + 2 * ((size_t)i * ch + k), &s, 2);
    }
  return frames * ch * 2;
}

// Into the lowest free output buffer; false when all are busy.
bool emit_frame(movie_decoder *d, const AVFrame *f, int64_t time) {
  int slot = free_output(d);
  if (slot < 0) return false;
  uint8_t *out = kmem(d->out_buf[slot]);
  uint32_t length = d->video ? emit_video(d, f, out) : emit_audio(d, f, out);
  // Queued even when the length is 0, so the game still receives the timestamp of a picture that
  // could not be converted.
  fill_ready(d, slot, length, time, 0);
  return true;
}

// Moves waiting frames into free output buffers, oldest first, and returns whether anything became
// ready, which tells the caller to signal the output event. With 5 pending and 2 buffers free, 2
// go out and the other 3 move to the front.
bool flush_pending(movie_decoder *d) {
  bool emitted = false;
  uint32_t done = 0;
  while (done < d->npending && emit_frame(d, d->pending[done], d->pending_time[done])) {
    av_frame_free(&d->pending[done]);
    done++;
    emitted = true;
  }
  if (done) {
    memmove(d->pending, d->pending + done, (d->npending - done) * sizeof d->pending[0]);
    memmove(d->pending_time, d->pending_time + done, (d->npending - done) * sizeof d->pending_time[0]);
    d->npending -= done;
  }
  // The end marker needs a buffer slot of its own and must not overtake a frame. With no slot free
  // it stays owed until a later call.
  if (!d->npending && d->eos_pending) {
    int slot = free_output(d);
    if (slot >= 0) {
      fill_ready(d, slot, 0, d->eos_time, MOVIE_EOS);
      d->eos_pending = 0;
      emitted = true;
    }
  }
  return emitted;
}

void drop_pending(movie_decoder *d) {
  for (uint32_t i = 0; i < d->npending; i++) av_frame_free(&d->pending[i]);
  d->npending = 0;
}

// Frees the codec side and hands the guest buffers to the pool (caller holds the decoder's mutex).
void release_codec(movie_decoder *d) {
  // The FFmpeg free functions accept null, so this also runs on a decoder that was never
  // configured. sws_freeContext does not clear the caller's pointer, hence the assignment after
  // it.
  avcodec_free_context(&d->ctx);
  av_frame_free(&d->frame);
  av_packet_free(&d->pkt);
  av_frame_free(&d->converted);
  sws_freeContext(d->sws);
  d->sws = nullptr;
  drop_pending(d);
  give_back_buffers(d);
  memset(d->in_busy, 0, sizeof d->in_busy);
  memset(d->out_busy, 0, sizeof d->out_busy);
  d->nready = 0;
  d->eos_pending = 0;
}

// Replaces the contents of the game's media-data record with the description of what the output
// buffers hold.
void output_format(const movie_decoder *d, uint32_t media) {
  movie_media *m = movie_media_of(media);
  if (!m) return;
  media_clear(m);
  if (d->video) {
    media_set_text(m, "mime", "video/raw");
    media_set_number(m, "width", d->width);
    media_set_number(m, "height", d->height);
    media_set_number(m, "stride", d->stride);
    media_set_number(m, "slice-height", d->height);
    media_set_number(m, "color-format", 21);
    media_set_number(m, "nv12-y-stride", d->stride);
    media_set_number(m, "nv12-y-offset", 0);
    // Where emit_video puts the chroma rows: 1280 * 720 = 921600. The two must change together.
    media_set_number(m, "nv12-uv-offset", (int64_t)d->stride * d->height);
    media_set_number(m, "nv12-colorspace", 0);
  } else {
    media_set_text(m, "mime", "audio/raw");
    media_set_number(m, "sample-rate", d->rate);
    media_set_number(m, "channel-count", d->channels);
  }
}

// Stops signalling and collects the events to clear (caller holds the mutex); true when it was running.
bool stop_locked(movie_decoder *d, uint32_t clear[4]) {
  // Zeroed first, so that when the decoder was already stopped clear_events finds four empty
  // events and does nothing.
  memset(clear, 0, 4 * sizeof clear[0]);
  if (d->stopped) return false;
  d->stopped = 1;
  log_printf("[movie] decoder %s stopped\n", d->video ? "video" : "audio");
  memcpy(clear, d->events, sizeof d->events);
  return true;
}

// Makes guest calls, so it must run after the decoder's mutex is released.
void clear_events(guest_cpu *c, const uint32_t events[4]) {
  for (int i = 0; i < 4; i++) clear_event(c, events[i]);
}

}  // namespace

// Pooled buffers count as room because pool_take gives them back when the area is full. Each size
// is rounded up to a multiple of 64: 65537 counts as 65600.
uint64_t movie_buffer_room() {
  uint64_t room = hle_room();
  std::lock_guard<std::mutex> g(g_pool_lock);
  for (uint32_t i = 0; i < g_nbuf_pool; i++) room += ((uint64_t)g_buf_pool[i].size + 63) & ~63ull;
  return room;
}

// The picture plus one extra row: 1280x720 gives 1280 + 1382400 = 1383680. A width of 0 gives 0,
// which dec_configure treats as no buffer. The 64-bit arithmetic keeps large sizes from wrapping.
uint64_t movie_picture_bytes(uint32_t width, uint32_t height) {
  return (uint64_t)width + (uint64_t)width * height * 3 / 2;
}

// Must agree with the sizes dec_configure sets. Sound takes 4 * 256 KiB + 8 * 64 KiB = 1.5 MiB;
// video takes 16 MiB of input plus eight pictures.
uint64_t movie_decoder_bytes(bool video, uint32_t width, uint32_t height) {
  if (!video) return INPUTS * 0x40000ull + OUTPUTS * 0x10000ull;
  return INPUTS * 0x400000ull + OUTPUTS * movie_picture_bytes(width, height);
}

// ---- Slots ----

void dec_configure(guest_cpu *c) {
  // The old codec is released under the mutex, the new one is opened without it, and the result is
  // stored under it again. In between d->ctx is null, so dec_acquire_input fails and
  // dec_send_input decodes nothing.
  movie_decoder *d = decoder_of(c);
  movie_media *m = movie_media_of(c->r[1]);
  if (!d) {
    c->r[0] = MOVIE_FAIL;
    return;
  }
  if (!m || !m->params) {
    log_printf("[movie] Configure without codec parameters\n");
    c->r[0] = MOVIE_FAIL;
    return;
  }
  {
    guard g(&d->lock);
    release_codec(d);  // a second configuration starts from nothing
  }
  const AVCodecParameters *p = m->params;
  const AVCodec *codec = avcodec_find_decoder(p->codec_id);
  if (!codec) {
    log_printf("[movie] no decoder for codec %d\n", (int)p->codec_id);
    c->r[0] = MOVIE_FAIL;
    return;
  }
  AVCodecContext *ctx = avcodec_alloc_context3(codec);
  AVDictionary *opts = nullptr;
  av_dict_set(&opts, "codec_whitelist", k_codecs, 0);
  bool ok = ctx && avcodec_parameters_to_context(ctx, p) >= 0;
  if (ok) {
    ctx->thread_count = 4;
    ok = avcodec_open2(ctx, codec, &opts) >= 0;
  }
  // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed on success
  // and failure alike.
  av_dict_free(&opts);
  if (!ok) {
    avcodec_free_context(&ctx);
    log_printf("[movie] cannot open decoder\n");
    c->r[0] = MOVIE_FAIL;
    return;
  }
  guard g(&d->lock);
  d->ctx = ctx;
  d->frame = av_frame_alloc();
  d->pkt = av_packet_alloc();
  d->video = ctx->codec_type == AVMEDIA_TYPE_VIDEO;
  d->width = p->width > 0 ? (uint32_t)p->width : 0;
  d->height = p->height > 0 ? (uint32_t)p->height : 0;
  d->stride = d->width;
  d->rate = p->sample_rate > 0 ? (uint32_t)p->sample_rate : 0;
  d->channels = p->ch_layout.nb_channels > 0 ? (uint32_t)p->ch_layout.nb_channels : 0;
  d->in_size = d->video ? 0x400000 : 0x40000;
  // The total is compared with the room before any buffer is taken. out_size becomes 0 when it
  // does not fit or the picture has no size, and the narrowing to 32 bits happens only after the
  // check has passed.
  uint64_t need = movie_decoder_bytes(d->video, d->width, d->height);
  d->out_size = need <= movie_buffer_room() ? (uint32_t)(d->video ? movie_picture_bytes(d->width, d->height) : 0x10000) : 0;
  if (!d->out_size || !take_buffers(d)) {
    log_printf("[movie] decoder %s: no room for its buffers (%llu MiB) in the host-allocated guest area: not played\n",
               codec->name, (unsigned long long)(need >> 20));
    // Returns the buffers a partial take_buffers obtained. Freeing the context leaves d->ctx null,
    // so the decoder counts as not configured.
    give_back_buffers(d);
    avcodec_free_context(&d->ctx);
    av_frame_free(&d->frame);
    av_packet_free(&d->pkt);
    c->r[0] = MOVIE_FAIL;
    return;
  }
  log_printf("[movie] decoder %s configured: %dx%d %d Hz %d ch\n", codec->name, (int)d->width, (int)d->height,
             (int)d->rate, (int)d->channels);
  c->r[0] = MOVIE_OK;
}

// Reads four event addresses from the guest array in r1. A bad array leaves the earlier events in
// place, and the answer is MOVIE_OK either way.
void dec_register_events(guest_cpu *c) {
  movie_decoder *d = decoder_of(c);
  if (d && movie_range_ok(c->r[1], 16))
    for (int i = 0; i < 4; i++) d->events[i] = kmem_read32(c->r[1] + 4 * (uint32_t)i);
  c->r[0] = MOVIE_OK;
}

void dec_get_output_format(guest_cpu *c) {
  if (movie_decoder *d = decoder_of(c)) output_format(d, c->r[1]);
  c->r[0] = MOVIE_OK;
}

void dec_start(guest_cpu *c) {
  movie_decoder *d = decoder_of(c);  // before r0, which holds `this`, takes the status
  c->r[0] = MOVIE_OK;
  if (!d) return;
  uint32_t event;
  {
    guard g(&d->lock);
    // Must come before signal_target, which returns no event while the decoder is stopped. The
    // input event then tells the game it can begin to send samples.
    d->stopped = 0;
    event = signal_target(d, EV_INPUT);
  }
  signal_event(c, event);
}

void dec_stop(guest_cpu *c) {
  movie_decoder *d = decoder_of(c);  // before r0, which holds `this`, takes the status
  c->r[0] = MOVIE_OK;
  if (!d) return;
  uint32_t clear[4];
  {
    guard g(&d->lock);
    // Queued frames and the codec stay as they are. Only the events are affected, and they are
    // cleared once the mutex is released.
    stop_locked(d, clear);
  }
  clear_events(c, clear);
}

void dec_flush(guest_cpu *c) {
  movie_decoder *d = decoder_of(c);  // before r0, which holds `this`, takes the status
  c->r[0] = MOVIE_OK;
  if (!d) return;
  guard g(&d->lock);
  // Also what lets the codec accept packets again after an end of stream. The buffers stay
  // allocated, but all of them count as free afterwards, including those the game had acquired.
  if (d->ctx) avcodec_flush_buffers(d->ctx);
  drop_pending(d);
  d->nready = 0;
  d->eos_pending = 0;
  memset(d->in_busy, 0, sizeof d->in_busy);
  memset(d->out_busy, 0, sizeof d->out_busy);
}

void dec_acquire_input(guest_cpu *c) {
  movie_decoder *d = decoder_of(c);
  c->r[0] = MOVIE_FAIL;
  if (!d) return;
  guard g(&d->lock);
  // Refusing input is what holds the game back while it does not collect its outputs.
  if (d->npending > ACQUIRE_PENDING_LIMIT || !d->ctx) return;
  for (uint32_t i = 0; i < INPUTS; i++)
    if (!d->in_busy[i]) {
      d->in_busy[i] = 1;
      uint32_t left = 0;
      // i is the lowest free buffer, so only the later ones need counting. With buffer 0 busy and
      // the rest free, the game gets index 1 and 2 left.
      for (uint32_t k = i + 1; k < INPUTS; k++) left += !d->in_busy[k];
      if (movie_range_ok(c->r[1], 4)) kmem_write32(c->r[1], i);
      if (c->r[2] && movie_range_ok(c->r[2], 4)) kmem_write32(c->r[2], left);
      c->r[0] = MOVIE_OK;
      return;
    }
}

void dec_get_input_buffer(guest_cpu *c) {
  movie_decoder *d = decoder_of(c);
  uint32_t i = c->r[1], b = c->r[2];
  if (!d || i >= INPUTS || !movie_range_ok(b, BUF_BYTES)) {
    c->r[0] = MOVIE_FAIL;
    return;
  }
  // Offset, size and flag start at 0; the game gets the address to write to and the room there.
  memset(kmem(b), 0, BUF_BYTES);
  kmem_write32(b + BUF_DATA, d->in_buf[i]);
  kmem_write32(b + BUF_CAPACITY, d->in_size);
  c->r[0] = MOVIE_OK;
}

void dec_send_input(guest_cpu *c) {
  movie_decoder *d = decoder_of(c);  // before r0, which holds `this`, takes the status
  c->r[0] = MOVIE_OK;
  if (!d) return;
  uint32_t i = c->r[1], offset = c->r[2], size = c->r[3];
  // The 64-bit timestamp lies on the guest stack with its low word first, and the flags follow it.
  int64_t t = (int64_t)((uint64_t)movie_stack_word(c, 0) | (uint64_t)movie_stack_word(c, 1) << 32);
  uint32_t flags = movie_stack_word(c, 2);
  bool received = false, emitted;
  uint32_t input_event, format_event = 0, output_event = 0;
  {
    guard g(&d->lock);
    if (d->ctx) {
      // The sample must lie inside the input buffer: anything else is no packet.
      if (size > 0 && i < INPUTS && d->in_buf[i] && (uint64_t)offset + size <= d->in_size) {
        d->pkt->data = kmem(d->in_buf[i] + offset);
        d->pkt->size = (int)size;
        d->pkt->pts = t;
        d->pkt->dts = AV_NOPTS_VALUE;
        avcodec_send_packet(d->ctx, d->pkt);  // not reference-counted: FFmpeg takes a padded copy
        d->pkt->data = nullptr;
        d->pkt->size = 0;
      }
      // A null packet starts draining: frames the codec held back come out in the loop below.
      if (flags & MOVIE_EOS) avcodec_send_packet(d->ctx, nullptr);
      // Runs until the codec has no more frames, since one sample may yield none or several.
      // Emptying it here also leaves it ready to take the next packet.
      while (avcodec_receive_frame(d->ctx, d->frame) == 0) {
        received = true;
        int64_t time = d->frame->pts != AV_NOPTS_VALUE ? d->frame->pts : t;
        // While older frames wait, a new one must queue behind them even if a buffer is free, or
        // pictures would come out of order.
        if (d->npending || !emit_frame(d, d->frame, time)) {
          if (d->npending >= MAX_PENDING) {
            log_printf("[movie] output queue full, dropping a frame\n");
          } else {
            // The clone holds its own reference to the data, which would otherwise be lost when
            // d->frame is unreferenced for the next round.
            d->pending[d->npending] = av_frame_clone(d->frame);
            d->pending_time[d->npending++] = time;
          }
        }
        av_frame_unref(d->frame);
      }
    }
    if (flags & MOVIE_EOS) {
      d->eos_pending = 1;
      d->eos_time = t;
    }
    emitted = flush_pending(d);
    // The packet's bytes have been copied by now, so the game may refill this buffer.
    if (i < INPUTS) d->in_busy[i] = 0;
    input_event = signal_target(d, EV_INPUT);
    // received also covers frames that went directly into a buffer in the loop, which
    // flush_pending does not report.
    if (received || emitted) {
      output_event = signal_target(d, EV_OUTPUT);
      if (!d->announced) {
        d->announced = 1;
        format_event = signal_target(d, EV_FORMAT);
      }
    }
  }
  // The signals are guest calls and wait until the mutex is released. The format event goes before
  // the output event, so the game can learn the format before it takes the first output.
  signal_event(c, input_event);
  if (!received && !emitted) return;
  signal_event(c, format_event);
  signal_event(c, output_event);
}

void dec_acquire_output(guest_cpu *c) {
  movie_decoder *d = decoder_of(c);
  c->r[0] = MOVIE_FAIL;
  if (!d) return;
  guard g(&d->lock);
  if (!d->nready) return;
  // Takes the oldest entry off the queue. Its slot stays busy until dec_release_output, so the
  // decoder does not write over it meanwhile.
  ready_entry r = d->ready[0];
  memmove(d->ready, d->ready + 1, (d->nready - 1) * sizeof d->ready[0]);
  d->nready--;
  if (movie_range_ok(c->r[1], 4)) kmem_write32(c->r[1], r.slot);
  if (c->r[2] && movie_range_ok(c->r[2], 8)) kmem_write64(c->r[2], (uint64_t)r.time);
  if (c->r[3] && movie_range_ok(c->r[3], 4)) kmem_write32(c->r[3], r.flags);
  // The fifth argument, passed on the stack: where to store how many outputs are still ready. It
  // may be null.
  uint32_t remaining = movie_stack_word(c, 0);
  if (remaining && movie_range_ok(remaining, 4)) kmem_write32(remaining, d->nready);
  if (d->video && movie_trace_on()) {
    uint32_t consumer = movie_range_ok(c->r[4] + 12, 4) ? kmem_read32(c->r[4] + 12) : 0;
    uint32_t table = movie_range_ok(consumer, 4) ? kmem_read32(consumer) : 0;
    char line[400];
    int n = snprintf(line, sizeof line, "[movie] video frame consumer %x vtable %x:", consumer, table);
    // At most 9 characters for each of 20 words, after a prefix of about 54, stays well below the
    // 400 of the line, so n does not pass its end.
    for (uint32_t k = 0; k < 20; k++)
      n += snprintf(line + n, sizeof line - (size_t)n, " %x",
                    movie_range_ok(table + 4 * k, 4) ? kmem_read32(table + 4 * k) : 0);
    log_printf("%s\n", line);
  }
  c->r[0] = MOVIE_OK;
}

void dec_get_output_buffer(guest_cpu *c) {
  movie_decoder *d = decoder_of(c);
  uint32_t s = c->r[1], b = c->r[2];
  if (!d || s >= OUTPUTS || !movie_range_ok(b, BUF_BYTES)) {
    c->r[0] = MOVIE_FAIL;
    return;
  }
  uint32_t data = kmem_read32(b + BUF_DATA), capacity = kmem_read32(b + BUF_CAPACITY);
  // A buffer this slot described before names one of our own output buffers: copying into it would
  // overwrite a picture the decoder may be filling. It is described again instead.
  bool ours = false;
  // The test for a nonzero data matters: output buffers not yet allocated are 0 and would match an
  // empty address.
  for (uint32_t i = 0; i < OUTPUTS; i++) ours |= data && data == d->out_buf[i];
  if (data && capacity && !ours) {  // the game's own memory
    uint32_t start = kmem_read32(b + BUF_OFFSET);
    // The copy is limited by the room after the offset and by the output's length: capacity 0x1000
    // with offset 0x200 leaves 0xE00 bytes.
    uint32_t count = start < capacity ? capacity - start : 0;
    if (count > d->out_len[s]) count = d->out_len[s];
    // Added in 64 bits so that an address near the top of the window does not wrap round to the
    // bottom. A range that fails the check yields size 0, still with MOVIE_OK.
    uint64_t at = (uint64_t)data + start;
    if (count && d->out_buf[s] && at + count <= (1ull << 32) && movie_range_ok((uint32_t)at, count))
      memmove(kmem((uint32_t)at), kmem(d->out_buf[s]), count);
    else
      count = 0;
    kmem_write32(b + BUF_SIZE, count);
    static std::atomic<int> logged{0};
    if (movie_trace_on() && logged.fetch_add(1, std::memory_order_relaxed) < 4)
      log_printf("[movie] output %s into game buffer %x cap %x off %x (ours %x)\n", d->video ? "video" : "audio", data,
                 capacity, start, d->out_len[s]);
  } else {
    // No copy here: the game reads our output buffer directly, so the data holds only until it
    // releases the slot.
    memset(kmem(b), 0, BUF_BYTES);
    kmem_write32(b + BUF_DATA, d->out_buf[s]);
    kmem_write32(b + BUF_CAPACITY, d->out_size);
    kmem_write32(b + BUF_SIZE, d->out_len[s]);
  }
  c->r[0] = MOVIE_OK;
}

// Answers the size of one output buffer, 0 without a decoder or before configuration, and their
// number.
void dec_get_output_buffer_size(guest_cpu *c) {
  movie_decoder *d = decoder_of(c);
  if (c->r[1] && movie_range_ok(c->r[1], 4)) kmem_write32(c->r[1], d ? d->out_size : 0);
  if (c->r[2] && movie_range_ok(c->r[2], 4)) kmem_write32(c->r[2], OUTPUTS);
  c->r[0] = MOVIE_OK;
}

void dec_release_output(guest_cpu *c) {
  movie_decoder *d = decoder_of(c);  // before r0, which holds `this`, takes the status
  c->r[0] = MOVIE_OK;
  if (!d) return;
  uint32_t s = c->r[1], event;
  {
    guard g(&d->lock);
    // The mutex is dropped for this guest call and taken again to free the slot.
    event = signal_target(d, EV_INPUT);
  }
  signal_event(c, event);
  bool emitted;
  {
    guard g(&d->lock);
    if (s < OUTPUTS) d->out_busy[s] = 0;
    // The freed slot may let a waiting frame or the end marker out, and only then is the output
    // event signalled.
    emitted = flush_pending(d);
    event = emitted ? signal_target(d, EV_OUTPUT) : 0;
  }
  signal_event(c, event);
}

void dec_last_error(guest_cpu *c) { c->r[0] = MOVIE_OK; }

void dec_get_output_buffer_md(guest_cpu *c) {
  // r3 and the decoder are read first, because dec_get_output_buffer replaces r0 with its status.
  uint32_t media = c->r[3];
  movie_decoder *d = decoder_of(c);
  dec_get_output_buffer(c);
  if (c->r[0] == MOVIE_OK && media && d) output_format(d, media);
}

void dec_get_output_buffer_format(guest_cpu *c) {
  if (movie_decoder *d = decoder_of(c)) output_format(d, c->r[2]);
  c->r[0] = MOVIE_OK;
}

// Signals stop first, then the events are cleared without the mutex, then codec and buffers go.
// The mutex is destroyed only after the guard's scope has ended.
void dec_dtor(guest_cpu *c) {
  movie_decoder *d = decoder_of(c);
  if (!d) return;
  uint32_t clear[4];
  {
    guard g(&d->lock);
    stop_locked(d, clear);
  }
  clear_events(c, clear);
  {
    guard g(&d->lock);
    release_codec(d);
  }
  pthread_mutex_destroy(&d->lock);
  // The handle is cleared before the record is freed, so no later lookup can return freed memory.
  // Zeroing the guest word makes a second destructor call find no decoder and return.
  movie_handle_clear(kmem_read32(c->r[0] + 4));
  free(d);
  kmem_write32(c->r[0] + 4, 0);
}

// ---- Constructor ----

static const movie_op k_decoder_ops[VT_SLOTS] = {
    dec_dtor,           dec_dtor,           dec_configure,         dec_register_events,
    dec_get_output_format, dec_start,       dec_stop,              dec_flush,
    dec_flush,          dec_acquire_input,  dec_get_input_buffer,  dec_send_input,
    dec_acquire_output, dec_get_output_buffer, dec_get_output_buffer_size, dec_release_output,
    dec_last_error,     dec_get_output_buffer_md, dec_get_output_buffer_format,
};

// The three arguments are only logged; whether it decodes video or sound is settled in
// dec_configure from the codec itself.
static void dec_ctor(guest_cpu *c) {
  log_printf("[movie] Decoder(type %u, output format %u, mode %u)\n", c->r[1], c->r[2], c->r[3]);
  if (!movie_range_ok(c->r[0], 8)) return;
  movie_decoder *d = (movie_decoder *)calloc(1, sizeof(movie_decoder));
  d->kind = MOVIE_DECODER;
  pthread_mutex_init(&d->lock, nullptr);
  kmem_write32(c->r[0], movie_vtable(VT_DECODER, k_decoder_ops));
  kmem_write32(c->r[0] + 4, movie_handle_new(d));
}

// C1 and C2 are the complete-object and base-object constructors of the C++ ABI; both must be
// replaced, as the game may call either.
HLE_IMPL_NAMED("_ZN5movie7DecoderC1ENS_11DecoderTypeENS_19DecoderOutputFormatENS_11DecoderModeE", dec_ctor);
HLE_IMPL_NAMED("_ZN5movie7DecoderC2ENS_11DecoderTypeENS_19DecoderOutputFormatENS_11DecoderModeE", dec_ctor);
