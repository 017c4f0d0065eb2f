// movie::Extractor over libavformat: opens a movie of the layered romfs, numbers its video and audio
// streams as the game's tracks, describes them into media data and hands out their packets one sample at
// a time. Every operation of every extractor runs on the calling guest thread under one lock.
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "core/hle.h"
#include "os/kernel/kernel.h"
#include "os/movie/movie.h"
#include "shell/log.h"
#include "shell/plat.h"

namespace {

enum : uint32_t { MAX_TRACKS = 16 };

struct movie_extractor : movie_record {
  AVFormatContext *fmt;
  uint32_t tracks[MAX_TRACKS];  // stream indexes, in the game's track order
  uint32_t ntracks;
  uint64_t selected;  // bit (stream index & 63)
  AVPacket *pkt;
  uint8_t have_packet;
  uint8_t eof;
  uint8_t started;  // a packet was read since the file was opened
  // A seek, or a track selected or unselected after the start: the counts no longer cover the file.
  uint8_t partial;
  uint32_t packets[MAX_TRACKS];  // read of each track
  char shown[200];               // the game's path, escaped, for the log
};

std::mutex ex_lock;

// Only the containers and codecs the game's movies use, and only local files: a playlist or a concat
// script saved under a movie's name would otherwise make FFmpeg open other files or network addresses.
const char k_formats[] = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm";
const char k_codecs[] = "h264,aac,vp8,vp9,vorbis,opus";

movie_extractor *extractor_of(const guest_cpu *c) {
  if (!movie_range_ok(c->r[0], 8)) return nullptr;
  return (movie_extractor *)movie_handle_get(kmem_read32(c->r[0] + 4), MOVIE_EXTRACTOR);
}

void release_packet(movie_extractor *e) {
  if (e->have_packet) av_packet_unref(e->pkt);
  e->have_packet = 0;
}

void close_file(movie_extractor *e) {
  release_packet(e);
  av_packet_free(&e->pkt);
  if (e->fmt) avformat_close_input(&e->fmt);
  e->ntracks = 0;
  e->selected = 0;
  e->eof = 0;
  e->started = e->partial = 0;
  memset(e->packets, 0, sizeof e->packets);
}

AVFormatContext *open_movie(const char *host_path) {
  char native[1400];
  plat_utf8_path(host_path, native, sizeof native);
  AVFormatContext *fmt = avformat_alloc_context();
  if (!fmt) return nullptr;
  AVDictionary *opts = nullptr;
  av_dict_set(&opts, "format_whitelist", k_formats, 0);
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  av_dict_set(&opts, "codec_whitelist", k_codecs, 0);
  // "file:" in front: a romfs name with a colon in it is still a local file, never another protocol.
  char url[1408];
  snprintf(url, sizeof url, "file:%s", native);
  int rc = avformat_open_input(&fmt, url, nullptr, &opts);  // frees fmt on failure
  av_dict_free(&opts);
  if (rc < 0) return nullptr;
  if (avformat_find_stream_info(fmt, nullptr) < 0) {
    avformat_close_input(&fmt);
    return nullptr;
  }
  return fmt;
}

void set_data_source(guest_cpu *c, uint32_t path_address) {
  char guest_path[1024], shown[1100];
  if (path_address) movie_guest_text(path_address, guest_path, sizeof guest_path);
  else guest_path[0] = 0;
  if (path_address) log_escape(shown, sizeof shown, guest_path, strlen(guest_path));
  else snprintf(shown, sizeof shown, "(null)");
  const char *mount_end = strstr(guest_path, ":/");
  const char *rest = mount_end ? mount_end + 2 : guest_path;

  std::lock_guard<std::mutex> g(ex_lock);
  movie_extractor *e = extractor_of(c);
  if (!e) {
    c->r[0] = MOVIE_FAIL;
    return;
  }
  close_file(e);  // a second data source replaces the first
  const char *host = romfs_host_path(rest);
  char host_shown[1100];
  if (host) log_escape(host_shown, sizeof host_shown, host, strlen(host));
  log_printf("[movie] open %s -> %s\n", shown, host ? host_shown : "(not found)");
  e->fmt = host ? open_movie(host) : nullptr;
  e->pkt = e->fmt ? av_packet_alloc() : nullptr;
  if (!e->fmt || !e->pkt) {
    log_printf("[movie] cannot open %s\n", shown);
    close_file(e);
    c->r[0] = MOVIE_FAIL;
    return;
  }
  // A movie whose pictures cannot fit the decoder's buffers in the host-allocated area is refused here,
  // as one that cannot be opened, rather than ending the game when its decoder takes them.
  for (unsigned i = 0; i < e->fmt->nb_streams; i++) {
    const AVCodecParameters *p = e->fmt->streams[i]->codecpar;
    if (p->codec_type != AVMEDIA_TYPE_VIDEO || p->width <= 0 || p->height <= 0) continue;
    uint64_t need = movie_decoder_bytes(true, (uint32_t)p->width, (uint32_t)p->height), room = movie_buffer_room();
    if (need <= room) continue;
    log_printf("[movie] %s: its %dx%d pictures need %llu MiB of guest memory, %llu MiB are free: not played\n", shown,
               p->width, p->height, (unsigned long long)((need + (1 << 20) - 1) >> 20), (unsigned long long)(room >> 20));
    close_file(e);
    c->r[0] = MOVIE_FAIL;
    return;
  }
  snprintf(e->shown, sizeof e->shown, "%.*s", (int)sizeof e->shown - 1, shown);
  bool no_audio = getenv("VORN_NO_MOVIE_AUDIO") != nullptr;
  for (unsigned i = 0; i < e->fmt->nb_streams && e->ntracks < MAX_TRACKS; i++) {
    AVMediaType type = e->fmt->streams[i]->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO || (type == AVMEDIA_TYPE_AUDIO && !no_audio)) e->tracks[e->ntracks++] = i;
  }
  c->r[0] = MOVIE_OK;
}

