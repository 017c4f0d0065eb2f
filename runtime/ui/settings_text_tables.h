// The settings texts' tables as the build generates them from runtime/ui/texts/ (read-only for the life of
// the process), and the hash their indexes are built with.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

struct settings_pair {
  const char *key;
  const char *text;
  uint32_t key_len;
};

// `index` is an open-addressed hash table of `index_mask` + 1 slots over the pairs: a slot holds a pair's
// number plus one, or 0 where no key lies. Keys are unique, so it answers exactly as a scan from the first
// pair does.
struct settings_table {
  const settings_pair *pairs;
  int count;
  const uint16_t *index;
  uint32_t index_mask;
};

extern const settings_table g_settings_es, g_settings_zh, g_settings_ko;

// The hash the indexes are built with, over a text of `n` bytes, eight at a time: the generator and the
// lookup must agree.
inline uint32_t settings_text_hash(const char *s, size_t n) {
  uint64_t h = 0x243F6A8885A308D3ull ^ (n * 0x9E3779B97F4A7C15ull);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    memcpy(&w, s + i, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  uint64_t w = 0;
  memcpy(&w, s + i, n - i);
  h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 29;
  return (uint32_t)h;
}

// The translation of `text` in `t` (possibly empty), or null when it has no entry: by the index, and by a
// scan from the first pair (the benchmark compares the two).
const char *settings_table_find(const settings_table *t, const char *text);
const char *settings_table_scan(const settings_table *t, const char *text);

// The lookup over one table: the translation, or `text` itself where the table has none or an empty one
// (reported to the miss hook as `language`); "" for a null text.
const char *settings_table_text(int language, const settings_table *t, const char *text);
