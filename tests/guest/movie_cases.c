/* The movie cases: the title imports the movie library's constructors by their mangled names and plays
   "movie/title.mp4" of the romfs through the objects' virtual table slots, as the game does, with its own
   nn::os events. Without that movie (the plain title run) the playback cases are skipped. The host test
   compares the reported picture hash with ffmpeg's NV12 of the same file. Damaged movies beside it (no
   usable track, cut short, not a movie) must each end their playback. */
#include "title.h"

struct movie_obj {
  unsigned vtable, handle, spare[6];
};
struct media {
  unsigned handle, spare[7];
};
struct mbuf {
  unsigned offset, size, unused0[2];
  unsigned char flag, unused1[3];
  unsigned capacity, unused2[2], data;
};
/* The library only hands the address to the game's own event functions below. */
struct event {
  unsigned signalled, signals, clears;
};

void media_ctor(struct media *m) __asm__("_ZN5movie9MediaDataC1Ev");
void media_dtor(struct media *m) __asm__("_ZN5movie9MediaDataD1Ev");
int media_find_int32(const struct media *m, const char *key, int *out) __asm__("_ZNK5movie9MediaData9FindInt32EPKcPi");
int media_find_string(const struct media *m, const char *key, const char **out)
    __asm__("_ZNK5movie9MediaData10FindStringEPKcPS2_");
void buffer_ctor(struct mbuf *b) __asm__("_ZN5movie6BufferC1Ev");
unsigned buffer_size(const struct mbuf *b) __asm__("_ZNK5movie6Buffer4SizeEv");
void extractor_ctor(struct movie_obj *e, int container, int cache)
    __asm__("_ZN5movie9ExtractorC1ENS_13ContainerTypeENS_9CacheSizeE");
void decoder_ctor(struct movie_obj *d, int type, int format, int mode)
    __asm__("_ZN5movie7DecoderC1ENS_11DecoderTypeENS_19DecoderOutputFormatENS_11DecoderModeE");

void signal_event(struct event *e) __asm__("_ZN2nn2os11SignalEventEPNS0_9EventTypeE");
void clear_event(struct event *e) __asm__("_ZN2nn2os10ClearEventEPNS0_9EventTypeE");
void signal_event(struct event *e) {
  e->signalled = 1;
  e->signals++;
}
void clear_event(struct event *e) {
  e->signalled = 0;
  e->clears++;
}

#define SLOT(o, n) (((void *const *)(o)->vtable)[n])
typedef unsigned (*slot0)(struct movie_obj *);
typedef unsigned (*slot1)(struct movie_obj *, unsigned);
typedef unsigned (*slot2)(struct movie_obj *, unsigned, unsigned);
typedef unsigned (*send_slot)(struct movie_obj *, int, unsigned, unsigned, long long, unsigned);
typedef unsigned (*acquire_slot)(struct movie_obj *, int *, long long *, unsigned *, int *);
static unsigned call0(struct movie_obj *o, int n) { return ((slot0)SLOT(o, n))(o); }
static unsigned call1(struct movie_obj *o, int n, unsigned a) { return ((slot1)SLOT(o, n))(o, a); }
static unsigned call2(struct movie_obj *o, int n, unsigned a, unsigned b) { return ((slot2)SLOT(o, n))(o, a, b); }

struct track {
  struct movie_obj dec;
  struct media format;
  struct event ev[4];
  struct event *events[4];
  unsigned outputs, bytes, hash, ends, stuck;
};

static struct movie_obj s_ex;
static struct track s_video, s_audio;
static struct mbuf s_buf;
static void (*s_report)(const char *name, unsigned got, unsigned want);

static unsigned fnv(unsigned h, const unsigned char *p, unsigned n) {
  for (unsigned i = 0; i < n; i++) h = (h ^ p[i]) * 16777619u;
  return h;
}

static unsigned text_is(const char *a, const char *b) {
  while (*a && *a == *b) a++, b++;
  return *a == *b;
}

