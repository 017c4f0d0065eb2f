/*
 * Turns the bytes of the key file, the translation tables and the list of texts that may stay into
 * vectors, and compares a table with the keys. The three parsers share one line loop, which
 * refuses bad bytes and skips comments before a parser sees the line, and one unescaping step, so
 * what they store is plain text with real tabs and line feeds. A parser judges its own file only:
 * a table's unknown keys, repeated keys and empty translations pass it and are caught by the table
 * check, which therefore runs after both files are parsed. A fault ends the parser or check at
 * once, and the output vector may then hold the entries read before it.
 */
#include "settings_texts_check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <unordered_map>
#include <unordered_set>

static bool fail(std::string *err, const std::string &file, int line, const std::string &why) {
  *err = file + ":" + std::to_string(line) + ": " + why;
  return false;
}

// The lead byte gives the number of continuation bytes and the first bits of the code point, and
// each continuation byte adds six more. E4 B8 AD starts as 4, becomes 0x138, then 0x4E2D. On
// failure `cps` keeps what was decoded before the fault.
bool texts_utf8(const std::string &s, std::vector<unsigned> *cps) {
  cps->clear();
  const unsigned char *p = (const unsigned char *)s.data(), *e = p + s.size();
  while (p < e) {
    unsigned c = *p++;
    int more = 0;
    unsigned min = 0;
    if (c < 0x80) {
    } else if ((c & 0xE0) == 0xC0) {
      c &= 0x1F, more = 1, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      c &= 0x0F, more = 2, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      c &= 0x07, more = 3, min = 0x10000;
    } else {
      // A continuation byte (80 to BF) with no lead byte before it, or F8 to FF, which start no
      // sequence.
      return false;
    }
    for (int i = 0; i < more; i++) {
      // The end is tested before the byte is read, so a sequence cut off by the end of the text is
      // refused without reading past it.
      if (p >= e || (*p & 0xC0) != 0x80) return false;
      c = (c << 6) | (*p++ & 0x3F);
    }
    // `min` is the smallest value that needs this many bytes: C0 AF decodes to 0x2F, below 0x80,
    // and is refused. F4 90 80 80 decodes to 0x110000, past the last code point.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    cps->push_back(c);
  }
  return true;
}

// Undoes \t, \n and \\; any other backslash sequence is a fault.
static bool unescape(const std::string &in, std::string *out, std::string *why) {
  out->clear();
  for (size_t i = 0; i < in.size(); i++) {
    char c = in[i];
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    if (i + 1 >= in.size()) {
      *why = "a backslash ends the text (write \\\\ for one)";
      return false;
    }
    // Steps over the escaped character as well, so an escaped backslash cannot start a second
    // escape: two backslashes and an n give one backslash and the letter n, not a line feed.
    char n = in[++i];
    if (n == 't') out->push_back('\t');
    else if (n == 'n') out->push_back('\n');
    else if (n == '\\') out->push_back('\\');
    else {
      *why = std::string("unknown escape \\") + n + " (only \\t, \\n and \\\\)";
      return false;
    }
  }
  return true;
}

// Splits the data into lines (a final line feed is optional; CR LF is refused so that no key ends in a
// hidden CR) and calls `each(line_number, text)` for every line that is not a comment or empty.
template <typename F> static bool for_lines(const std::string &file, const std::string &data, std::string *err, F each) {
  size_t pos = 0;
  int line = 0;
  while (pos < data.size()) {
    size_t nl = data.find('\n', pos);
    // A last line without a line feed runs to the end of the data. With one, `pos` lands on the
    // size and the loop stops, so no empty extra line is seen.
    if (nl == std::string::npos) nl = data.size();
    std::string text = data.substr(pos, nl - pos);
    pos = nl + 1;
    // Counted before anything is skipped, so comments and empty lines keep the numbers in messages
    // equal to those an editor shows.
    line++;
    std::vector<unsigned> cps;
    if (!texts_utf8(text, &cps)) return fail(err, file, line, "not UTF-8");
    if (!text.empty() && text.back() == '\r') return fail(err, file, line, "ends in a carriage return");
    if (text.find('\0') != std::string::npos) return fail(err, file, line, "holds a NUL byte");
    if (text.empty() || text[0] == '#') continue;
    // The callback has already filled `err`, so its false is only passed on.
    if (!each(line, text)) return false;
  }
  return true;
}

