// The movie library's media data, buffers and extractor, driven through the replaced symbols and the
// guest virtual tables as the game drives them; ffprobe of the same file is the oracle for the packets,
// their times and the tracks.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>

#include "movie_fixture.h"

namespace {

// These number the virtual table entries that call_slot goes through. Slots 0 and 1 are used as
// bare numbers below and destroy the object. A typical run opens a file, selects tracks, then
// repeats track, time, read and advance until the track slot fails.
enum { SLOT_SOURCE = 2, SLOT_COUNT = 4, SLOT_CONFIG = 5, SLOT_SELECT = 6, SLOT_UNSELECT = 7, SLOT_SEEK = 8,
       SLOT_TRACK = 9, SLOT_READ = 10, SLOT_ADVANCE = 11, SLOT_TIME = 12, SLOT_RANGE = 14, SLOT_READER = 15 };

// The word is filled with 0xDEAD first, so a slot that answers MOVIE_OK without writing the count
// shows up as 57005 tracks and can't pass for zero.
uint32_t track_count(uint32_t e) {
  uint32_t out = guest_alloc(4);
  kmem_write32(out, 0xDEAD);
  EXPECT_EQ(call_slot(e, SLOT_COUNT, {out}), MOVIE_OK);
  return g32(out);
}

struct sample {
  uint32_t track;
  int64_t time_us;
  uint32_t size;
  uint32_t crc;
  // Times may differ by 1 us, because the two sides can round a fraction differently: frame 2 at
  // 30 fps is at 66666.67 us, which is 66667 rounded but 66666 cut off. Size and checksum must
  // match exactly.
  bool operator==(const sample &o) const {
    return track == o.track && std::llabs(time_us - o.time_us) <= 1 && size == o.size && crc == o.crc;
  }
};
// gtest prints a failed comparison through this operator. The stream is put back to decimal at the
// end because std::hex stays in force, and the next sample's numbers would otherwise come out in
// hex.
std::ostream &operator<<(std::ostream &os, const sample &s) {
  return os << "{track " << s.track << ", " << s.time_us << " us, " << s.size << " bytes, crc " << std::hex << s.crc
            << std::dec << "}";
}

// One sample as the game reads it: its track, its time, then the data, then advance.
bool read_sample(uint32_t e, uint32_t buffer, sample *s) {
  uint32_t track = guest_alloc(4), time = guest_alloc(8);
  // A failing track slot is the normal end of the data, so it returns false without a test failure
  // and leaves *s alone. Once a track is known, the other slots are expected to succeed.
  if (call_slot(e, SLOT_TRACK, {track}) != MOVIE_OK) return false;
  EXPECT_EQ(call_slot(e, SLOT_TIME, {time}), MOVIE_OK);
  EXPECT_EQ(call_slot(e, SLOT_READ, {buffer}), MOVIE_OK);
  // The size is what the read slot stored in the buffer, so a packet cut to the capacity would
  // give a short size and a different checksum. The checksum starts at data plus offset, where the
  // sample begins.
  uint32_t size = g32(buffer + BUF_SIZE);
  *s = {g32(track), (int64_t)g64(time), size,
        (uint32_t)crc32(0, kmem(g32(buffer + BUF_DATA)) + g32(buffer + BUF_OFFSET), size)};
  // Reading does not move on by itself. Without this call the next round would return the same
  // sample again.
  EXPECT_EQ(call_slot(e, SLOT_ADVANCE), MOVIE_OK);
  return true;
}

std::vector<sample> read_all(uint32_t e) {
  // 4 MiB is the max-input-size that the extractor reports for the video track, so packets within
  // that limit arrive whole.
  uint32_t buffer = new_buffer(0x400000);
  std::vector<sample> got;
  // The loop below stops at 10000 samples, so an extractor that never reaches its end makes a test
  // fail on the comparison and not hang.
  sample s;
  while (got.size() < 10000 && read_sample(e, buffer, &s)) got.push_back(s);
  return got;
}

// ffprobe's packets of the file, as the extractor numbers tracks (streams in order, video and audio).
std::vector<sample> probe_packets(const std::string &file, const std::vector<int> &streams) {
  // ffprobe hashes each packet's data with the same CRC-32 that zlib computes, so the two values
  // can be compared directly.
  auto flat = ffprobe_flat({"-show_entries", "packet=stream_index,pts_time,dts_time,size,data_hash", "-show_data_hash",
                            "CRC32", file});
  std::vector<sample> want;
  for (int i = 0;; i++) {
    std::string p = "packets.packet." + std::to_string(i) + ".";
    // Packets are numbered without gaps, so the first index with no stream_index is the end of the
    // list.
    if (!flat.count(p + "stream_index")) break;
    int stream = std::stoi(flat[p + "stream_index"]);
    uint32_t track = 0;
    bool wanted = false;
    // The track number is the position in the streams list, not the stream's own index. An entry
    // of -1 matches no stream but keeps its place: with {-1, 1}, stream 1 still becomes track 1
    // and stream 0 is dropped.
    for (size_t t = 0; t < streams.size(); t++)
      if (streams[t] == stream) track = (uint32_t)t, wanted = true;
    if (!wanted) continue;
    // A packet may have no presentation time, which ffprobe prints as N/A. The decoding time then
    // stands in for it, as std::stod would throw on that text.
    std::string time = flat[p + "pts_time"] != "N/A" ? flat[p + "pts_time"] : flat[p + "dts_time"];
    std::string hash = flat[p + "data_hash"];
    // The seconds are rounded, not truncated, since a product such as 0.033333 * 1e6 may fall just
    // under the whole number. The hash is printed as a name, a colon and hex digits, so parsing
    // starts after the colon.
    want.push_back({track, (int64_t)std::llround(std::stod(time) * 1e6), (uint32_t)std::stoul(flat[p + "size"]),
                    (uint32_t)std::stoul(hash.substr(hash.find(':') + 1), nullptr, 16)});
  }
  return want;
}

TEST(MovieExtractor, SamplesOfAllTracksMatchFfprobePacketByPacket) {
  std::string file = movie_plain();
  uint32_t e = open_extractor("rom:/movie/plain.mp4");
  ASSERT_EQ(track_count(e), 2u);
  // Both tracks are selected before the first read, so the samples come interleaved in file order,
  // as ffprobe lists them.
  call_slot(e, SLOT_SELECT, {0});
  call_slot(e, SLOT_SELECT, {1});
  std::vector<sample> got = read_all(e), want = probe_packets(file, {0, 1});
  // Two empty lists would compare equal, so the reference must be shown to hold packets before the
  // comparison means anything.
  ASSERT_GT(want.size(), 100u);
  EXPECT_EQ(got, want);
  // At the end every reading slot answers the failure.
  uint32_t out = guest_alloc(8);
  EXPECT_EQ(call_slot(e, SLOT_TRACK, {out}), MOVIE_FAIL);
  EXPECT_EQ(call_slot(e, SLOT_TIME, {out}), MOVIE_FAIL);
  EXPECT_EQ(call_slot(e, SLOT_READ, {new_buffer(16)}), MOVIE_FAIL);
  call_slot(e, 0);
  // Destruction clears the handle word, which sits behind the virtual table pointer at offset 4.
  EXPECT_EQ(g32(e + 4), 0u);
}

TEST(MovieExtractor, OnlySelectedTracksAreRead) {
  std::string file = movie_plain();
  uint32_t e = open_extractor("movie/plain.mp4");  // no mount name: looked up whole
  // The tracks are selected in reverse order and 0 is then taken back, so only track 1 is left and
  // its number must not depend on the order of selection.
  call_slot(e, SLOT_SELECT, {1});
  call_slot(e, SLOT_SELECT, {0});
  call_slot(e, SLOT_UNSELECT, {0});
  call_slot(e, SLOT_SELECT, {7});  // no such track: ignored
  EXPECT_EQ(read_all(e), probe_packets(file, {-1, 1}));
  call_slot(e, 1);
}

TEST(MovieExtractor, TrackConfigurationAgreesWithFfprobe) {
  std::string file = movie_plain();
  auto flat = ffprobe_flat({"-show_entries", "stream=width,height,sample_rate,channels,duration", file});
  // One media record serves all the calls below, which shows that each configuration replaces the
  // one before and does not add to it.
  uint32_t e = open_extractor("rom:/movie/plain.mp4"), m = new_media();
  ASSERT_EQ(call_slot(e, SLOT_CONFIG, {0, m}), MOVIE_OK);
  EXPECT_EQ(media_text(m, "mime"), "video/avc");
  EXPECT_EQ(media_number(m, "width"), std::stoi(flat["streams.stream.0.width"]));
  EXPECT_EQ(media_number(m, "height"), std::stoi(flat["streams.stream.0.height"]));
  EXPECT_EQ(media_number(m, "frame-rate"), 30);
  EXPECT_EQ(media_number(m, "max-input-size"), 0x400000);
  EXPECT_NEAR((double)media_number(m, "durationUs"), std::stod(flat["streams.stream.0.duration"]) * 1e6, 1);
  ASSERT_EQ(call_slot(e, SLOT_CONFIG, {1, m}), MOVIE_OK);
  EXPECT_EQ(media_text(m, "mime"), "audio/mp4a-latm");
  EXPECT_EQ(media_number(m, "sample-rate"), std::stoi(flat["streams.stream.1.sample_rate"]));
  EXPECT_EQ(media_number(m, "channel-count"), std::stoi(flat["streams.stream.1.channels"]));
  EXPECT_EQ(media_number(m, "max-input-size"), 0x40000);
  EXPECT_EQ(media_number(m, "width"), -1);  // the video keys went with the earlier description
  // Out of range: the record is emptied all the same.
  EXPECT_EQ(call_slot(e, SLOT_CONFIG, {2, m}), MOVIE_FAIL);
  EXPECT_EQ(media_text(m, "mime"), "(none)");
  // As a signed number this index is -1, so a check for "less than the track count" made on signed
  // values alone would let it through.
  EXPECT_EQ(call_slot(e, SLOT_CONFIG, {0xFFFFFFFF, m}), MOVIE_FAIL);
  uint32_t first = guest_alloc(8), last = guest_alloc(8);
  EXPECT_EQ(call_slot(e, SLOT_RANGE, {first, last}), MOVIE_OK);
  EXPECT_EQ(g64(first), 0u);
  EXPECT_GT(g64(last), 1900000u);
  // Either pointer of the range may be null; the slot then skips the write and still succeeds.
  EXPECT_EQ(call_slot(e, SLOT_RANGE, {0, 0}), MOVIE_OK);
  call_slot(e, 0);
}

TEST(MovieExtractor, NoMovieAudioLeavesOneTrack) {
  movie_plain();
  // The variable is set only around the open. The count is taken after it is removed and is still
  // 1, so the choice is made when the file is opened. Left set, it would take the audio from the
  // later tests in this process.
  setenv("VORN_NO_MOVIE_AUDIO", "1", 1);
  uint32_t e = open_extractor("rom:/movie/plain.mp4");
  unsetenv("VORN_NO_MOVIE_AUDIO");
  EXPECT_EQ(track_count(e), 1u);
  call_slot(e, 0);
}

TEST(MovieExtractor, ReadingTwiceWithoutAdvanceCopiesTheSameSample) {
  movie_plain();
  uint32_t e = open_extractor("rom:/movie/plain.mp4");
  call_slot(e, SLOT_SELECT, {0});
  uint32_t a = new_buffer(0x10000), b = new_buffer(0x10000);
  ASSERT_EQ(call_slot(e, SLOT_READ, {a}), MOVIE_OK);
  ASSERT_EQ(call_slot(e, SLOT_READ, {b}), MOVIE_OK);
  // The sizes must agree before the bytes are compared, as the length of the comparison comes from
  // the first buffer alone.
  ASSERT_EQ(g32(a + BUF_SIZE), g32(b + BUF_SIZE));
  EXPECT_EQ(memcmp(kmem(g32(a + BUF_DATA)), kmem(g32(b + BUF_DATA)), g32(a + BUF_SIZE)), 0);
  call_slot(e, 0);
}

TEST(MovieExtractor, APacketLargerThanTheBufferIsCutToItsCapacityWithALine) {
  movie_plain();
  uint32_t e = open_extractor("rom:/movie/plain.mp4");
  call_slot(e, SLOT_SELECT, {0});
  uint32_t whole = new_buffer(0x10000), cut = new_buffer(16);
  // A stale offset is planted so that the check for 0 below proves that the read resets it.
  kmem_write32(cut + BUF_OFFSET, 5);
  // This read is not followed by an advance, so the second one meets the same packet. It supplies
  // the full size that the log line must name: for 500 bytes, "packet 500 > buffer 16".
  ASSERT_EQ(call_slot(e, SLOT_READ, {whole}), MOVIE_OK);
  uint32_t size = g32(whole + BUF_SIZE);
  testing::internal::CaptureStderr();
  ASSERT_EQ(call_slot(e, SLOT_READ, {cut}), MOVIE_OK);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[movie] packet " + std::to_string(size) + " > buffer 16\n"), std::string::npos) << log;
  EXPECT_EQ(g32(cut + BUF_SIZE), 16u);
  EXPECT_EQ(g32(cut + BUF_OFFSET), 0u);
  EXPECT_EQ(memcmp(kmem(g32(whole + BUF_DATA)), kmem(g32(cut + BUF_DATA)), 16), 0);
  call_slot(e, 0);
}

TEST(MovieExtractor, SeekLandsOnTheLastKeyFrameAtOrBeforeTheTime) {
  std::string file = movie_plain();
  auto flat = ffprobe_flat({"-select_streams", "v", "-show_entries", "packet=pts_time,flags", file});
  std::vector<int64_t> keys;
  // ffprobe marks a key frame with a K as the first character of the flags. The list comes out in
  // rising time order, which the search below relies on.
  for (int i = 0; flat.count("packets.packet." + std::to_string(i) + ".flags"); i++)
    if (flat["packets.packet." + std::to_string(i) + ".flags"][0] == 'K')
      keys.push_back(std::llround(std::stod(flat["packets.packet." + std::to_string(i) + ".pts_time"]) * 1e6));
  // The times below use keys[1] and keys[2], so with fewer key frames the test must stop here.
  ASSERT_GE(keys.size(), 3u);
  uint32_t e = open_extractor("rom:/movie/plain.mp4");
  call_slot(e, SLOT_SELECT, {0});
  read_all(e);  // to the end: a seek must make samples readable again
  // The cases are just after a key frame, exactly on one, 1 us before one, and the start. With
  // keys at 0, 500000 and 1000000 the targets 510000, 1000000, 499999 and 0 must land on 500000,
  // 1000000, 0 and 0.
  for (int64_t t : {keys[1] + 10000, keys[2], keys[1] - 1, (int64_t)0}) {
    int64_t want = 0;
    for (int64_t k : keys)
      if (k <= t) want = k;
    // The time goes as two words, low first. The arguments start at r1, so the leading 0 puts the
    // time in r2 and r3, the even pair that the 32-bit ARM calling convention asks of a 64-bit
    // value.
    EXPECT_EQ(call_slot(e, SLOT_SEEK, {0, (uint32_t)t, (uint32_t)((uint64_t)t >> 32)}), MOVIE_OK);
    uint32_t time = guest_alloc(8);
    ASSERT_EQ(call_slot(e, SLOT_TIME, {time}), MOVIE_OK) << t;
    EXPECT_NEAR((double)(int64_t)g64(time), (double)want, 1) << "seek to " << t;
  }
  call_slot(e, 0);
}

TEST(MovieExtractor, WithoutAFileEveryOperationAnswersAsEmpty) {
  uint32_t e = new_extractor();
  uint32_t out = guest_alloc(8);
  EXPECT_EQ(track_count(e), 0u);
  EXPECT_EQ(call_slot(e, SLOT_TRACK, {out}), MOVIE_FAIL);
  EXPECT_EQ(call_slot(e, SLOT_TIME, {out}), MOVIE_FAIL);
  EXPECT_EQ(call_slot(e, SLOT_READ, {new_buffer(16)}), MOVIE_FAIL);
  EXPECT_EQ(call_slot(e, SLOT_SEEK, {0, 0, 0}), MOVIE_FAIL);
  EXPECT_EQ(call_slot(e, SLOT_CONFIG, {0, new_media()}), MOVIE_FAIL);
  uint32_t last = guest_alloc(8);
  // The 99 makes the zero below a proof that the slot wrote its answer, although it was given null
  // for the first pointer.
  kmem_write64(last, 99);
  EXPECT_EQ(call_slot(e, SLOT_RANGE, {0, last}), MOVIE_OK);
  EXPECT_EQ(g64(last), 0u);
  // The slots without an operation: the logging one answers 0, slot 16 on the registry's answer.
  EXPECT_EQ(call_slot(e, 3), 0u);
  EXPECT_EQ(call_slot(e, 16), 0u);
  call_slot(e, 0);
  call_slot(e, 1);  // a second destruction finds no record and does nothing
  // The count still answers MOVIE_OK after destruction, since track_count checks the status as
  // well as the number.
  EXPECT_EQ(track_count(e), 0u);
}

// Names the game may give, and whether each finds the movie.
TEST(MovieExtractor, GuestPathsAreRomfsPathsWithoutTheMountName) {
  movie_plain();
  struct row {
    const char *path;
    uint32_t status;
  } rows[] = {
      {"rom:/movie/plain.mp4", MOVIE_OK},
      {"data:/MOVIE/Plain.MP4", MOVIE_OK},  // names compared without case
      {"/movie/plain.mp4", MOVIE_OK},
      {"rom:/movie/../movie/plain.mp4", MOVIE_FAIL},  // no ".." in the romfs
      {"rom:/../romfs/movie/plain.mp4", MOVIE_FAIL},
      {"rom:/movie/absent.mp4", MOVIE_FAIL},
      {"rom:/movie", MOVIE_FAIL},  // a folder
      {"", MOVIE_FAIL},
  };
  for (const row &r : rows) {
    uint32_t status;
    uint32_t e = open_extractor(r.path, &status);
    EXPECT_EQ(status, r.status) << r.path;
    // A failed open must leave no tracks behind, so the count is checked along with the status.
    // The extractor still has to be destroyed in both cases.
    EXPECT_EQ(track_count(e), r.status == MOVIE_OK ? 2u : 0u) << r.path;
    call_slot(e, 0);
  }
  // The reader form takes its path in r2; a null path is the empty path.
  uint32_t e = new_extractor();
  // The 0xBAD in r1 is a value that the slot must not use as its path.
  EXPECT_EQ(call_slot(e, SLOT_READER, {0xBAD, guest_string("rom:/movie/plain.mp4")}), MOVIE_OK);
  EXPECT_EQ(track_count(e), 2u);
  testing::internal::CaptureStderr();
  // The extractor still has the movie open from the call above, so the count of 0 below shows that
  // a failed open does not keep the old tracks.
  EXPECT_EQ(call_slot(e, SLOT_READER, {0, 0}), MOVIE_FAIL);  // the old file is closed first
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[movie] open (null) -> (not found)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[movie] cannot open (null)\n"), std::string::npos) << log;
  EXPECT_EQ(track_count(e), 0u);
  call_slot(e, 0);
}

// A playlist or a concat script under a movie's name would make FFmpeg open other files: each names the
// real movie by its host path, so only the whitelists stand between them and an open.
TEST(MovieExtractor, PlaylistsAndScriptsUnderAMovieNameAreRefused) {
  std::string real = movie_plain();
  const temp_dir &dir = movie_game_dir();
  write_file(dir / "romfs/movie/concat.mp4", "ffconcat version 1.0\nfile '" + real + "'\n");
  write_file(dir / "romfs/movie/hls.mp4",
             "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nfile://" + real + "\n#EXT-X-ENDLIST\n");
  write_file(dir / "romfs/movie/list.mp4", "#EXTM3U\n#EXTINF:2.0,\nhttp://127.0.0.1:9/movie.mp4\n");
  // The files are looked up in the built romfs image, so it has to be built again after they are
  // written; otherwise the opens would fail only because the names are absent.
  movie_romfs_build();
  for (const char *name : {"concat.mp4", "hls.mp4", "list.mp4"}) {
    uint32_t status;
    testing::internal::CaptureStderr();
    uint32_t e = open_extractor(std::string("rom:/movie/") + name, &status);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, MOVIE_FAIL) << name;
    EXPECT_NE(log.find(std::string("[movie] cannot open rom:/movie/") + name + "\n"), std::string::npos) << log;
    EXPECT_EQ(track_count(e), 0u);
    call_slot(e, 0);
  }
}

