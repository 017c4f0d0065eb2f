// Validation and saving of the settings: the file is rewritten in place (the user's comments, spelling of
// unchanged values, line endings, unknown keys and the action sections survive) through a temporary
// file that is synced and renamed over it, and the saved record is then published.
#include "shell/config.h"
#include "shell/config_internal.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/plat.h"

enum { ENTRY_MAX = 512, SAVE_LINE = 4096, TEMP_PATH_MAX = 1200 };

static const char ERR_PATH[] = "Settings path is too long.";
static const char ERR_TEMP[] = "Cannot create a temporary settings file.";
static const char ERR_READ[] = "Cannot read the existing settings file.";
static const char ERR_KEPT[] = "Could not save settings; the previous file was kept.";

static std::mutex file_mutex;
void config_file_lock() { file_mutex.lock(); }
void config_file_unlock() { file_mutex.unlock(); }

static void set_message(char *buffer, size_t capacity, const char *text) {
  if (buffer && capacity) snprintf(buffer, capacity, "%s", text);
}

// ---- Validation ----

static bool factor_ok(float f) { return std::isfinite(f) && f >= 0.5f && f <= 10; }

bool config_validate(const Config *record, char *buffer, size_t capacity) {
  const char *error = nullptr;
  for (int i = 0; i < g_nsettings && !error; i++)
    if (!config_valid(&g_settings[i], record)) error = g_settings[i].error;
  const hp_settings &hp = record->hp;
  if (!error && hp.count > HP_QUEST_MAX) error = CONFIG_QUEST_COUNT_ERROR;
  for (uint32_t i = 0; i < hp.count && !error; i++) {
    const hp_quest &q = hp.quests[i];
    if (q.id == 0) error = CONFIG_QUEST_ID_ERROR;
    for (uint32_t j = 0; j < i && !error; j++)
      if (hp.quests[j].id == q.id) error = CONFIG_QUEST_DUP_ERROR;
    for (int k = 0; k < 4 && !error; k++)
      if (!factor_ok(q.factor[k])) error = CONFIG_QUEST_FACTOR_ERROR;
  }
  if (error) {
    set_message(buffer, capacity, error);
    return false;
  }
  set_message(buffer, capacity, "");
  return true;
}

bool config_restart_required(const Config *record) {
  if (!config_runtime_ready()) return false;
  for (int i = 0; i < g_nsettings; i++) {
    const setting_def *row = &g_settings[i];
    if (row->restart && (!config_valid(row, record) || !config_equal(row, record, &config_startup))) return true;
  }
  return false;
}

// ---- The save entries ----

struct save_entry {
  const setting_def *row;  // null for a quest override
  const char *section;
  char key[64];
  char norm_key[64];
  char value[256];
  bool written;
};

// Filled anew by each save; the file lock keeps two saves apart.
static save_entry entries[ENTRY_MAX];
static int nentries;

static void fill_entries(const Config *r) {
  nentries = 0;
  for (int i = 0; i < g_nsettings; i++) {
    save_entry &e = entries[nentries++];
    e.row = &g_settings[i];
    e.section = e.row->section;
    size_t n = strcspn(e.row->key, "|");
    snprintf(e.key, sizeof e.key, "%.*s", (int)n, e.row->key);
    config_format(e.row, r, e.value, sizeof e.value);
    e.written = false;
  }
  for (uint32_t i = 0; i < r->hp.count; i++) {
    const hp_quest &q = r->hp.quests[i];
    save_entry &e = entries[nentries++];
    e.row = nullptr;
    e.section = "Monster HP";
    snprintf(e.key, sizeof e.key, "Quest%u", q.id);
    config_normalize(e.key, e.norm_key, 63);
    snprintf(e.value, sizeof e.value, "%g, %g, %g, %g", q.factor[0], q.factor[1], q.factor[2], q.factor[3]);
    e.written = false;
  }
}

// ---- Writing ----

struct writer {
  FILE *out;
  const char *eol = "\n";
  bool ok = true;
  bool at_line_start = true;  // the last thing written ended with a line feed

  void put(const char *s, size_t n) {
    if (n == 0) return;
    if (fwrite(s, 1, n, out) != n) ok = false;
    at_line_start = s[n - 1] == '\n';
  }
  void put(const char *s) { put(s, strlen(s)); }
  void entry(save_entry &e) {
    put(e.key);
    put(" = ");
    put(e.value);
    put(eol);
    e.written = true;
  }
  void section_rest(const char *section) {
    for (int i = 0; i < nentries; i++)
      if (!entries[i].written && strcasecmp(entries[i].section, section) == 0) entry(entries[i]);
  }
};