// A file cut short (a broken download, a disk error) plays as far as it goes; the log says so, since the
// game just sees its movie end.
void log_end(movie_extractor *e, int rc) {
  if (rc != AVERROR_EOF) {
    char why[AV_ERROR_MAX_STRING_SIZE] = "";
    av_strerror(rc, why, sizeof why);
    log_printf("[movie] %s ended early: read error (%s)\n", e->shown, why);
    return;
  }
  if (e->partial) return;
  for (uint32_t i = 0; i < e->ntracks; i++) {
    const AVStream *st = e->fmt->streams[e->tracks[i]];
    if ((e->selected >> (e->tracks[i] & 63) & 1) && st->nb_frames > 0 && e->packets[i] < st->nb_frames)
      log_printf("[movie] %s ended early: track %u has %u of %lld frames\n", e->shown, i, e->packets[i],
                 (long long)st->nb_frames);
  }
}

void count_packet(movie_extractor *e) {
  for (uint32_t i = 0; i < e->ntracks; i++)
    if (e->tracks[i] == (uint32_t)e->pkt->stream_index) e->packets[i]++;
}

// The next packet of a selected stream, read ahead and held until advance; false at the end or without file.
bool next_packet(movie_extractor *e) {
  while (e->fmt && !e->have_packet && !e->eof) {
    e->started = 1;
    int rc = av_read_frame(e->fmt, e->pkt);
    if (rc < 0) {
      e->eof = 1;
      log_end(e, rc);
      break;
    }
    if (e->selected >> (e->pkt->stream_index & 63) & 1) {
      e->have_packet = 1;
      count_packet(e);
    } else {
      av_packet_unref(e->pkt);
    }
  }
  return e->have_packet;
}

int64_t to_us(int64_t value, AVRational base) { return av_rescale_q(value, base, AVRational{1, 1000000}); }

}  // namespace

// ---- Slots ----

void ex_dtor_l(guest_cpu *c) {
  std::lock_guard<std::mutex> g(ex_lock);
  movie_extractor *e = extractor_of(c);
  if (!e) return;
  close_file(e);
  movie_handle_clear(kmem_read32(c->r[0] + 4));
  free(e);
  kmem_write32(c->r[0] + 4, 0);
}

void ex_set_data_source_path_l(guest_cpu *c) { set_data_source(c, c->r[1]); }
void ex_set_data_source_reader_l(guest_cpu *c) { set_data_source(c, c->r[2]); }

void ex_get_track_count_l(guest_cpu *c) {
  std::lock_guard<std::mutex> g(ex_lock);
  movie_extractor *e = extractor_of(c);
  if (movie_range_ok(c->r[1], 4)) kmem_write32(c->r[1], e && e->fmt ? e->ntracks : 0);
  c->r[0] = MOVIE_OK;
}

