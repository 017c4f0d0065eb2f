// libFuzzer target for the settings value parsers: config_parse on every row and config_parse_keys.
// A failed parse must leave the record byte for byte as it was, a successful one may touch only its
// row's field, formatting must stay inside its buffer, and exact kinds must read back what they wrote.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_seeds.h"
#include "shell/config.h"

static size_t field_bytes(const setting_def *row) {
  if (row->kind == KIND_SIZE || row->kind == KIND_KEYS) return 8;
  if (row->kind == KIND_TEXT) return row->second;
  return 4;
}

// Seeds: every row's default as the writer formats it, and a key pair as its formatter writes it.
void fuzz_write_seeds() {
  Config d = config_defaults();
  for (int i = 0; i < g_nsettings && i < 256; i++) {
    char text[300];
    config_format(&g_settings[i], &d, text, sizeof text);
    std::string seed = {(char)i, (char)79};
    fuzz_seed(std::string("row_") + g_settings[i].key, seed + text);
  }
  if (g_nsettings < 256) {
    int32_t pair[2] = {0, 0};
    for (int i = 0; i < g_nsettings; i++)
      if (g_settings[i].kind == KIND_KEYS) memcpy(pair, (const char *)&d + g_settings[i].field, 8);
    char text[160];
    config_format_keys(pair, text, sizeof text);
    std::string seed = {(char)g_nsettings, (char)79};
    fuzz_seed("keys", seed + text);
  }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  int which = data[0] % (g_nsettings + 1);
  size_t cap = 1 + data[1] % 80;  // format buffer size, exact so that the sanitizer sees any overrun
  std::unique_ptr<char[]> text(new char[size - 1]);
  memcpy(text.get(), data + 2, size - 2);
  text[size - 2] = 0;

  if (which == g_nsettings) {
    int32_t pair[2] = {-3, -3};
    if (!config_parse_keys(text.get(), pair)) {
      if (pair[0] != -3 || pair[1] != -3) abort();
      return 0;
    }
    if (!config_keys_valid(pair)) abort();
    char buf[160];
    config_format_keys(pair, buf, sizeof buf);
    int32_t back[2];
    if (!config_parse_keys(buf, back) || back[0] != pair[0] || back[1] != pair[1]) abort();
    std::unique_ptr<char[]> small(new char[cap]);
    config_format_keys(pair, small.get(), cap);
    return 0;
  }

  const setting_def *row = &g_settings[which];
  static Config before, r;
  before = config_defaults();
  r = before;
  bool ok = config_parse(row, text.get(), &r);
  const char *pa = (const char *)&r, *pb = (const char *)&before;
  if (!ok) {
    if (memcmp(pa, pb, sizeof r) != 0) abort();
    return 0;
  }
  size_t lo = row->field, hi = row->kind == KIND_SIZE ? row->second + 4 : lo + field_bytes(row);
  if (memcmp(pa, pb, lo) != 0 || memcmp(pa + hi, pb + hi, sizeof r - hi) != 0) abort();
  std::unique_ptr<char[]> small(new char[cap]);
  config_format(row, &r, small.get(), cap);
  if (strlen(small.get()) >= cap) abort();
  if (row->kind == KIND_ONOFF || row->kind == KIND_INT || row->kind == KIND_CHOICE || row->kind == KIND_SIZE ||
      row->kind == KIND_KEYS) {
    char buf[300];
    config_format(row, &r, buf, sizeof buf);
    Config back = config_defaults();
    if (!config_parse(row, buf, &back) || !config_equal(row, &r, &back)) abort();
  }
  return 0;
}
