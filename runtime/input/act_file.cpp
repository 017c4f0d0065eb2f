// The player's bindings in the settings file: the binding text, the [Actions...] sections (parse and
// format), the ConfirmTargets list, and the save that rewrites only the action sections of the file.
#include "input/actions.h"

#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/config.h"
#include "shell/config_internal.h"

// ---- Binding text ----

static char *trim(char *s) {
  while (isspace((unsigned char)*s)) s++;
  size_t n = strlen(s);
  while (n > 0 && isspace((unsigned char)s[n - 1])) s[--n] = 0;
  return s;
}


bool act_parse_binding(const char *text, ActBinding *out) {
  memset(out, 0, sizeof *out);
  out->set = 1;
  char copy[256];
  snprintf(copy, sizeof copy, "%s", text ? text : "");
  const char *p = copy;
  while (isspace((unsigned char)*p)) p++;
  if (!*p || strncasecmp(p, "none", 4) == 0) return true;

  bool all = true;
  char *rest = (char *)p;
  while (rest) {
    char *bar = strchr(rest, '|');
    if (bar) *bar = 0;
    char *piece = rest;
    rest = bar ? bar + 1 : nullptr;
    if (!*piece) continue;
    uint32_t codes[ACT_CHORD] = {0, 0, 0};
    uint32_t n = 0;
    bool spoiled = false;
    char *tok = piece;
    while (tok) {
      char *plus = strchr(tok, '+');
      if (plus) *plus = 0;
      tok = trim(tok);
      input_code code = 0;
      if (n < ACT_CHORD && act_parse_input(tok, &code)) {
        codes[n++] = code;
      } else {
        act_log("[actions] input \"%s\" ignored", tok);
        spoiled = true;
      }
      tok = plus ? plus + 1 : nullptr;
    }
    if (spoiled) {
      all = false;
      continue;
    }
    if (n == 0) continue;
    if (out->count == ACT_ALTS) {
      act_log("[actions] more than %d alternatives: the rest ignored", ACT_ALTS);
      return false;
    }
    auto &alt = out->alt[out->count++];
    alt.n = n;
    memcpy(alt.codes, codes, sizeof codes);
  }
  return all;
}

// Appends formatted text while it fits; counts what it would have needed either way.
struct text_out {
  char *buf;
  size_t size;
  size_t len = 0;   // written, at most size - 1
  size_t want = 0;  // the whole text's length
  bool full = false;

  void put(const char *s, size_t n) {
    want += n;
    if (full || !buf || size == 0) return;
    if (len + n > size - 1) {
      full = true;  // the writer stops at the first piece that does not fit
      return;
    }
    memcpy(buf + len, s, n);
    len += n;
    buf[len] = 0;
  }
  void put(const char *s) { put(s, strlen(s)); }
  void putf(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    char tmp[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(tmp, sizeof tmp, format, args);
    va_end(args);
    if (n > 0) put(tmp, (size_t)n < sizeof tmp ? (size_t)n : sizeof tmp - 1);
  }
};

static void format_binding(text_out &t, const ActBinding *b) {
  if (b->count == 0) {
    t.put("None");
    return;
  }
  for (uint32_t a = 0; a < b->count && a < ACT_ALTS; a++) {
    if (a) t.put(" | ");
    for (uint32_t i = 0; i < b->alt[a].n && i < ACT_CHORD; i++) {
      char input[96];
      act_format_input(b->alt[a].codes[i], input, sizeof input);
      if (i) t.put("+");
      t.put(input);
    }
  }
}

int act_format_binding(const ActBinding *binding, char *buffer, size_t size) {
  text_out t{buffer, size};
  if (buffer && size) buffer[0] = 0;
  format_binding(t, binding);
  return (int)t.len;
}

// ---- ConfirmTargets ----

static bool target_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '|' || c == '\r' || c == '\n'; }

static uint64_t read_targets(const char *p) {
  uint64_t set = 0;
  for (;;) {
    while (*p && target_separator(*p)) p++;
    if (!isdigit((unsigned char)*p)) break;
    char *end;
    errno = 0;
    unsigned long long v = strtoull(p, &end, 0);
    if (end == p) break;
    if (errno == 0 && v >= 1 && v <= 63) set |= 1ull << v;
    p = end;
  }
  return set;
}

bool act_parse_targets(const char *text, uint64_t *out) {
  if (!text) return false;
  for (const char *p = text; *p;) {
    if (target_separator(*p)) {
      p++;
      continue;
    }
    if (!isdigit((unsigned char)*p)) return false;
    unsigned long v = 0;
    while (isdigit((unsigned char)*p)) {
      v = v * 10 + (unsigned long)(*p++ - '0');
      if (v > 63) return false;
    }
    if (v < 1) return false;
  }
  // Only decimal digits got here, so a leading 0 would read as octal: strip it number by number.
  uint64_t set = 0;
  for (const char *p = text; *p;) {
    if (!isdigit((unsigned char)*p)) {
      p++;
      continue;
    }
    unsigned v = 0;
    while (isdigit((unsigned char)*p)) v = v * 10 + (unsigned)(*p++ - '0');
    set |= 1ull << v;
  }
  *out = set;
  return true;
}