bool texts_parse_keys(const std::string &file, const std::string &data, std::vector<texts_key> *keys, std::string *err) {
  keys->clear();
  // A section marker holds until the next one. The two own sections put a constant's name and a
  // tab before the key, and the two no-es sections mark keys the Spanish table must not hold.
  enum { NONE, COMMON, NO_ES, OWN, OWN_NO_ES } section = NONE;
  std::unordered_set<std::string> seen, names;
  return for_lines(file, data, err, [&](int line, const std::string &text) {
    if (text[0] == '@') {
      if (text == "@common") section = COMMON;
      else if (text == "@no-es") section = NO_ES;
      else if (text == "@own") section = OWN;
      else if (text == "@own-no-es") section = OWN_NO_ES;
      else return fail(err, file, line, "unknown section " + text);
      return true;
    }
    if (section == NONE) return fail(err, file, line, "a key before the first section");
    texts_key k;
    std::string raw = text, why;
    if (section == OWN || section == OWN_NO_ES) {
      size_t tab = text.find('\t');
      if (tab == std::string::npos) return fail(err, file, line, "no tab after the constant's name");
      k.name = text.substr(0, tab);
      raw = text.substr(tab + 1);
      // The generator writes the name into a header as a C++ identifier, hence no leading digit. A
      // repeated name would define the same constant twice, so `names` refuses it below.
      bool ident = !k.name.empty() && !(k.name[0] >= '0' && k.name[0] <= '9');
      for (char c : k.name) ident = ident && (c == '_' || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
      if (!ident) return fail(err, file, line, "\"" + k.name + "\" is not a constant's name (A-Z, 0-9, _)");
      if (!names.insert(k.name).second) return fail(err, file, line, "the name " + k.name + " twice");
    } else if (text.find('\t') != std::string::npos) {
      return fail(err, file, line, "a tab in a key (write \\t)");
    }
    if (!unescape(raw, &k.text, &why)) return fail(err, file, line, why);
    if (k.text.empty()) return fail(err, file, line, "an empty key");
    // Compared after unescaping and across all sections, so a key under @common cannot come back
    // under @own. The table check relies on this when it maps each text to one position.
    if (!seen.insert(k.text).second) return fail(err, file, line, "the key \"" + k.text.substr(0, 60) + "\" twice");
    k.spanish = section == COMMON || section == OWN;
    keys->push_back(k);
    return true;
  });
}

bool texts_parse_table(const std::string &file, const std::string &data, std::vector<texts_pair> *pairs, std::string *err) {
  pairs->clear();
  return for_lines(file, data, err, [&](int line, const std::string &text) {
    size_t tab = text.find('\t');
    if (tab == std::string::npos) return fail(err, file, line, "no tab between the key and its translation");
    // The line is split before unescaping, so a tab written as an escape inside the key or the
    // translation is not taken for the separator.
    if (text.find('\t', tab + 1) != std::string::npos) return fail(err, file, line, "a second tab (write \\t)");
    texts_pair p;
    // Kept so that the table check, which no longer sees the file, can still name the line at
    // fault.
    p.line = line;
    std::string why;
    if (!unescape(text.substr(0, tab), &p.key, &why) || !unescape(text.substr(tab + 1), &p.text, &why))
      return fail(err, file, line, why);
    if (p.key.empty()) return fail(err, file, line, "an empty key");
    pairs->push_back(p);
    return true;
  });
}

// Repeated texts and texts that are no key are accepted: the table check loads the list into a set
// and only looks up its own keys there.
bool texts_parse_list(const std::string &file, const std::string &data, std::vector<std::string> *texts, std::string *err) {
  texts->clear();
  return for_lines(file, data, err, [&](int line, const std::string &text) {
    std::string t, why;
    if (!unescape(text, &t, &why)) return fail(err, file, line, why);
    texts->push_back(t);
    return true;
  });
}

// Walks each '%' through flags, width, precision, length and conversion letter. "%5.2f of 100%"
// gives "%5.2f" and then "%", because the text ends before a letter follows the last one.
std::vector<std::string> texts_percents(const std::string &s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '%') continue;
    size_t j = i + 1;
    while (j < s.size() && strchr("-+ #0", s[j])) j++;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') j++;
    if (j < s.size() && s[j] == '.') {
      j++;
      while (j < s.size() && s[j] >= '0' && s[j] <= '9') j++;
    }
    while (j < s.size() && strchr("hlLqjzt", s[j])) j++;
    if (j < s.size() && strchr("diouxXeEfFgGaAcspn%", s[j])) {
      out.push_back(s.substr(i, j + 1 - i));
      // Resumes after the conversion; otherwise the second '%' of "%%" would be read again as the
      // start of another sequence.
      i = j;
    } else {
      // Here `i` stays on the '%', so the characters looked at are scanned again: "%l x%d" gives
      // "%" and then "%d".
      out.push_back("%");
    }
  }
  return out;
}

