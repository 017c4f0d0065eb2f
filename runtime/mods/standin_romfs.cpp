// Stand-in for the layered romfs's file lookup, until the mods' romfs image lands: only the game's own
// romfs folder is a layer. Each component of the romfs path is matched without case against the folder's
// entries; "." and ".." are no names of the image, so they never lead outside the folder.
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include "shell/startup.h"

const char *romfs_host_path(const char *path);

// stand-in until mods land
const char *romfs_host_path(const char *path) {
  static thread_local char found[1400];
  if (!path || !g_game_dir) return nullptr;
  while (*path == '/') path++;
  if (!*path) return nullptr;
  int n = snprintf(found, sizeof found, "%s/romfs", g_game_dir);
  while (*path) {
    const char *end = strchr(path, '/');
    size_t len = end ? (size_t)(end - path) : strlen(path);
    char want[256];
    if (len == 0 || len >= sizeof want) return nullptr;
    memcpy(want, path, len);
    want[len] = 0;
    if (strcmp(want, ".") == 0 || strcmp(want, "..") == 0) return nullptr;
    DIR *d = opendir(found);
    if (!d) return nullptr;
    char match[256] = "";
    while (dirent *e = readdir(d))
      if (strcasecmp(e->d_name, want) == 0) {
        snprintf(match, sizeof match, "%s", e->d_name);
        if (strcmp(e->d_name, want) == 0) break;  // the exact spelling wins
      }
    int added = match[0] ? snprintf(found + n, sizeof found - (size_t)n, "/%s", match) : -1;
    closedir(d);
    if (added < 0 || (size_t)(n + added) >= sizeof found) return nullptr;
    n += added;
    path = end ? end + 1 : path + len;
  }
  struct stat st;
  return stat(found, &st) == 0 && S_ISREG(st.st_mode) ? found : nullptr;
}
