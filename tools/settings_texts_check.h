// Reading and checking the settings texts' source files: the key file (every English key, in the order of
// the Chinese and Korean tables), the translation tables (key, tab, translation) and the list of texts
// that may stay as written. Shared by the build-time generator and the tests.
#pragma once
#include <string>
#include <vector>

struct texts_key {
  std::string text;
  std::string name;  // the constant's name, for the program's own keys
  bool spanish;      // the Spanish table holds it
};

struct texts_pair {
  std::string key, text;
  int line;
};

enum texts_script { TEXTS_LATIN, TEXTS_HAN, TEXTS_HANGUL };

// Each parser takes the file's name (for messages) and its bytes; on failure `err` is one line,
// "<file>:<line>: <reason>".
bool texts_parse_keys(const std::string &file, const std::string &data, std::vector<texts_key> *keys, std::string *err);
bool texts_parse_table(const std::string &file, const std::string &data, std::vector<texts_pair> *pairs, std::string *err);
// The list of texts that may stay as written: one escaped text a line, "#" comments.
bool texts_parse_list(const std::string &file, const std::string &data, std::vector<std::string> *texts, std::string *err);

// Checks a parsed table against the keys: every key known and allowed in this table, none twice, in the key
// file's order when `ordered`, every key present when `complete`; each translation non-empty, with the
// key's printf conversions and every other '%' in the same order, differing from its key and holding a
// character of its script unless the key is on `same`. The first fault gives false and `err`.
bool texts_check_table(const std::string &file, const std::vector<texts_pair> &pairs, const std::vector<texts_key> &keys,
                       const std::vector<std::string> &same, bool spanish, bool ordered, bool complete,
                       texts_script script, std::string *err);

// The '%' sequences of a text in order: each conversion as written ("%s", "%d", "%5.2f", "%%"), and a '%'
// that starts none as "%".
std::vector<std::string> texts_percents(const std::string &s);

// Decodes UTF-8 into code points; false for a malformed sequence (overlong, surrogate, past U+10FFFF, cut).
bool texts_utf8(const std::string &s, std::vector<unsigned> *cps);

// Reads a whole file; false with "<file>: <reason>".
bool texts_read_file(const std::string &path, std::string *data, std::string *err);
