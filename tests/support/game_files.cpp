/*
 * Writes minimal game files to disk for tests. The two header writers fill a zeroed buffer, set a
 * few fields at fixed offsets, resize it and pass it to a writer that creates parent folders and
 * aborts on failure. make_romfs builds a tree of empty files instead.
 */
#include "support/game_files.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "game/game_constants.h"

// Makes each prefix in turn: "/a/b" gives "/a", then "/a/b". Folders that already exist are left
// as they are.
static void mkdirs(const std::string &path) {
  for (size_t i = 1; i <= path.size(); i++)
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0777);
}

static void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  mkdirs(path.substr(0, path.rfind('/')));
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) abort();
  if (write(fd, bytes.data(), bytes.size()) != (ssize_t)bytes.size()) abort();
  close(fd);
}

uint64_t configured_build_id() { return strtoull(VORN_GAME_BUILD_ID, nullptr, 16); }

void write_nso_head(const std::string &path, uint64_t build_id, const char *magic, size_t size) {
  std::vector<uint8_t> b(72, 0);
  memcpy(b.data(), magic, 4);
  memcpy(b.data() + 0x40, &build_id, 8);
  // Resizing comes after the fields are set, so a small size cuts the head short and a large one
  // pads it with zeros.
  b.resize(size);
  write_bytes(path, b);
}

void write_npdm(const std::string &path, int priority, uint32_t stack, size_t size, const char *magic) {
  std::vector<uint8_t> b(128, 0);
  memcpy(b.data(), magic, 4);
  b[0x0E] = (uint8_t)priority;
  memcpy(b.data() + 0x1C, &stack, 4);
  b.resize(size);
  write_bytes(path, b);
}

int make_romfs(const std::string &romfs, int count, const std::string &package) {
  mkdirs(romfs);
  int made = 0;
  if (!package.empty()) {
    write_bytes(romfs + "/" + package, {});
    made++;
  }
  for (int folder = 0; made < count; folder++) {
    std::string dir = romfs + "/f" + std::to_string(folder);
    mkdir(dir.c_str(), 0777);
    // A folder takes at most 1000 files, and the package counts towards the total: 2500 with a
    // package gives 1000, 1000 and 499.
    for (int i = 0; i < 1000 && made < count; i++, made++) {
      int fd = open((dir + "/" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0666);
      if (fd >= 0) close(fd);
    }
  }
  return made;
}
