// An in-memory file system behind the host-file layer, for the power-loss model and fault injection.
// Each file keeps its current bytes and the bytes of its last fsync; each folder its current entries and
// those of its last sync. A cut takes a copy of the state at a chosen mutating operation; the image after
// power loss keeps, per node, either the synced or the current form. Failures can be injected per kind of
// operation. One double at a time (the layer's table holds plain functions).
#pragma once
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "os/fs/fs_host.h"

namespace fsd {

struct node {
  bool dir = false;
  std::string data, synced;  // files
  std::map<std::string, int> entries, synced_entries;  // folders: name -> node
};

struct state {
  std::vector<node> nodes;
  state() { nodes.push_back(node{true, {}, {}, {}, {}}); }  // the root, durable by definition
};

enum op_kind { OP_OPEN, OP_PREAD, OP_PWRITE, OP_FTRUNCATE, OP_FSYNC, OP_SYNC_DIR, OP_RENAME, OP_UNLINK, OP_MKDIR,
               OP_RMDIR, OP_KINDS };

enum keep_mode { KEEP_NONE, KEEP_ALL, KEEP_DIRS_ONLY, KEEP_DATA_ONLY, KEEP_RANDOM };

struct double_fs {
  state s;
  struct open_fd { int node; int flags; };
  std::map<int, open_fd> fds;
  int next_fd = 100;
  long mutations = 0;       // mutating operations so far
  long cut_at = -1;         // take the cut before this mutation
  bool have_cut = false;
  state at_cut;
  int fail_kind = -1, fail_errno = 0;  // inject: the fail_nth operation of fail_kind fails
  long fail_nth = 0, seen[OP_KINDS] = {};
  int64_t short_write_after = -1;  // pwrite accepts only this many bytes in all, then ENOSPC

  // ---- paths ----
  static std::vector<std::string> split(const char *path) {
    std::vector<std::string> parts;
    std::string cur;
    for (const char *p = path; *p; p++) {
      if (*p == '/') {
        if (!cur.empty() && cur != ".") parts.push_back(cur);
        cur.clear();
      } else {
        cur += *p;
      }
    }
    if (!cur.empty() && cur != ".") parts.push_back(cur);
    return parts;
  }
  int find(const std::vector<std::string> &parts, size_t n) {
    int at = 0;
    for (size_t i = 0; i < n; i++) {
      if (!s.nodes[at].dir) return -ENOTDIR;
      auto it = s.nodes[at].entries.find(parts[i]);
      if (it == s.nodes[at].entries.end()) return -ENOENT;
      at = it->second;
    }
    return at;
  }
  int lookup(const char *path) {
    auto parts = split(path);
    return find(parts, parts.size());
  }
  // Parent folder and last name; negative errno when the parent is missing.
  int parent(const char *path, std::string *name) {
    auto parts = split(path);
    if (parts.empty()) return -EBUSY;
    *name = parts.back();
    int p = find(parts, parts.size() - 1);
    if (p >= 0 && !s.nodes[p].dir) return -ENOTDIR;
    return p;
  }
  static int fail(int e) {
    errno = e;
    return -1;
  }
  // Counts the operation; true when it must fail now (errno set).
  bool inject(int kind, bool mutating) {
    if (mutating) {
      if (mutations == cut_at) at_cut = s, have_cut = true;
      mutations++;
    }
    if (kind == fail_kind && ++seen[kind] == fail_nth) {
      errno = fail_errno;
      return true;
    }
    return false;
  }

