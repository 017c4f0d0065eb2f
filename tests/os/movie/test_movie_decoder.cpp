// The movie decoder fed by the extractor through the guest virtual tables, as the game plays a movie:
// decoded pictures must equal `ffmpeg -pix_fmt nv12` of the same file frame by frame, decoded sound must
// equal ffmpeg's after the AAC priming samples, and the queues must keep order, drop and end as specified.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "movie_fixture.h"

namespace {

enum { EX_CONFIG = 5, EX_SELECT = 6, EX_TRACK = 9, EX_READ = 10, EX_ADVANCE = 11, EX_TIME = 12 };
enum { DEC_CONFIGURE = 2, DEC_EVENTS = 3, DEC_FORMAT = 4, DEC_START = 5, DEC_STOP = 6, DEC_FLUSH = 7,
       DEC_ACQUIRE_IN = 9, DEC_IN_BUFFER = 10, DEC_SEND = 11, DEC_ACQUIRE_OUT = 12, DEC_OUT_BUFFER = 13,
       DEC_OUT_SIZE = 14, DEC_RELEASE = 15, DEC_LAST_ERROR = 16, DEC_OUT_BUFFER_MD = 17, DEC_OUT_FORMAT = 18 };

uint32_t new_decoder() {
  uint32_t d = guest_alloc(16);
  call_sym("_ZN5movie7DecoderC1ENS_11DecoderTypeENS_19DecoderOutputFormatENS_11DecoderModeE", {d, 1, 2, 3});
  return d;
}

struct output {
  int64_t time;
  uint32_t flags;
  std::string bytes;
};

// One track of a movie played the way the game plays it.
struct player {
  uint32_t ex = 0, dec = 0, media = 0;
  uint32_t in_buffer = 0, out_buffer = 0, index = 0, slot = 0, time = 0, flags = 0, remaining = 0, free_after = 0;
  bool at_end = false;

