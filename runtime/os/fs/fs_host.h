// The thin host-file layer under the file-system service, the save commit, backups and the bonus merge:
// every host file operation of those goes through one table of functions, POSIX in the program, an
// in-memory double that drops unsynced data in the power-loss tests. Failures return -1 with errno set.
#pragma once
#include <cstddef>
#include <cstdint>

enum fs_kind { FS_NONE = 0, FS_FILE = 1, FS_DIR = 2, FS_LINK = 3, FS_OTHER = 4 };

struct fs_stat {
  int kind;  // fs_kind
  int64_t size;
};

struct fs_host_ops {
  int (*open)(const char *path, int flags, int mode);  // O_RDONLY, O_WRONLY, O_RDWR, O_CREAT, O_EXCL, O_TRUNC
  int (*close)(int fd);
  int64_t (*pread)(int fd, void *buf, size_t size, int64_t offset);
  int64_t (*pwrite)(int fd, const void *buf, size_t size, int64_t offset);
  int (*ftruncate)(int fd, int64_t size);
  int (*fsync)(int fd);
  int (*sync_dir)(const char *path);  // makes the folder's entries durable
  int (*rename)(const char *from, const char *to);
  int (*unlink)(const char *path);
  int (*mkdir)(const char *path, int mode);
  int (*rmdir)(const char *path);
  // Calls each for every name of the folder but "." and "..", in the order of the host's stream.
  int (*readdir)(const char *path, void (*each)(void *context, const char *name), void *context);
  int (*stat)(const char *path, fs_stat *out);   // follows symbolic links
  int (*lstat)(const char *path, fs_stat *out);  // does not
};

extern const fs_host_ops fs_host_posix;
extern const fs_host_ops *g_fs_host;  // fs_host_posix unless a test swaps it

// Positioned reads that repeat after EINTR until size bytes or the end: bytes read, or -1 when the first
// read failed (a later failure keeps the bytes read so far).
int64_t fs_read_at(int fd, void *buf, size_t size, int64_t offset);
// Positioned writes that repeat after EINTR until all bytes are written; a write that makes no progress
// counts as EIO. false with errno set on failure.
bool fs_write_at(int fd, const void *buf, size_t size, int64_t offset);
// Syncs the folder that holds path.
int fs_sync_parent(const char *path);
// true when something exists at path (not following a last link).
bool fs_exists(const char *path);
