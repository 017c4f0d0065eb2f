// Built with ThreadSanitizer: eight threads make and drop media data (the handle table) and ask for the
// same strings (the guest string cache); three of them then play the same movie, each with its own
// extractor and decoder (the extractor lock and the buffer pool), feeding the decoder while a second
// thread empties it, as a game's feeding and drawing threads share one (the decoder's mutex).
#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/dispatch.h"
#include "core/exit.h"
#include "core/hle.h"
#include "os/kernel/kernel.h"
#include "os/movie/movie.h"

// FFmpeg is not built with the sanitizer: its frame threads hand buffers over with atomics the sanitizer
// cannot see, so what happens inside its libraries is left out; the library's own records are checked.
extern "C" const char *__tsan_default_suppressions() {
  return "race:libavcodec.so\nrace:libavutil.so\nrace:libavformat.so\nrace:libswscale.so\n";
}

// ---- What the movie library calls outside itself ----
uint8_t *g_guest_base;
namespace {
std::mutex s_lock;
uint64_t s_next = 0x4000000;
host_fn s_slots[512];
uint32_t s_nslots;
std::string s_dir;
}  // namespace

uint32_t hle_try_alloc(uint32_t length) {
  std::lock_guard<std::mutex> g(s_lock);
  uint64_t at = s_next, next = s_next + (((uint64_t)length + 63) & ~63ull);
  if (next > 0x8000000) return 0;
  s_next = next;
  return (uint32_t)at;
}
uint32_t hle_alloc(uint32_t length) {
  uint32_t at = hle_try_alloc(length);
  if (!at) abort();
  return at;
}
void hle_free(uint32_t, uint32_t) {}  // given-back ranges are simply not reused here
uint64_t hle_room() {
  std::lock_guard<std::mutex> g(s_lock);
  return 0x8000000 - s_next;
}
uint32_t hle_register(const char *, host_fn fn) {
  std::lock_guard<std::mutex> g(s_lock);
  s_slots[s_nslots] = fn;
  return HLE_STUB_BASE + 16 * s_nslots++;
}
host_fn hle_slot_fn(uint32_t slot) {
  std::lock_guard<std::mutex> g(s_lock);
  return slot < s_nslots ? s_slots[slot] : nullptr;
}
extern const hle_impl __start_hle_impls[] __attribute__((weak));
extern const hle_impl __stop_hle_impls[] __attribute__((weak));
host_fn hle_lookup_impl(const char *symbol) {
  for (const hle_impl *r = __start_hle_impls; r && r < __stop_hle_impls; r++)
    if (r->name && strcmp(r->name, symbol) == 0) return r->fn;
  return nullptr;
}
uint32_t guest_sym(const char *) { abort(); }  // the decoders here have no events
void guest_call(guest_cpu *, uint32_t) { abort(); }
void rt_fatal_trace() { abort(); }
const char *romfs_host_path(const char *path) {
  static thread_local std::string found;
  found = s_dir + "/" + path;
  return found.c_str();
}
char *plat_utf8_path(const char *path, char *out, size_t size) {
  snprintf(out, size, "%s", path);
  return out;
}

