// Builders of the mods tests: folder trees, game archives written from the format, and a RomFS reader
// written from the standard layout (not from our writer), which resolves paths through the hash buckets
// as the console's SDK does.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "mods/mods.h"
#include "support/child.h"

inline void mkdirs(const std::string &path) {
  for (size_t i = 1; i <= path.size(); i++)
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

inline void put_file(const std::string &path, const std::string &bytes) {
  mkdirs(path.substr(0, path.rfind('/')));
  write_file(path, bytes);
}

inline bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// ---- Game archives ----

struct test_entry {
  std::string path;
  uint32_t kind, info;
  std::string data;
  bool operator==(const test_entry &o) const {
    return path == o.path && kind == o.kind && info == o.info && data == o.data;
  }
};

// An archive as the format describes it: header, table, then each entry's data (at `data_at` when given).
inline std::string arc_bytes(const std::vector<test_entry> &entries, uint16_t version = 1, uint64_t data_at = 0) {
  std::string b(12 + 80 * entries.size(), '\0');
  memcpy(&b[0], "ARC", 4);
  memcpy(&b[4], &version, 2);
  uint16_t n = (uint16_t)entries.size();
  memcpy(&b[6], &n, 2);
  if (data_at > b.size()) b.resize(data_at, '\0');
  for (size_t i = 0; i < entries.size(); i++) {
    const test_entry &e = entries[i];
    char *p = &b[12 + 80 * i];
    memcpy(p, e.path.data(), std::min<size_t>(e.path.size(), 64));
    uint32_t size = (uint32_t)e.data.size(), offset = (uint32_t)b.size();
    memcpy(p + 64, &e.kind, 4);
    memcpy(p + 68, &size, 4);
    memcpy(p + 72, &e.info, 4);
    memcpy(p + 76, &offset, 4);
    b += e.data;
  }
  return b;
}

// The entries of an archive file, read from the format; `data_at` receives the first entry's data offset.
inline std::vector<test_entry> arc_entries(const std::string &b, uint64_t *data_at = nullptr) {
  std::vector<test_entry> out;
  if (b.size() < 12 || memcmp(b.data(), "ARC", 4) != 0) return out;
  uint16_t n;
  memcpy(&n, &b[6], 2);
  for (size_t i = 0; i < n; i++) {
    const char *p = &b[12 + 80 * i];
    uint32_t kind, size, info, offset;
    memcpy(&kind, p + 64, 4);
    memcpy(&size, p + 68, 4);
    memcpy(&info, p + 72, 4);
    memcpy(&offset, p + 76, 4);
    if (i == 0 && data_at) *data_at = offset;
    out.push_back({std::string(p, strnlen(p, 64)), kind, info, b.substr(offset, size)});
  }
  return out;
}

// The game's archive of the fixtures: 100 entries.
inline std::vector<test_entry> game_entries(int n = 100) {
  std::vector<test_entry> e;
  for (int i = 0; i < n; i++)
    e.push_back({"data/entry" + std::to_string(i) + ".bin", (uint32_t)(i % 3), (uint32_t)i * 7,
                 std::string(10 + i % 13, (char)('a' + i % 26))});
  return e;
}

// ---- The RomFS reader ----

struct romfs_reader {
  std::string image;
  uint64_t f[10];
  explicit romfs_reader(std::string bytes) : image(std::move(bytes)) {
    if (image.size() >= 80) memcpy(f, image.data(), 80);
  }
  uint32_t u32(uint64_t at) const {
    uint32_t v;
    memcpy(&v, &image[at], 4);
    return v;
  }
  uint64_t u64(uint64_t at) const {
    uint64_t v;
    memcpy(&v, &image[at], 8);
    return v;
  }
  static uint32_t hash(uint32_t parent, const std::string &name) {
    uint32_t h = parent ^ 123456789u;
    for (unsigned char c : name) h = ((h >> 5) | (h << 27)) ^ c;
    return h;
  }
  // Looks a name up in a hash table: the entry's table offset, or -1.
  int64_t lookup(bool file, uint32_t parent, const std::string &name) const {
    uint64_t hash_at = file ? f[5] : f[1], buckets = (file ? f[6] : f[2]) / 4, table = file ? f[7] : f[3];
    uint32_t at = u32(hash_at + 4 * (hash(parent, name) % buckets));
    for (int guard = 0; at != 0xFFFFFFFFu && guard < 1000000; guard++) {
      uint64_t e = table + at;
      uint64_t name_at = e + (file ? 32 : 24), len_at = e + (file ? 28 : 20), next_at = e + (file ? 24 : 16);
      if (u32(e) == parent && image.compare(name_at, u32(len_at), name) == 0 && u32(len_at) == name.size()) return at;
      at = u32(next_at);
    }
    return -1;
  }
  // The bytes of the file at a romfs path, or false.
  bool file(const std::string &path, std::string *out) const {
    uint32_t dir = 0;
    size_t start = 0;
    for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
      int64_t d = lookup(false, dir, path.substr(start, slash - start));
      if (d < 0) return false;
      dir = (uint32_t)d;
    }
    int64_t e = lookup(true, dir, path.substr(start));
    if (e < 0) return false;
    uint64_t at = f[7] + (uint64_t)e;
    *out = image.substr(f[9] + u64(at + 8), u64(at + 16));
    return true;
  }
  // Every file path, walking the folder table from the root through the child and sibling links.
  void paths(uint32_t dir, const std::string &prefix, std::vector<std::string> *out) const {
    uint64_t d = f[3] + dir;
    for (uint32_t file = u32(d + 12); file != 0xFFFFFFFFu; file = u32(f[7] + file + 4)) {
      uint64_t e = f[7] + file;
      out->push_back(prefix + image.substr(e + 32, u32(e + 28)));
    }
    for (uint32_t child = u32(d + 8); child != 0xFFFFFFFFu; child = u32(f[3] + child + 4)) {
      uint64_t e = f[3] + child;
      paths(child, prefix + image.substr(e + 24, u32(e + 20)) + "/", out);
    }
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    paths(0, "", &out);
    return out;
  }
};

// The whole image, read through romfs_read.
inline std::string romfs_image() {
  std::string b(romfs_size(), '\0');
  if (!b.empty()) {
    EXPECT_EQ(romfs_read(&b[0], 0, b.size()), b.size());
  }
  return b;
}