  player(const std::string &guest_path, uint32_t track) {
    ex = open_extractor(guest_path);
    media = new_media();
    EXPECT_EQ(call_slot(ex, EX_CONFIG, {track, media}), MOVIE_OK);
    call_slot(ex, EX_SELECT, {track});
    dec = new_decoder();
    EXPECT_EQ(call_slot(dec, DEC_CONFIGURE, {media}), MOVIE_OK);
    EXPECT_EQ(call_slot(dec, DEC_START), MOVIE_OK);
    in_buffer = guest_alloc(BUF_BYTES);
    out_buffer = guest_alloc(BUF_BYTES);
    index = guest_alloc(4), slot = guest_alloc(4), time = guest_alloc(8), flags = guest_alloc(4);
    remaining = guest_alloc(4), free_after = guest_alloc(4);
  }
  ~player() {
    call_slot(dec, 0);
    call_slot(ex, 0);
  }
  // Sends the next sample (or, at the end, the end-of-stream input); false once that was sent.
  bool feed() {
    if (at_end) return false;
    if (call_slot(dec, DEC_ACQUIRE_IN, {index, free_after}) != MOVIE_OK) return true;
    uint32_t i = g32(index);
    EXPECT_EQ(call_slot(dec, DEC_IN_BUFFER, {i, in_buffer}), MOVIE_OK);
    if (call_slot(ex, EX_READ, {in_buffer}) != MOVIE_OK) {
      at_end = true;
      send(i, 0, 0, 0, MOVIE_EOS);
      return false;
    }
    call_slot(ex, EX_TIME, {time});
    send(i, g32(in_buffer + BUF_OFFSET), g32(in_buffer + BUF_SIZE), (int64_t)g64(time), 0);
    call_slot(ex, EX_ADVANCE);
    return true;
  }
  void send(uint32_t i, uint32_t offset, uint32_t size, int64_t t, uint32_t f) {
    EXPECT_EQ(call_slot(dec, DEC_SEND, {i, offset, size}, {(uint32_t)t, (uint32_t)((uint64_t)t >> 32), f}), MOVIE_OK);
  }
  // Takes one ready output without releasing it.
  bool take(output *out, uint32_t *taken_slot = nullptr) {
    if (call_slot(dec, DEC_ACQUIRE_OUT, {slot, time, flags}, {remaining}) != MOVIE_OK) return false;
    EXPECT_EQ(call_slot(dec, DEC_OUT_BUFFER, {g32(slot), out_buffer}), MOVIE_OK);
    out->time = (int64_t)g64(time);
    out->flags = g32(flags);
    out->bytes.assign((const char *)kmem(g32(out_buffer + BUF_DATA)) + g32(out_buffer + BUF_OFFSET),
                      g32(out_buffer + BUF_SIZE));
    if (taken_slot) *taken_slot = g32(slot);
    return true;
  }
  bool take_and_release(output *out) {
    uint32_t s;
    if (!take(out, &s)) return false;
    call_slot(dec, DEC_RELEASE, {s});
    return true;
  }
  // The whole track: every output up to and including the end-of-stream entry.
  std::vector<output> play() {
    std::vector<output> outs;
    output o;
    for (int guard = 0; guard < 100000; guard++) {
      bool more = feed();
      while (take_and_release(&o)) {
        outs.push_back(o);
        if (o.flags & MOVIE_EOS) return outs;
      }
      if (!more && at_end && guard > 0) {
        // The end was sent: whatever is left comes out as buffers are released.
        if (!take_and_release(&o)) break;
        outs.push_back(o);
        if (o.flags & MOVIE_EOS) return outs;
      }
    }
    return outs;
  }
};

std::string ffmpeg_raw(const std::string &file, const std::vector<std::string> &format_args) {
  static int n;
  std::string out = movie_game_dir() / ("ref" + std::to_string(n++) + ".raw");
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", file};
  argv.insert(argv.end(), format_args.begin(), format_args.end());
  argv.push_back(out);
  child_result r = run_program(argv);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return read_file(out);
}

// Our NV12 layout keeps height / 2 chroma rows of width / 2 pairs at the picture's pitch; ffmpeg's keeps
// the rounded-up counts. Compares what both hold.
void expect_pictures(const std::string &file, const std::vector<output> &got, uint32_t w, uint32_t h) {
  std::string ref = ffmpeg_raw(file, {"-vsync", "passthrough", "-f", "rawvideo", "-pix_fmt", "nv12"});
  size_t cw = (w + 1) / 2 * 2, ch = (h + 1) / 2, ref_frame = (size_t)w * h + cw * ch;
  ASSERT_FALSE(got.empty());
  ASSERT_EQ(got.back().flags, MOVIE_EOS);
  EXPECT_EQ(got.back().bytes.size(), 0u);
  size_t frames = got.size() - 1;
  ASSERT_EQ(frames * ref_frame, ref.size());
  for (size_t f = 0; f < frames; f++) {
    const std::string &mine = got[f].bytes;
    ASSERT_EQ(mine.size(), (size_t)(h + h / 2) * w) << "frame " << f;
    const char *theirs = ref.data() + f * ref_frame;
    ASSERT_EQ(mine.compare(0, (size_t)w * h, theirs, (size_t)w * h), 0) << "luma of frame " << f;
    for (uint32_t y = 0; y < h / 2; y++)
      ASSERT_EQ(mine.compare((size_t)w * h + (size_t)y * w, w / 2 * 2, theirs + (size_t)w * h + y * cw, w / 2 * 2), 0)
          << "chroma row " << y << " of frame " << f;
  }
}

struct picture_case {
  const char *name;
  const char *size;
  std::vector<std::string> codec;
  uint32_t w, h;
};

class MoviePictures : public testing::TestWithParam<picture_case> {};

TEST_P(MoviePictures, EqualFfmpegsNv12FrameByFrame) {
  const picture_case &pc = GetParam();
  std::string size = pc.size;
  if (size.find(':') == std::string::npos) size += ":rate=30";
  std::string file = make_movie(pc.name, "size=" + size, "", pc.codec, 1);
  player p(std::string("rom:/movie/") + pc.name, 0);
  EXPECT_EQ(media_number(p.media, "width"), pc.w);
  expect_pictures(file, p.play(), pc.w, pc.h);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, MoviePictures,
    testing::Values(picture_case{"even.mp4", "160x90", {"-c:v", "libx264", "-g", "10", "-pix_fmt", "yuv420p"}, 160, 90},
                    // H.264 crops 4:2:0 pictures in steps of two pixels: an odd size comes as 4:4:4.
                    picture_case{"odd.mp4", "161x91:rate=30,format=yuv444p", {"-c:v", "libx264", "-pix_fmt", "yuv444p"}, 161, 91},
                    picture_case{"bframes.mp4", "96x64", {"-c:v", "libx264", "-bf", "3", "-pix_fmt", "yuv420p"}, 96, 64},
                    picture_case{"high10.mp4", "96x64", {"-c:v", "libx264", "-pix_fmt", "yuv420p10le"}, 96, 64},
                    picture_case{"yuv444.mp4", "96x64", {"-c:v", "libx264", "-pix_fmt", "yuv444p"}, 96, 64}),
    [](const testing::TestParamInfo<picture_case> &info) {
      std::string n = info.param.name;
      return n.substr(0, n.find('.'));
    });

// Sound: ffmpeg's float samples through the same conversion, after the priming samples ffmpeg drops.
void expect_sound(const std::string &file, const std::vector<output> &got, uint32_t channels) {
  std::string ref_bytes = ffmpeg_raw(file, {"-f", "f32le", "-ac", std::to_string(channels)});
  std::vector<int16_t> ref(ref_bytes.size() / 4);
  for (size_t i = 0; i < ref.size(); i++) {
    float v;
    memcpy(&v, ref_bytes.data() + 4 * i, 4);
    v = v < -1 ? -1 : v > 1 ? 1 : v;
    ref[i] = (int16_t)(v * 32767.0f);
  }
  std::vector<int16_t> mine;
  for (const output &o : got) {
    size_t at = mine.size();
    mine.resize(at + o.bytes.size() / 2);
    memcpy(mine.data() + at, o.bytes.data(), o.bytes.size() / 2 * 2);
  }
  ASSERT_EQ(got.back().flags, MOVIE_EOS);
  ASSERT_GT(mine.size(), ref.size() / 2);
  // The offset in frames at which the most samples of ffmpeg's first frames agree (a tone is periodic, so
  // a product correlation has many near-equal peaks; equal samples have one).
  size_t best = 0, best_score = 0;
  size_t span = std::min<size_t>(4096, ref.size() / channels);
  for (size_t off = 0; off <= 4096 && (off + span) * channels <= mine.size(); off++) {
    size_t score = 0;
    for (size_t i = 0; i < span * channels; i++) score += mine[off * channels + i] == ref[i] && ref[i] != 0;
    if (score > best_score) best_score = score, best = off;
  }
  EXPECT_EQ(best, 1024u);
  size_t n = std::min(ref.size(), mine.size() - best * channels);
  ASSERT_GT(n, ref.size() * 9 / 10);
  size_t mismatches = 0;
  for (size_t i = 0; i < n; i++) mismatches += mine[best * channels + i] != ref[i];
  EXPECT_EQ(mismatches, 0u);
}

// A picture size that changes mid-stream (a second stream's headers in band) to a smaller one: its
// pictures are scaled to the configured size, never read past their planes, the way ffmpeg scales them.
TEST(MovieDecoder, APictureSizeChangeIsScaledToTheConfiguredSize) {
  const temp_dir &dir = movie_game_dir();
  std::string file = dir / "romfs/movie/resize.mp4";
  auto segment = [](const std::string &size, const std::string &out) {
    return "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" + size +
           ":rate=30 -frames:v 10 -c:v libx264 -bf 0 -f h264 " + out;
  };
  std::string script = "cd '" + dir.path + "' && " + segment("96x64", "big.h264") + " && " +
                       segment("64x48", "small.h264") + " && cat big.h264 small.h264 > both.h264 && " +
                       "ffmpeg -hide_banner -loglevel error -y -r 30 -i both.h264 -c copy '" + file + "'";
  child_result made = run_program({"sh", "-c", script});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  movie_romfs_build();
  player p("rom:/movie/resize.mp4", 0);
  std::vector<output> got = p.play();
  ASSERT_EQ(got.size(), 21u);
  expect_pictures(file, got, 96, 64);
}

TEST(MovieSound, StereoEqualsFfmpegAfterThePrimingSamples) {
  std::string file = movie_plain();
  player p("rom:/movie/plain.mp4", 1);
  EXPECT_EQ(media_number(p.media, "channel-count"), 2);
  expect_sound(file, p.play(), 2);
}

TEST(MovieSound, SixChannelsEqualFfmpegAfterThePrimingSamples) {
  std::string file = make_movie("six.mp4", "size=64x64:rate=30", "frequency=300:sample_rate=48000",
                                {"-c:v", "libx264", "-c:a", "aac", "-ac", "6"}, 1);
  player p("rom:/movie/six.mp4", 1);
  EXPECT_EQ(media_number(p.media, "channel-count"), 6);
  expect_sound(file, p.play(), 6);
}

TEST(MovieDecoder, VideoOnlyMovieHasOneTrackAndPlays) {
  std::string file = make_movie("video_only.mp4", "size=64x48:rate=30", "", {"-c:v", "libx264"}, 1);
  player p("rom:/movie/video_only.mp4", 0);
  uint32_t count = guest_alloc(4);
  call_slot(p.ex, 4, {count});
  EXPECT_EQ(g32(count), 1u);
  expect_pictures(file, p.play(), 64, 48);
}

TEST(MovieDecoder, OutputFormatDescribesNv12AndRawSound) {
  movie_plain();
  player v("rom:/movie/plain.mp4", 0);
  uint32_t m = new_media();
  EXPECT_EQ(call_slot(v.dec, DEC_FORMAT, {m}), MOVIE_OK);
  EXPECT_EQ(media_text(m, "mime"), "video/raw");
  std::pair<const char *, int64_t> keys[] = {{"width", 160}, {"height", 90}, {"stride", 160}, {"slice-height", 90},
                                             {"color-format", 21}, {"nv12-y-stride", 160}, {"nv12-y-offset", 0},
                                             {"nv12-uv-offset", 160 * 90}, {"nv12-colorspace", 0}};
  for (auto &k : keys) EXPECT_EQ(media_number(m, k.first), k.second) << k.first;
  uint32_t size = guest_alloc(4), count = guest_alloc(4);
  EXPECT_EQ(call_slot(v.dec, DEC_OUT_SIZE, {size, count}), MOVIE_OK);
  EXPECT_EQ(g32(size), 160u + 160 * 90 * 3 / 2);
  EXPECT_EQ(g32(count), 8u);
  player a("rom:/movie/plain.mp4", 1);
  EXPECT_EQ(call_slot(a.dec, DEC_OUT_FORMAT, {0, m}), MOVIE_OK);
  EXPECT_EQ(media_text(m, "mime"), "audio/raw");
  EXPECT_EQ(media_number(m, "sample-rate"), 48000);
  EXPECT_EQ(media_number(m, "channel-count"), 2);
  EXPECT_EQ(media_number(m, "width"), -1);
  EXPECT_EQ(call_slot(a.dec, DEC_OUT_SIZE, {size, 0}), MOVIE_OK);
  EXPECT_EQ(g32(size), 0x10000u);
  EXPECT_EQ(call_slot(a.dec, DEC_LAST_ERROR), MOVIE_OK);
}

TEST(MovieDecoder, AcquireInputAnswersTheLowestFreeIndexAndHowManyAreLeft) {
  movie_plain();
  player p("rom:/movie/plain.mp4", 0);
  uint32_t want_left[] = {3, 2, 1, 0};
  for (uint32_t i = 0; i < 4; i++) {
    ASSERT_EQ(call_slot(p.dec, DEC_ACQUIRE_IN, {p.index, p.free_after}), MOVIE_OK);
    EXPECT_EQ(g32(p.index), i);
    EXPECT_EQ(g32(p.free_after), want_left[i]);
  }
  EXPECT_EQ(call_slot(p.dec, DEC_ACQUIRE_IN, {p.index, 0}), MOVIE_FAIL);
  p.send(2, 0, 0, 0, 0);  // an empty send frees its buffer
  ASSERT_EQ(call_slot(p.dec, DEC_ACQUIRE_IN, {p.index, 0}), MOVIE_OK);
  EXPECT_EQ(g32(p.index), 2u);
  EXPECT_EQ(call_slot(p.dec, DEC_IN_BUFFER, {4, p.in_buffer}), MOVIE_FAIL);
  ASSERT_EQ(call_slot(p.dec, DEC_IN_BUFFER, {1, p.in_buffer}), MOVIE_OK);
  EXPECT_EQ(g32(p.in_buffer + BUF_CAPACITY), 0x400000u);
  EXPECT_EQ(g32(p.in_buffer + BUF_SIZE), 0u);
}

// With every output held by the game, frames wait in order; past 96 waiting frames they are dropped, and
// acquire input refuses once more than 87 wait.
TEST(MovieDecoder, HeldOutputsQueueFramesInOrderAndTheNinetySeventhIsDropped) {
  make_movie("long.mp4", "size=32x32:rate=30", "", {"-c:v", "libx264", "-g", "300", "-bf", "0"}, 4);
  player p("rom:/movie/long.mp4", 0);
  // Send every sample without taking anything out, directly into input buffer 0.
  std::vector<int64_t> sent;
  testing::internal::CaptureStderr();
  bool refused_input = false;
  for (int n = 0; n < 120; n++) {
    ASSERT_EQ(call_slot(p.dec, DEC_IN_BUFFER, {0, p.in_buffer}), MOVIE_OK);
    if (call_slot(p.ex, EX_READ, {p.in_buffer}) != MOVIE_OK) break;
    call_slot(p.ex, EX_TIME, {p.time});
    sent.push_back((int64_t)g64(p.time));
    p.send(0, 0, g32(p.in_buffer + BUF_SIZE), (int64_t)g64(p.time), 0);
    call_slot(p.ex, EX_ADVANCE);
    if (n == 100) refused_input = call_slot(p.dec, DEC_ACQUIRE_IN, {p.index, 0}) == MOVIE_FAIL;
  }
  p.send(0, 0, 0, 0, MOVIE_EOS);
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(sent.size(), 120u);
  EXPECT_TRUE(refused_input);
  size_t drops = 0;
  for (size_t at = 0; (at = log.find("[movie] output queue full, dropping a frame\n", at)) != std::string::npos; at++)
    drops++;
  EXPECT_EQ(drops, 120u - 8 - 96);
  // Now take everything out: the 8 first frames, then the 96 waiting ones in order, then the end.
  std::vector<output> outs;
  output o;
  while (p.take_and_release(&o)) outs.push_back(o);
  ASSERT_EQ(outs.size(), 8u + 96 + 1);
  for (size_t i = 0; i + 1 < outs.size(); i++) {
    EXPECT_EQ(outs[i].time, sent[i]) << i;  // no B-frames: pictures come out in sending order
    EXPECT_EQ(outs[i].bytes.size(), 32u * 48);
  }
  EXPECT_EQ(outs.back().flags, MOVIE_EOS);
  EXPECT_EQ(outs.back().bytes.size(), 0u);
}

TEST(MovieDecoder, EndOfStreamWaitsForAFreeBufferAndCarriesNoData) {
  movie_plain();
  player p("rom:/movie/plain.mp4", 0);
  for (int i = 0; i < 20; i++) p.feed();  // fills the 8 outputs and queues more
  p.send(0, 0, 0, 12345, MOVIE_EOS);
  std::vector<output> held;
  std::vector<uint32_t> slots;
  output o;
  uint32_t s;
  while (p.take(&o, &s)) held.push_back(o), slots.push_back(s);
  ASSERT_EQ(held.size(), 8u);
  for (const output &h : held) EXPECT_EQ(h.flags, 0u);
  for (uint32_t k : slots) call_slot(p.dec, DEC_RELEASE, {k});
  std::vector<output> rest;
  while (p.take_and_release(&o)) rest.push_back(o);
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.back().flags, MOVIE_EOS);
  EXPECT_EQ(rest.back().time, 12345);
  EXPECT_EQ(rest.back().bytes.size(), 0u);
  EXPECT_EQ(held.size() + rest.size() - 1, 20u);
}