void ex_get_track_config_l(guest_cpu *c) {
  std::lock_guard<std::mutex> g(ex_lock);
  movie_extractor *e = extractor_of(c);
  movie_media *m = movie_media_of(c->r[2]);
  int track = (int)c->r[1];
  if (m) media_clear(m);
  if (!e || !e->fmt || !m || track < 0 || (uint32_t)track >= e->ntracks) {
    c->r[0] = MOVIE_FAIL;
    return;
  }
  AVStream *st = e->fmt->streams[e->tracks[track]];
  const AVCodecParameters *p = st->codecpar;
  AVCodecParameters *copy = avcodec_parameters_alloc();
  if (copy && avcodec_parameters_copy(copy, p) < 0) avcodec_parameters_free(&copy);
  media_set_params(m, copy);
  bool video = p->codec_type == AVMEDIA_TYPE_VIDEO;
  if (!video) {
    media_set_text(m, "mime",
                   p->codec_id == AV_CODEC_ID_VORBIS ? "audio/vorbis"
                   : p->codec_id == AV_CODEC_ID_OPUS ? "audio/opus"
                                                     : "audio/mp4a-latm");
    media_set_number(m, "sample-rate", p->sample_rate);
    media_set_number(m, "channel-count", p->ch_layout.nb_channels);
    media_set_number(m, "max-input-size", 0x40000);
  } else {
    media_set_text(m, "mime",
                   p->codec_id == AV_CODEC_ID_VP9   ? "video/x-vnd.on2.vp9"
                   : p->codec_id == AV_CODEC_ID_VP8 ? "video/x-vnd.on2.vp8"
                                                    : "video/avc");
    media_set_number(m, "width", p->width);
    media_set_number(m, "height", p->height);
    int rate = st->avg_frame_rate.den ? st->avg_frame_rate.num / st->avg_frame_rate.den : 0;
    media_set_number(m, "frame-rate", rate ? rate : 30);
    media_set_number(m, "max-input-size", 0x400000);
  }
  int64_t duration = st->duration != AV_NOPTS_VALUE ? to_us(st->duration, st->time_base)
                     : e->fmt->duration != AV_NOPTS_VALUE ? e->fmt->duration
                                                          : 0;
  if (duration > 0) media_set_number(m, "durationUs", duration);
  log_printf("[movie] track %d: %s\n", track, video ? "video" : "audio");
  c->r[0] = MOVIE_OK;
}

static void select_track(guest_cpu *c, bool on) {
  std::lock_guard<std::mutex> g(ex_lock);
  movie_extractor *e = extractor_of(c);
  int track = (int)c->r[1];
  if (e && track >= 0 && (uint32_t)track < e->ntracks) {
    uint64_t bit = 1ull << (e->tracks[track] & 63);
    e->selected = on ? e->selected | bit : e->selected & ~bit;
    if (e->started) e->partial = 1;
  }
  c->r[0] = MOVIE_OK;
}
void ex_select_track_l(guest_cpu *c) { select_track(c, true); }
void ex_unselect_track_l(guest_cpu *c) { select_track(c, false); }

void ex_seek_l(guest_cpu *c) {
  std::lock_guard<std::mutex> g(ex_lock);
  movie_extractor *e = extractor_of(c);
  if (!e || !e->fmt) {
    c->r[0] = MOVIE_FAIL;
    return;
  }
  release_packet(e);
  e->eof = 0;
  e->partial = 1;
  // The default stream's key frames, with the time rounded down into its time base: FFmpeg's own
  // conversion rounds to the nearest tick and would land 1 us before a key frame on that key frame.
  int index = av_find_default_stream_index(e->fmt);
  if (index >= 0) {
    AVRational base = e->fmt->streams[index]->time_base;
    int64_t ts = av_rescale_rnd((int64_t)movie_pair(c, 2), base.den, (int64_t)base.num * 1000000, AV_ROUND_DOWN);
    av_seek_frame(e->fmt, index, ts, AVSEEK_FLAG_BACKWARD);
  }
  c->r[0] = MOVIE_OK;
}