// The loader's white space: a header or key it trims must be trimmed alike here, or the copy would put
// the entries of "[\fDisplay]" into a second Display section.
static bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

static save_entry *find_entry(const char *key) {
  const setting_def *row = config_setting(key);
  if (row) return &entries[row - g_settings];
  char norm[64];
  config_normalize(key, norm, 63);
  for (int i = g_nsettings; i < nentries; i++)
    if (strcmp(entries[i].norm_key, norm) == 0) return &entries[i];
  return nullptr;
}

// The section the copy is in: its name trimmed (so "[ Display ]" is the Display section the entries
// belong to), and whether it is an actions section, whose lines are copied as they stand.
struct section_state {
  char name[128] = "";
  bool actions = false;
};

// One line of the existing file (with its line ending, if any) onto the temporary file.
static void copy_line(writer &w, section_state &section, const Config *record, Config *scratch, char *line,
                      size_t len) {
  if (len >= 2 && line[len - 1] == '\n' && line[len - 2] == '\r') w.eol = "\r\n";
  const char *t = line;
  while (is_blank(*t)) t++;
  if (*t == '[' && strchr(t, ']')) {
    if (section.name[0]) w.section_rest(section.name);
    section.actions = config_is_actions_section(t + 1);
    const char *name = t + 1, *close = strchr(t, ']');
    while (name < close && is_blank(*name)) name++;
    while (close > name && is_blank(close[-1])) close--;
    size_t n = (size_t)(close - name);
    snprintf(section.name, sizeof section.name, "%.*s", (int)(n > 127 ? 127 : n), name);
    w.put(line, len);
    return;
  }
  const char *eq = strchr(t, '=');
  if (section.actions || *t == 0 || *t == '\r' || *t == '\n' || *t == ';' || *t == '#' || *t == '[' || !eq) {
    w.put(line, len);
    return;
  }
  char key[128];
  size_t kn = (size_t)(eq - t);
  while (kn > 0 && is_blank(t[kn - 1])) kn--;
  snprintf(key, sizeof key, "%.*s", (int)(kn > 127 ? 127 : kn), t);
  save_entry *e = find_entry(key);
  if (!e) {
    char norm[128];
    config_normalize(key, norm, 127);
    if (strncmp(norm, "quest", 5) == 0 && norm[5] >= '0' && norm[5] <= '9') return;  // an override removed
    w.put(line, len);
    return;
  }
  const char *comment = eq + 1 + strcspn(eq + 1, ";#");
  if (e->row) {
    char value[SAVE_LINE];
    const char *v = eq + 1;
    size_t vn = strcspn(v, ";#\r\n");
    while (vn > 0 && is_blank(*v)) v++, vn--;
    while (vn > 0 && is_blank(v[vn - 1])) vn--;
    snprintf(value, sizeof value, "%.*s", (int)vn, v);
    // The user's way of writing an unchanged value stays.
    if (config_parse(e->row, value, scratch) && config_equal(e->row, scratch, record)) {
      w.put(line, len);
      e->written = true;
      return;
    }
  }
  w.put(line, (size_t)(eq + 1 - line));
  w.put(" ");
  w.put(e->value);
  if (*comment) {
    w.put(" ");
    w.put(comment, len - (size_t)(comment - line));
  } else {
    w.put(w.eol);
  }
  e->written = true;
}

// Copies the existing file line by line; false on a read error or a line longer than the buffer.
static bool copy_file(writer &w, FILE *in, section_state &section, const Config *record) {
  static Config scratch;
  scratch = *record;
  char line[SAVE_LINE];
  while (fgets(line, sizeof line, in)) {
    size_t len = strlen(line);
    if (len == 0 || line[len - 1] != '\n') {
      int c = getc(in);
      if (c != EOF) return false;  // longer than the buffer
    }
    copy_line(w, section, record, &scratch, line, len);
  }
  return !ferror(in) && feof(in);
}

// ---- The file ----

int config_open_file(const char *path, FILE **out) {
  *out = nullptr;
  // Look before opening: opening some devices has effects of its own.
  struct stat st;
  if (stat(path, &st) != 0) return errno == ENOENT ? CONFIG_OPEN_MISSING : CONFIG_OPEN_FAILED;
  if (!S_ISREG(st.st_mode)) return CONFIG_OPEN_NOT_REGULAR;
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? CONFIG_OPEN_MISSING : CONFIG_OPEN_FAILED;
  // The path may have been swapped between the look and the open.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return CONFIG_OPEN_NOT_REGULAR;
  }
  FILE *f = fdopen(fd, "rb");
  if (!f) {
    close(fd);
    return CONFIG_OPEN_FAILED;
  }
  *out = f;
  return CONFIG_OPEN_OK;
}

