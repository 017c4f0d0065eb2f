// The plugin host's log, the formatter of plugins' printf-style texts (arguments in guest registers and
// on the guest stack), the plugin API's three log calls, and the reader of Forge's settings file.
#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/contract.h"
#include "core/guest_cpu.h"
#include "core/hle.h"
#include "mods/forge.h"
#include "os/kernel/kernel.h"
#include "shell/log.h"

static int log_level = FORGE_INFO;
static const char *const level_names[4] = {"DEBUG", "INFO", "WARN", "ERROR"};

int forge_level() { return log_level; }
void forge_set_level(int level) { log_level = level; }

static int level_of(const char *text, int otherwise) {
  static const char *const names[4] = {"debug", "info", "warn", "error"};
  for (int i = 0; i < 4; i++)
    if (!strcasecmp(text, names[i])) return i;
  return otherwise;
}

bool forge_env_level() {
  const char *env = getenv("VORN_FORGE_LOG");
  if (!env) return false;
  int level = level_of(env, -1);
  if (level < 0) return false;
  log_level = level;
  return true;
}

void flog(int level, const char *format, ...) {
  if (level < log_level) return;
  char text[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  log_printf("[forge] [%s] %s\n", level_names[(unsigned)level % 4], text);
}

// ---- Guest memory ----
// Memory a plugin may hand the host: the kernel's regions (modules, heap, stacks) and the host-allocated
// guest area (the bridge's mirrors and texts live there).
static bool forge_guest_readable(uint32_t address, uint32_t length) {
  return kernel_mapped(address, length) || hle_allocated(address, length);
}

size_t forge_gstr(char *out, size_t limit, uint32_t address) {
  size_t n = 0;
  if (address) {
    for (; n < limit; n++) {
      uint32_t a = address + (uint32_t)n;
      if ((n == 0 || (a & 0xFFF) == 0) && !forge_guest_readable(a, 1)) break;
      char c = (char)g_guest_base[a];
      if (!c) break;
      out[n] = c;
    }
  }
  out[n] = 0;
  return n;
}

uint32_t forge_gword(uint32_t address) {
  if (!forge_guest_readable(address, 4)) return 0;
  uint32_t w;
  memcpy(&w, g_guest_base + address, 4);
  return w;
}

// ---- The formatter ----
static uint32_t arg32(forge_args *a) {
  if (a->next <= 3) return a->r[a->next++];
  uint32_t w = forge_gword(a->stack);
  a->stack += 4;
  return w;
}

static uint64_t arg64(forge_args *a) {
  a->next = (a->next + 1) & ~1;
  if (a->next <= 3) {
    uint64_t v = a->r[a->next] | (uint64_t)a->r[a->next + 1] << 32;
    a->next += 2;
    return v;
  }
  a->next = 4;
  a->stack = (a->stack + 7) & ~7u;
  uint64_t v = forge_gword(a->stack) | (uint64_t)forge_gword(a->stack + 4) << 32;
  a->stack += 8;
  return v;
}

size_t gformat(char *out, size_t size, const char *format, forge_args *args) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  if (size < 2 || !format || !*format) return 0;
  size_t len = 0;
  auto put = [&](const char *s, size_t n) {
    if (n > size - 1 - len) n = size - 1 - len;
    memcpy(out + len, s, n);
    len += n;
  };
  const char *p = format;
  while (*p && len < size - 1) {
    if (*p != '%') {
      put(p++, 1);
      continue;
    }
    p++;
    // The conversion's own text: kept flags, width and precision (24 characters at most).
    char spec[40];
    size_t sl = 0;
    auto add = [&](const char *s) {
      for (; *s; s++)
        if (sl < 24) spec[sl++] = *s;
    };
    spec[sl++] = '%';
    int nflags = 0;
    while (*p && strchr(" #+-0", *p)) {
      if (nflags < 7) {
        char f[2] = {*p, 0};
        add(f);
        nflags++;
      }
      p++;
    }
    // Width and precision as numbers, held to what can still change the 511 characters kept of a
    // piece (so a plugin's "%99999999d" costs no more than "%2400d").
    auto number = [&](int cap, bool precision) {
      long long v = 0;
      if (*p == '*') {
        v = (int32_t)arg32(args);
        p++;
      } else {
        while (isdigit((unsigned char)*p)) v = std::min(v * 10 + (*p++ - '0'), 1ll << 40);
      }
      v = std::clamp(v, (long long)-cap, (long long)cap);
      if (precision && v < 0) return;  // a negative precision counts as none
      if (precision) add(".");
      char num[16];
      snprintf(num, sizeof num, "%lld", v);
      add(num);
    };
    if (*p == '*' || isdigit((unsigned char)*p)) number(2400, false);
    if (*p == '.') {
      p++;
      number(1100, true);  // "%.f" is precision 0
    }
    int longs = 0;
    while (*p && strchr("hlzjtL", *p)) {
      if (*p == 'l' || *p == 'j' || *p == 'L') longs++;
      p++;
    }
    char conv = *p;
    if (!conv) break;  // the format ends inside a conversion
    p++;
    char piece[512];
    piece[0] = 0;
    int n = 0;
    spec[sl] = 0;
    // The host's conversion: the kept text, an optional 64-bit length and the letter.
    char f[32];
    auto host_spec = [&](const char *length) {
      size_t k = sl, ln = strlen(length);
      memcpy(f, spec, k);
      memcpy(f + k, length, ln);
      f[k + ln] = conv;
      f[k + ln + 1] = 0;
      return f;
    };
    switch (conv) {
      case '%':
        put("%", 1);
        continue;
      case 'd': case 'i': {
        int64_t v = longs >= 2 ? (int64_t)arg64(args) : (int64_t)(int32_t)arg32(args);
        n = snprintf(piece, sizeof piece, host_spec("ll"), (long long)v);
        break;
      }
      case 'u': case 'x': case 'X': case 'o': {
        uint64_t v = longs >= 2 ? arg64(args) : arg32(args);
        n = snprintf(piece, sizeof piece, host_spec("ll"), (unsigned long long)v);
        break;
      }
      case 'c':
        piece[0] = (char)(arg32(args) & 0xFF);
        n = 1;
        break;
      case 'p':
        n = snprintf(piece, sizeof piece, "0x%x", arg32(args));
        break;
      case 's': {
        uint32_t a = arg32(args);
        char text[256];
        if (a) forge_gstr(text, 255, a);
        n = snprintf(piece, sizeof piece, host_spec(""), a ? text : "(null)");
        break;
      }
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A': {
        uint64_t bits = arg64(args);
        double d;
        memcpy(&d, &bits, 8);
        n = snprintf(piece, sizeof piece, host_spec(""), d);
        break;
      }
      default:
        goto end;  // an unknown conversion (%n among them) ends the text
    }
    if (n < 0) n = 0;
    if (n > 511) n = 511;
    put(piece, (size_t)n);
  }
