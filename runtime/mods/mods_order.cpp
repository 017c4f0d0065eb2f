// The mod folders, their load order (mods/load_order.txt) and the process's enabled-mod list, and the
// search for a mod's romfs and exefs folders. A later mod in the order wins.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <array>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "mods/mods.h"
#include "mods/mods_walk.h"
#include "shell/log.h"
#include "shell/plat.h"

namespace {

const char k_marked[] = "# Written by the Mods tab";  // 25 characters: the marked form's first line
const char k_header[] =
    "# Written by the Mods tab of the settings menu (also fine to edit by hand).\n"
    "# One mod folder per line, first to last: a file in a later mod wins.\n"
    "# A folder added later, that is neither listed nor marked off, loads after the listed ones.\n";

char *g_names[MODS_MAX];  // the enabled mods in load order, for the process
int g_nmods = -1;
std::once_flag g_once;

bool is_dir(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

std::string order_path() { return std::string(mods_dir()) + "/load_order.txt"; }

// One line as a 512-byte fgets reads it: at most 511 bytes or through the line feed; the text ends at a
// NUL, at the first carriage return or line feed, and starts after its leading spaces and tabs.
const char *next_line(const char *text, size_t size, size_t *at, char (&line)[512]) {
  if (*at >= size) return nullptr;
  size_t n = 0;
  while (n < 511 && *at < size) {
    char c = text[(*at)++];
    line[n++] = c;
    if (c == '\n') break;
  }
  line[n] = 0;
  line[strcspn(line, "\r\n")] = 0;
  const char *s = line;
  while (*s == ' ' || *s == '\t') s++;
  return s;
}

void make_list() {
  ModEntry *items = (ModEntry *)calloc(MODS_MAX, sizeof(ModEntry));
  int n = items ? mods_installed(items, MODS_MAX) : 0, count = 0;
  for (int i = 0; i < n; i++)
    if (items[i].enabled) g_names[count++] = strdup(items[i].name);
  free(items);
  g_nmods = count;
  std::string order = order_path();
  struct stat st;
  if (stat(order.c_str(), &st) == 0) log_printf("[mods] %d mod(s) loading, in the order of %s\n", count, order.c_str());
}

void ensure_list() { std::call_once(g_once, make_list); }

}  // namespace

const char *mods_dir() {
  const char *env = getenv("VORN_MODS_DIR");
  return env && *env ? env : "mods";
}

int mods_make_dir() {
  if (is_dir(mods_dir())) return 0;
  return mkdir(mods_dir(), 0755);
}

int mods_order_parse(const char *text, size_t size, const char (*folders)[128], int nfolders, ModEntry *items) {
  std::vector<bool> placed((size_t)nfolders, false);
  int count = 0;
  auto add = [&](int i, bool on) {
    memcpy(items[count].name, folders[i], 128);
    items[count].enabled = on;
    placed[(size_t)i] = true;
    count++;
  };
  if (!text) {  // no load order: every folder on, those beginning with "_" off and last
    for (int pass = 0; pass < 2; pass++)
      for (int i = 0; i < nfolders; i++)
        if ((folders[i][0] == '_') == (pass == 1)) add(i, pass == 0);
    return count;
  }
  char line[512];
  size_t at = 0;
  bool marked = false, first = true;
  while (const char *s = next_line(text, size, &at, line)) {
    if (first) marked = strncmp(s, k_marked, sizeof k_marked - 1) == 0;
    first = false;
    bool on = true;
    if (marked && strncmp(s, "# off: ", 7) == 0) {
      s += 7;
      on = false;
    } else if (!*s || *s == '#') {
      continue;
    }
    for (int i = 0; i < nfolders; i++)
      if (!placed[(size_t)i] && strcmp(folders[i], s) == 0) {
        add(i, on);
        break;
      }
  }
  for (int i = 0; i < nfolders; i++)
    if (!placed[(size_t)i]) add(i, marked);
  return count;
}

int mods_installed(ModEntry *items, int capacity) {
  if (capacity <= 0) return 0;
  std::vector<std::string> names;
  if (DIR *d = opendir(mods_dir())) {
    while (dirent *e = readdir(d)) {
      if ((int)names.size() >= capacity) break;
      if (e->d_name[0] == '.' || strlen(e->d_name) > 127) continue;
      if (is_dir((std::string(mods_dir()) + "/" + e->d_name).c_str())) names.push_back(e->d_name);
    }
    closedir(d);
  }
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string &a, const std::string &b) { return mods_casecmp(a.c_str(), b.c_str()) < 0; });
  std::vector<std::array<char, 128>> folders(names.size());
  for (size_t i = 0; i < names.size(); i++) snprintf(folders[i].data(), 128, "%s", names[i].c_str());
  // The list names folders of at most 127 bytes: a file beyond 1 MiB, a FIFO or a device is no list of
  // ours, read as if there were none (one line).
  std::string text;
  int code = plat_read_file(order_path().c_str(), 1u << 20, &text);
  bool have = code == PLAT_READ_OK;
  if (code == PLAT_READ_NOT_REGULAR || code == PLAT_READ_TOO_LARGE)
    log_printf("[mods] %s is %s: read as if there were none\n", order_path().c_str(),
               code == PLAT_READ_TOO_LARGE ? "larger than 1 MiB" : "not a regular file");
  return mods_order_parse(have ? text.data() : nullptr, text.size(), (const char(*)[128])folders.data(), (int)folders.size(), items);
}