void ex_get_sample_track_l(guest_cpu *c) {
  std::lock_guard<std::mutex> g(ex_lock);
  movie_extractor *e = extractor_of(c);
  if (!e || !next_packet(e)) {
    c->r[0] = MOVIE_FAIL;
    return;
  }
  uint32_t track = 0;
  for (uint32_t i = 0; i < e->ntracks; i++)
    if (e->tracks[i] == (uint32_t)e->pkt->stream_index) track = i;
  if (movie_range_ok(c->r[1], 4)) kmem_write32(c->r[1], track);
  c->r[0] = MOVIE_OK;
}

void ex_read_l(guest_cpu *c) {
  std::lock_guard<std::mutex> g(ex_lock);
  movie_extractor *e = extractor_of(c);
  uint32_t b = c->r[1];
  if (!e || !next_packet(e) || !movie_range_ok(b, BUF_BYTES)) {
    c->r[0] = MOVIE_FAIL;
    return;
  }
  uint32_t length = (uint32_t)e->pkt->size, capacity = kmem_read32(b + BUF_CAPACITY);
  if (length > capacity) {
    log_printf("[movie] packet %u > buffer %u\n", length, capacity);
    length = capacity;
  }
  uint32_t data = kmem_read32(b + BUF_DATA);
  if (length && !movie_range_ok(data, length)) {
    c->r[0] = MOVIE_FAIL;
    return;
  }
  if (length) memcpy(kmem(data), e->pkt->data, length);
  kmem_write32(b + BUF_OFFSET, 0);
  kmem_write32(b + BUF_SIZE, length);
  c->r[0] = MOVIE_OK;
}

void ex_advance_l(guest_cpu *c) {
  std::lock_guard<std::mutex> g(ex_lock);
  if (movie_extractor *e = extractor_of(c)) release_packet(e);
  c->r[0] = MOVIE_OK;
}

void ex_get_sample_time_l(guest_cpu *c) {
  std::lock_guard<std::mutex> g(ex_lock);
  movie_extractor *e = extractor_of(c);
  if (!e || !next_packet(e)) {
    c->r[0] = MOVIE_FAIL;
    return;
  }
  int64_t t = e->pkt->pts != AV_NOPTS_VALUE ? e->pkt->pts : e->pkt->dts;
  t = to_us(t, e->fmt->streams[e->pkt->stream_index]->time_base);
  if (movie_range_ok(c->r[1], 8)) kmem_write64(c->r[1], (uint64_t)t);
  c->r[0] = MOVIE_OK;
}

void ex_buffered_range_l(guest_cpu *c) {
  std::lock_guard<std::mutex> g(ex_lock);
  movie_extractor *e = extractor_of(c);
  int64_t duration = e && e->fmt && e->fmt->duration != AV_NOPTS_VALUE && e->fmt->duration > 0 ? e->fmt->duration : 0;
  if (movie_range_ok(c->r[1], 8)) kmem_write64(c->r[1], 0);
  if (movie_range_ok(c->r[2], 8)) kmem_write64(c->r[2], (uint64_t)duration);
  c->r[0] = MOVIE_OK;
}

// ---- Constructor ----

static const movie_op k_extractor_ops[VT_SLOTS] = {
    ex_dtor_l,             ex_dtor_l,          ex_set_data_source_path_l, movie_log_slot,
    ex_get_track_count_l,  ex_get_track_config_l, ex_select_track_l,      ex_unselect_track_l,
    ex_seek_l,             ex_get_sample_track_l, ex_read_l,              ex_advance_l,
    ex_get_sample_time_l,  movie_log_slot,     ex_buffered_range_l,       ex_set_data_source_reader_l,
};

static void ex_ctor(guest_cpu *c) {
  log_printf("[movie] Extractor(container %u, cache %u)\n", c->r[1], c->r[2]);
  if (!movie_range_ok(c->r[0], 8)) return;
  movie_extractor *e = (movie_extractor *)calloc(1, sizeof(movie_extractor));
  e->kind = MOVIE_EXTRACTOR;
  kmem_write32(c->r[0], movie_vtable(VT_EXTRACTOR, k_extractor_ops));
  kmem_write32(c->r[0] + 4, movie_handle_new(e));
}

HLE_IMPL_NAMED("_ZN5movie9ExtractorC1ENS_13ContainerTypeENS_9CacheSizeE", ex_ctor);
HLE_IMPL_NAMED("_ZN5movie9ExtractorC2ENS_13ContainerTypeENS_9CacheSizeE", ex_ctor);
