// The Mods tab's conflict scan: the romfs files that more than one mod carries, and for each pair of mods
// how many of those differ and how many are game archives the layered romfs merges without loss.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "mods/mods.h"
#include "mods/mods_walk.h"
#include "shell/startup.h"

namespace {

struct scanned {
  std::string rel;  // relative to the mod's romfs folder, ASCII capitals lowered
  std::string host;
  uint64_t size;
  int mod;
};

// The context of one mod's walk. folders is the stack of folder names from the romfs root down to
// the current one, pushed by on_enter and popped by on_leave.
struct collect {
  std::vector<std::string> folders;
  std::vector<scanned> *out;
  int mod;
};

std::string lower(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c += 32;
  return s;
}

void on_file(void *ctx, const char *name, const char *host, uint64_t size) {
  collect *c = (collect *)ctx;
  std::string rel;
  // With folders "Data" and "UI", a file "A.arc" is recorded as "data/ui/a.arc", so mods that
  // spell a path in different case still meet.
  for (const std::string &f : c->folders) rel += f + "/";
  c->out->push_back({lower(rel + name), host, size, c->mod});
}
bool on_enter(void *ctx, const char *name, const char *) {
  ((collect *)ctx)->folders.push_back(name);
  return true;
}
void on_leave(void *ctx) { ((collect *)ctx)->folders.pop_back(); }

// The game's file of a romfs path, each component matched without case.
bool game_file(const std::string &rel, std::string *out) {
  if (!g_game_dir) return false;
  std::string at = std::string(g_game_dir) + "/romfs";
  // For "a/b.arc" start takes the values 0 and 2, then 8, which is past the size of 7 and ends the
  // loop.
  for (size_t start = 0; start <= rel.size();) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    std::string part = rel.substr(start, end - start);
    DIR *d = opendir(at.c_str());
    if (!d) return false;
    std::string match;
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.' && mods_casecmp(e->d_name, part.c_str()) == 0) {
        // Copied, because the entry's storage is gone after closedir.
        match = e->d_name;
        break;
      }
    closedir(d);
    if (match.empty()) return false;
    at += "/" + match;
    start = end + 1;
  }
  *out = at;
  return true;
}

// A file that cannot be opened makes the two count as different. Sizes are compared first, so
// contents are read only when they agree.
bool same_files(const std::string &a, const std::string &b) {
  FILE *fa = fopen(a.c_str(), "rb"), *fb = fopen(b.c_str(), "rb");
  bool same = fa && fb;
  if (same) {
    struct stat sa, sb;
    same = fstat(fileno(fa), &sa) == 0 && fstat(fileno(fb), &sb) == 0 && sa.st_size == sb.st_size;
    std::vector<char> ba(65536), bb(65536);
    while (same) {
      size_t na = fread(ba.data(), 1, ba.size(), fa), nb = fread(bb.data(), 1, bb.size(), fb);
      if (na != nb || memcmp(ba.data(), bb.data(), na) != 0) same = false;
      // A short block is the last one; same still holds the result of comparing it.
      if (na < ba.size()) break;
    }
  }
  if (fa) fclose(fa);
  if (fb) fclose(fb);
  return same;
}

}  // namespace

void modscan_run(const char (*names)[128], int count, mod_scan_result *result) {
  // Any earlier conflicts pointer is overwritten without being freed, so a reused result must go
  // through modscan_free first.
  memset(result, 0, sizeof *result);
  result->mod_count = std::min(std::max(count, 0), 256);
  std::vector<scanned> files;
  for (int i = 0; i < result->mod_count; i++) {
    char name[128], romfs[PATH_MAX + 16];
    snprintf(name, sizeof name, "%s", names[i]);
    if (!mods_romfs_of(name, romfs, sizeof romfs)) continue;
    size_t before = files.size();
    collect c{{}, &files, i};
    walk_ops ops{&c, on_file, on_enter, on_leave};
    mods_walk(romfs, 32, true, &ops);
    result->files[i] = (int32_t)(files.size() - before);
  }
  // Sorting brings equal paths together as one run. Within a run mods ascend, so a pair is always
  // found as (2, 5) and never also as (5, 2).
  std::sort(files.begin(), files.end(),
            [](const scanned &a, const scanned &b) { return a.rel != b.rel ? a.rel < b.rel : a.mod < b.mod; });

  std::vector<mod_conflict> pairs;
  std::vector<bool> example_differs;
  // Gives an index, not a reference, since a later push_back may move the elements. It also
  // indexes example_differs, which grows in step with pairs.
  auto pair_of = [&](int a, int b) -> size_t {
    for (size_t k = 0; k < pairs.size(); k++)
      if (pairs[k].mod_a == a && pairs[k].mod_b == b) return k;
    mod_conflict c = {};
    c.mod_a = a;
    c.mod_b = b;
    pairs.push_back(c);
    example_differs.push_back(false);
    return pairs.size() - 1;
  };
  for (size_t run = 0; run < files.size();) {
    size_t end = run + 1;
    while (end < files.size() && files[end].rel == files[run].rel) end++;
    const std::string &rel = files[run].rel;
    std::string game;
    bool archive = rel.size() > 4 && rel.compare(rel.size() - 4, 4, ".arc") == 0 && game_file(rel, &game);
    // Each two entries of the run are compared, so a path carried by three mods adds to three
    // pairs.
    for (size_t x = run; x < end; x++)
      for (size_t y = x + 1; y < end; y++) {
        // One mod can hold two names that differ only in case, which fold to the same path.
        if (files[x].mod == files[y].mod) continue;
        size_t k = pair_of(files[x].mod, files[y].mod);
        mod_conflict &c = pairs[k];
        // Zero counts as a merge without loss and a positive result as a difference; a negative
        // one, also used for files that are not archives, falls back to comparing bytes.
        int overlap = archive ? arc_overlap(game.c_str(), files[x].host.c_str(), files[y].host.c_str(), nullptr, 0) : -1;
        bool differs;
        if (overlap == 0) {
          c.merged++;
          // A merged path is only a provisional example: the pair's first differing path replaces
          // it, and later ones leave that in place.
          if (!c.example[0]) snprintf(c.example, sizeof c.example, "%s", rel.c_str());
          continue;
        }
        differs = overlap > 0 || !same_files(files[x].host, files[y].host);
        if (!differs) continue;
        c.differing++;
        if (!example_differs[k]) {
          snprintf(c.example, sizeof c.example, "%s", rel.c_str());
          example_differs[k] = true;
        }
      }
    run = end;
  }
  if (!pairs.empty()) {
    // Allocated with malloc because modscan_free releases it with free. If it fails, the result
    // keeps a null pointer and a count of 0.
    result->conflicts = (mod_conflict *)malloc(pairs.size() * sizeof(mod_conflict));
    if (result->conflicts) {
      memcpy(result->conflicts, pairs.data(), pairs.size() * sizeof(mod_conflict));
      result->nconflicts = (int32_t)pairs.size();
    }
  }
}

// Clearing the pointer and count lets the same result be passed again, as free does nothing on
// null.
void modscan_free(mod_scan_result *result) {
  free(result->conflicts);
  result->conflicts = nullptr;
  result->nconflicts = 0;
}
