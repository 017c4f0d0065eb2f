// Save-data mounts: host paths and their checks, the transaction table that stages creates and deletes
// beside the real files (P.vorn-tmp), the commit that brings them in through a commit copy (P.vorn-commit)
// so that a crash or a power cut leaves the old or the new contents, and the recovery of interrupted
// commits at the next mount.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>

#include "os/fs/fs_host.h"
#include "os/fs/fs_internal.h"
#include "shell/log.h"
#include "shell/startup.h"

void (*g_fs_test_point)(const char *name);

uint32_t errno_result(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return FS_NOT_FOUND;
    case EEXIST: return FS_EXISTS;
    case ENOTEMPTY: return FS_NOT_EMPTY;
    default: return FS_HOST_ERROR;
  }
}

// ---- Paths ----

// A guest path may name anything below the mount root and nothing else: no "..", no empty component
// (only a leading "/" and the whole path "/" or "" are allowed), so it can never climb out of the root.
static bool guest_path_ok(const char *p) {
  if (!*p || !strcmp(p, "/")) return true;
  if (*p == '/') p++;
  for (;;) {
    const char *end = strchr(p, '/');
    size_t n = end ? (size_t)(end - p) : strlen(p);
    if (n == 0 || (n == 2 && p[0] == '.' && p[1] == '.')) return false;
    if (!end) return true;
    p = end + 1;
  }
}

uint32_t fs_host_path(const host_fs *fs, const char *guest_path, char *out, size_t size) {
  char shown[256];
  if (!guest_path_ok(guest_path)) {
    log_escape(shown, sizeof shown, guest_path, strlen(guest_path));
    log_printf("[fs] %s: path refused (it leaves the mount)\n", shown);
    return FS_HOST_ERROR;
  }
  int n = snprintf(out, size, "%s%s%s", fs->root, guest_path[0] == '/' ? "" : "/", guest_path);
  if (n < 0 || (size_t)n >= size) {
    log_escape(shown, sizeof shown, guest_path, strlen(guest_path));
    log_printf("[fs] %s: path too long\n", shown);
    return FS_HOST_ERROR;
  }
  return FS_OK;
}

bool fs_is_save_mount(const host_fs *fs) { return strstr(fs->root, "/save_") != nullptr; }

bool is_main_save(const char *root) {
  size_t n = strlen(root);
  return n >= 7 && !strcmp(root + n - 7, "/save_0");
}

static bool ends_with(const char *name, const char *suffix, size_t min_len) {
  size_t n = strlen(name), s = strlen(suffix);
  return n >= min_len && n >= s && !strcmp(name + n - s, suffix);
}