bool config_file_target(const char *path, char *out, size_t capacity) {
  enum { LINKS_MAX = 40 };  // as the kernel's own limit on links followed
  if (strlen(path) >= capacity) {
    errno = ENAMETOOLONG;
    return false;
  }
  snprintf(out, capacity, "%s", path);
  for (int links = 0;; links++) {
    struct stat st;
    if (lstat(out, &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    if (links == LINKS_MAX) {
      errno = ELOOP;
      return false;
    }
    char to[TEMP_PATH_MAX];
    ssize_t n = readlink(out, to, sizeof to);
    if (n < 0) return false;
    if ((size_t)n >= sizeof to) {
      errno = ENAMETOOLONG;
      return false;
    }
    to[n] = 0;
    // A relative target is relative to the folder holding the link.
    const char *slash = strrchr(out, '/');
    size_t dir = to[0] == '/' || !slash ? 0 : (size_t)(slash - out) + 1;
    if (dir + (size_t)n >= capacity) {
      errno = ENAMETOOLONG;
      return false;
    }
    memcpy(out + dir, to, (size_t)n + 1);
  }
}

int config_rewrite(const char *path, bool (*fill)(void *context, FILE *in, FILE *out), void *context) {
  char target[TEMP_PATH_MAX], temp[TEMP_PATH_MAX + 64];
  if (!config_file_target(path, target, sizeof target))
    return errno == ENAMETOOLONG ? CONFIG_REWRITE_PATH : CONFIG_REWRITE_READ;
  int tn = snprintf(temp, sizeof temp, "%s.settings-%llu.tmp", target, (unsigned long long)plat_now_ns());
  if (tn < 0 || tn >= TEMP_PATH_MAX) return CONFIG_REWRITE_PATH;

  FILE *in = nullptr;
  int opened = config_open_file(target, &in);
  if (opened != CONFIG_OPEN_OK && opened != CONFIG_OPEN_MISSING) return CONFIG_REWRITE_READ;
  mode_t mode = 0600;
  struct stat st;
  if (in && fstat(fileno(in), &st) == 0) mode = st.st_mode & 07777;
  int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  FILE *out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!out) {
    if (fd >= 0) {
      close(fd);
      unlink(temp);
    }
    if (in) fclose(in);
    return CONFIG_REWRITE_TEMP;
  }
  bool ok = fill(context, in, out);
  if (in) fclose(in);
  ok = ok && fflush(out) == 0 && !ferror(out);
  ok = ok && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  if (fclose(out) != 0) ok = false;
  ok = ok && rename(temp, target) == 0;
  if (!ok) {
    unlink(temp);
    return CONFIG_REWRITE_FAILED;
  }
  return CONFIG_REWRITE_OK;
}

// ---- The save ----

static bool fill_save(void *context, FILE *in, FILE *out) {
  const Config *record = (const Config *)context;
  writer w{out};
  section_state section;
  if (in) {
    if (!copy_file(w, in, section, record)) return false;
    if (!w.at_line_start) w.put(w.eol);
  }
  if (section.name[0]) w.section_rest(section.name);
  for (int i = 0; i < nentries; i++) {
    if (entries[i].written) continue;
    w.put(w.eol);
    w.put("[");
    w.put(entries[i].section);
    w.put("]");
    w.put(w.eol);
    w.section_rest(entries[i].section);
  }
  return w.ok;
}

static bool save_locked(const Config *record, char *buffer, size_t capacity) {
  if (!config_validate(record, buffer, capacity)) return false;
  fill_entries(record);
  char path[CONFIG_PATH_MAX];
  if (!config_path(path, sizeof path)) {
    set_message(buffer, capacity, ERR_PATH);
    return false;
  }
  switch (config_rewrite(path, fill_save, (void *)record)) {
    case CONFIG_REWRITE_OK: config_store_loaded(record); return true;
    case CONFIG_REWRITE_PATH: set_message(buffer, capacity, ERR_PATH); return false;
    case CONFIG_REWRITE_TEMP: set_message(buffer, capacity, ERR_TEMP); return false;
    case CONFIG_REWRITE_READ: set_message(buffer, capacity, ERR_READ); return false;
    default: set_message(buffer, capacity, ERR_KEPT); return false;
  }
}

bool config_save(const Config *record, char *buffer, size_t capacity) {
  if (!record) return false;
  std::lock_guard<std::mutex> hold(file_mutex);
  return save_locked(record, buffer, capacity);
}