static void format_targets(text_out &t, uint64_t targets) {
  bool first = true;
  for (int bit = 1; bit <= 63; bit++) {
    if (!(targets >> bit & 1)) continue;
    t.putf("%s%d", first ? "" : ",", bit);
    first = false;
  }
}

int act_format_targets(uint64_t targets, char *buffer, size_t size) {
  text_out t{buffer, size};
  if (buffer && size) buffer[0] = 0;
  format_targets(t, targets);
  return (int)t.len;
}

// ---- Parsing the sections ----

void act_profile_defaults(action_profile *out) {
  memset(out, 0, sizeof *out);
  out->Enable = 1;
  out->ManageMenus = 1;
  out->ConfirmTargets = ACT_DEFAULT_TARGETS;
}

static bool flag_value(const char *v) {
  return strcasecmp(v, "1") == 0 || strcasecmp(v, "true") == 0 || strcasecmp(v, "on") == 0 ||
         strcasecmp(v, "yes") == 0;
}


enum section_kind { SEC_NONE, SEC_SETTINGS, SEC_TABLE };

struct parse_state {
  action_profile *p;
  section_kind kind = SEC_NONE;
  ActBinding *table = nullptr;
  int line = 0;
};

static void read_header(parse_state &s, const char *line) {
  s.kind = SEC_NONE;
  const char *close = strchr(line + 1, ']');
  if (!close) return;  // an unclosed header ends any action section
  char name[96];
  size_t n = (size_t)(close - line - 1);
  if (n > 95) n = 95;
  memcpy(name, line + 1, n);
  name[n] = 0;
  if (strcasecmp(name, "Actions") == 0) {
    s.kind = SEC_SETTINGS;
    return;
  }
  if (strncasecmp(name, "Actions.", 8) != 0) return;
  const char *rest = name + 8;
  int scheme = strncasecmp(rest, "Pad", 3) == 0 ? 0 : strncasecmp(rest, "Kbm", 3) == 0 ? 1 : -1;
  if (scheme >= 0 && rest[3] == 0) {
    s.kind = SEC_TABLE;
    s.table = s.p->set[scheme].table[0];
    return;
  }
  // ".Weapon." is matched without regard to case, as "Actions", "Pad" and "Kbm" are.
  if (scheme >= 0 && strncasecmp(rest + 3, ".Weapon.", 8) == 0) {
    const char *cls = rest + 11;
    int c = act_weapon_find(cls);
    if (c < 0) {
      act_log("[actions] line %d: unknown weapon class \"%s\" (section ignored)", s.line, cls);
      return;
    }
    s.kind = SEC_TABLE;
    s.table = s.p->set[scheme].table[1 + c];
    s.p->set[scheme].class_on[c] = 1;
    return;
  }
  act_log("[actions] line %d: unknown section [%s] (ignored)", s.line, name);
}

static void read_setting(parse_state &s, const char *key, const char *value) {
  action_profile *p = s.p;
  static const struct {
    const char *key;
    size_t offset;
  } flags[] = {
      {"Enable", offsetof(action_profile, Enable)},
      {"ManageMenus", offsetof(action_profile, ManageMenus)},
      {"Pointer", offsetof(action_profile, Pointer)},
      {"SplitDashWeaponR", offsetof(action_profile, SplitDashWeaponR)},
      {"SheathedAttackA", offsetof(action_profile, SheathedAttackA)},
      {"HunterArtKeys", offsetof(action_profile, HunterArtKeys)},
      {"OpenTalkAlsoInteract", offsetof(action_profile, OpenTalkAlsoInteract)},
      {"TargetLog", offsetof(action_profile, TargetLog)},
      {"Log", offsetof(action_profile, Log)},
  };
  for (const auto &f : flags)
    if (act_same_name(key, f.key)) {
      ((uint8_t *)p)[f.offset] = flag_value(value) ? 1 : 0;
      return;
    }
  if (act_same_name(key, "ConfirmTargets")) {
    p->ConfirmTargets = read_targets(value);
  } else if (act_same_name(key, "SharedInteractFrames")) {
    long v = strtol(value, nullptr, 10);
    p->SharedInteractFrames = v < 0 ? 0 : v > 30 ? 30 : (int32_t)v;
  } else if (act_same_name(key, "Scheme")) {
    p->Scheme = act_same_name(value, "controller") || act_same_name(value, "pad") ? 1
                : act_same_name(value, "keyboard") || act_same_name(value, "kbm") ||
                        act_same_name(value, "keyboardandmouse")
                    ? 2
                    : 0;
  } else if (act_same_name(key, "Layout")) {
    p->Layout = act_same_name(value, "simple") ? 1 : act_same_name(value, "advanced") ? 2 : 0;
  } else {
    act_log("[actions] line %d: unknown setting \"%s\" in [Actions] (ignored)", s.line, key);
  }
}