namespace {

uint32_t call(uint32_t object, uint32_t slot, std::vector<uint32_t> regs, std::vector<uint32_t> stack = {}) {
  thread_local uint32_t sp = hle_alloc(0x4000) + 0x2000;
  guest_cpu c{};
  c.r[0] = object;
  c.r[GUEST_SP] = sp;
  for (size_t i = 0; i < regs.size(); i++) c.r[1 + i] = regs[i];
  for (size_t i = 0; i < stack.size(); i++) kmem_write32(sp + 4 * (uint32_t)i, stack[i]);
  uint32_t target = kmem_read32(kmem_read32(object) + 4 * slot);
  hle_slot_fn((target - HLE_STUB_BASE) / 16)(&c);
  return c.r[0];
}
void construct(const char *symbol, std::vector<uint32_t> regs) {
  guest_cpu c{};
  for (size_t i = 0; i < regs.size(); i++) c.r[i] = regs[i];
  hle_lookup_impl(symbol)(&c);
}
uint32_t new_object(const char *symbol, std::vector<uint32_t> args) {
  uint32_t o = hle_alloc(16);
  args.insert(args.begin(), o);
  construct(symbol, args);
  return o;
}
const char k_media[] = "_ZN5movie9MediaDataC1Ev";
const char k_extractor[] = "_ZN5movie9ExtractorC1ENS_13ContainerTypeENS_9CacheSizeE";
const char k_decoder[] = "_ZN5movie7DecoderC1ENS_11DecoderTypeENS_19DecoderOutputFormatENS_11DecoderModeE";

uint32_t guest_text(const char *text) {
  uint32_t at = hle_alloc((uint32_t)strlen(text) + 1);
  memcpy(kmem(at), text, strlen(text) + 1);
  return at;
}

// A decoder configured for the movie's picture track, with its extractor.
void open_track(uint32_t *ex, uint32_t *dec) {
  *ex = new_object(k_extractor, {0, 0});
  uint32_t media = new_object(k_media, {});
  if (call(*ex, 2, {guest_text("rom:/movie.mp4")}) != MOVIE_OK || call(*ex, 5, {0, media}) != MOVIE_OK) abort();
  call(*ex, 6, {0});
  *dec = new_object(k_decoder, {0, 0, 0});
  if (call(*dec, 2, {media}) != MOVIE_OK) abort();
  construct("_ZN5movie9MediaDataD1Ev", {media});
}

// Sends every sample (and the end); returns how many were sent.
uint32_t feed_all(uint32_t ex, uint32_t dec, const std::atomic<bool> *stop) {
  uint32_t buf = hle_alloc(BUF_BYTES), out = hle_alloc(16), sent = 0;
  for (;;) {
    if (stop && stop->load()) return sent;
    if (call(dec, 9, {out, 0}) != MOVIE_OK) {
      std::this_thread::yield();
      continue;
    }
    uint32_t index = kmem_read32(out);
    call(dec, 10, {index, buf});
    if (call(ex, 10, {buf}) != MOVIE_OK) {
      call(dec, 11, {index, 0, 0}, {0, 0, MOVIE_EOS});
      return sent;
    }
    call(ex, 11, {});
    call(dec, 11, {index, 0, kmem_read32(buf + BUF_SIZE)}, {sent, 0, 0});
    sent++;
  }
}

// Takes outputs until the end entry; returns the pictures taken.
uint32_t drain_all(uint32_t dec) {
  uint32_t out = hle_alloc(16), buf = hle_alloc(BUF_BYTES), pictures = 0;
  for (;;) {
    if (call(dec, 12, {out, 0, out + 4}, {0}) != MOVIE_OK) {
      std::this_thread::yield();
      continue;
    }
    memset(kmem(buf), 0, BUF_BYTES);  // a fresh movie::Buffer each time, as the game makes one
    call(dec, 13, {kmem_read32(out), buf});
    bool end = kmem_read32(out + 4) & MOVIE_EOS;
    call(dec, 15, {kmem_read32(out)});
    if (end) return pictures;
    pictures++;
  }
}

}  // namespace

int main() {
  g_guest_base = (uint8_t *)mmap(nullptr, 1ull << 32, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                                 -1, 0);
  if (g_guest_base == MAP_FAILED) return 1;
  char tmpl[] = "/tmp/vorn-tsan-movie-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  s_dir = tmpl;
  std::string make = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=64x48:rate=30 -t 1 -c:v libx264 '" +
                     s_dir + "/movie.mp4'";
  if (system(make.c_str()) != 0) return 1;

  std::atomic<uint32_t> pictures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; i++) {
        uint32_t m = new_object(k_media, {});
        media_set_text(movie_media_of(m), "mime", i % 2 ? "video/avc" : "audio/raw");
        uint32_t out = hle_alloc(4);
        construct("_ZNK5movie9MediaData10FindStringEPKcPS2_", {m, guest_text("mime"), out});
        if (strcmp((const char *)kmem(kmem_read32(out)), i % 2 ? "video/avc" : "audio/raw") != 0) abort();
        construct("_ZN5movie9MediaDataD1Ev", {m});
      }
      if (t >= 3) return;  // three video decoders take 48 of the guest area's 64 MiB
      uint32_t ex, dec;
      open_track(&ex, &dec);
      std::thread drawer([&] { pictures += drain_all(dec); });
      feed_all(ex, dec, nullptr);
      drawer.join();
      call(dec, 0, {});
      call(ex, 0, {});
    });
  for (std::thread &t : threads) t.join();
  system(("rm -rf '" + s_dir + "'").c_str());
  if (pictures.load() != 3 * 30) {
    fprintf(stderr, "tsan_movie: %u pictures, want %u\n", pictures.load(), 3 * 30);
    return 1;
  }
  printf("tsan_movie: ok\n");
  return 0;
}
