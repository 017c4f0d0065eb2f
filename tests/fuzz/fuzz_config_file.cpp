// libFuzzer target for the settings file: any file is read (the sections added to it must leave the
// user's bytes as they were), the record read from it is saved back in place, and reading the saved file
// must give the same record again (reader and writer agree), without overruns. Quest factors are
// compared to the writer's six significant digits.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

#include "fuzz_seeds.h"
#include "shell/config.h"

uint64_t plat_now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}

static std::string path;

// Seeds: the files the writer saves: the defaults, and the defaults after a load of a file with a
// comment, an unknown key and a section of its own (which the saver keeps).
void fuzz_write_seeds() {
  std::string dir = fuzz_temp_dir("fuzz_config_file"), file = dir + "/settings.ini";
  setenv("VORN_CONFIG", file.c_str(), 1);
  auto save = [&](const char *name) {
    Config c = config_editable();
    char msg[128];
    if (!config_save(&c, msg, sizeof msg)) abort();
    fuzz_seed(name, fuzz_read_file(file));
  };
  config_load();
  save("defaults.ini");
  FILE *f = fopen(file.c_str(), "ab");
  if (!f) abort();
  fputs("; a note of the user's\n[Mine]\nunknown = 1\n", f);
  fclose(f);
  config_load();
  save("with_own_section.ini");
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  path = fuzz_temp_dir("fuzz_config_file") + "/vornrecomp.ini";
  setenv("VORN_CONFIG", path.c_str(), 1);
  return 0;
}

static bool close_enough(float a, float b) { return a == b || std::fabs(a - b) <= 1e-5f * std::fabs(b); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  config_load();
  // The sections the load adds come after the user's bytes, which stay as they were.
  static std::string after_load;
  after_load.clear();
  if (FILE *g = fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, g)) > 0) after_load.append(buf, n);
    fclose(g);
  }
  if (after_load.size() < size || memcmp(after_load.data(), data, size) != 0) {
    fprintf(stderr, "the load changed the user's lines\n");
    abort();
  }
  static Config first, second;
  first = config_editable();
  char msg[128];
  bool saved = config_save(&first, msg, sizeof msg);
  if (!saved) {
    // Only an invalid record or a line longer than the writer's buffer may stop a save.
    bool invalid = !config_validate(&first, nullptr, 0);
    if (!invalid && strcmp(msg, "Could not save settings; the previous file was kept.") != 0) abort();
    unlink(path.c_str());
    return 0;
  }
  config_load();
  second = config_editable();
  for (int i = 0; i < g_nsettings; i++)
    if (!config_equal(&g_settings[i], &first, &second)) {
      fprintf(stderr, "reader and writer disagree on %s\n", g_settings[i].key);
      abort();
    }
  if (first.hp.count != second.hp.count) abort();
  for (uint32_t q = 0; q < first.hp.count; q++) {
    if (first.hp.quests[q].id != second.hp.quests[q].id) abort();
    for (int k = 0; k < 4; k++)
      if (!close_enough(first.hp.quests[q].factor[k], second.hp.quests[q].factor[k])) abort();
  }
  unlink(path.c_str());
  return 0;
}