end:
  out[len] = 0;
  return len;
}

char *forge_format(char *out, size_t size, const char *format, const uint32_t *registers, int first, uint32_t stack) {
  forge_args a;
  memcpy(a.r, registers, sizeof a.r);
  a.next = first;
  a.stack = stack;
  gformat(out, size, format, &a);
  return out;
}

// ---- The plugin API's log calls ----
// Formats the plugin's text (format in register `fmt`, arguments after it) into 1,024 bytes without its
// trailing newlines.
static size_t plugin_text(guest_cpu *ctx, int fmt, char *text) {
  char format[512];
  forge_gstr(format, 511, ctx->r[fmt]);
  size_t n = forge_format(text, 1024, format, ctx->r, fmt + 1, ctx->r[GUEST_SP]) ? strlen(text) : 0;
  while (n && text[n - 1] == '\n') text[--n] = 0;
  return n;
}

// A plugin's text goes into the log escaped, so it can neither start a line of its own nor pass for a
// runtime line.
static void write_plugin_line(const char *prefix, const char *text, size_t n) {
  char safe[4 * 1024 + 1];
  log_escape(safe, sizeof safe, text, n);
  log_printf("[forge] %s%s\n", prefix, safe);
}

static void f_log(guest_cpu *ctx) {
  int32_t level = (int32_t)ctx->r[0];
  if (level < log_level) return;
  static const char *const prefixes[4] = {"[DEBUG] ", "[INFO] ", "[WARN] ", "[ERROR] "};
  const char *prefix = level <= 3 ? prefixes[level] : "";
  char text[1024];
  size_t n = plugin_text(ctx, 1, text);
  size_t room = 519 - strlen(prefix);
  if (n > room) n = room;
  write_plugin_line(prefix, text, n);
}