static void read_binding(parse_state &s, const char *key, const char *value) {
  int action = act_find(key);
  if (action < 0) {
    act_log("[actions] line %d: unknown action \"%s\" (ignored)", s.line, key);
    return;
  }
  ActBinding b;
  if (!act_parse_binding(value, &b))
    act_log("[actions] line %d: %s = \"%s\": some inputs were not understood (ignored)", s.line, key, value);
  const char *v = value;
  while (isspace((unsigned char)*v)) v++;
  bool says_none = !*v || strncasecmp(v, "none", 4) == 0;
  if (b.count == 0 && !says_none) return;
  s.table[action] = b;
}

static void read_line(parse_state &s, char *raw) {
  char *line = trim(raw);
  if (line[0] == '[') {
    read_header(s, line);
    return;
  }
  if (s.kind == SEC_NONE || !line[0] || line[0] == '#' || line[0] == ';') return;
  char *eq = strchr(line, '=');
  if (!eq) {
    act_log("[actions] line %d: no '=' (ignored)", s.line);
    return;
  }
  *eq = 0;
  char *key = trim(line);
  char *value = eq + 1;
  // A "#" or ";" right after "=" or after white space starts a comment.
  for (char *c = value; *c; c++)
    if ((*c == '#' || *c == ';') && (c == value || isspace((unsigned char)c[-1]))) {
      *c = 0;
      break;
    }
  value = trim(value);
  if (s.kind == SEC_SETTINGS)
    read_setting(s, key, value);
  else
    read_binding(s, key, value);
}

// The text with its length, so that a NUL byte in a file cuts only its own line.
static void parse_text(const char *text, size_t size, action_profile *out) {
  act_profile_defaults(out);
  if (!text || size == 0) return;
  parse_state s{out};
  const char *p = text, *stop = text + size;
  while (p < stop) {
    const char *end = (const char *)memchr(p, '\n', (size_t)(stop - p));
    size_t n = (size_t)((end ? end : stop) - p);
    char line[512];
    size_t keep = n > 511 ? 511 : n;
    memcpy(line, p, keep);
    line[keep] = 0;
    s.line++;
    read_line(s, line);
    if (!end) break;
    p = end + 1;
  }
}

void act_parse(const char *text, action_profile *out) { parse_text(text, text ? strlen(text) : 0, out); }