// Whether a line of the list can hold the name on and off alike: a line break would cut its line, and the
// reader passes over a line that begins with "#" and the spaces and tabs a line begins with.
static bool order_holds(const char *name) {
  return name[0] != '#' && name[0] != ' ' && name[0] != '\t' && !strpbrk(name, "\r\n");
}

int mods_save_order(const ModEntry *items, int count, char *message, size_t message_size) {
  std::string path = order_path(), tmp = path + ".tmp";
  std::string text = k_header;
  for (int i = 0; i < count; i++) {
    // Not written: such a mod loads as a new one does (on, after the listed ones), which the log says.
    if (!order_holds(items[i].name)) {
      std::string shown(items[i].name, strnlen(items[i].name, sizeof items[i].name));
      for (char &c : shown)
        if ((unsigned char)c < 0x20 || c == 0x7F) c = '?';
      log_printf("[mods] the mod folder \"%s\" cannot keep its place or state in load_order.txt (a line break in "
                 "its name, or \"#\", a space or a tab first): it loads as a new mod, on and after the others; "
                 "rename it to keep them\n",
                 shown.c_str());
      continue;
    }
    if (!items[i].enabled) text += "# off: ";
    text.append(items[i].name, strnlen(items[i].name, sizeof items[i].name));
    text += '\n';
  }
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) ok = false;
    else done += (size_t)n;
  }
  if (ok && fsync(fd) != 0) ok = false;  // the rename must never put an empty file in place
  if (fd >= 0 && close(fd) != 0) ok = false;
  if (ok && rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    if (fd >= 0) unlink(tmp.c_str());
    if (message && message_size) snprintf(message, message_size, "Could not write mods/load_order.txt");
    return 0;
  }
  return 1;
}

int mods_enabled_count() {
  ensure_list();
  return g_nmods;
}

const char *mods_enabled_name(int i) {
  ensure_list();
  return i >= 0 && i < g_nmods ? g_names[i] : nullptr;
}

bool mods_find_dir(const char *root, const char *name, int max_depth, char *out, size_t out_size) {
  struct item {
    std::string path;
    int depth;
  };
  for (int level = 0; level <= max_depth; level++) {
    std::vector<item> stack;
    stack.push_back({root, 0});
    while (!stack.empty()) {
      item dir = stack.back();
      stack.pop_back();
      DIR *d = opendir(dir.path.c_str());
      if (!d) continue;
      while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string path = dir.path + "/" + e->d_name;
        if (!is_dir(path.c_str())) continue;
        if (dir.depth == level && mods_casecmp(e->d_name, name) == 0) {
          closedir(d);
          if ((size_t)snprintf(out, out_size, "%s", path.c_str()) >= out_size) return false;
          return true;
        }
        if (dir.depth < level && stack.size() < 64) stack.push_back({path, dir.depth + 1});
      }
      closedir(d);
    }
  }
  return false;
}

bool mods_romfs_of(const char *mod, char *out, size_t out_size) {
  std::string folder = std::string(mods_dir()) + "/" + mod;
  char found[PATH_MAX + 16];
  bool ok = mods_find_dir(folder.c_str(), "romfs", 3, found, sizeof found);
  if (!ok && mods_find_dir(folder.c_str(), "nativeNX", 3, found, sizeof found)) {
    *strrchr(found, '/') = 0;  // the game's data folder without a romfs folder around it
    ok = true;
  }
  if (!ok) return false;
  // A downloaded mod may carry a link to "/" or elsewhere as its romfs folder: its files must be its own.
  char real_mod[PATH_MAX], real_found[PATH_MAX];
  if (realpath(folder.c_str(), real_mod) && realpath(found, real_found)) {
    size_t n = strlen(real_mod);
    if (strncmp(real_found, real_mod, n) != 0 || (real_found[n] && real_found[n] != '/')) {
      log_printf("[romfs] %s leads outside %s: left out\n", found, real_mod);
      return false;
    }
  }
  return (size_t)snprintf(out, out_size, "%s", found) < out_size;
}

int mods_romfs_layers(char **out, int max) {
  ensure_list();
  int count = 0;
  for (int i = 0; i < g_nmods && count < max; i++) {
    std::string folder = std::string(mods_dir()) + "/" + g_names[i];
    char romfs[PATH_MAX + 16];
    if (!is_dir(folder.c_str())) {
      log_printf("[mods] %s: no such folder in %s\n", g_names[i], mods_dir());
    } else if (mods_romfs_of(g_names[i], romfs, sizeof romfs)) {
      out[count++] = strdup(romfs);
      log_printf("[mods] %s: romfs %s\n", g_names[i], romfs);
    }
  }
  return count;
}

const char *mods_exefs_file(const char *name, char *out, size_t out_size, bool (*refuse)(const char *path, const char *mod)) {
  ensure_list();
  const char *chosen = nullptr;
  for (int i = 0; i < g_nmods; i++) {
    std::string folder = std::string(mods_dir()) + "/" + g_names[i];
    char exefs[PATH_MAX + 16];
    if (!mods_find_dir(folder.c_str(), "exefs", 3, exefs, sizeof exefs)) continue;
    std::string file = std::string(exefs) + "/" + name;
    struct stat st;
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (refuse && refuse(file.c_str(), g_names[i])) continue;
    if (file.size() >= out_size) continue;
    memcpy(out, file.c_str(), file.size() + 1);
    if (chosen) log_printf("[mods] %s and %s both have exefs/%s: %s's is used\n", chosen, g_names[i], name, g_names[i]);
    chosen = g_names[i];
  }
  return chosen;
}
