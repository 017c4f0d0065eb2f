// Helpers for the movie tests: movies made at test time with ffmpeg's lavfi sources into a game folder's
// romfs, guest objects in the host-allocated guest area, and calls of the classes' slots through the guest
// virtual tables, the way the game calls them.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/hle.h"
#include "os/kernel/kernel.h"
#include "mods/mods.h"
#include "os/movie/movie.h"
#include "shell/plat.h"
#include "shell/startup.h"
#include "support/child.h"

// The guest window (once per process) and a game folder whose romfs holds the test movies.
inline const temp_dir &movie_game_dir() {
  static temp_dir dir;
  static bool ok = [] {
    bool reserved = plat_reserve_guest(g_guest_base, 1ull << 32);
    g_game_dir = strdup(dir.path.c_str());
    system(("mkdir -p '" + dir.path + "/romfs/movie'").c_str());
    return reserved;
  }();
  EXPECT_TRUE(ok);
  return dir;
}

// The layered romfs over the fixture's folder, built again after a test adds a file to it (the game's
// files are looked up in the built image).
inline void movie_romfs_build() {
  std::string romfs = movie_game_dir() / "romfs";
  testing::internal::CaptureStderr();
  EXPECT_TRUE(romfs_open(romfs.c_str(), nullptr, 0));
  testing::internal::GetCapturedStderr();
}

// Makes romfs/movie/<name> with ffmpeg from a testsrc2 picture (and a sine tone unless `audio` is empty);
// returns its host path. Each movie is made once per process.
inline std::string make_movie(const std::string &name, const std::string &video, const std::string &audio,
                              const std::vector<std::string> &codec_args, double seconds = 2) {
  static std::map<std::string, std::string> made;
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  std::string path = movie_game_dir() / ("romfs/movie/" + name);
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc2=" + video};
  if (!audio.empty()) argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=" + audio});
  argv.insert(argv.end(), {"-t", std::to_string(seconds)});
  argv.insert(argv.end(), codec_args.begin(), codec_args.end());
  argv.insert(argv.end(), {"-movflags", "+faststart", path});
  child_result r = run_program(argv);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  movie_romfs_build();
  made[name] = path;
  return path;
}

// The plain fixture: 160x90 at 30 fps with a 440 Hz stereo tone, H.264 and AAC, key frames every 15.
inline std::string movie_plain() {
  return make_movie("plain.mp4", "size=160x90:rate=30", "frequency=440:sample_rate=48000",
                    {"-c:v", "libx264", "-g", "15", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2"});
}

// Guest memory for objects and buffers, from the host-allocated guest area.
inline uint32_t guest_alloc(uint32_t size) {
  movie_game_dir();
  return hle_alloc(size);
}
inline uint32_t g32(uint32_t address) { return kmem_read32(address); }
inline uint64_t g64(uint32_t address) {
  uint64_t v;
  memcpy(&v, kmem(address), 8);
  return v;
}
inline uint32_t guest_string(const std::string &text) {
  uint32_t at = guest_alloc((uint32_t)text.size() + 1);
  memcpy(kmem(at), text.c_str(), text.size() + 1);
  return at;
}

// A context with a guest stack holding `stack` words at sp.
struct movie_ctx {
  guest_cpu cpu{};
  movie_ctx() {
    static uint32_t stack = guest_alloc(0x10000);
    cpu.r[GUEST_SP] = stack + 0x8000;
    cpu.r[GUEST_LR] = 0x1234;
  }
};

// Calls the replacement registered for a guest symbol.
inline uint32_t call_sym(const char *symbol, std::vector<uint32_t> regs, std::vector<uint32_t> stack = {}) {
  movie_ctx c;
  for (size_t i = 0; i < regs.size(); i++) c.cpu.r[i] = regs[i];
  for (size_t i = 0; i < stack.size(); i++) kmem_write32(c.cpu.r[GUEST_SP] + 4 * (uint32_t)i, stack[i]);
  host_fn fn = hle_lookup_impl(symbol);
  EXPECT_NE(fn, nullptr) << symbol;
  if (fn) fn(&c.cpu);
  return c.cpu.r[0];
}

// Calls slot `slot` of the object's guest virtual table: r0 = the object, then regs from r1, then the stack.
inline uint32_t call_slot(uint32_t object, uint32_t slot, std::vector<uint32_t> regs = {},
                          std::vector<uint32_t> stack = {}) {
  movie_ctx c;
  c.cpu.r[0] = object;
  for (size_t i = 0; i < regs.size(); i++) c.cpu.r[1 + i] = regs[i];
  for (size_t i = 0; i < stack.size(); i++) kmem_write32(c.cpu.r[GUEST_SP] + 4 * (uint32_t)i, stack[i]);
  uint32_t target = g32(g32(object) + 4 * slot);
  EXPECT_GE(target, (uint32_t)HLE_STUB_BASE);
  host_fn fn = hle_slot_fn((target - HLE_STUB_BASE) / 16);
  if (fn) fn(&c.cpu);
  else hle_unimplemented(&c.cpu);
  return c.cpu.r[0];
}

inline uint32_t new_media() {
  uint32_t m = guest_alloc(16);
  call_sym("_ZN5movie9MediaDataC1Ev", {m});
  return m;
}
inline uint32_t new_buffer(uint32_t capacity) {
  uint32_t b = guest_alloc(BUF_BYTES);
  call_sym("_ZN5movie6BufferC1Ev", {b});
  call_sym("_ZN5movie6Buffer18SetDataAndCapacityEPvj", {b, capacity ? guest_alloc(capacity) : 0, capacity});
  return b;
}
inline uint32_t new_extractor() {
  uint32_t e = guest_alloc(16);
  call_sym("_ZN5movie9ExtractorC1ENS_13ContainerTypeENS_9CacheSizeE", {e, 0, 0});
  return e;
}
// An extractor with the file open: r0 of the data-source slot in *status.
inline uint32_t open_extractor(const std::string &guest_path, uint32_t *status = nullptr) {
  uint32_t e = new_extractor();
  uint32_t r = call_slot(e, 2, {guest_string(guest_path)});
  if (status) *status = r;
  return e;
}
inline int64_t media_number(uint32_t media, const char *key) {
  uint32_t out = guest_alloc(8);
  kmem_write64(out, 0xDEAD);
  uint32_t found = call_sym("_ZNK5movie9MediaData9FindInt64EPKcPx", {media, guest_string(key), out});
  return found ? (int64_t)g64(out) : -1;
}
inline std::string media_text(uint32_t media, const char *key) {
  uint32_t out = guest_alloc(4);
  uint32_t found = call_sym("_ZNK5movie9MediaData10FindStringEPKcPS2_", {media, guest_string(key), out});
  return found ? std::string((const char *)kmem(g32(out))) : "(none)";
}

// ffprobe's "flat" output as key=value pairs.
inline std::map<std::string, std::string> ffprobe_flat(const std::vector<std::string> &args) {
  std::vector<std::string> argv = {"ffprobe", "-v", "error", "-of", "flat"};
  argv.insert(argv.end(), args.begin(), args.end());
  child_result r = run_program(argv);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::map<std::string, std::string> out;
  size_t at = 0;
  while (at < r.output.size()) {
    size_t end = r.output.find('\n', at);
    if (end == std::string::npos) end = r.output.size();
    std::string line = r.output.substr(at, end - at);
    size_t eq = line.find('=');
    if (eq != std::string::npos) {
      std::string v = line.substr(eq + 1);
      if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
      out[line.substr(0, eq)] = v;
    }
    at = end + 1;
  }
  return out;
}