TEST(MovieDecoder, AGameBufferReceivesAtMostItsCapacityFromItsOffset) {
  movie_plain();
  player p("rom:/movie/plain.mp4", 0);
  output first;
  while (!p.take(&first)) ASSERT_TRUE(p.feed());
  uint32_t s = g32(p.slot);
  struct row {
    uint32_t offset, capacity, want;
  } rows[] = {{100, 60, 0}, {0, 60, 60}, {10, 60, 50}, {0, 0x10000, (uint32_t)first.bytes.size()}};
  for (const row &r : rows) {
    uint32_t b = new_buffer(r.capacity);
    kmem_write32(b + BUF_OFFSET, r.offset);
    ASSERT_EQ(call_slot(p.dec, DEC_OUT_BUFFER, {s, b}), MOVIE_OK);
    EXPECT_EQ(g32(b + BUF_SIZE), r.want) << r.offset << " " << r.capacity;
    EXPECT_EQ(memcmp(kmem(g32(b + BUF_DATA) + r.offset), first.bytes.data(), r.want), 0);
  }
  // A buffer described once and given again for another slot is described again: the held picture in
  // our own buffer it names is not overwritten.
  uint32_t described = guest_alloc(BUF_BYTES);
  ASSERT_EQ(call_slot(p.dec, DEC_OUT_BUFFER, {s, described}), MOVIE_OK);
  uint32_t ours = g32(described + BUF_DATA);
  output second;
  uint32_t s2;
  while (!p.take(&second, &s2)) ASSERT_TRUE(p.feed());
  ASSERT_NE(s2, s);
  ASSERT_NE(second.bytes, first.bytes);
  ASSERT_EQ(call_slot(p.dec, DEC_OUT_BUFFER, {s2, described}), MOVIE_OK);
  EXPECT_EQ(std::string((const char *)kmem(ours), first.bytes.size()), first.bytes);
  EXPECT_EQ(g32(described + BUF_DATA), g32(p.out_buffer + BUF_DATA));
  EXPECT_EQ(g32(described + BUF_SIZE), (uint32_t)second.bytes.size());
  EXPECT_EQ(call_slot(p.dec, DEC_OUT_BUFFER, {8, new_buffer(0)}), MOVIE_FAIL);
  uint32_t b = new_buffer(0), m = new_media();
  ASSERT_EQ(call_slot(p.dec, DEC_OUT_BUFFER_MD, {s, b, m}), MOVIE_OK);
  EXPECT_EQ(g32(b + BUF_SIZE), (uint32_t)first.bytes.size());
  EXPECT_EQ(media_text(m, "mime"), "video/raw");
}