static void info(const char *label, unsigned a, unsigned b) {
  char line[96];
  unsigned at = 0;
  for (const char *s = label; *s; s++) line[at++] = *s;
  unsigned v[2] = {a, b};
  for (int k = 0; k < 2; k++) {
    line[at++] = ' ';
    for (int i = 0; i < 8; i++) line[at++] = "0123456789abcdef"[(v[k] >> (28 - 4 * i)) & 15];
  }
  line[at] = 0;
  svc_output_debug_string(line, at);
}

/* Takes every ready output, hashing its bytes, and releases it. */
static void drain(struct track *t) {
  int slot, remaining;
  long long time;
  unsigned flags;
  while (((acquire_slot)SLOT(&t->dec, 12))(&t->dec, &slot, &time, &flags, &remaining) == 0) {
    buffer_ctor(&s_buf);
    call2(&t->dec, 13, (unsigned)slot, (unsigned)&s_buf);
    if (flags & 4) t->ends++;
    else t->outputs++;
    t->bytes += buffer_size(&s_buf);
    t->hash = fnv(t->hash, (const unsigned char *)s_buf.data + s_buf.offset, s_buf.size);
    call1(&t->dec, 15, (unsigned)slot);
  }
}

/* A free input buffer, waiting while the decoder's threads finish earlier ones; -1 (and the track given
   up) when none comes within about 1 s, as with a decoder that was never configured. */
static int free_input(struct track *t) {
  int index, left;
  for (int tries = 0; !t->stuck && tries < 1000; tries++) {
    if (call2(&t->dec, 9, (unsigned)&index, (unsigned)&left) == 0) return index;
    drain(t);
    svc_sleep_thread(1000000);
  }
  t->stuck = 1;
  return -1;
}

/* The extractor's next sample into a free input buffer of the track's decoder. */
static void feed(struct track *t, long long time) {
  int index = free_input(t);
  if (index < 0) return;
  buffer_ctor(&s_buf);
  call2(&t->dec, 10, (unsigned)index, (unsigned)&s_buf);
  call1(&s_ex, 10, (unsigned)&s_buf);
  ((send_slot)SLOT(&t->dec, 11))(&t->dec, index, s_buf.offset, s_buf.size, time, 0);
}

static void send_end(struct track *t, long long time) {
  int index = free_input(t);
  if (index >= 0) ((send_slot)SLOT(&t->dec, 11))(&t->dec, index, 0, 0, time, 4);
}

static void open_track(struct track *t, int number) {
  unsigned char *p = (unsigned char *)t;
  for (unsigned i = 0; i < sizeof *t; i++) p[i] = 0;
  media_ctor(&t->format);
  call2(&s_ex, 5, (unsigned)number, (unsigned)&t->format);
  call1(&s_ex, 6, (unsigned)number);
  decoder_ctor(&t->dec, number, 0, 0);
  t->hash = 2166136261u;
  for (int i = 0; i < 4; i++) t->events[i] = &t->ev[i];
  call1(&t->dec, 2, (unsigned)&t->format);
  call1(&t->dec, 3, (unsigned)t->events);
  call0(&t->dec, 5);
}

/* Every sample of the selected tracks through the decoders, then the end of stream, then what is left. */
static void play(void) {
  int track;
  long long time = 0, last = 0;
  while (call1(&s_ex, 9, (unsigned)&track) == 0) {
    call1(&s_ex, 12, (unsigned)&time);
    last = time;
    feed(track == 0 ? &s_video : &s_audio, time);
    call0(&s_ex, 11);
    drain(&s_video);
    drain(&s_audio);
  }
  send_end(&s_video, last);
  send_end(&s_audio, last);
  drain(&s_video);
  drain(&s_audio);
}

/* A damaged movie plays as far as it goes and the playback ends: whether it opened, its track count,
   the video frames, and whether the end of stream came out of the video decoder. */