// One character of the script is enough, so a Chinese text may mix in Latin names. The decoder's
// result is not tested because table texts come from lines that already passed as UTF-8.
// TEXTS_LATIN asks for nothing and ends in true.
static bool has_script(const std::string &s, texts_script script) {
  std::vector<unsigned> cps;
  texts_utf8(s, &cps);
  for (unsigned c : cps) {
    if (script == TEXTS_HAN && ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF)))
      return true;
    if (script == TEXTS_HANGUL && c >= 0xAC00 && c <= 0xD7A3) return true;
  }
  return script == TEXTS_LATIN;
}

// Shortens by bytes: a key of 61 bytes or more becomes its first 57 and three dots, 60 in all,
// which keeps the message to a readable line.
static std::string shown(const std::string &key) {
  return "\"" + (key.size() > 60 ? key.substr(0, 57) + "..." : key) + "\"";
}

bool texts_check_table(const std::string &file, const std::vector<texts_pair> &pairs, const std::vector<texts_key> &keys,
                       const std::vector<std::string> &same, bool spanish, bool ordered, bool complete,
                       texts_script script, std::string *err) {
  std::unordered_map<std::string, size_t> order;
  // Maps each key to its place in the key file, used both to find the key's record and to compare
  // the order.
  for (size_t i = 0; i < keys.size(); i++) order[keys[i].text] = i;
  std::unordered_set<std::string> may_stay(same.begin(), same.end()), seen;
  size_t last = 0;
  bool any = false;
  for (const texts_pair &p : pairs) {
    auto it = order.find(p.key);
    if (it == order.end()) return fail(err, file, p.line, "not a key: " + shown(p.key));
    if (spanish && !keys[it->second].spanish) return fail(err, file, p.line, "the Spanish table has no entry for " + shown(p.key));
    if (!seen.insert(p.key).second) return fail(err, file, p.line, "the key " + shown(p.key) + " twice");
    // Gaps are allowed, only steps back are not: places 3, 7, 5 fail at 5. An equal place cannot
    // get here, since the repeated key was refused just above.
    if (ordered && any && it->second < last)
      return fail(err, file, p.line, shown(p.key) + " is out of the key file's order");
    last = it->second;
    any = true;
    if (p.text.empty()) return fail(err, file, p.line, "an empty translation of " + shown(p.key));
    // Compared item by item, so "%s: %d" and "%d: %s" differ; swapped conversions would make
    // printf read its arguments as the wrong types.
    if (texts_percents(p.key) != texts_percents(p.text))
      return fail(err, file, p.line, "the translation of " + shown(p.key) + " changes its '%' sequences");
    // Being on the list lifts only the two tests below; an empty translation or changed '%'
    // sequences are refused for these keys too.
    bool stays = may_stay.count(p.key) != 0;
    if (!stays && p.text == p.key) return fail(err, file, p.line, "the translation of " + shown(p.key) + " is the key itself");
    if (!stays && !has_script(p.text, script))
      return fail(err, file, p.line, std::string("the translation of ") + shown(p.key) + " holds no " +
                                         (script == TEXTS_HAN ? "Han character" : "Hangul syllable"));
  }
  if (complete) {
    for (const texts_key &k : keys)
      if ((!spanish || k.spanish) && !seen.count(k.text)) {
        int line = pairs.empty() ? 1 : pairs.back().line;
        return fail(err, file, line, "no translation of " + shown(k.text));
      }
  }
  return true;
}

// Opened in binary mode so that carriage returns reach the parsers unchanged. After a read error
// `data` may hold the part read so far.
bool texts_read_file(const std::string &path, std::string *data, std::string *err) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) {
    *err = path + ": " + strerror(errno);
    return false;
  }
  data->clear();
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) data->append(buf, n);
  // fread gives 0 both at the end and on an error, and only ferror tells them apart. errno is
  // saved before fclose, which may change it.
  bool ok = !ferror(f);
  int e = errno;
  fclose(f);
  if (!ok) *err = path + ": " + strerror(e ? e : EIO);
  return ok;
}