// P + suffix; false (ENAMETOOLONG) when it does not fit.
static bool staged_name(char out[FS_STAGE_MAX], const char *path, const char *suffix) {
  int n = snprintf(out, FS_STAGE_MAX, "%s%s", path, suffix);
  if (n < 0 || n >= FS_STAGE_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

// ---- Copies ----

bool copy_over(const char *source, const char *destination) {
  int in = g_fs_host->open(source, O_RDONLY, 0);
  if (in < 0) return false;
  int out = g_fs_host->open(destination, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) {
    int e = errno;
    g_fs_host->close(in);
    errno = e;
    return false;
  }
  // A buffer per copy: commits on two mounts and a backup may copy at the same time.
  std::unique_ptr<uint8_t[]> chunk(new uint8_t[FS_COPY_CHUNK]);
  int64_t offset = 0;
  bool ok = true;
  int error = 0;
  for (;;) {
    int64_t got = fs_read_at(in, chunk.get(), FS_COPY_CHUNK, offset);
    if (got < 0) {
      ok = false, error = errno;
      break;
    }
    if (got == 0) break;
    if (!fs_write_at(out, chunk.get(), (size_t)got, offset)) {
      ok = false, error = errno;
      break;
    }
    offset += got;
    fs_test_point("copy:chunk");
  }
  if (g_fs_host->fsync(out) != 0 && ok) ok = false, error = errno;
  if (g_fs_host->close(out) != 0 && ok) ok = false, error = errno;
  g_fs_host->close(in);
  if (!ok) errno = error;
  return ok;
}

// Brings a commit copy in: P gets its bytes (synced), then the copy goes. A new P's entry is made durable
// before the copy that could restore it is gone. The unlink itself is left for the next folder sync: a
// copy that comes back after a power cut holds what was just committed and is applied again, and a
// flush of a file in that folder syncs the folder first (fs_flush_file), so it never rolls back newer bytes.
static bool apply_commit_copy(const char *commit_path, const char *path) {
  bool existed = fs_exists(path);
  if (!copy_over(commit_path, path)) return false;
  fs_test_point("commit:copied");
  if (!existed && fs_sync_parent(path) != 0) return false;
  if (g_fs_host->unlink(commit_path) != 0) return false;
  fs_test_point("commit:unlinked");
  return true;
}

bool fs_replace_contents(const char *path, const void *data, size_t size) {
  // Written as a staged file first: a commit copy must be whole whenever it exists, since recovery
  // copies it over the real file; an interrupted staged file is only ever deleted.
  char tmp[FS_STAGE_MAX], cm[FS_STAGE_MAX];
  if (!staged_name(tmp, path, ".vorn-tmp") || !staged_name(cm, path, ".vorn-commit")) return false;
  int fd = g_fs_host->open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = fs_write_at(fd, data, size, 0) && g_fs_host->fsync(fd) == 0;
  int e = errno;
  if (g_fs_host->close(fd) != 0 && ok) ok = false, e = errno;
  if (ok && (g_fs_host->rename(tmp, cm) != 0 || fs_sync_parent(cm) != 0)) ok = false, e = errno;
  if (!ok) {
    g_fs_host->unlink(tmp);  // the real file was never touched
    errno = e;
    return false;
  }
  return apply_commit_copy(cm, path);
}

// ---- Recovery ----

static struct {
  char done[8][FS_ROOT_MAX];
  int ndone;
} recovered;

void fs_recover_reset() { recovered.ndone = 0; }

// A failed commit leaves a commit copy behind: the root's next mount in this process must apply it.
static void forget_recovered(const char *root) {
  for (int i = 0; i < recovered.ndone; i++)
    if (!strcmp(recovered.done[i], root)) {
      memmove(recovered.done[i], recovered.done[i + 1], (size_t)(recovered.ndone - i - 1) * FS_ROOT_MAX);
      recovered.ndone--;
      return;
    }
}

struct name_list {
  char (*names)[256];
  int count, cap;
};
static void collect_name(void *context, const char *name) {
  name_list *l = (name_list *)context;
  if (strlen(name) >= 256) return;
  if (l->count == l->cap) {
    int cap = l->cap ? l->cap * 2 : 32;
    auto *grown = (char(*)[256])realloc(l->names, (size_t)cap * 256);
    if (!grown) return;
    l->names = grown, l->cap = cap;
  }
  snprintf(l->names[l->count++], 256, "%s", name);
}

// Staging applies to files in sub-folders too, so their leftovers are looked for there as well (links
// are never followed; the depth is bounded).
static void recover_folder(const char *folder, int depth) {
  name_list l{};
  if (g_fs_host->readdir(folder, collect_name, &l) != 0) return;
  for (int i = 0; i < l.count; i++) {
    char path[FS_STAGE_MAX];
    int n = snprintf(path, sizeof path, "%s/%s", folder, l.names[i]);
    if (n < 0 || n >= (int)sizeof path) continue;
    const char *name = l.names[i];
    if (ends_with(name, ".vorn-commit", 13)) {
      char target[FS_STAGE_MAX];
      snprintf(target, sizeof target, "%.*s", n - 12, path);
      bool ok = apply_commit_copy(path, target);
      log_printf("[fs] %s: finished an interrupted save%s\n", target,
                 ok ? "" : " - FAILED, the data stays in .vorn-commit");
    } else if (ends_with(name, ".vorn-tmp", 10)) {
      if (g_fs_host->unlink(path) == 0) log_printf("[fs] %s: removed an uncommitted save file\n", path);
    } else if (depth < 16) {
      fs_stat st;
      if (g_fs_host->lstat(path, &st) == 0 && st.kind == FS_DIR) recover_folder(path, depth + 1);
    }
  }
  free(l.names);
  fs_sync_parent(folder[0] ? folder : ".");
  g_fs_host->sync_dir(folder);
}

void fs_recover(const char *root) {
  for (int i = 0; i < recovered.ndone; i++)
    if (!strcmp(recovered.done[i], root)) return;
  if (recovered.ndone < 8) snprintf(recovered.done[recovered.ndone++], FS_ROOT_MAX, "%s", root);
  recover_folder(root, 0);
}

// ---- Mounts ----

const char *fs_save_dir() {
  // An empty VORN_SAVE_DIR counts as unset: it would put the saves at the top of the file system.
  static char chosen[FS_ROOT_MAX];
  const char *env = getenv("VORN_SAVE_DIR");
  if (env && *env) {
    snprintf(chosen, sizeof chosen, "%s", env);
    g_save_dir = chosen;
  }
  return g_save_dir;
}

static void make_parents(const char *root) {
  char prefix[FS_ROOT_MAX];
  size_t n = strlen(root);
  for (size_t i = 1; i < n; i++)
    if (root[i] == '/') {
      memcpy(prefix, root, i);
      prefix[i] = 0;
      g_fs_host->mkdir(prefix, 0755);
    }
  g_fs_host->mkdir(root, 0755);
}

host_fs *fs_mount(const char *name, bool transactional) {
  host_fs *fs = (host_fs *)calloc(1, sizeof(host_fs));
  if (!fs) return nullptr;
  int n = snprintf(fs->root, sizeof fs->root, "%s/%s", fs_save_dir(), name);
  if (n < 0 || n >= (int)sizeof fs->root) {
    log_printf("[fs] the save folder %s is too long for a mount\n", fs_save_dir());
    free(fs);
    return nullptr;
  }
  fs->transactional = transactional;
  make_parents(fs->root);
  if (transactional) fs_recover(fs->root);
  log_printf("[fs] mounted host directory %s\n", fs->root);
  return fs;
}

void fs_unmount(host_fs *fs) {
  if (!fs) return;
  if (fs->count > 0) {
    log_printf("[fs] %s unmounted without a commit: %d change(s) dropped\n", fs->root, fs->count);
    for (int i = 0; i < fs->count; i++) {
      char tmp[FS_STAGE_MAX];
      if (fs->pending[i].written && staged_name(tmp, fs->pending[i].path, ".vorn-tmp")) g_fs_host->unlink(tmp);
    }
    g_writing.fetch_sub(1);
  }
  free(fs);
}

// ---- The transaction table ----

static pending_change *pending_find(host_fs *fs, const char *path) {
  for (int i = 0; i < fs->count; i++)
    if (!strcmp(fs->pending[i].path, path)) return &fs->pending[i];
  return nullptr;
}

static pending_change *pending_add(host_fs *fs, const char *path) {
  if (pending_change *e = pending_find(fs, path)) return e;
  if (fs->count >= FS_PENDING_MAX) return nullptr;
  pending_change *e = &fs->pending[fs->count++];
  memset(e, 0, sizeof *e);
  snprintf(e->path, sizeof e->path, "%s", path);
  if (fs->count == 1) g_writing.fetch_add(1);
  return e;
}

static uint32_t create_plain(const char *path, int64_t size) {
  int fd = g_fs_host->open(path, O_RDWR | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return errno_result(errno);
  uint32_t result = FS_OK;
  if (g_fs_host->ftruncate(fd, size) != 0) {
    log_printf("[fs] creating %s: %s\n", path, strerror(errno));
    result = errno_result(errno);
  }
  g_fs_host->close(fd);
  return result;
}

uint32_t fs_create_file(host_fs *fs, const char *path, int64_t size) {
  if (!fs->transactional) return create_plain(path, size);
  pending_change *e = pending_find(fs, path);
  if (e ? e->written : fs_exists(path)) return FS_EXISTS;
  char tmp[FS_STAGE_MAX];
  if (!staged_name(tmp, path, ".vorn-tmp")) return FS_HOST_ERROR;
  if (!e && !(e = pending_add(fs, path))) {
    log_printf("[fs] %s: too many changes before a commit\n", path);
    return FS_HOST_ERROR;
  }
  int fd = g_fs_host->open(tmp, O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    log_printf("[fs] creating %s: %s\n", tmp, strerror(errno));
    return errno_result(errno);
  }
  if (g_fs_host->ftruncate(fd, size) != 0) {
    int error = errno;
    log_printf("[fs] creating %s: %s\n", tmp, strerror(error));
    g_fs_host->close(fd);
    return errno_result(error);
  }
  g_fs_host->close(fd);
  e->written = 1;
  return FS_OK;
}

uint32_t fs_delete_file(host_fs *fs, const char *path) {
  if (!fs->transactional) return g_fs_host->unlink(path) == 0 ? FS_OK : errno_result(errno);
  fs_stat st;
  bool real = g_fs_host->stat(path, &st) == 0 && st.kind != FS_DIR;
  pending_change *e = pending_find(fs, path);
  if (!(e ? e->written : real)) return FS_NOT_FOUND;
  char tmp[FS_STAGE_MAX];
  if (!staged_name(tmp, path, ".vorn-tmp")) return FS_HOST_ERROR;
  if (!e && !(e = pending_add(fs, path))) {
    log_printf("[fs] %s: too many changes before a commit\n", path);
    return FS_HOST_ERROR;
  }
  if (e->written) g_fs_host->unlink(tmp);
  e->written = 0;
  e->deleted = real;
  return FS_OK;
}

uint32_t fs_entry_type(host_fs *fs, const char *path, uint32_t *type) {
  if (fs->transactional)
    if (pending_change *e = pending_find(fs, path)) {
      if (e->written) return *type = 1, FS_OK;
      if (e->deleted) return FS_NOT_FOUND;
    }
  fs_stat st;
  if (g_fs_host->stat(path, &st) != 0) return FS_NOT_FOUND;
  *type = st.kind == FS_DIR ? 0 : 1;
  return FS_OK;
}

uint32_t fs_open_file(host_fs *fs, const char *path, uint32_t mode, open_file **out) {
  // Append counts as writing, so a file opened only for appending is opened for writing too.
  bool writable = (mode & 6) != 0;
  char opened[FS_STAGE_MAX];
  snprintf(opened, sizeof opened, "%s", path);
  pending_change *e = fs->transactional ? pending_find(fs, path) : nullptr;
  if (e && e->written) {
    if (!staged_name(opened, path, ".vorn-tmp")) return FS_HOST_ERROR;
  } else if (e && e->deleted) {
    return FS_NOT_FOUND;
  } else if (fs_is_save_mount(fs)) {
    bonus_fill(path);
  }
  int fd = g_fs_host->open(opened, writable ? O_RDWR : O_RDONLY, 0);
  if (fd < 0) return errno_result(errno);
  open_file *f = (open_file *)calloc(1, sizeof(open_file));
  if (!f) {
    g_fs_host->close(fd);
    return FS_HOST_ERROR;
  }
  f->fd = fd;
  f->writable = writable;
  f->transactional = fs->transactional;
  snprintf(f->path, sizeof f->path, "%s", opened);
  if (writable) fs_track_open(f);
  *out = f;
  return FS_OK;
}

void fs_flush_file(open_file *f) {
  if (f->transactional) fs_sync_parent(f->path);
  g_fs_host->fsync(f->fd);
}

void fs_close_file(open_file *f) {
  if (!f) return;
  g_fs_host->close(f->fd);
  if (f->writable) fs_track_close(f);
  free(f);
}

// ---- Commit ----

// One staged file: its bytes reach storage before anything points at them, the commit copy replaces any
// stale one by a rename (never deleted first: it may be the only whole copy), and the folder is synced
// before the real file is touched.
static bool commit_staged(const char *path) {
  char tmp[FS_STAGE_MAX], cm[FS_STAGE_MAX];
  if (!staged_name(tmp, path, ".vorn-tmp") || !staged_name(cm, path, ".vorn-commit")) {
    log_printf("[fs] commit %s: %s\n", path, strerror(errno));
    return false;
  }
  int fd = g_fs_host->open(tmp, O_RDONLY, 0);
  if (fd < 0 || g_fs_host->fsync(fd) != 0) {
    int error = errno;
    if (fd >= 0) g_fs_host->close(fd);
    log_printf("[fs] commit %s: %s\n", path, strerror(error));
    return false;
  }
  g_fs_host->close(fd);
  fs_test_point("commit:synced");
  if (g_fs_host->rename(tmp, cm) != 0 || fs_sync_parent(cm) != 0) {
    log_printf("[fs] commit %s: %s\n", path, strerror(errno));
    return false;
  }
  fs_test_point("commit:renamed");
  if (!apply_commit_copy(cm, path)) {
    log_printf("[fs] commit %s: writing failed (%s); kept in %s\n", path, strerror(errno), cm);
    return false;
  }
  return true;
}

uint32_t fs_commit(host_fs *fs) {
  if (!fs->transactional) return FS_OK;
  int n = fs->count;
  g_writing.fetch_add(1);
  bool failed = false;
  for (int i = 0; i < fs->count; i++) {
    pending_change *e = &fs->pending[i];
    if (i) fs_test_point("commit:between");
    if (e->written) {
      if (!commit_staged(e->path)) failed = true;
    } else if (e->deleted) {
      // A delete that did not happen is a failed commit, not a success.
      if (g_fs_host->unlink(e->path) != 0 && errno != ENOENT) {
        log_printf("[fs] commit: deleting %s: %s\n", e->path, strerror(errno));
        failed = true;
      } else {
        char cm[FS_STAGE_MAX];  // an older commit copy of a file now deleted must not bring it back
        if (staged_name(cm, e->path, ".vorn-commit")) g_fs_host->unlink(cm);
        fs_sync_parent(e->path);
      }
    }
  }
  if (fs->count > 0) {
    g_writing.fetch_sub(1);
    fs->count = 0;
  }
  if (failed) {
    forget_recovered(fs->root);
    g_writing.fetch_sub(1);
    return FS_HOST_ERROR;
  }
  if (n > 0 && is_main_save(fs->root)) save_backup(fs->root);
  g_writing.fetch_sub(1);
  return FS_OK;
}