// A file cut short plays as far as it goes, and the log says it ended early; a whole file says nothing.
TEST(MovieExtractor, AFileCutShortEndsEarlyWithALine) {
  std::string whole = read_file(movie_plain());
  const temp_dir &dir = movie_game_dir();
  // An MP4 can't be opened without its moov box, so the samples expected from this file depend on
  // that box lying in the first half.
  write_file(dir / "romfs/movie/cut.mp4", whole.substr(0, whole.size() / 2));
  movie_romfs_build();
  struct row {
    const char *path;
    bool early;
  } rows[] = {{"rom:/movie/plain.mp4", false}, {"rom:/movie/cut.mp4", true}};
  size_t samples[2] = {};
  for (int i = 0; i < 2; i++) {
    uint32_t e = open_extractor(rows[i].path);
    call_slot(e, SLOT_SELECT, {0});
    call_slot(e, SLOT_SELECT, {1});
    // The capture starts after the open and the selection, so the line has to come from the
    // reading itself.
    testing::internal::CaptureStderr();
    samples[i] = read_all(e).size();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find(std::string("[movie] ") + rows[i].path + " ended early: ") != std::string::npos, rows[i].early)
        << log;
    if (rows[i].early) {
      EXPECT_NE(log.find(" has "), std::string::npos) << log;
    }
    call_slot(e, 0);
  }
  EXPECT_GT(samples[1], 0u);
  // The cut file must give some samples but fewer than the whole one; equal counts would mean that
  // nothing was lost.
  EXPECT_LT(samples[1], samples[0]);
  // A whole file read past a seek forward, or with a track selected on the way, is not called short.
  for (int late = 0; late < 2; late++) {
    // Round 0 selects both tracks, reads five samples and seeks to 1 s. Round 1 starts with video
    // alone and adds audio after five samples. Both deliver fewer samples than the file holds, so
    // that shortfall alone must not count as an early end.
    uint32_t e = open_extractor("rom:/movie/plain.mp4");
    call_slot(e, SLOT_SELECT, {0});
    if (!late) call_slot(e, SLOT_SELECT, {1});
    uint32_t buffer = new_buffer(0x400000);
    sample s;
    for (int k = 0; k < 5; k++) read_sample(e, buffer, &s);
    if (late) call_slot(e, SLOT_SELECT, {1});
    else call_slot(e, SLOT_SEEK, {0, 1000000, 0});
    testing::internal::CaptureStderr();
    read_all(e);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("ended early"), std::string::npos) << log;
    call_slot(e, 0);
  }
}

