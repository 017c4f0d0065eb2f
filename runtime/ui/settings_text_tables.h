// The settings texts' tables as the build generates them from runtime/ui/texts/ (read-only for the life of
// the process), and the hash their indexes are built with.
#pragma once
#include <cstddef>
#include <cstdint>

struct settings_pair {
  const char *key;
  const char *text;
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

// FNV-1a over the text's bytes: the generator and the lookup must agree.
inline uint32_t settings_text_hash(const char *s) {
  uint32_t h = 2166136261u;
  for (; *s; s++) h = (h ^ (uint8_t)*s) * 16777619u;
  return h;
}

// The translation of `text` in `t` (possibly empty), or null when it has no entry: by the index, and by a
// scan from the first pair (the benchmark compares the two).
const char *settings_table_find(const settings_table *t, const char *text);
const char *settings_table_scan(const settings_table *t, const char *text);

// The lookup over one table: the translation, or `text` itself where the table has none or an empty one
// (reported to the miss hook as `language`); "" for a null text.
const char *settings_table_text(int language, const settings_table *t, const char *text);