  // ---- operations ----
  int open(const char *path, int flags, int mode) {
    bool creates = flags & (O_CREAT | O_TRUNC);
    if (inject(OP_OPEN, creates)) return -1;
    int n = lookup(path);
    if (n >= 0 && (flags & O_CREAT) && (flags & O_EXCL)) return fail(EEXIST);
    if (n == -ENOENT && (flags & O_CREAT)) {
      std::string name;
      int p = parent(path, &name);
      if (p < 0) return fail(-p);
      s.nodes.push_back(node{});
      n = (int)s.nodes.size() - 1;
      s.nodes[p].entries[name] = n;
    }
    if (n < 0) return fail(-n);
    if (s.nodes[n].dir && (flags & O_ACCMODE) != O_RDONLY) return fail(EISDIR);
    if ((flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY) s.nodes[n].data.clear();
    fds[next_fd] = {n, flags};
    return next_fd++;
  }
  int close(int fd) { return fds.erase(fd) ? 0 : fail(EBADF); }
  node *file(int fd) {
    auto it = fds.find(fd);
    return it == fds.end() ? nullptr : &s.nodes[it->second.node];
  }
  int64_t pread(int fd, void *buf, size_t size, int64_t offset) {
    if (inject(OP_PREAD, false)) return -1;
    node *f = file(fd);
    if (!f) return fail(EBADF);
    if (f->dir) return fail(EISDIR);
    if (offset >= (int64_t)f->data.size()) return 0;
    size_t n = std::min(size, f->data.size() - (size_t)offset);
    memcpy(buf, f->data.data() + offset, n);
    return (int64_t)n;
  }
  int64_t pwrite(int fd, const void *buf, size_t size, int64_t offset) {
    if (inject(OP_PWRITE, true)) return -1;
    node *f = file(fd);
    if (!f || (fds[fd].flags & O_ACCMODE) == O_RDONLY) return fail(EBADF);
    if (short_write_after >= 0) {
      if (short_write_after == 0) return fail(ENOSPC);
      size = std::min<size_t>(size, (size_t)short_write_after);
      short_write_after -= (int64_t)size;
    }
    if (f->data.size() < (size_t)offset + size) f->data.resize((size_t)offset + size);
    memcpy(&f->data[(size_t)offset], buf, size);
    return (int64_t)size;
  }
  int ftruncate(int fd, int64_t size) {
    if (inject(OP_FTRUNCATE, true)) return -1;
    node *f = file(fd);
    if (!f || size < 0) return fail(EINVAL);
    f->data.resize((size_t)size);
    return 0;
  }
  int fsync(int fd) {
    if (inject(OP_FSYNC, true)) return -1;
    node *f = file(fd);
    if (!f) return fail(EBADF);
    f->synced = f->data;
    if (f->dir) f->synced_entries = f->entries;
    return 0;
  }
  int sync_dir(const char *path) {
    if (inject(OP_SYNC_DIR, true)) return -1;
    int n = lookup(path);
    if (n < 0) return fail(-n);
    if (!s.nodes[n].dir) return fail(ENOTDIR);
    s.nodes[n].synced_entries = s.nodes[n].entries;
    return 0;
  }
  int rename(const char *from, const char *to) {
    if (inject(OP_RENAME, true)) return -1;
    std::string a, b;
    int pa = parent(from, &a), pb = parent(to, &b);
    if (pa < 0) return fail(-pa);
    if (pb < 0) return fail(-pb);
    auto it = s.nodes[pa].entries.find(a);
    if (it == s.nodes[pa].entries.end()) return fail(ENOENT);
    int n = it->second;
    auto old = s.nodes[pb].entries.find(b);
    if (old != s.nodes[pb].entries.end()) {
      const node &o = s.nodes[old->second];
      if (o.dir && !s.nodes[n].dir) return fail(EISDIR);
      if (o.dir && !o.entries.empty()) return fail(ENOTEMPTY);
    }
    s.nodes[pa].entries.erase(a);
    s.nodes[pb].entries[b] = n;
    return 0;
  }
  int unlink(const char *path) {
    if (inject(OP_UNLINK, true)) return -1;
    std::string name;
    int p = parent(path, &name);
    if (p < 0) return fail(-p);
    auto it = s.nodes[p].entries.find(name);
    if (it == s.nodes[p].entries.end()) return fail(ENOENT);
    if (s.nodes[it->second].dir) return fail(EISDIR);
    s.nodes[p].entries.erase(it);
    return 0;
  }
  int mkdir(const char *path, int) {
    if (inject(OP_MKDIR, true)) return -1;
    std::string name;
    int p = parent(path, &name);
    if (p < 0) return fail(-p);
    if (s.nodes[p].entries.count(name)) return fail(EEXIST);
    s.nodes.push_back(node{true, {}, {}, {}, {}});
    s.nodes[p].entries[name] = (int)s.nodes.size() - 1;
    return 0;
  }
  int rmdir(const char *path) {
    if (inject(OP_RMDIR, true)) return -1;
    std::string name;
    int p = parent(path, &name);
    if (p < 0) return fail(-p);
    auto it = s.nodes[p].entries.find(name);
    if (it == s.nodes[p].entries.end()) return fail(ENOENT);
    if (!s.nodes[it->second].dir) return fail(ENOTDIR);
    if (!s.nodes[it->second].entries.empty()) return fail(ENOTEMPTY);
    s.nodes[p].entries.erase(it);
    return 0;
  }
  int readdir(const char *path, void (*each)(void *, const char *), void *context) {
    int n = lookup(path);
    if (n < 0) return fail(-n);
    if (!s.nodes[n].dir) return fail(ENOTDIR);
    std::vector<std::string> names;
    for (auto &e : s.nodes[n].entries) names.push_back(e.first);
    for (auto &name : names) each(context, name.c_str());
    return 0;
  }
  int stat(const char *path, fs_stat *out) {
    int n = lookup(path);
    if (n < 0) return fail(-n);
    *out = {s.nodes[n].dir ? FS_DIR : FS_FILE, s.nodes[n].dir ? 0 : (int64_t)s.nodes[n].data.size()};
    return 0;
  }

  // ---- power loss ----
  // The disk after a power cut of state from: every node keeps its synced or its current form.
  static state after_power_loss(const state &from, keep_mode mode, unsigned seed) {
    std::mt19937 rng(seed);
    state out;
    out.nodes.clear();
    std::map<int, int> moved;
    auto keep = [&](bool dir) {
      switch (mode) {
        case KEEP_NONE: return false;
        case KEEP_ALL: return true;
        case KEEP_DIRS_ONLY: return dir;
        case KEEP_DATA_ONLY: return !dir;
        default: return (rng() & 1) != 0;
      }
    };
    // Depth first from the root; a node reached twice (a torn rename) is shared.
    std::vector<std::pair<int, int>> work;  // (old node, new node)
    out.nodes.push_back(node{true, {}, {}, {}, {}});
    moved[0] = 0;
    work.push_back({0, 0});
    while (!work.empty()) {
      auto [old_id, new_id] = work.back();
      work.pop_back();
      const node &o = from.nodes[old_id];
      const auto &entries = keep(true) ? o.entries : o.synced_entries;
      for (auto &[name, child] : entries) {
        int id;
        auto m = moved.find(child);
        if (m != moved.end()) {
          id = m->second;
        } else {
          const node &c = from.nodes[child];
          node n;
          n.dir = c.dir;
          if (!c.dir) n.data = n.synced = keep(false) ? c.data : c.synced;
          out.nodes.push_back(n);
          id = (int)out.nodes.size() - 1;
          moved[child] = id;
          if (c.dir) work.push_back({child, id});
        }
        out.nodes[new_id].entries[name] = id;
        out.nodes[new_id].synced_entries[name] = id;
      }
    }
    return out;
  }
  // Boots from the image: no open descriptors, everything durable, no cut and no failures pending.
  void boot(const state &image) {
    s = image;
    fds.clear();
    mutations = 0;
    cut_at = -1;
    have_cut = false;
    fail_kind = -1;
    short_write_after = -1;
    memset(seen, 0, sizeof seen);
  }

  // ---- helpers for tests ----
  bool read_file(const char *path, std::string *out) {
    int n = lookup(path);
    if (n < 0 || s.nodes[n].dir) return false;
    *out = s.nodes[n].data;
    return true;
  }
  // False when the path cannot be a file: its parent is missing or is a file, or the path is a folder.
  bool write_file(const char *path, const std::string &data) {
    std::string name;
    int p = parent(path, &name);
    if (p < 0) return false;
    int n = lookup(path);
    if (n >= 0 && s.nodes[n].dir) return false;
    if (n < 0) {
      s.nodes.push_back(node{});
      n = (int)s.nodes.size() - 1;
      s.nodes[p].entries[name] = n;
      s.nodes[p].synced_entries[name] = n;
    }
    s.nodes[n].data = s.nodes[n].synced = data;
    return true;
  }
  // False when a file stands where one of the folders would go.
  bool make_dirs(const char *path) {
    std::string sofar;
    for (auto &part : split(path)) {
      sofar += "/" + part;
      int n = lookup(sofar.c_str());
      if (n >= 0) {
        if (!s.nodes[n].dir) return false;
        continue;
      }
      std::string name;
      int p = parent(sofar.c_str(), &name);
      if (p < 0) return false;
      s.nodes.push_back(node{true, {}, {}, {}, {}});
      s.nodes[p].entries[name] = (int)s.nodes.size() - 1;
      s.nodes[p].synced_entries[name] = (int)s.nodes.size() - 1;
    }
    return true;
  }
  std::vector<std::string> names(const char *path) {
    std::vector<std::string> out;
    int n = lookup(path);
    if (n >= 0 && s.nodes[n].dir)
      for (auto &e : s.nodes[n].entries) out.push_back(e.first);
    return out;
  }
};

inline double_fs *g_double;

inline int d_open(const char *p, int f, int m) { return g_double->open(p, f, m); }
inline int d_close(int fd) { return g_double->close(fd); }
inline int64_t d_pread(int fd, void *b, size_t n, int64_t o) { return g_double->pread(fd, b, n, o); }
inline int64_t d_pwrite(int fd, const void *b, size_t n, int64_t o) { return g_double->pwrite(fd, b, n, o); }
inline int d_ftruncate(int fd, int64_t n) { return g_double->ftruncate(fd, n); }
inline int d_fsync(int fd) { return g_double->fsync(fd); }
inline int d_sync_dir(const char *p) { return g_double->sync_dir(p); }
inline int d_rename(const char *a, const char *b) { return g_double->rename(a, b); }
inline int d_unlink(const char *p) { return g_double->unlink(p); }
inline int d_mkdir(const char *p, int m) { return g_double->mkdir(p, m); }
inline int d_rmdir(const char *p) { return g_double->rmdir(p); }
inline int d_readdir(const char *p, void (*each)(void *, const char *), void *c) { return g_double->readdir(p, each, c); }
inline int d_stat(const char *p, fs_stat *o) { return g_double->stat(p, o); }

inline const fs_host_ops ops = {d_open,   d_close,  d_pread, d_pwrite, d_ftruncate, d_fsync, d_sync_dir,
                                d_rename, d_unlink, d_mkdir, d_rmdir,  d_readdir,   d_stat,  d_stat};

// Routes the host-file layer to a double for the life of the object.
struct use_double {
  double_fs fs;
  use_double() {
    g_double = &fs;
    g_fs_host = &ops;
  }
  ~use_double() {
    g_fs_host = &fs_host_posix;
    g_double = nullptr;
  }
};

}  // namespace fsd
