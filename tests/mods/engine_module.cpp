// A tiny engine module for the tests, one variant per build (ENGINE_VARIANT): each writes what happens to
// it into the file named by ENGINE_TEST_LOG, so a test can see entries and shutdowns in order.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mods/engine_modules.h"

static void note(const char *what) {
  if (const char *path = getenv("ENGINE_TEST_LOG"))
    if (FILE *f = fopen(path, "a")) {
      fprintf(f, "%s %s\n", ENGINE_VARIANT, what);
      fclose(f);
    }
}

static void shutdown_fn() { note("shutdown"); }
static void at_exit() { note("exit handler"); }

extern "C" {
#if !defined(NO_API) && !defined(NO_SYMBOLS)
__attribute__((visibility("default"))) extern const uint32_t vorn_engine_module_api = API_VERSION;
#endif
#ifndef NO_SYMBOLS
__attribute__((visibility("default"))) bool vorn_engine_module_entry(engine_module_host *host, engine_module_out *out) {
  note("entry");
  char lang[32] = "";
  if (host->setting("Language", lang, sizeof lang)) host->log("[%s] Language = %s\n", ENGINE_VARIANT, lang);
  char none[4] = "x";
  if (!host->setting("Language", none, 0) && !strcmp(none, "x")) host->log("[%s] size 0 answers false\n", ENGINE_VARIANT);
  host->log("[%s] folder %s, runtime %s\n", ENGINE_VARIANT, host->folder, host->runtime_version);
#ifdef DISPLAY_NAME
  out->name = DISPLAY_NAME;
#endif
  out->shutdown = shutdown_fn;
#ifdef REGISTERS_EXIT
  atexit(at_exit);
#endif
#ifdef DECLINES
  host->log("[%s] not today\n", ENGINE_VARIANT);
  return false;
#else
  return true;
#endif
}
#endif
// A crash inside the module's own code (an illegal instruction: the crash handler takes SIGILL).
__attribute__((visibility("default"))) int engine_crash_here(int *p) {
  if (!p) __builtin_trap();
  return *p;
}
}