TEST(MovieDecoder, FlushEmptiesTheQueuesForASeek) {
  movie_plain();
  player p("rom:/movie/plain.mp4", 0);
  for (int i = 0; i < 12; i++) p.feed();
  EXPECT_EQ(call_slot(p.dec, DEC_FLUSH), MOVIE_OK);
  output o;
  EXPECT_FALSE(p.take(&o));
  for (uint32_t i = 0; i < 4; i++) {
    ASSERT_EQ(call_slot(p.dec, DEC_ACQUIRE_IN, {p.index, 0}), MOVIE_OK);
    EXPECT_EQ(g32(p.index), i);
  }
}

TEST(MovieDecoder, ConfigureNeedsATrackDescription) {
  uint32_t d = new_decoder(), m = new_media();
  testing::internal::CaptureStderr();
  EXPECT_EQ(call_slot(d, DEC_CONFIGURE, {m}), MOVIE_FAIL);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[movie] Configure without codec parameters\n"), std::string::npos) << log;
  EXPECT_EQ(call_slot(d, DEC_ACQUIRE_IN, {guest_alloc(4), 0}), MOVIE_FAIL);
  uint32_t b = guest_alloc(BUF_BYTES);
  EXPECT_EQ(call_slot(d, DEC_SEND, {0, 0, 100}, {0, 0, MOVIE_EOS}), MOVIE_OK);
  EXPECT_EQ(call_slot(d, DEC_ACQUIRE_OUT, {b, 0, 0}, {0}), MOVIE_OK);  // only the end entry
  call_slot(d, 0);
  EXPECT_EQ(g32(d + 4), 0u);
}

