// The bounded folder walk of the layered romfs and the conflict scan.
#include "mods/mods_walk.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "shell/log.h"

// The result is the difference of the first folded bytes that do not match, so its sign gives the
// order. Bytes compare unsigned, so those above 127 are not folded and sort after ASCII.
int mods_casecmp(const char *a, const char *b) {
  for (;; a++, b++) {
    unsigned char x = (unsigned char)*a, y = (unsigned char)*b;
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y || !x) return x - y;
  }
}

namespace {

struct walker {
  const walk_ops *ops;
  int max_depth;
  bool confine;
  std::string root_real;
  std::vector<std::pair<dev_t, ino_t>> path;  // the folders being walked, root first
};

// The byte after the shared prefix must end the path or be a slash: with root "/mods/a",
// "/mods/ab/x" has the same prefix but lies outside.
bool inside(const std::string &root, const char *real) {
  size_t n = root.size();
  if (n == 1) return true;  // the root is "/"
  return strncmp(real, root.c_str(), n) == 0 && (real[n] == 0 || real[n] == '/');
}

void walk(walker &w, const std::string &dir, int depth) {
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;  // read first, so no descriptor stays open down the levels
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(d);
  for (const std::string &name : names) {
    std::string host = dir + "/" + name;
    struct stat st;
    if (lstat(host.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      if (w.confine) {
        char real[PATH_MAX];
        if (!realpath(host.c_str(), real)) continue;
        if (!inside(w.root_real, real)) {
          log_printf("[romfs] %s leads outside %s: left out\n", host.c_str(), w.root_real.c_str());
          continue;
        }
      }
      // stat replaces the link's own details with its target's, so the type, size, device and
      // inode used below are the target's. A dangling link fails here and is skipped.
      if (stat(host.c_str(), &st) != 0) continue;
    }
    if (S_ISREG(st.st_mode)) {
      if (w.ops->file) w.ops->file(w.ops->ctx, name.c_str(), host.c_str(), (uint64_t)st.st_size);
    } else if (S_ISDIR(st.st_mode) && depth < w.max_depth) {
      bool loop = false;
      // Only the folders now being walked are compared, so two sibling links to one folder are
      // both entered; just a cycle is refused.
      for (auto &p : w.path) loop |= p.first == st.st_dev && p.second == st.st_ino;
      if (loop) {
        log_printf("[romfs] %s leads back into its own folders: not entered again\n", host.c_str());
        continue;
      }
      // A refusal skips the leave call too, which keeps enter and leave paired for callers that
      // hold a stack.
      if (w.ops->enter && !w.ops->enter(w.ops->ctx, name.c_str(), host.c_str())) continue;
      w.path.push_back({st.st_dev, st.st_ino});
      walk(w, host, depth + 1);
      w.path.pop_back();
      if (w.ops->leave) w.ops->leave(w.ops->ctx);
    }
  }
}

}  // namespace

bool mods_walk(const char *root, int max_depth, bool confine, const walk_ops *ops) {
  struct stat st;
  if (stat(root, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Opened only as a probe: walk() returns silently when opendir fails, so an unreadable root has
  // to be caught here.
  DIR *d = opendir(root);
  if (!d) return false;
  closedir(d);
  walker w{ops, max_depth, confine, {}, {}};
  char real[PATH_MAX];
  w.root_real = realpath(root, real) ? real : root;
  w.path.push_back({st.st_dev, st.st_ino});
  walk(w, root, 0);
  return true;
}
