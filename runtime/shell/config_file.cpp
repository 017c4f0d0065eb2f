// Reading the settings file at start-up: the line reader, quest override lines, whole sections added when
// the file lacks them, the default file written when it is missing, the environment overrides, and the
// help texts taken from the default file's comment blocks.
#include "shell/config.h"
#include "shell/config_internal.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include "shell/log.h"

enum { LINE_MAX_BYTES = 511, KEY_MAX = 63, VALUE_MAX = 255, SEEN_MAX = 511 };

bool config_path(char *buffer, size_t capacity) {
  if (!buffer || capacity == 0) return false;
  const char *env = getenv("VORN_CONFIG");
  const char *path = env && *env ? env : "vornrecomp.ini";
  if (strlen(path) >= capacity) {
    buffer[0] = 0;
    return false;
  }
  memcpy(buffer, path, strlen(path) + 1);
  return true;
}

// ---- Small text helpers ----

static bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Trims white space at both ends in place; returns the new start.
static char *trim(char *s) {
  while (is_space(*s)) s++;
  size_t n = strlen(s);
  while (n > 0 && is_space(s[n - 1])) s[--n] = 0;
  return s;
}

static void lower_copy(char *dst, size_t capacity, const char *src, size_t len) {
  if (len >= capacity) len = capacity - 1;
  for (size_t i = 0; i < len; i++) dst[i] = (char)tolower((unsigned char)src[i]);
  dst[len] = 0;
}

bool config_is_actions_section(const char *name) {
  return strncasecmp(name, "Actions", 7) == 0 && (name[7] == 0 || name[7] == '.' || name[7] == ']');
}