// ---- Media data ----

TEST(MovieMediaData, KeysAreReplacedAcrossKindsAndA33rdKeyIsDropped) {
  uint32_t m = new_media();
  movie_media *rec = movie_media_of(m);
  ASSERT_NE(rec, nullptr);
  // The keys k0 to k31 fill all 32 places. The next key is dropped without an error, and looking
  // it up gives -1 as for any missing key.
  for (int i = 0; i < 32; i++) media_set_number(rec, ("k" + std::to_string(i)).c_str(), i);
  media_set_number(rec, "k32", 32);
  EXPECT_EQ(media_number(m, "k31"), 31);
  EXPECT_EQ(media_number(m, "k32"), -1);
  // The table is full here, so this can work only if the text takes over the place that the number
  // held.
  media_set_text(rec, "k5", "five");  // an existing key changes kind in place
  EXPECT_EQ(media_number(m, "k5"), -1);
  EXPECT_EQ(media_text(m, "k5"), "five");
  media_set_number(rec, "k5", -7);
  EXPECT_EQ(media_text(m, "k5"), "(none)");
  uint32_t out = guest_alloc(4);
  EXPECT_EQ(call_sym("_ZNK5movie9MediaData9FindInt32EPKcPi", {m, guest_string("k5"), out}), 1u);
  EXPECT_EQ((int32_t)g32(out), -7);
  EXPECT_EQ(call_sym("_ZNK5movie9MediaData9FindInt32EPKcPi", {m, guest_string("k5"), 0}), 1u);  // null out
  call_sym("_ZN5movie9MediaData5ClearEv", {m});
  EXPECT_EQ(media_number(m, "k0"), -1);
  call_sym("_ZN5movie9MediaDataD1Ev", {m});
  // A media record keeps its handle in the first word, unlike the extractor, and its destructor
  // clears it.
  EXPECT_EQ(g32(m), 0u);
}