static void play_hostile(const char *path, unsigned *opened, unsigned *count, unsigned *frames) {
  int n = 0;
  extractor_ctor(&s_ex, 0, 0);
  *opened = call1(&s_ex, 2, (unsigned)path) == 0;
  call1(&s_ex, 4, (unsigned)&n);
  *count = (unsigned)n;
  open_track(&s_video, 0);
  open_track(&s_audio, 1);
  play();
  *frames = s_video.outputs;
  call0(&s_video.dec, 0);
  call0(&s_audio.dec, 0);
  call0(&s_ex, 0);
  media_dtor(&s_video.format);
  media_dtor(&s_audio.format);
}

static void hostile_cases(void (*report)(const char *name, unsigned got, unsigned want)) {
  unsigned opened, count, frames;
  /* A movie whose only track is a subtitle: nothing to decode, and the title does not wait forever. */
  play_hostile("rom:/movie/notracks.mp4", &opened, &count, &frames);
  report("movie_no_tracks_plays_nothing", count * 100 + frames, 0);
  /* The first half of the title's movie: some frames, then the end. */
  play_hostile("rom:/movie/cut.mp4", &opened, &count, &frames);
  report("movie_cut_plays_part", opened && count == 2 && frames > 0 && frames < 60, 1);
  /* A text file renamed to .mp4 is refused and plays nothing. */
  play_hostile("rom:/movie/notmovie.mp4", &opened, &count, &frames);
  report("movie_not_a_movie_refused", opened * 100 + count * 10 + frames, 0);
}

void movie_cases(void (*report)(const char *name, unsigned got, unsigned want)) {
  s_report = report;
  extractor_ctor(&s_ex, 0, 0);
  if (call1(&s_ex, 2, (unsigned)"rom:/movie/title.mp4") != 0) {
    const char skip[] = "skip movie cases (no movie/title.mp4 in the romfs)";
    svc_output_debug_string(skip, sizeof skip - 1);
    call0(&s_ex, 0);
    return;
  }
  int count = -1, width = 0, height = 0;
  call1(&s_ex, 4, (unsigned)&count);
  report("movie_track_count", (unsigned)count, 2);
  open_track(&s_video, 0);
  open_track(&s_audio, 1);
  const char *mime = 0;
  media_find_string(&s_video.format, "mime", &mime);
  report("movie_video_mime", mime && text_is(mime, "video/avc"), 1);
  media_find_int32(&s_video.format, "width", &width);
  media_find_int32(&s_video.format, "height", &height);
  report("movie_video_size", (unsigned)(width * 1000 + height), 160 * 1000 + 90);
  report("movie_start_signals_input", s_video.ev[0].signalled + s_audio.ev[0].signalled, 2);

  play();
  report("movie_video_frames", s_video.outputs, 60);
  report("movie_ends_once", s_video.ends * 10 + s_audio.ends, 11);
  report("movie_format_changed_once", s_video.ev[2].signals * 10 + s_audio.ev[2].signals, 11);
  report("movie_output_signalled", s_video.ev[1].signals > 0 && s_audio.ev[1].signals > 0, 1);
  report("movie_audio_whole_frames", s_audio.bytes > 0 && s_audio.bytes % 4 == 0, 1);
  info("movie video frames/fnv", s_video.outputs, s_video.hash);

  /* Stop clears all four events through the game's own function and silences the decoder. */
  call0(&s_video.dec, 6);
  unsigned clears = s_video.ev[0].clears + s_video.ev[1].clears + s_video.ev[2].clears + s_video.ev[3].clears;
  report("movie_stop_clears_events", clears, 4);
  unsigned before = s_video.ev[0].signals;
  call1(&s_video.dec, 15, 0);
  report("movie_stopped_is_silent", s_video.ev[0].signals - before, 0);

  call0(&s_video.dec, 1);
  call0(&s_audio.dec, 0);
  call0(&s_ex, 0);
  report("movie_destroyed_handles", s_video.dec.handle + s_audio.dec.handle + s_ex.handle, 0);
  media_dtor(&s_video.format);
  media_dtor(&s_audio.format);
  hostile_cases(report);
}
