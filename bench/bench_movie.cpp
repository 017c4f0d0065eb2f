// Movie decoding speed: decoded frames per second of a 1280x720 H.264 movie played through the movie
// library's extractor and decoder slots (four FFmpeg threads, NV12 into guest memory), beside
// `ffmpeg -threads 4 -f null` of the same file in the same run. The movie is made at start with ffmpeg.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/hle.h"
#include "os/kernel/kernel.h"
#include "os/movie/movie.h"
#include "shell/plat.h"
#include "shell/startup.h"

namespace {

// Shared by the ffmpeg command that makes the movie, the decoder benchmark's check and the ffmpeg
// benchmark's count, so all three change together; 300 frames at 30 a second make a 10-second
// movie.
enum : uint32_t { FRAMES = 300 };
std::string g_dir, g_movie;

bool make_fixture() {
  char tmpl[] = "/tmp/vorn-bench-movie-XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  g_dir = tmpl;
  g_movie = g_dir + "/romfs/movie/hd.mp4";
  std::string cmd = "mkdir -p '" + g_dir + "/romfs/movie' && ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                    "testsrc2=size=1280x720:rate=30 -frames:v " + std::to_string(FRAMES) +
                    " -c:v libx264 -preset veryfast -pix_fmt yuv420p '" + g_movie + "'";
  if (system(cmd.c_str()) != 0) return false;
  // Only the pointer is stored, so g_dir must not be reassigned after this.
  g_game_dir = g_dir.c_str();
  return plat_reserve_guest(g_guest_base, 1ull << 32);
}

// Makes a guest virtual call. The object's first word is its table, the word at 4 * slot (slot 5:
// byte 20) is a stub address, and stubs lie 16 bytes apart, so HLE_STUB_BASE + 0x30 gives host
// function 3. `regs` fill r1 upwards, `stack` goes to ascending words from sp, and r0 is the
// result.
uint32_t call(uint32_t object, uint32_t slot, std::initializer_list<uint32_t> regs, std::initializer_list<uint32_t> stack = {}) {
  static uint32_t sp = hle_alloc(0x10000) + 0x8000;
  guest_cpu c{};
  c.r[0] = object;
  c.r[GUEST_SP] = sp;
  int i = 1;
  for (uint32_t r : regs) c.r[i++] = r;
  uint32_t at = sp;
  for (uint32_t w : stack) kmem_write32(at, w), at += 4;
  uint32_t target = kmem_read32(kmem_read32(object) + 4 * slot);
  hle_slot_fn((target - HLE_STUB_BASE) / 16)(&c);
  return c.r[0];
}

// Looks the function up by symbol, since an object has no table to call through before its
// constructor has run; play_movie also runs the MediaData destructor this way.
void construct(const char *symbol, uint32_t object, std::initializer_list<uint32_t> regs) {
  guest_cpu c{};
  c.r[0] = object;
  int i = 1;
  for (uint32_t r : regs) c.r[i++] = r;
  hle_lookup_impl(symbol)(&c);
}

// Plays the movie's picture track to its end; returns the pictures decoded.
uint32_t play_movie() {
  // Static, so repeated iterations reuse the same guest blocks instead of allocating new ones.
  static uint32_t ex = hle_alloc(16), dec = hle_alloc(16), media = hle_alloc(16), path = hle_alloc(64),
                  buf = hle_alloc(BUF_BYTES), out = hle_alloc(32);
  snprintf((char *)kmem(path), 64, "rom:/movie/hd.mp4");
  construct("_ZN5movie9ExtractorC1ENS_13ContainerTypeENS_9CacheSizeE", ex, {0, 0});
  construct("_ZN5movie9MediaDataC1Ev", media, {});
  construct("_ZN5movie7DecoderC1ENS_11DecoderTypeENS_19DecoderOutputFormatENS_11DecoderModeE", dec, {0, 0, 0});
  call(ex, 2, {path});
  call(ex, 5, {0, media});
  call(ex, 6, {0});
  call(dec, 2, {media});
  call(dec, 5, {});
  uint32_t frames = 0;
  bool ended = false, sent_end = false;
  while (!ended) {
    // Once the end marker is sent, the short circuit stops further input requests and the loop
    // only drains.
    if (!sent_end && call(dec, 9, {out, 0}) == MOVIE_OK) {
      uint32_t index = kmem_read32(out);
      call(dec, 10, {index, buf});
      if (call(ex, 10, {buf}) == MOVIE_OK) {
        call(ex, 12, {out + 8});
        uint64_t t;
        memcpy(&t, kmem(out + 8), 8);
        // The 64-bit time does not fit in the registers left, so it goes on the stack, low word
        // first, followed by the flags.
        call(dec, 11, {index, 0, kmem_read32(buf + BUF_SIZE)}, {(uint32_t)t, (uint32_t)(t >> 32), 0});
        call(ex, 11, {});
      } else {
        // Any result but MOVIE_OK from the extractor counts as the end: an empty input carrying
        // MOVIE_EOS tells the decoder so.
        call(dec, 11, {index, 0, 0}, {0, 0, MOVIE_EOS});
        sent_end = true;
      }
    }
    // Takes every output that is ready before feeding again. The output flagged MOVIE_EOS ends the
    // outer loop and is not counted as a picture.
    while (call(dec, 12, {out, 0, out + 4}, {0}) == MOVIE_OK) {
      if (kmem_read32(out + 4) & MOVIE_EOS) ended = true;
      else frames++;
      call(dec, 15, {kmem_read32(out)});
    }
  }
  call(dec, 0, {});
  call(ex, 0, {});
  construct("_ZN5movie9MediaDataD1Ev", media, {});
  return frames;
}

void BM_MovieDecoder720p(benchmark::State &state) {
  uint64_t frames = 0;
  for (auto _ : state) frames += play_movie();
  state.counters["frames_per_s"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
  if (frames != (uint64_t)FRAMES * (uint64_t)state.iterations()) state.SkipWithError("not every picture came out");
}

void BM_FfmpegNull720p(benchmark::State &state) {
  std::string cmd = "ffmpeg -hide_banner -loglevel error -threads 4 -i '" + g_movie + "' -f null -";
  uint64_t frames = 0;
  for (auto _ : state) {
    if (system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    frames += FRAMES;
  }
  state.counters["frames_per_s"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
}

}  // namespace

// Real time, because the decoding runs on other threads or in a child process, which this thread's
// CPU time would miss; the frame rates are divided by it too.
BENCHMARK(BM_MovieDecoder720p)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_FfmpegNull720p)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

int main(int argc, char **argv) {
  if (!make_fixture()) {
    fprintf(stderr, "bench_movie: cannot make the 1280x720 fixture with ffmpeg\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  system(("rm -rf '" + g_dir + "'").c_str());
  return 0;
}
