// Native engine modules: host libraries listed in engine_modules/enabled.txt, each in a folder of its
// own name, loaded once at start-up, handed a small host record, shut down at exit in reverse order,
// and blamed for crashes in their code.
#include "mods/engine_modules.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>

#include "shell/config.h"
#include "shell/log.h"

namespace {

// Reads module names from enabled.txt, opens the library of that name in each folder and calls its
// entry with a host record for logging and settings. engine_modules_init does this once and
// registers engine_modules_shutdown, which walks g_table backwards. A module takes a table slot
// only if its entry returns true, and g_count rises last in load, so the lookups see complete
// records. engine_module_at matches a code address to a module folder, and engine_modules_report
// names the loaded modules in a crash report.
const uint32_t k_api = 1;
const int k_max = 32;

// The entry receives the address of host, so records live in the static table, where they never
// move.
struct engine_module {
  char name[64];
  char display[64];
  void *handle;
  void (*shutdown)();
  engine_module_host host;
  // The resolved path, without symbolic links, which engine_module_at uses as a prefix.
  char folder[1100];
};

engine_module g_table[k_max];
int g_count;
bool g_started;

void host_log(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vfprintf(stderr, format, ap);
  va_end(ap);
}

// Formats the value g_config holds at the time of the call. An unknown name returns false and
// leaves buf untouched.
bool host_setting(const char *name, char *buf, size_t size) {
  if (!name || !buf || size == 0) return false;
  const setting_def *row = config_setting(name);
  if (!row) return false;
  config_format(row, &g_config, buf, size);
  return true;
}

// Letters, digits, '-', '.' and '_' only: with no slash and no leading dot, the name can't lead
// out of the modules folder. 63 characters is what engine_module::name holds. The caller has
// already dropped empty lines.
bool folder_name(const char *s) {
  if (s[0] == '.' || strlen(s) > 63) return false;
  for (const char *p = s; *p; p++)
    if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '-' || *p == '.' ||
          *p == '_'))
      return false;
  return true;
}

// Each early return leaves g_count alone, so the next module reuses the slot. A name already
// loaded is passed over silently.
void load(const char *name, const char *version) {
  for (int i = 0; i < g_count; i++)
    if (strcmp(g_table[i].name, name) == 0) return;
  if (g_count >= k_max) {
    log_printf("[engine modules] %s: too many modules (%d): not loaded\n", name, k_max);
    return;
  }
  engine_module &m = g_table[g_count];
  memset(&m, 0, sizeof m);
  char joined[PATH_MAX + 80], real[PATH_MAX];
  snprintf(joined, sizeof joined, "%s/%s", engine_modules_dir(), name);
  struct stat st;
  if (!realpath(joined, real) || stat(real, &st) != 0 || !S_ISDIR(st.st_mode) || strlen(real) >= sizeof m.folder) {
    log_printf("[engine modules] %s: no such folder in %s: not loaded\n", name, engine_modules_dir());
    return;
  }
  snprintf(m.folder, sizeof m.folder, "%s", real);
  // Room for the longest case: 1,099 for the folder, 1 for the slash, 63 for the name, 3 for ".so"
  // and the terminator make 1,167 of 1,180 bytes.
  char lib[sizeof m.folder + 80];
  snprintf(lib, sizeof lib, "%s/%s.so", real, name);
  if (stat(lib, &st) != 0) {
    log_printf("[engine modules] %s: %s/%s.so is missing: not loaded\n", name, real, name);
    return;
  }
  // RTLD_NOW makes an unresolved function fail here, not at its first call in the game; RTLD_LOCAL
  // keeps one module's symbols from satisfying another's.
  void *h = dlopen(lib, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    log_printf("[engine modules] %s: can't load %s (%s): not loaded\n", name, lib, dlerror());
    return;
  }
  const uint32_t *api = (const uint32_t *)dlsym(h, "vorn_engine_module_api");
  auto entry = (bool (*)(engine_module_host *, engine_module_out *))dlsym(h, "vorn_engine_module_entry");
  if (!api || !entry) {
    log_printf("[engine modules] %s: no %s in %s: not an engine module, not loaded\n", name,
               api ? "vorn_engine_module_entry" : "vorn_engine_module_api", lib);
    dlclose(h);
    return;
  }
  // Checked before the entry is called, because both sides must agree on the structures passed to
  // it.
  if (*api != k_api) {
    log_printf("[engine modules] %s: built for engine module API %u, this port has %u: not loaded\n", name, *api, k_api);
    dlclose(h);
    return;
  }
  m.host = {k_api, {}, host_log, host_setting, m.folder, version};
  log_printf("[engine modules] %s: starting %s (API %u)\n", name, lib, *api);
  engine_module_out out = {};
  if (!entry(&m.host, &out)) {
    // The entry ran: it may have started a thread or registered an exit handler, so the library stays
    // open (closing it would pull its code from under them); the table record is reused.
    log_printf("[engine modules] %s: the module declined to start (it logged why)\n", name);
    return;
  }
  snprintf(m.name, sizeof m.name, "%s", name);
  // Falls back to the folder name when the module gives none, and cuts a long one to fit the
  // field.
  snprintf(m.display, sizeof m.display, "%.63s", out.name && out.name[0] ? out.name : name);
  m.handle = h;
  m.shutdown = out.shutdown;
  g_count++;
  log_printf("[engine modules] %s: loaded (%s)\n", name, m.display);
}

}  // namespace

