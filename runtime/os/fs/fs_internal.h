// What the parts of the file-system service share: the mount and open-file records, the staging and
// commit of save-data mounts, write tracking, backups and the bonus merge. The IPC handlers in
// fs_service.cpp are thin wrappers over these, so tests and the benchmark call them directly too.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

enum : uint32_t {
  FS_OK = 0,
  FS_NOT_FOUND = 0x202,
  FS_EXISTS = 0x402,
  FS_NOT_EMPTY = 0x1002,
  FS_HOST_ERROR = 0x1F4002,
  FS_NO_DATA_STORAGE = 0x7D202,
  FS_NO_OUTPUT = 0x2EE202,
};

enum {
  FS_ROOT_MAX = 1024,      // mount root, with its NUL
  FS_PATH_MAX = 1100,      // a host file path, with its NUL: longer paths are refused, never cut
  FS_STAGE_MAX = 1200,     // P + ".vorn-commit"
  FS_DIR_PATH_MAX = 1024,  // an open directory's path
  FS_PENDING_MAX = 16,
  FS_COPY_CHUNK = 1 << 20,
};

struct pending_change {
  char path[FS_PATH_MAX];
  uint8_t deleted;
  uint8_t written;
};

struct host_fs {
  char root[FS_ROOT_MAX];
  uint8_t transactional;
  int32_t count;
  pending_change pending[FS_PENDING_MAX];
};

struct open_file {
  int32_t fd;
  uint8_t writable;
  uint8_t transactional;
  char path[FS_STAGE_MAX];  // the real file or its staged copy
  // write tracking
  open_file *next;
  double opened, closed;
  uint64_t thread;
  char game_callers[160];
  char plugin_callers[200];
};

uint32_t errno_result(int error);

// ---- Paths ----
// The host path of a guest path on a mount: refused (FS_HOST_ERROR, with a log line) when the guest path
// has a ".." or an empty component or the result does not fit.
uint32_t fs_host_path(const host_fs *fs, const char *guest_path, char *out, size_t size);
bool fs_is_save_mount(const host_fs *fs);  // the root contains "/save_"
bool is_main_save(const char *root);       // the root ends in "/save_0"

// ---- Mounts (fs_commit.cpp) ----
const char *fs_save_dir();  // VORN_SAVE_DIR when set and not empty, else g_save_dir
// A new mount of <save folder>/<name>, recovered first when transactional; null when the root does not fit.
host_fs *fs_mount(const char *name, bool transactional);
void fs_unmount(host_fs *fs);  // drops uncommitted changes, frees the record
// The IFileSystem commands that a transactional mount stages (plain rule on a plain mount).
uint32_t fs_create_file(host_fs *fs, const char *path, int64_t size);
uint32_t fs_delete_file(host_fs *fs, const char *path);
uint32_t fs_entry_type(host_fs *fs, const char *path, uint32_t *type);
uint32_t fs_open_file(host_fs *fs, const char *path, uint32_t mode, open_file **out);
uint32_t fs_commit(host_fs *fs);
void fs_close_file(open_file *file);
// IFile flush: on a save mount the folder first (see apply_commit_copy), then the file.
void fs_flush_file(open_file *file);
// Copies source over destination in 1 MiB chunks and syncs it; false with errno set.
bool copy_over(const char *source, const char *destination);
void fs_recover(const char *root);
// Forgets the roots recovered in this process (tests start each case afresh).
void fs_recover_reset();
// Makes path hold exactly these bytes through a commit copy beside it (P + ".vorn-commit"): an
// interruption leaves the old or the new bytes, never a mix.
bool fs_replace_contents(const char *path, const void *data, size_t size);

// Named points of a commit and a backup; the crash tests end a child process at one of them.
extern void (*g_fs_test_point)(const char *name);
inline void fs_test_point(const char *name) {
  if (g_fs_test_point) g_fs_test_point(name);
}

// ---- Write tracking (fs_track.cpp) ----
extern std::atomic<int32_t> g_writing;
void fs_track_open(open_file *file);   // a writable file was opened
void fs_track_close(open_file *file);  // before it is freed
// The clock of the tracking's waits, in ms; tests inject one that runs faster.
extern double (*g_fs_clock_ms)();
void commit_guard_run(uint32_t accessor, void (*next)(void *), void *context);

// ---- Backups (fs_backup.cpp) and the bonus merge (fs_bonus.cpp) ----
void save_backup(const char *root);
bool delete_backup(const char *folder, int minimum);
bool only_save_files(const char *folder, int minimum);
void save_backup_reset();  // forgets the last backup (tests)
extern int64_t (*g_backup_clock)();  // wall-clock seconds; tests inject their own
void bonus_fill(const char *path);
void bonus_reset();  // forgets the donor and the logged line (tests)