// Reads one whole line into buf (at most cap - 1 bytes kept, the line feed dropped). A longer line's end
// is read and thrown away, so that it can never be taken for a line of its own. False at the end.
static bool read_line(FILE *f, char *buf, size_t cap, bool *overlong) {
  *overlong = false;
  size_t n = 0;
  int c;
  bool any = false;
  while ((c = getc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (n + 1 < cap)
      buf[n++] = (char)c;
    else
      *overlong = true;
  }
  buf[n] = 0;
  return any;
}

// ---- Quest override lines ----

// A normalised key "quest" + digit. The id must be all digits and not 0.
static bool quest_key(const char *norm_key) { return strncmp(norm_key, "quest", 5) == 0 && isdigit((unsigned char)norm_key[5]); }

bool config_parse_quest(const char *key, const char *value, hp_quest *out) {
  char nk[64], nv[256];
  config_normalize(key, nk, KEY_MAX);
  if (!quest_key(nk)) return false;
  uint64_t id = 0;
  const char *p = nk + 5;
  for (; isdigit((unsigned char)*p); p++) {
    id = id * 10 + (uint64_t)(*p - '0');
    if (id > 0xFFFFFFFFu) return false;
  }
  if (*p || id == 0) return false;
  config_normalize(value, nv, VALUE_MAX);
  float f[4];
  int n = 0;
  const char *q = nv;
  for (;;) {
    if (n == 4) return false;
    char *end;
    double v = strtod(q, &end);
    if (end == q || !std::isfinite(v)) return false;
    if (*end == 'x') end++;
    if (*end != ',' && *end) return false;
    f[n++] = (float)(v < 0.5 ? 0.5 : v > 10 ? 10 : v);
    if (!*end) break;
    q = end + 1;
  }
  if (n != 1 && n != 4) return false;
  out->id = (uint32_t)id;
  for (int i = 0; i < 4; i++) out->factor[i] = f[n == 1 ? 0 : i];
  return true;
}

// ---- Sections of the default text ----

struct default_section {
  const char *start;  // "[" of the header line
  size_t length;      // up to and including the line feed of its last line
  char name[64];      // lower case
};

static int default_sections(default_section *out, int max) {
  int n = 0;
  for (const char *p = DEFAULT_INI; (p = strchr(p, '[')) && n < max;) {
    if (p != DEFAULT_INI && p[-1] != '\n') {
      p++;
      continue;
    }
    const char *close = strchr(p, ']');
    const char *next = strstr(p, "\n\n[");
    default_section &s = out[n++];
    s.start = p;
    s.length = next ? (size_t)(next - p) + 1 : strlen(p);
    lower_copy(s.name, sizeof s.name, p + 1, (size_t)(close - p - 1));
    p = next ? next + 2 : p + s.length;
  }
  return n;
}

// ---- Language ----

static const char *const LANGUAGE_NAMES[] = {"English", "Spanish", "中文", "한국어"};

int config_guess_language(const char *const *candidates, int count) {
  static const char *const prefixes[] = {"en", "es", "zh", "ko"};
  for (int i = 0; i < count; i++) {
    const char *c = candidates[i];
    if (!c || strlen(c) < 2 || isalpha((unsigned char)c[2])) continue;
    for (int l = 0; l < 4; l++)
      if (strncasecmp(c, prefixes[l], 2) == 0) return l;
  }
  return 0;
}

static int guess_language() {
  const char *env = getenv("VORN_LOCALE");
  if (env) return config_guess_language(&env, 1);
  char locales[16][64];
  int n = config_preferred_locales(locales, 16);
  const char *list[16];
  for (int i = 0; i < n; i++) list[i] = locales[i];
  return config_guess_language(list, n);
}

// The default text with its Language line naming the guessed language. The file holds passwords, so it
// is created for its owner only.
static bool write_default_file(const char *path, int language) {
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const char *mark = strstr(DEFAULT_INI, "Language = English\n");
  char line[64];
  snprintf(line, sizeof line, "Language = %s\n", LANGUAGE_NAMES[language]);
  struct piece {
    const char *p;
    size_t n;
  } pieces[] = {{DEFAULT_INI, (size_t)(mark - DEFAULT_INI)},
                {line, strlen(line)},
                {mark + strlen("Language = English\n"), strlen(mark + strlen("Language = English\n"))}};
  bool ok = true;
  for (const piece &pc : pieces)
    for (size_t done = 0; ok && done < pc.n;) {
      ssize_t w = write(fd, pc.p + done, pc.n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = false;
      else done += (size_t)w;
    }
  if (close(fd) != 0) ok = false;
  if (!ok) unlink(path);
  return ok;
}

// ---- Environment overrides ----

// Like atoi, but a number too large for an int saturates instead of wrapping into range.
static int env_int(const char *v) {
  long n = strtol(v, nullptr, 10);
  return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : (int)n;
}

// A text override, cut to the field's capacity, is taken only when the file could hold it: a line
// break, ";" or "#" would end the value or start a line of its own once the record is written. The
// value itself is not logged: some of these are keys.
static void env_text(Config *c, const char *name, const char *key, const char *v) {
  const setting_def *row = config_setting(key);
  Config probe = *c;
  char *field = (char *)&probe + row->field;
  config_copy_text(field, row->second, v);
  if (!config_valid(row, &probe)) {
    log_printf("[config] %s holds a line break, ';' or '#'; ignored\n", name);
    return;
  }
  memcpy((char *)c + row->field, field, row->second);
}

static bool env_size(const char *v, int32_t *w, int32_t *h) {
  char norm[256];
  config_normalize(v, norm, 255);
  return config_parse_size_text(norm, w, h);
}

void config_apply_env(Config *c, const char *(*get)(const char *)) {
  const char *v;
  int32_t w, h;
  if ((v = get("VORN_WINDOW")) && env_size(v, &w, &h)) {
    c->Mode = 0;
    c->Resolution[0] = w;
    c->Resolution[1] = h;
  }
  if (get("VORN_HIDDEN")) c->Mode = 0;
  if ((v = get("VORN_MSAA"))) {
    int n = env_int(v);
    c->MSAA = n >= 8 ? 8 : n >= 4 ? 4 : n >= 2 ? 2 : 1;
  }
  if ((v = get("VORN_FXAA"))) c->FXAA = env_int(v) != 0;
  if ((v = get("VORN_AF"))) {
    int n = env_int(v);
    c->AnisotropicFiltering = n >= 16 ? 16 : n >= 8 ? 8 : n >= 4 ? 4 : n >= 2 ? 2 : 1;
  }
  if ((v = get("VORN_RT16"))) c->SmoothGradients = env_int(v) != 0;
  if ((v = get("VORN_FIX_KERNING"))) c->FixKerning = env_int(v) != 0;
  if ((v = get("VORN_BOLD_TEXT"))) c->BoldText = env_int(v) != 0;
  if ((v = get("VORN_HDR"))) c->HDR = env_int(v) != 0;
  if ((v = get("VORN_BACKGROUND_INPUT"))) c->BackgroundInput = env_int(v) != 0;
  if ((v = get("VORN_PAD_POSITIONAL"))) c->FaceButtons = env_int(v) != 0 ? 0 : 1;
  if ((v = get("VORN_LDN_PORT"))) {
    int port = env_int(v);
    if (port >= 1 && port <= 65535)
      c->Port = port;
    else
      log_printf("[config] VORN_LDN_PORT %d is not a port from 1 to 65535; ignored\n", port);
  }
  if ((v = get("VORN_SYNC_ZAKO"))) c->SyncSmallMonsters = env_int(v) != 0;
  if ((v = get("VORN_LAGCOMP"))) c->LagCompensation = env_int(v) != 0;
  if ((v = get("VORN_LDN_JOIN"))) env_text(c, "VORN_LDN_JOIN", "Join", v);
  if ((v = get("VORN_LDN_SERVER"))) env_text(c, "VORN_LDN_SERVER", "Server", v);
  if ((v = get("VORN_LDN_KEY"))) env_text(c, "VORN_LDN_KEY", "Key", v);
  if ((v = get("VORN_LDN_DIRECT"))) c->Direct = env_int(v) != 0;
  if ((v = get("VORN_LDN_RYU"))) env_text(c, "VORN_LDN_RYU", "RyuServers", v);
  if ((v = get("VORN_LDN_RYU_HOST"))) env_text(c, "VORN_LDN_RYU_HOST", "RyuHost", v);
  if ((v = get("VORN_LDN_ROOM"))) env_text(c, "VORN_LDN_ROOM", "RoomServer", v);
  if ((v = get("VORN_ASPECT"))) config_parse(config_setting("AspectRatio"), v, c);
  if ((v = get("VORN_FOV"))) {
    double f = atof(v);
    if (f >= 0.5 && f <= 2) c->FOV = (float)f;
  }
  if ((v = get("VORN_UI_ANCHOR"))) config_parse(config_setting("UIAnchor"), v, c);
  if ((v = get("VORN_RENDER")) && env_size(v, &w, &h)) {
    c->RenderResolution[0] = w;
    c->RenderResolution[1] = h;
  }
  if ((v = get("VORN_FSR"))) c->FSR = env_int(v) != 0;
  if ((v = get("VORN_FSR_QUALITY"))) config_parse(config_setting("FSRQuality"), v, c);
  if ((v = get("VORN_FSR_OBJMOTION"))) c->ObjectMotion = env_int(v) != 0;
  if ((v = get("VORN_FSR_ANIMSURF"))) c->AnimSurf = env_int(v) != 0;
  if ((v = get("VORN_FSR_SHARPNESS"))) {
    double f = atof(v);
    if (f >= 0 && f <= 1) c->Sharpness = (float)f;
  }
  if ((v = get("VORN_FSR_REACTIVE"))) {
    double f = atof(v);
    if (f >= 0 && f <= 1) c->Reactive = (float)f;
  }
}

static const char *real_getenv(const char *name) { return getenv(name); }

// ---- The load ----

struct load_state {
  const char *path;
  int line;
  bool actions;  // inside an actions section: subsystem 6 reads those lines
  bool told_overlong;
  char seen[SEEN_MAX + 1];  // "|name|" per section header seen, lower case
};

static void note_section(load_state &s, const char *header) {
  const char *close = strchr(header, ']');
  if (!close) return;
  // "[ Display ]" is the Display section: recorded as written, it would be added again at every start,
  // and its defaults, read after the user's lines, would replace them.
  const char *from = header + 1;
  while (from < close && is_space(*from)) from++;
  while (close > from && is_space(close[-1])) close--;
  char name[SEEN_MAX + 1];
  lower_copy(name, sizeof name, from, (size_t)(close - from));
  size_t used = strlen(s.seen), len = strlen(name);
  if (used + len + 2 > SEEN_MAX) return;
  char *at = s.seen + used;
  at[0] = '|';
  memcpy(at + 1, name, len);
  at[len + 1] = '|';
  at[len + 2] = 0;
}

static void read_setting(load_state &s, char *line, char *eq) {
  *eq = 0;
  char key[KEY_MAX + 1];
  config_copy_text(key, sizeof key, trim(line));
  char *value = trim(eq + 1);
  value[strcspn(value, ";#")] = 0;
  value = trim(value);
  char val[VALUE_MAX + 1];
  config_copy_text(val, sizeof val, value);
  config_trim_cut(val, value);
  size_t whole = strlen(value);
  char shown_key[4 * KEY_MAX + 1], shown_val[4 * VALUE_MAX + 1];
  log_escape(shown_key, sizeof shown_key, key, strlen(key));
  log_escape(shown_val, sizeof shown_val, val, strlen(val));

  char nk[64];
  config_normalize(key, nk, KEY_MAX);
  if (quest_key(nk)) {
    hp_quest q;
    if (!config_parse_quest(key, val, &q)) {
      log_printf("[config] line %d: \"%s\" is not a value %s takes; using the default\n", s.line, shown_val, shown_key);
      return;
    }
    hp_settings &hp = g_config.hp;
    for (uint32_t i = 0; i < hp.count; i++)
      if (hp.quests[i].id == q.id) {
        hp.quests[i] = q;
        return;
      }
    if (hp.count >= HP_QUEST_MAX) {
      log_printf("[config] line %d: more than %d quests set apart\n", s.line, HP_QUEST_MAX);
      return;
    }
    hp.quests[hp.count++] = q;
    return;
  }
  const setting_def *row = config_setting(key);
  if (!row) {
    log_printf("[config] line %d: unknown setting \"%s\" (ignored)\n", s.line, shown_key);
    return;
  }
  // Text values never fail here, so no password or key reaches the log.
  if (!config_parse(row, val, &g_config))
    log_printf("[config] line %d: \"%s\" is not a value %s takes; using the default\n", s.line, shown_val, shown_key);
  // A value longer than its field is cut once, on a character boundary; the saved file then holds what
  // was kept, which reads back unchanged. The line names the setting, never the value (it may be a password).
  if (row->kind != KIND_TEXT) return;
  size_t field = row->second - 1 < (size_t)VALUE_MAX ? row->second - 1 : (size_t)VALUE_MAX;
  if (whole > field)
    log_printf("[config] line %d: the value of [%s] %.*s is longer than its %zu bytes: cut to %zu\n", s.line,
               row->section, (int)strcspn(row->key, "|"), row->key, field,
               strnlen((const char *)&g_config + row->field, row->second));
}

static void read_file(load_state &s, FILE *f) {
  char buf[LINE_MAX_BYTES + 1];
  bool overlong;
  while (read_line(f, buf, sizeof buf, &overlong)) {
    s.line++;
    if (overlong && !s.told_overlong) {
      log_printf("[config] line %d is longer than %d bytes: the rest of it is ignored\n", s.line, LINE_MAX_BYTES);
      s.told_overlong = true;
    }
    char *line = trim(buf);
    if (line[0] == '[') {
      s.actions = config_is_actions_section(line + 1);
      note_section(s, line);
      continue;
    }
    if (s.actions || !line[0] || line[0] == ';' || line[0] == '#') continue;
    char *eq = strchr(line, '=');
    if (!eq) {
      log_printf("[config] line %d: no '=' (ignored)\n", s.line);
      continue;
    }
    read_setting(s, line, eq);
  }
}

// The sections of the default text the file lacks, in the default order.
struct missing_sections {
  const default_section *list[32];
  int count;
};

// The file as it is, then a line break and each missing section whole.
static bool fill_append(void *context, FILE *in, FILE *out) {
  const missing_sections &m = *(const missing_sections *)context;
  bool ok = true;
  if (in) {
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0)
      if (fwrite(buf, 1, n, out) != n) ok = false;
    if (ferror(in)) ok = false;
  }
  for (int i = 0; i < m.count; i++) {
    if (fputc('\n', out) == EOF) ok = false;
    if (fwrite(m.list[i]->start, 1, m.list[i]->length, out) != m.list[i]->length) ok = false;
  }
  return ok;
}

// Added through a whole new file renamed over the old one, as a save does: appending in place would
// leave a file cut mid-line when the disk fills.
static void add_missing_sections(load_state &s) {
  default_section secs[32];
  int n = default_sections(secs, 32);
  missing_sections m{};
  for (int i = 0; i < n; i++) {
    char probe[80];
    snprintf(probe, sizeof probe, "|%s|", secs[i].name);
    if (!strstr(s.seen, probe)) m.list[m.count++] = &secs[i];
  }
  if (m.count == 0) return;
  if (config_rewrite(s.path, fill_append, &m) != CONFIG_REWRITE_OK) {
    log_printf("[config] could not add the missing sections to %s; the file was left as it was\n", s.path);
    return;
  }
  for (int i = 0; i < m.count; i++) log_printf("[config] added the [%s] section to %s\n", m.list[i]->name, s.path);
}

static const char *on_off(int v) { return v ? "on" : "off"; }

static void log_summary(const char *path) {
  const Config &c = g_config;
  static const char *modes[] = {"windowed", "fullscreen", "borderless"};
  log_printf("[config] %s: %s %dx%d, 3D %dx%d (shape %.3f, FOV x%.2f, HUD %.3f wide), %d fps, vsync %s, MSAA %dx, "
             "FXAA %s, AF %dx, face buttons by %s, controller %s in the background\n",
             path, modes[c.Mode >= 0 && c.Mode < 3 ? c.Mode : 2], c.Resolution[0], c.Resolution[1], g_render_host[0],
             g_render_host[1], g_render_aspect, c.FOV, g_ui_anchor_aspect, c.FPS, on_off(c.VSync), c.MSAA,
             on_off(c.FXAA), c.AnisotropicFiltering, c.FaceButtons ? "label" : "position", on_off(c.BackgroundInput));
  log_printf("[config] monster HP in Hub quests: x%.2f / %.2f / %.2f / %.2f for 1-4 hunters, %d quest(s) set apart\n",
             c.hp.players[0], c.hp.players[1], c.hp.players[2], c.hp.players[3], (int)c.hp.count);
  log_printf("[config] Village quests at the Hub counter: %s (their HP x%.2f first)\n", on_off(c.VillageQuestsInHub),
             c.hp.HubHP);
}

void config_load() {
  g_config = config_defaults();
  char path[CONFIG_PATH_MAX];
  bool have_path = config_path(path, sizeof path);
  load_state s{};
  s.path = path;
  config_file_lock();  // appending sections and writing the default file are writes too
  FILE *f = nullptr;
  int opened = have_path ? config_open_file(path, &f) : CONFIG_OPEN_FAILED;
  int open_errno = errno;
  if (!have_path) {
    log_printf("[config] the settings path in VORN_CONFIG is longer than %d characters; using the defaults\n",
               CONFIG_PATH_MAX - 1);
  } else if (opened == CONFIG_OPEN_OK) {
    read_file(s, f);
    fclose(f);
    add_missing_sections(s);
  } else if (opened == CONFIG_OPEN_NOT_REGULAR) {
    // Whatever stands there is the user's: it is neither read nor replaced.
    g_config.Language = guess_language();
    log_printf("[config] %s is not a regular file; using the defaults and leaving it alone\n", path);
  } else if (opened == CONFIG_OPEN_FAILED && open_errno == ELOOP) {
    // Links that lead back to themselves are no missing file: nothing is written through them.
    g_config.Language = guess_language();
    log_printf("[config] %s is a loop of symbolic links; using the defaults and leaving it alone\n", path);
  } else {
    int language = guess_language();
    g_config.Language = language;
    // Through a link at the path to its target, as a save writes.
    char target[CONFIG_PATH_MAX];
    if (config_file_target(path, target, sizeof target) && write_default_file(target, language))
      log_printf("[config] wrote the default settings to %s (menu language %s)\n", path, LANGUAGE_NAMES[language]);
    else
      log_printf("[config] %s is missing and could not be written; using the defaults\n", path);
  }
  config_file_unlock();

  config_store_loaded(&g_config);

  int dw, dh;
  if (!config_desktop_size(&dw, &dh)) dw = 1920, dh = 1080;
  if (dw < dh) {
    int t = dw;
    dw = dh;
    dh = t;
  }
  if (g_config.Resolution[0] == 0) {
    g_config.Resolution[0] = dw;
    g_config.Resolution[1] = dh;
  }
  config_apply_env(&g_config, real_getenv);
  if (g_config.HDR && g_config.FSR) {
    log_printf("[config] HDR is on: FSR off\n");
    g_config.FSR = 0;
  }
  config_derive_env env{getenv("VORN_FSR_LODBIAS"), getenv("VORN_NO_RSCALE") != nullptr};
  config_set_derived(config_derive(&g_config, dw, dh, env));
  config_runtime_init(&g_config);
  log_summary(path);
}

// ---- Help texts ----

// A line of choices: it holds a "," and every space in it follows a ",".
static bool list_line(const char *s) {
  if (!strchr(s, ',')) return false;
  for (const char *p = s; *p; p++)
    if (*p == ' ' && (p == s || p[-1] != ',')) return false;
  return true;
}

static const char *next_line(const char *p) {
  const char *nl = strchr(p, '\n');
  return nl ? nl + 1 : p + strlen(p);
}

bool config_help(const char *key, char *buffer, size_t capacity) {
  if (!buffer || capacity == 0) return false;
  buffer[0] = 0;
  if (!key || !*key) return false;
  size_t klen = strlen(key);
  const char *block = nullptr;
  bool after_setting = false, found = false;
  for (const char *p = DEFAULT_INI; *p; p = next_line(p)) {
    if (*p == ';') {
      if (!block || after_setting) block = p;
      after_setting = false;
    } else if (*p == '[' || *p == '\n') {
      block = nullptr;
      after_setting = false;
    } else {
      if (block && strncmp(p, key, klen) == 0 && (p[klen] == ' ' || p[klen] == '=')) {
        found = true;
        break;
      }
      after_setting = true;
    }
  }
  if (!found) return false;

  size_t used = 0;
  auto put = [&](const char *s, size_t n) {
    if (used + 1 >= capacity) return;
    if (n > capacity - 1 - used) n = capacity - 1 - used;
    memcpy(buffer + used, s, n);
    used += n;
    buffer[used] = 0;
  };
  char def[128] = "";
  bool have_default = false, first = true;
  char prev[256] = "";
  for (const char *p = block; *p == ';'; p = next_line(p)) {
    const char *s = p + 1;
    if (*s == ' ') s++;
    size_t n = strcspn(s, "\n");
    char line[256];
    if (n > 255) n = 255;
    memcpy(line, s, n);
    line[n] = 0;
    if (strncmp(line, "Default:", 8) == 0) {
      const char *d = line + 8;
      if (*d == ' ') d++;
      config_copy_text(def, sizeof def, d);
      have_default = true;
      continue;
    }
    if (!first) {
      size_t pl = strlen(prev);
      bool join = pl >= 80 && !strchr(".:!?)", prev[pl - 1]) && strncmp(line, "Between ", 8) != 0 && !list_line(line);
      put(join ? " " : "\n", 1);
    }
    put(line, strlen(line));
    memcpy(prev, line, n + 1);
    first = false;
  }
  if (have_default) {
    if (used > 0) put("\n", 1);
    put("Default: ", 9);
    put(def, strlen(def));
  }
  return used > 0;
}
