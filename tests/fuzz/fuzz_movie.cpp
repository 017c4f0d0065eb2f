// libFuzzer target for the movie extractor on outside input: any bytes as the romfs movie a game opens
// (the containers FFmpeg may open are only the game's own), with every track described and selected,
// every sample read as the game reads it, a seek back to the start and a few samples more. Guest memory
// is the whole 4 GiB window.
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/hle.h"
#include "fuzz_seeds.h"
#include "os/kernel/kernel.h"
#include "os/movie/movie.h"

// ---- What the movie files call, reduced to this harness ----
uint8_t *g_guest_base;
static uint32_t s_next_alloc = 0x1000000;
uint32_t hle_alloc(uint32_t size) {
  uint32_t at = s_next_alloc;
  s_next_alloc += (size + 63) & ~63u;
  return at;
}
uint32_t hle_register(const char *, host_fn) { return 0; }
// The decoders' side of a movie's size check: no decoder here, so every movie is opened.
uint64_t movie_decoder_bytes(bool, uint32_t, uint32_t) { return 0; }
uint64_t movie_buffer_room() { return 0; }
[[noreturn]] void rt_fatal_trace() { abort(); }
char *plat_utf8_path(const char *path, char *out, size_t size) {
  snprintf(out, size, "%s", path);
  return out;
}
static std::string s_movie;
const char *romfs_host_path(const char *path) { return strcmp(path, "movie/fuzz.mp4") == 0 ? s_movie.c_str() : nullptr; }

extern "C" const hle_impl __start_hle_impls[], __stop_hle_impls[];

namespace {

enum : uint32_t { OBJECT = 0x10000, PATH = 0x10100, OUT = 0x10200, MEDIA = 0x10300, BUFFER = 0x10400,
                  DATA = 0x100000, DATA_BYTES = 0x400000, STACK = 0x20000 };

void call(const char *name, uint32_t r0) {
  for (const hle_impl *i = __start_hle_impls; i < __stop_hle_impls; i++)
    if (i->name && strcmp(i->name, name) == 0) {
      guest_cpu c{};
      c.r[0] = r0;
      c.r[GUEST_SP] = STACK;
      i->fn(&c);
      return;
    }
  abort();
}

uint32_t slot(void (*op)(guest_cpu *), uint32_t r1 = 0, uint32_t r2 = 0, uint32_t r3 = 0) {
  guest_cpu c{};
  c.r[0] = OBJECT;
  c.r[1] = r1, c.r[2] = r2, c.r[3] = r3;
  c.r[GUEST_SP] = STACK;
  op(&c);
  return c.r[0];
}

// Samples as the game reads them: track, time, data, advance; at most `limit`.
void read_samples(int limit) {
  for (int n = 0; n < limit; n++) {
    if (slot(ex_get_sample_track_l, OUT) != MOVIE_OK) return;
    slot(ex_get_sample_time_l, OUT);
    slot(ex_read_l, BUFFER);
    slot(ex_advance_l);
  }
}

}  // namespace

// Seeds: the movies of the seed script (ffmpeg's), nothing of its own.
void fuzz_write_seeds() {}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  g_guest_base = (uint8_t *)mmap(nullptr, 1ull << 32, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (g_guest_base == MAP_FAILED) abort();
  s_movie = fuzz_temp_dir("fuzz_movie") + "/fuzz.mp4";
  memcpy(g_guest_base + PATH, "rom:/movie/fuzz.mp4", 20);
  call("_ZN5movie6BufferC1Ev", BUFFER);
  kmem_write32(BUFFER + BUF_CAPACITY, DATA_BYTES);
  kmem_write32(BUFFER + BUF_DATA, DATA);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FILE *f = fopen(s_movie.c_str(), "wb");
  if (!f) abort();
  fwrite(data, 1, size, f);
  fclose(f);
  guest_cpu c{};
  c.r[0] = OBJECT;
  call("_ZN5movie9ExtractorC1ENS_13ContainerTypeENS_9CacheSizeE", OBJECT);
  slot(ex_set_data_source_path_l, PATH);
  kmem_write32(OUT, 0);
  slot(ex_get_track_count_l, OUT);
  uint32_t tracks = kmem_read32(OUT);
  call("_ZN5movie9MediaDataC1Ev", MEDIA);
  for (uint32_t t = 0; t < tracks + 1 && t < 20; t++) {  // one past the last, as a game may ask
    slot(ex_get_track_config_l, t, MEDIA);
    slot(ex_select_track_l, t);
  }
  call("_ZN5movie9MediaDataD1Ev", MEDIA);
  read_samples(3000);
  slot(ex_seek_l, 0, 0, 0);
  read_samples(8);
  slot(ex_buffered_range_l, OUT, OUT + 8);
  slot(ex_dtor_l);
  return 0;
}
