// Random reads of the romfs image from several threads against a single-threaded reference, with more
// host files than the descriptor cache holds: shared by the romfs test and its ThreadSanitizer program.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "mods/mods.h"

// Builds a game romfs of `files` files of varied sizes under `root` (no mods).
inline bool romfs_threads_image(const std::string &root, int files) {
  std::string romfs = root + "/romfs";
  mkdir(root.c_str(), 0755);
  mkdir(romfs.c_str(), 0755);
  for (int i = 0; i < files; i++) {
    std::string dir = romfs + "/d" + std::to_string(i % 7);
    mkdir(dir.c_str(), 0755);
    FILE *f = fopen((dir + "/f" + std::to_string(i)).c_str(), "wb");
    if (!f) return false;
    for (int k = 0; k < 100 + (i * 977) % 5000; k++) fputc((i * 31 + k) & 0xFF, f);
    fclose(f);
  }
  return romfs_open(romfs.c_str(), nullptr, 0);
}

// The number of reads that differ from the reference (0 when all agree).
inline int romfs_threads_check(int threads, int reads_each) {
  std::string ref(romfs_size(), '\0');
  romfs_read(&ref[0], 0, ref.size());
  std::atomic<int> bad{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; t++)
    pool.emplace_back([&, t] {
      std::mt19937_64 rng(1234 + t);
      std::vector<char> buf(70000);
      for (int i = 0; i < reads_each; i++) {
        uint64_t at = rng() % ref.size(), n = rng() % buf.size();
        uint64_t got = romfs_read(buf.data(), at, n);
        uint64_t want = std::min<uint64_t>(n, ref.size() - at);
        if (got != want || ref.compare(at, want, buf.data(), want) != 0) bad++;
      }
    });
  for (std::thread &t : pool) t.join();
  return bad.load();
}
