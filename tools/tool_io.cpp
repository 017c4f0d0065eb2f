/*
 * Moves whole files between paths and memory with POSIX calls. Writing first sorts the path with
 * stat and lstat and then takes one of three routes: descriptor 1, the existing path in place, or
 * a temporary file that is renamed over the target. The routes share one write loop and one
 * failure message, and errno is saved before any cleanup call can change it.
 */
#include "tool_io.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string tool_shown(const char *path, bool output) {
  if (strcmp(path, "-") == 0) return output ? "standard output" : "standard input";
  return path;
}

// write may take only part of the data, so the loop goes on from where it stopped and retries when
// a signal interrupts it. A size of 0 succeeds without a call.
static bool write_all(int fd, const void *data, size_t size) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= (size_t)n;
  }
  return true;
}

bool tool_read(const char *path, size_t limit, std::vector<uint8_t> *out, std::string *err) {
  const bool std_in = strcmp(path, "-") == 0;
  int fd = std_in ? 0 : open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *err = std::string(path) + ": " + strerror(errno);
    return false;
  }
  struct stat st;
  // Opening a folder for reading succeeds, so it is caught here, before the first read.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    if (!std_in) close(fd);
    *err = tool_shown(path, false) + ": " + strerror(EISDIR);
    return false;
  }
  out->clear();
  uint8_t buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *err = tool_shown(path, false) + ": " + strerror(errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    // Tested before the bytes are added, so `out` never grows past the limit; a file of exactly
    // `limit` bytes is accepted.
    if (out->size() + (size_t)n > limit) {
      *err = tool_shown(path, false) + ": larger than " + std::to_string(limit) + " bytes";
      ok = false;
      break;
    }
    out->insert(out->end(), buf, buf + n);
  }
  if (!std_in) close(fd);
  return ok;
}

static bool fail_write(const char *path, int e, std::string *err) {
  *err = "cannot write " + tool_shown(path, true) + ": " + strerror(e ? e : EIO);
  return false;
}

bool tool_write(const char *path, const void *data, size_t size, std::string *err) {
  if (strcmp(path, "-") == 0) return write_all(1, data, size) ? true : fail_write(path, errno, err);
  struct stat st;
  // stat follows links and lstat does not: a path that only lstat finds is a link whose target
  // does not exist yet.
  const bool exists = stat(path, &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return fail_write(path, EISDIR, err);
  struct stat lst;
  const bool dangling = !exists && lstat(path, &lst) == 0 && S_ISLNK(lst.st_mode);
  if ((exists && !S_ISREG(st.st_mode)) || dangling) {
    // A device, FIFO or socket: renaming over it would replace it (or the link to it) with a file. A link
    // to nothing yet makes its target, as the shell's redirection does.
    int fd = open(path, O_WRONLY | O_CLOEXEC | (dangling ? O_CREAT | O_TRUNC : 0), 0666);
    if (fd < 0) return fail_write(path, errno, err);
    bool ok = write_all(fd, data, size);
    int e = errno;
    if (close(fd) != 0 && ok) ok = false, e = errno;
    return ok ? true : fail_write(path, e, err);
  }
  // The file itself, not the link to it, is replaced: the link stays a link.
  std::string target = path;
  if (exists && lstat(path, &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char real[PATH_MAX];
    if (!realpath(path, real)) return fail_write(path, errno, err);
    target = real;
  }
  // Beside the target because rename works only within one file system.
  std::string tmp = target + ".tmp-XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) return fail_write(path, errno, err);
  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    // The mask can only be read by setting it, so it is put back at once. With a mask of 022 a new
    // file gets mode 0644.
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;  // mkstemp makes the file private; a new output gets the usual mode
  }
  fchmod(fd, mode);
  // The data is synced before the rename, so the final name is not given to contents that failed
  // to reach the disk.
  bool ok = write_all(fd, data, size) && fsync(fd) == 0;
  int e = errno;
  if (close(fd) != 0 && ok) ok = false, e = errno;
  if (ok && rename(tmp.c_str(), target.c_str()) != 0) ok = false, e = errno;
  if (!ok) {
    unlink(tmp.c_str());
    return fail_write(path, e, err);
  }
  return true;
}