static void f_log_level(guest_cpu *ctx) { ctx->r[0] = (uint32_t)log_level; }

static void f_log_trace(guest_cpu *ctx) {
  char text[1024];
  size_t n = plugin_text(ctx, 0, text);
  write_plugin_line("[DEBUG] ", text, n);
}

HLE_IMPL_NAMED("forge_log", f_log);
HLE_IMPL_NAMED("forge_log_getLevel", f_log_level);
HLE_IMPL_NAMED("forge_log_trace", f_log_trace);

// ---- Forge's settings file ----
void forge_config_defaults(forge_config *c) {
  c->level = FORGE_INFO;
  c->menu_key = 73;
  c->font_size = 12.0f;
}

static std::string trim(const std::string &s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) a++;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) b--;
  return s.substr(a, b - a);
}

static std::string lower(std::string s) {
  for (char &c : s) c = (char)tolower((unsigned char)c);
  return s;
}

static std::string value_of(const std::string &raw) {
  size_t i = 0;
  while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t')) i++;
  std::string v = raw.substr(i);
  if (v.empty() || v[0] == '#' || v[0] == ';') return "";
  if (v[0] == '"' || v[0] == '\'') {
    size_t close = v.find(v[0], 1);
    std::string inner = v.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    if (!inner.empty()) return inner;
  }
  v = trim(v.substr(0, v.find_first_of(";#")));
  if (v == "\"\"" || v == "''") return "";
  return v;
}

bool forge_config_parse(const char *text, size_t length, forge_config *config) {
  forge_config_defaults(config);
  std::string level = "info", section;
  int key = 73;
  float font_size = 12.0f;
  size_t pos = 0;
  bool first = true;
  // One physical line as a 1,025-byte read takes it: false when it does not fit.
  auto read_line = [&](std::string &line) {
    size_t end = pos;
    while (end < length && text[end] != '\n' && end - pos < 1024) end++;
    if (end - pos == 1024 && end < length) return false;  // the line does not fit with its newline
    line.assign(text + pos, end - pos);
    pos = end < length ? end + 1 : end;
    return true;
  };
  auto strip_end = [](std::string &s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
  };
  while (pos < length) {
    std::string line;
    if (!read_line(line)) return false;
    if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    first = false;
    strip_end(line);
    while (!line.empty() && line.back() == '\\') {
      line.pop_back();
      if (pos >= length) break;
      std::string next;
      if (!read_line(next)) return false;
      strip_end(next);
      line += next;
    }
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
    line.erase(0, i);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[' && line.back() == ']') {
      std::string name = lower(trim(line.substr(1, line.find(']') - 1)));
      if (!name.empty()) section = name;
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    std::string k = lower(trim(line.substr(0, eq))), v = value_of(line.substr(eq + 1));
    if (section == "log" && k == "level") level = v;
    else if (section == "menu" && k == "key") key = (int)strtol(v.c_str(), nullptr, 0);
    else if (section == "menu" && k == "font_size") font_size = strtof(v.c_str(), nullptr);
  }
  config->level = level_of(level.c_str(), FORGE_ERROR);
  config->menu_key = key;
  config->font_size = font_size;
  return true;
}