const char *engine_modules_dir() {
  const char *env = getenv("VORN_ENGINE_MODULES_DIR");
  return env && *env ? env : "engine_modules";
}

void engine_modules_make_dir() {
  struct stat st;
  if (stat(engine_modules_dir(), &st) != 0) mkdir(engine_modules_dir(), 0755);
}

void engine_modules_init(const char *version) {
  // A second call does nothing, even if the first found no enabled.txt.
  if (g_started) return;
  g_started = true;
  char path[PATH_MAX + 16];
  snprintf(path, sizeof path, "%s/enabled.txt", engine_modules_dir());
  FILE *f = fopen(path, "r");
  if (!f) return;
  char line[256];
  bool first = true;
  while (fgets(line, sizeof line, f)) {
    char *s = line;
    // Skips a UTF-8 byte order mark, which would otherwise become part of the first name.
    if (first && (unsigned char)s[0] == 0xEF && (unsigned char)s[1] == 0xBB && (unsigned char)s[2] == 0xBF) s += 3;
    first = false;
    while (*s == ' ' || *s == '\t') s++;
    size_t n = strlen(s);
    while (n && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\r' || s[n - 1] == '\n')) s[--n] = 0;
    if (!*s || *s == '#') continue;
    if (!folder_name(s)) {
      log_printf("[engine modules] enabled.txt: \"%s\" is not a folder name: skipped\n", s);
      continue;
    }
    load(s, version);
  }
  fclose(f);
  // Handlers run in reverse order of registration, so registering after the loads puts the
  // shutdown ahead of exit handlers the modules registered in their entries.
  atexit(engine_modules_shutdown);
}

void engine_modules_shutdown() {
  while (g_count > 0) {
    engine_module &m = g_table[--g_count];  // off the count first: a second call does nothing more
    if (m.shutdown) m.shutdown();
  }
}

// Returns the full number loaded even when max is smaller: 5 modules with max 3 fill three entries
// and return 5.
int engine_modules_loaded(const char **out, int max) {
  for (int i = 0; i < g_count && i < max; i++) out[i] = g_table[i].display;
  return g_count;
}

int engine_module_at(const void *address) {
  Dl_info info;
  if (!dladdr(address, &info) || !info.dli_fname) return 0;
  char real[PATH_MAX];
  // Resolved like the stored folders, so that a relative or linked path still compares equal.
  const char *file = realpath(info.dli_fname, real) ? real : info.dli_fname;
  for (int i = 0; i < g_count; i++) {
    size_t n = strlen(g_table[i].folder);
    // The slash check keeps a folder ending in "mod" from claiming a file under "mod2".
    if (strncmp(file, g_table[i].folder, n) == 0 && file[n] == '/') return 1;
  }
  return 0;
}

// On the crash path: no stdio, no allocation.
void engine_modules_report() {
  if (g_count == 0) return;
  log_raw("    engine modules loaded (native code, so a possible cause):");
  // The names were copied into the table at load time, so nothing here reads a module's own
  // memory.
  for (int i = 0; i < g_count; i++) {
    log_raw(" ");
    log_raw(g_table[i].display);
  }
  log_raw("\n");
}
