// The mods' exefs lookup and module patching the loader calls, until the mod loader is built: mods are
// the sub-folders of VORN_MODS_DIR in name order, all enabled, and carry no patches.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "os/loader_deps.h"
#include "shell/log.h"

// stand-in until mods land
const char *mods_exefs_file(const char *name, char *path, size_t size, bool (*filter)(const char *, const char *)) {
  static std::vector<std::string> names;  // the returned mod names live for the process
  const char *dir = getenv("VORN_MODS_DIR");
  if (!dir || !*dir) return nullptr;
  DIR *d = opendir(dir);
  if (!d) return nullptr;
  std::vector<std::string> mods;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') mods.push_back(e->d_name);
  closedir(d);
  std::sort(mods.begin(), mods.end());
  std::string chosen, chosen_path;
  for (const std::string &mod : mods) {
    std::string file = std::string(dir) + "/" + mod + "/exefs/" + name;
    struct stat st;
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (filter && filter(file.c_str(), mod.c_str())))
      continue;
    if (!chosen.empty())
      log_printf("[mods] %s and %s both have exefs/%s: %s's is used\n", chosen.c_str(), mod.c_str(), name, mod.c_str());
    chosen = mod;
    chosen_path = file;
  }
  if (chosen.empty()) return nullptr;
  snprintf(path, size, "%s", chosen_path.c_str());
  names.push_back(chosen);
  return names.back().c_str();
}

// stand-in until mods land
void mods_patch_module(guest_module *, const uint8_t *) {}