TEST(MovieMediaData, SixtyFourBitNumbersKeepBothWords) {
  uint32_t m = new_media();
  media_set_number(movie_media_of(m), "durationUs", 0x123456789ALL);
  EXPECT_EQ(media_number(m, "durationUs"), 0x123456789ALL);
  uint32_t out = guest_alloc(4);
  // A 32-bit lookup of a wide value succeeds and gives the low word: 0x123456789A splits into 0x12
  // and 0x3456789A. It neither fails nor clamps.
  call_sym("_ZNK5movie9MediaData9FindInt32EPKcPi", {m, guest_string("durationUs"), out});
  EXPECT_EQ(g32(out), 0x3456789Au);
}

TEST(MovieMediaData, EqualStringsShareOneGuestCopy) {
  uint32_t a = new_media(), b = new_media();
  media_set_text(movie_media_of(a), "mime", "video/avc");
  media_set_text(movie_media_of(b), "mime", "video/avc");
  uint32_t out1 = guest_alloc(4), out2 = guest_alloc(4);
  call_sym("_ZNK5movie9MediaData10FindStringEPKcPS2_", {a, guest_string("mime"), out1});
  call_sym("_ZNK5movie9MediaData10FindStringEPKcPS2_", {b, guest_string("mime"), out2});
  // The addresses are compared, not the text, so two separate records must hand out the same guest
  // string.
  EXPECT_EQ(g32(out1), g32(out2));
  EXPECT_STREQ((const char *)kmem(g32(out1)), "video/avc");
  EXPECT_EQ(call_sym("_ZNK5movie9MediaData10FindStringEPKcPS2_", {a, guest_string("width"), out1}), 0u);
}

