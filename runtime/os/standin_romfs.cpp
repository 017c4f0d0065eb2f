// Stand-in for the mods subsystem's layered romfs until it is built: no mod layers, and an image that is
// a 512-byte header followed by the game romfs folder's regular files back to back in path order, read
// from the host files on demand.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

#include "os/fs_deps.h"
#include "os/fs_host.h"

namespace {
struct image_file {
  std::string path;
  uint64_t at, size;
  int fd;
};
std::vector<image_file> g_files;
uint64_t g_size;

void walk(const std::string &folder, int depth, std::vector<std::string> *out) {
  std::vector<std::string> names;
  g_fs_host->readdir(folder.c_str(), [](void *c, const char *n) { ((std::vector<std::string> *)c)->push_back(n); },
                     &names);
  std::sort(names.begin(), names.end());
  for (const std::string &n : names) {
    std::string p = folder + "/" + n;
    fs_stat st;
    if (g_fs_host->stat(p.c_str(), &st) != 0) continue;
    if (st.kind == FS_DIR && depth < 32) walk(p, depth + 1, out);
    if (st.kind == FS_FILE) out->push_back(p);
  }
}
}  // namespace

// stand-in until mods land
int mods_romfs_layers(char **, int) { return 0; }

// stand-in until mods land
bool romfs_open(const char *game_romfs, char **, int) {
  fs_stat st;
  if (g_fs_host->stat(game_romfs, &st) != 0 || st.kind != FS_DIR) return false;
  std::vector<std::string> paths;
  walk(game_romfs, 0, &paths);
  g_size = 512;
  for (const std::string &p : paths) {
    int fd = g_fs_host->open(p.c_str(), O_RDONLY, 0);
    if (fd < 0 || g_fs_host->stat(p.c_str(), &st) != 0) continue;
    g_files.push_back({p, g_size, (uint64_t)st.size, fd});
    g_size += (uint64_t)st.size;
  }
  return true;
}

uint64_t romfs_size() { return g_size; }

uint64_t romfs_read(void *destination, uint64_t offset, uint64_t size) {
  if (offset >= g_size) return 0;
  size = std::min(size, g_size - offset);
  uint8_t *out = (uint8_t *)destination;
  uint64_t done = 0;
  if (offset < 512) {  // the header reads as zeros
    uint64_t n = std::min(size, 512 - offset);
    memset(out, 0, n);
    done = n;
  }
  auto it = std::upper_bound(g_files.begin(), g_files.end(), offset + done,
                             [](uint64_t at, const image_file &f) { return at < f.at; });
  if (it != g_files.begin()) --it;
  for (; done < size && it != g_files.end(); ++it) {
    uint64_t at = offset + done;
    if (at < it->at || at >= it->at + it->size) continue;
    uint64_t n = std::min(size - done, it->at + it->size - at);
    int64_t got = fs_read_at(it->fd, out + done, n, (int64_t)(at - it->at));
    if (got < (int64_t)n) memset(out + done + std::max<int64_t>(got, 0), 0, n - (uint64_t)std::max<int64_t>(got, 0));
    done += n;
  }
  return done;
}

const char *romfs_file_at(uint64_t offset) {
  for (const image_file &f : g_files)
    if (offset >= f.at && offset < f.at + f.size) return f.path.c_str();
  return nullptr;
}
