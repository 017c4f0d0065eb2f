// The POSIX form of the host-file layer, and the read and write loops every caller shares.
#include "os/fs/fs_host.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Implements the host-file operations with POSIX calls and collects them in fs_host_posix, the
// table g_fs_host points at from the start. The read, write, sync and existence helpers at the end
// go only through g_fs_host, so swapping that pointer redirects them as well. Failures travel as
// -1 or false with the reason in errno, which callers must read before another call changes it.
static int px_open(const char *path, int flags, int mode) {
  int fd;
  do fd = open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}
static int px_close(int fd) { return close(fd); }
static int64_t px_pread(int fd, void *buf, size_t size, int64_t offset) { return pread(fd, buf, size, offset); }
static int64_t px_pwrite(int fd, const void *buf, size_t size, int64_t offset) {
  return pwrite(fd, buf, size, offset);
}
static int px_ftruncate(int fd, int64_t size) { return ftruncate(fd, size); }
static int px_fsync(int fd) { return fsync(fd); }
static int px_sync_dir(const char *path) {
  int fd = px_open(path, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return -1;
  int r = fsync(fd);
  // close may change errno, so the reason fsync failed is kept across it.
  int e = errno;
  close(fd);
  errno = e;
  return r;
}
static int px_rename(const char *from, const char *to) { return rename(from, to); }
static int px_unlink(const char *path) { return unlink(path); }
static int px_mkdir(const char *path, int mode) { return mkdir(path, (mode_t)mode); }
static int px_rmdir(const char *path) { return rmdir(path); }
static int px_readdir(const char *path, void (*each)(void *, const char *), void *context) {
  DIR *d = opendir(path);
  if (!d) return -1;
  // The name belongs to the stream and may be overwritten by the next step, so each must copy what
  // it wants to keep.
  while (dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) each(context, e->d_name);
  closedir(d);
  return 0;
}
static int kind_of(mode_t m) {
  return S_ISREG(m) ? FS_FILE : S_ISDIR(m) ? FS_DIR : S_ISLNK(m) ? FS_LINK : FS_OTHER;
}
static int px_stat(const char *path, fs_stat *out) {
  struct stat st;
  if (stat(path, &st) != 0) return -1;
  *out = {kind_of(st.st_mode), (int64_t)st.st_size};
  return 0;
}
static int px_lstat(const char *path, fs_stat *out) {
  struct stat st;
  if (lstat(path, &st) != 0) return -1;
  *out = {kind_of(st.st_mode), (int64_t)st.st_size};
  return 0;
}

// The entries are matched by position, so their order must stay that of the fields in fs_host_ops.
const fs_host_ops fs_host_posix = {px_open,  px_close,  px_pread, px_pwrite, px_ftruncate, px_fsync, px_sync_dir,
                                   px_rename, px_unlink, px_mkdir, px_rmdir, px_readdir,   px_stat,  px_lstat};
const fs_host_ops *g_fs_host = &fs_host_posix;

int64_t fs_read_at(int fd, void *buf, size_t size, int64_t offset) {
  size_t done = 0;
  while (done < size) {
    // A short read moves the buffer and the offset together: with size 100 and 60 bytes read, the
    // next call asks for 40 bytes at offset + 60.
    int64_t n = g_fs_host->pread(fd, (uint8_t *)buf + done, size - done, offset + (int64_t)done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done ? (int64_t)done : -1;
    if (n == 0) break;
    done += (size_t)n;
  }
  return (int64_t)done;
}

bool fs_write_at(int fd, const void *buf, size_t size, int64_t offset) {
  size_t done = 0;
  while (done < size) {
    int64_t n = g_fs_host->pwrite(fd, (const uint8_t *)buf + done, size - done, offset + (int64_t)done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // With no progress and no error the loop would never end, so this case becomes a failure.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += (size_t)n;
  }
  return true;
}

int fs_sync_parent(const char *path) {
  const char *slash = strrchr(path, '/');
  if (!slash) return g_fs_host->sync_dir(".");
  char dir[2048];
  size_t n = (size_t)(slash - path);
  // For "/name" the slash is at index 0, and cutting there would leave an empty path instead of
  // the root.
  if (n == 0) return g_fs_host->sync_dir("/");
  if (n >= sizeof dir) {
    errno = ENAMETOOLONG;
    return -1;
  }
  memcpy(dir, path, n);
  dir[n] = 0;
  return g_fs_host->sync_dir(dir);
}

bool fs_exists(const char *path) {
  fs_stat st;
  return g_fs_host->lstat(path, &st) == 0;
}