TEST(MovieMediaData, FindRectNeedsCropAndBothSizes) {
  uint32_t m = new_media();
  movie_media *rec = movie_media_of(m);
  media_set_number(rec, "width", 160);
  uint32_t l = guest_alloc(4), t = guest_alloc(4), r = guest_alloc(4), b = guest_alloc(4);
  const char *sym = "_ZNK5movie9MediaData8FindRectEPKcPiS3_S3_S3_";
  // The first four arguments travel in registers and the last two on the stack, which is why they
  // are passed as two lists.
  EXPECT_EQ(call_sym(sym, {m, guest_string("crop"), l, t}, {r, b}), 0u);  // no height
  media_set_number(rec, "height", 90);
  EXPECT_EQ(call_sym(sym, {m, guest_string("display"), l, t}, {r, b}), 0u);
  // The 7 shows that the left edge is really written as 0. The right and bottom edges are
  // inclusive: 160 by 90 gives 159 and 89.
  kmem_write32(l, 7);
  EXPECT_EQ(call_sym(sym, {m, guest_string("crop"), l, t}, {r, b}), 1u);
  EXPECT_EQ(g32(l), 0u);
  EXPECT_EQ(g32(t), 0u);
  EXPECT_EQ(g32(r), 159u);
  EXPECT_EQ(g32(b), 89u);
  EXPECT_EQ(call_sym(sym, {m, guest_string("crop"), 0, 0}, {0, 0}), 1u);  // null pointers are skipped
}