// Reads a whole regular file. False when it is missing, not a regular file or cannot be read whole;
// *missing tells the first case apart.
static bool read_whole(const char *path, std::string &out, bool *missing) {
  *missing = false;
  FILE *f = nullptr;
  int opened = config_open_file(path, &f);
  if (opened == CONFIG_OPEN_MISSING) *missing = true;
  if (opened != CONFIG_OPEN_OK) return false;
  out.clear();
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

bool act_load(const char *path, action_profile *out) {
  std::string text;
  bool missing;
  if (!path || !read_whole(path, text, &missing)) return false;
  parse_text(text.data(), text.size(), out);
  return true;
}

// ---- Writing the sections ----

static const char *const scheme_suffix[2] = {"Pad", "Kbm"};

static void format_profile(text_out &t, const action_profile *p) {
  t.putf("[Actions]\nEnable=%d\nManageMenus=%d\n", p->Enable, p->ManageMenus);
  if (p->Pointer == 1) t.put("Pointer=1\n");
  if (p->SplitDashWeaponR == 1) t.put("SplitDashWeaponR=1\n");
  if (p->SheathedAttackA == 1) t.put("SheathedAttackA=1\n");
  if (p->HunterArtKeys == 1) t.put("HunterArtKeys=1\n");
  if (p->OpenTalkAlsoInteract == 1) t.put("OpenTalkAlsoInteract=1\n");
  if (p->TargetLog == 1) t.put("TargetLog=1\n");
  t.put("; ConfirmTargets: the interactable categories OpenTalk opens or talks to, e.g. 5,8,9,13,17\n");
  t.put(";   5 the supply box, 8 a bed, 9 the delivery box, 13 an NPC, 17 the carrier (those are the default);\n");
  t.put(";   empty: OpenTalk off\n");
  t.put("; OpenTalkAlsoInteract=1: the interact key presses A at an open/talk target too (default: it gives it up)\n");
  t.put("; TargetLog=1: log the interactable's category as it changes, for filling ConfirmTargets in\n");
  if (p->ConfirmTargets != ACT_DEFAULT_TARGETS) {
    t.put("ConfirmTargets=");
    format_targets(t, p->ConfirmTargets);
    t.put("\n");
  }
  if (p->SharedInteractFrames != 0) t.putf("SharedInteractFrames=%d\n", p->SharedInteractFrames);
  if (p->Log == 1) t.put("Log=1\n");
  if (p->Scheme != 0) t.putf("Scheme=%s\n", p->Scheme == 1 ? "Controller" : "Keyboard");
  if (p->Layout != 0) t.putf("Layout=%s\n", p->Layout == 1 ? "Simple" : "Advanced");
  for (int scheme = 0; scheme < 2; scheme++) {
    for (int table = 0; table < ACT_TABLES; table++) {
      const ActBinding *rows = p->set[scheme].table[table];
      bool any = false;
      for (int a = 0; a < ACT_COUNT && !any; a++) any = rows[a].set == 1;
      if (!any) continue;
      if (table == 0)
        t.putf("\n[Actions.%s]\n", scheme_suffix[scheme]);
      else
        t.putf("\n[Actions.%s.Weapon.%s]\n", scheme_suffix[scheme], act_weapon_name(table - 1));
      for (int i = 0; i < ACT_COUNT; i++) {
        int a = act_display_order[i];
        if (rows[a].set != 1) continue;
        char value[256];
        act_format_binding(&rows[a], value, sizeof value);
        t.putf("%s = %s\n", act_name(a), value);
      }
    }
  }
}

size_t act_format(const action_profile *profile, char *buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = 0;
  text_out t{buffer, size};
  format_profile(t, profile);
  return t.full ? size - 1 : t.len;
}

size_t act_format_length(const action_profile *profile) {
  text_out t{nullptr, 0};
  format_profile(t, profile);
  return t.want;
}

// ---- Saving ----

// Whether a line (its end of line removed) is a section header that starts an action section. The rule
// is the settings writer's, so the two writers agree on which lines belong to the action layer.
static bool action_header(const char *line, bool *header) {
  while (*line == ' ' || *line == '\t') line++;
  *header = *line == '[';
  return *header && config_is_actions_section(line + 1);
}

// The old file without its action sections and trailing blank space, then the new action sections.
static std::string rewritten(const std::string &old, const char *sections, size_t sections_len) {
  std::string kept;
  kept.reserve(old.size() + sections_len + 2);
  bool dropping = false;
  size_t pos = 0;
  while (pos < old.size()) {
    size_t end = old.find('\n', pos);
    size_t next = end == std::string::npos ? old.size() : end + 1;
    std::string line = old.substr(pos, (end == std::string::npos ? old.size() : end) - pos);
    while (!line.empty() && isspace((unsigned char)line.back())) line.pop_back();
    bool header;
    bool actions = action_header(line.c_str(), &header);
    if (actions)
      dropping = true;
    else if (header)
      dropping = false;
    if (!dropping) kept.append(old, pos, next - pos);
    pos = next;
  }
  while (!kept.empty() && (kept.back() == '\n' || kept.back() == '\r' || kept.back() == ' ')) kept.pop_back();
  if (!kept.empty()) kept += "\n\n";
  kept.append(sections, sections_len);
  return kept;
}

static bool write_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= (size_t)w;
  }
  return true;
}

static bool save_locked(const char *path, const action_profile *profile) {
  // The file the settings writer replaces: symbolic links at the path followed; a folder, FIFO or device
  // at the path is never read or replaced.
  char target[CONFIG_PATH_MAX + 64];
  if (!config_file_target(path, target, sizeof target)) return false;
  std::string old;
  bool missing;
  // Only a missing file counts as empty: one that cannot be read whole is never saved over.
  if (!read_whole(target, old, &missing) && !missing) return false;

  size_t want = act_format_length(profile);
  std::string sections(want + 1, '\0');
  if (act_format(profile, sections.data(), sections.size()) != want) return false;  // never a cut text
  std::string text = rewritten(old, sections.data(), want);

  char temp[sizeof target + 16];
  if (snprintf(temp, sizeof temp, "%s.actions.tmp", target) >= (int)sizeof temp) return false;
  mode_t mode = 0600;  // the settings file holds passwords: a new one is its owner's only
  struct stat st;
  if (!missing && stat(target, &st) == 0) mode = st.st_mode & 07777;
  // Without following a link or waiting on a FIFO; a folder, link or device found there is left alone.
  int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  bool ok = write_all(fd, text.data(), text.size());
  ok = ok && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  ok = ok && rename(temp, target) == 0;
  if (!ok) unlink(temp);
  return ok;
}

bool act_save(const char *path, const action_profile *profile) {
  if (!path || !*path || !profile) return false;
  config_file_lock();
  bool ok = save_locked(path, profile);
  config_file_unlock();
  return ok;
}
