// Reading the small files users and mods put in place (patches, lists, cheats, plugins, settings of
// plugins): never blocking on a FIFO or a device, never past a size the caller's format allows.
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/plat.h"

int plat_read_file(const char *path, uint64_t limit, std::string *out) {
  out->clear();
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? PLAT_READ_MISSING : PLAT_READ_FAILED;
  struct stat st;
  int code = PLAT_READ_OK;
  if (fstat(fd, &st) != 0) code = PLAT_READ_FAILED;
  else if (!S_ISREG(st.st_mode)) code = PLAT_READ_NOT_REGULAR;
  else if ((uint64_t)st.st_size > limit) code = PLAT_READ_TOO_LARGE;
  else {
    try {
      out->resize((size_t)st.st_size);
    } catch (...) {
      code = PLAT_READ_FAILED;
    }
  }
  // The file may grow while it is read: never more than the limit, never past what was there.
  size_t done = 0;
  while (code == PLAT_READ_OK && done < out->size()) {
    ssize_t n = read(fd, &(*out)[done], out->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) code = PLAT_READ_FAILED;
    if (n <= 0) break;
    done += (size_t)n;
  }
  close(fd);
  if (code != PLAT_READ_OK) out->clear();
  else out->resize(done);
  return code;
}