// The codec parameters are the media data's own: a decoder configured after the extractor is gone works.
TEST(MovieDecoder, ConfiguringAfterTheExtractorClosedReadsNoFreedMemory) {
  movie_plain();
  uint32_t ex = open_extractor("rom:/movie/plain.mp4"), m = new_media();
  ASSERT_EQ(call_slot(ex, EX_CONFIG, {0, m}), MOVIE_OK);
  call_slot(ex, 0);
  uint32_t d = new_decoder();
  EXPECT_EQ(call_slot(d, DEC_CONFIGURE, {m}), MOVIE_OK);
  call_slot(d, 0);
}

TEST(MovieDecoder, DestroyedDecodersLeaveTheirBuffersToTheNextOfTheSameSize) {
  movie_plain();
  uint32_t ex = open_extractor("rom:/movie/plain.mp4"), m = new_media();
  ASSERT_EQ(call_slot(ex, EX_CONFIG, {1, m}), MOVIE_OK);
  auto buffers = [&](uint32_t d) {
    std::vector<uint32_t> addrs;
    uint32_t b = guest_alloc(BUF_BYTES);
    for (uint32_t i = 0; i < 4; i++) {
      call_slot(d, DEC_IN_BUFFER, {i, b});
      addrs.push_back(g32(b + BUF_DATA));
    }
    std::sort(addrs.begin(), addrs.end());
    return addrs;
  };
  uint32_t a = new_decoder();
  ASSERT_EQ(call_slot(a, DEC_CONFIGURE, {m}), MOVIE_OK);
  std::vector<uint32_t> first = buffers(a);
  call_slot(a, 0);
  uint32_t b = new_decoder();
  ASSERT_EQ(call_slot(b, DEC_CONFIGURE, {m}), MOVIE_OK);
  EXPECT_EQ(buffers(b), first);
  ASSERT_EQ(call_slot(b, DEC_CONFIGURE, {m}), MOVIE_OK);  // configured again: its own buffers come back
  EXPECT_EQ(buffers(b), first);
  call_slot(b, 0);
  call_slot(ex, 0);
}

