// settings_texts_gen: compiles the settings texts (runtime/ui/texts/) into the program's static tables, after
// checking every table against the key file. A damaged or failing file stops it with one line naming the
// file and the line (exit 1), and no output is written.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "settings_texts_check.h"
#include "tool_io.h"
#include "ui/settings_text_tables.h"

static const char USAGE[] =
    "usage: settings_texts_gen [--complete] --keys FILE --same FILE --es FILE --zh FILE --ko FILE\n"
    "                          [-o TABLES.cpp] [-H KEYS.h]\n"
    "Checks the Spanish, Chinese and Korean tables of the settings texts against the key file and writes\n"
    "them as C++ tables (-o) and the program's own keys as named constants (-H); \"-\" is standard input\n"
    "or output. Without -o and -H it only checks.\n"
    "  --complete   every key must have its translation\n"
    "  --same FILE  the texts whose translation may equal the key or lack the table's script\n";

[[noreturn]] static void usage_error(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fputs("settings_texts_gen: ", stderr);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
  fputs("\nTry 'settings_texts_gen --help'.\n", stderr);
  exit(2);
}

[[noreturn]] static void fail(const std::string &msg) {
  fprintf(stderr, "settings_texts_gen: %s\n", msg.c_str());
  exit(1);
}

static std::string read_input(const char *path) {
  std::vector<uint8_t> bytes;
  std::string err;
  if (!tool_read(path, 64u << 20, &bytes, &err)) fail(err);
  return std::string(bytes.begin(), bytes.end());
}

// A C string literal: the bytes as they are, with quotes, backslashes and control bytes escaped (octal, so
// no following digit is taken into the escape).
static std::string literal(const std::string &s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += '\\', out += (char)c;
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7F) {
      char b[8];
      snprintf(b, sizeof b, "\\%03o", c);
      out += b;
    } else if (c == '?') out += "\\?";  // no trigraph can form
    else out += (char)c;
  }
  return out + "\"";
}

static void emit_table(std::string *out, const char *name, const std::vector<texts_pair> &pairs) {
  size_t slots = 16;
  while (slots < pairs.size() * 2) slots *= 2;
  if (pairs.size() >= 65535) fail(std::string(name) + ": too many pairs");
  std::vector<uint16_t> index(slots, 0);
  for (size_t i = 0; i < pairs.size(); i++) {
    uint32_t h = settings_text_hash(pairs[i].key.data(), pairs[i].key.size()) & (uint32_t)(slots - 1);
    while (index[h]) h = (h + 1) & (uint32_t)(slots - 1);
    index[h] = (uint16_t)(i + 1);
  }
  *out += std::string("static const settings_pair k_") + name + "_pairs[] = {\n";
  for (const texts_pair &p : pairs)
    *out += "    {" + literal(p.key) + ", " + literal(p.text) + ", " + std::to_string(p.key.size()) + "},\n";
  if (pairs.empty()) *out += "    {\"\", \"\", 0},\n";
  *out += "};\n";
  *out += std::string("static const uint16_t k_") + name + "_index[" + std::to_string(slots) + "] = {";
  for (size_t i = 0; i < slots; i++) *out += (i % 16 ? " " : "\n    ") + std::to_string(index[i]) + ",";
  *out += "\n};\n";
  *out += std::string("const settings_table g_settings_") + name + " = {k_" + name + "_pairs, " +
          std::to_string(pairs.size()) + ", k_" + name + "_index, " + std::to_string(slots - 1) + "u};\n\n";
}

int main(int argc, char **argv) {
  const char *keys_path = nullptr, *same_path = nullptr, *es_path = nullptr, *zh_path = nullptr, *ko_path = nullptr;
  const char *out_path = nullptr, *header_path = nullptr;
  bool complete = false;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    const char **slot = nullptr;
    if (a == "--help" || a == "-h") {
      fputs(USAGE, stdout);
      return 0;
    } else if (a == "--complete") {
      complete = true;
      continue;
    } else if (a == "--keys") slot = &keys_path;
    else if (a == "--same") slot = &same_path;
    else if (a == "--es") slot = &es_path;
    else if (a == "--zh") slot = &zh_path;
    else if (a == "--ko") slot = &ko_path;
    else if (a == "-o") slot = &out_path;
    else if (a == "-H") slot = &header_path;
    else if (a.size() > 1 && a[0] == '-') usage_error("unknown option %s", a.c_str());
    else usage_error("unexpected argument %s", a.c_str());
    if (i + 1 >= argc) usage_error("%s needs a file", a.c_str());
    *slot = argv[++i];
  }
  if (!keys_path || !same_path || !es_path || !zh_path || !ko_path)
    usage_error("--keys, --same, --es, --zh and --ko are all needed");
  if (out_path && header_path && strcmp(out_path, "-") == 0 && strcmp(header_path, "-") == 0)
    usage_error("-o and -H cannot both be standard output");

  std::string err;
  std::vector<texts_key> keys;
  std::vector<std::string> same;
  if (!texts_parse_keys(tool_shown(keys_path, false), read_input(keys_path), &keys, &err)) fail(err);
  if (!texts_parse_list(tool_shown(same_path, false), read_input(same_path), &same, &err)) fail(err);
  struct {
    const char *name, *path;
    texts_script script;
    bool spanish;
    std::vector<texts_pair> pairs;
  } tables[3] = {{"es", es_path, TEXTS_LATIN, true, {}}, {"zh", zh_path, TEXTS_HAN, false, {}}, {"ko", ko_path, TEXTS_HANGUL, false, {}}};
  for (auto &t : tables) {
    const std::string shown = tool_shown(t.path, false);
    if (!texts_parse_table(shown, read_input(t.path), &t.pairs, &err)) fail(err);
    if (!texts_check_table(shown, t.pairs, keys, same, t.spanish, !t.spanish, complete, t.script, &err)) fail(err);
  }

  // Everything is checked before anything is written.
  std::string cpp = "// Generated by settings_texts_gen from runtime/ui/texts/: do not edit.\n"
                    "#include \"ui/settings_text_tables.h\"\n\n";
  for (auto &t : tables) emit_table(&cpp, t.name, t.pairs);
  std::string header = "// Generated by settings_texts_gen from runtime/ui/texts/keys.txt: do not edit.\n"
                       "// The program's own English keys of the settings texts.\n#pragma once\n\n";
  for (const texts_key &k : keys)
    if (!k.name.empty()) header += "inline constexpr char " + k.name + "[] = " + literal(k.text) + ";\n";
  if (out_path && !tool_write(out_path, cpp.data(), cpp.size(), &err)) fail(err);
  if (header_path && !tool_write(header_path, header.data(), header.size(), &err)) fail(err);
  return 0;
}