TEST(MovieMediaData, AnObjectBuiltWithoutTheConstructorGetsARecordOnFirstUse) {
  uint32_t m = guest_alloc(16);
  kmem_write32(m, 0x7777);  // no live handle
  EXPECT_EQ(media_number(m, "width"), -1);
  EXPECT_NE(g32(m), 0x7777u);
  EXPECT_NE(movie_handle_get(g32(m), MOVIE_MEDIA), nullptr);
  // An extractor's handle is no media record either.
  uint32_t e = new_extractor();
  uint32_t fake = guest_alloc(16);
  // This handle is live but belongs to another kind of record. The lookup must check the kind and
  // replace the handle, or media keys would be sought in an extractor's record.
  kmem_write32(fake, g32(e + 4));
  media_number(fake, "width");
  EXPECT_NE(g32(fake), g32(e + 4));
  call_slot(e, 0);
}

TEST(MovieBuffer, FieldsSitAtTheirOffsets) {
  uint32_t b = guest_alloc(BUF_BYTES);
  // Filling with 0xAA makes a byte that the constructor leaves untouched visible in the loop
  // below.
  memset(kmem(b), 0xAA, BUF_BYTES);
  call_sym("_ZN5movie6BufferC1Ev", {b});
  for (uint32_t i = 0; i < BUF_BYTES; i++) EXPECT_EQ(*kmem(b + i), 0) << i;
  *kmem(b + BUF_FLAG) = 1;
  // The flag byte was set to 1 just before, so the later check shows that giving the buffer new
  // data clears it. The address is only stored and compared here.
  call_sym("_ZN5movie6Buffer18SetDataAndCapacityEPvj", {b, 0x5000000, 0x100});
  EXPECT_EQ(g32(b + BUF_DATA), 0x5000000u);
  EXPECT_EQ(g32(b + BUF_CAPACITY), 0x100u);
  EXPECT_EQ(*kmem(b + BUF_FLAG), 0);
  call_sym("_ZN5movie6Buffer8SetRangeEii", {b, 12, 34});
  EXPECT_EQ(call_sym("_ZNK5movie6Buffer6OffsetEv", {b}), 12u);
  EXPECT_EQ(call_sym("_ZNK5movie6Buffer4SizeEv", {b}), 34u);
  EXPECT_EQ(call_sym("_ZN5movie11SetCoreMaskEy", {0, 3, 0}), 0u);
}

TEST(MovieHandles, AFullTableIsFatal) {
  movie_game_dir();  // made here, so the parent removes it: the child ends without cleaning up
  // The body runs in a child process, so the handles it uses up are not missing from the parent's
  // table. Nothing is released in the loop, and 1025 objects are more than the table can hold. The
  // message is matched as a regular expression, hence the escaped brackets.
  EXPECT_EXIT(
      {
        for (int i = 0; i < 1025; i++) new_media();
      },
      testing::ExitedWithCode(20), "FATAL: \\[movie\\] out of handles");
}

}  // namespace