// Movies of any number and size play one after another: a closed decoder gives its buffers back (three
// sizes whose buffers together pass the area). A movie whose pictures cannot fit at all is refused with one
// line, as one that cannot be opened, and the game goes on.
TEST(MovieDecoder, ClosedMoviesGiveTheirBuffersBackAndOneTooLargeIsRefused) {
  const char *sizes[] = {"1280x720", "1024x576", "960x540"};
  for (const char *size : sizes)
    make_movie(std::string("sized_") + size + ".mp4", std::string("size=") + size + ":rate=30", "",
               {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}, 0.2);
  make_movie("uhd.mp4", "size=3840x2160:rate=30", "", {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
             0.1);
  child_result r = run_child([&] {
    for (int round = 0; round < 3; round++)
      for (const char *size : sizes) {
        uint32_t ex = open_extractor(std::string("rom:/movie/sized_") + size + ".mp4"), m = new_media();
        if (call_slot(ex, EX_CONFIG, {0, m}) != MOVIE_OK) return 2;
        uint32_t d = new_decoder();
        if (call_slot(d, DEC_CONFIGURE, {m}) != MOVIE_OK) return 3;
        call_slot(d, 0);
        call_slot(ex, 0);
      }
    fprintf(stderr, "every movie played\n");
    uint32_t status = 0;
    uint32_t ex = open_extractor("rom:/movie/uhd.mp4", &status);
    if (status != MOVIE_FAIL) return 4;
    call_slot(ex, 0);
    fprintf(stderr, "the game goes on\n");
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("every movie played\n")) << r.output;
  EXPECT_TRUE(r.has_line("the game goes on\n")) << r.output;
  EXPECT_NE(r.output.find("[movie] rom:/movie/uhd.mp4: its 3840x2160 pictures need 111 MiB of guest memory, "),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("FATAL"), std::string::npos) << r.output;
}

TEST(MovieDecoder, ADeadHandleTouchesNothing) {
  uint32_t d = guest_alloc(16);
  call_sym("_ZN5movie7DecoderC1ENS_11DecoderTypeENS_19DecoderOutputFormatENS_11DecoderModeE", {d, 0, 0, 0});
  uint32_t vt = g32(d);
  call_slot(d, 1);
  EXPECT_EQ(g32(d + 4), 0u);
  EXPECT_EQ(g32(d), vt);
  uint32_t out = guest_alloc(4);
  EXPECT_EQ(call_slot(d, DEC_ACQUIRE_IN, {out, 0}), MOVIE_FAIL);
  EXPECT_EQ(call_slot(d, DEC_ACQUIRE_OUT, {out, 0, 0}, {0}), MOVIE_FAIL);
  EXPECT_EQ(call_slot(d, DEC_OUT_BUFFER, {0, guest_alloc(BUF_BYTES)}), MOVIE_FAIL);
  EXPECT_EQ(call_slot(d, DEC_START), MOVIE_OK);
  EXPECT_EQ(call_slot(d, DEC_STOP), MOVIE_OK);
  EXPECT_EQ(call_slot(d, 19), 0u);  // no operation: the registry's answer
  call_slot(d, 0);
}

}  // namespace
