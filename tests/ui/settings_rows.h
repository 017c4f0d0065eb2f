// What the settings panel's tab tests share: a tab's rows without the footer, the keys of a row list, a
// row found by its key, and a list checked against the rows expected (key, value, enabled, restart mark).
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/settings_internal.h"

// The rows of main view tab n, without its footer.
inline std::vector<sp::Row> tab(int n) {
  sp::s.tab = n;
  sp::s.view = sp::VIEW_MAIN;
  std::vector<sp::Row> rows = sp::main_rows(false);
  for (size_t i = 0; i < rows.size(); i++)
    if (rows[i].key == "actions.gap") rows.resize(i);
  return rows;
}

inline std::vector<std::string> keys_of(const std::vector<sp::Row> &rows) {
  std::vector<std::string> keys;
  for (const sp::Row &r : rows) keys.push_back(r.key);
  return keys;
}

inline sp::Row *find(std::vector<sp::Row> &rows, const std::string &key) {
  for (sp::Row &r : rows)
    if (r.key == key) return &r;
  return nullptr;
}

struct Want {
  std::string key, value;
  bool enabled, restart;
};

inline void expect_rows(const std::vector<sp::Row> &rows, const std::vector<Want> &want) {
  ASSERT_EQ(rows.size(), want.size()) << testing::PrintToString(keys_of(rows));
  for (size_t i = 0; i < want.size(); i++) {
    SCOPED_TRACE(want[i].key);
    EXPECT_EQ(rows[i].key, want[i].key);
    EXPECT_EQ(rows[i].value, want[i].value);
    EXPECT_EQ((bool)rows[i].enabled, want[i].enabled);
    EXPECT_EQ((bool)rows[i].restart, want[i].restart);
  }
}
