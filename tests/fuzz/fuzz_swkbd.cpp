// The keyboards' UTF-16 to UTF-8 conversion of guest text: whatever the units, the output is valid UTF-8
// within the byte limit, encodes exactly a prefix of the input, and that prefix ends only where the rules
// say (a 0 unit, a lone surrogate, the unit count, or a character that would not fit).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_seeds.h"
#include "os/services/swkbd.h"

static bool is_high(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
static bool is_low(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Strict UTF-8 decoding back to UTF-16; false for anything malformed.
static bool decode(const unsigned char *s, size_t n, std::vector<uint16_t> *units) {
  for (size_t i = 0; i < n;) {
    unsigned char b = s[i];
    uint32_t cp;
    size_t len;
    if (b < 0x80) cp = b, len = 1;
    else if ((b & 0xE0) == 0xC0) cp = b & 0x1F, len = 2;
    else if ((b & 0xF0) == 0xE0) cp = b & 0x0F, len = 3;
    else if ((b & 0xF8) == 0xF0) cp = b & 0x07, len = 4;
    else return false;
    if (i + len > n) return false;
    for (size_t k = 1; k < len; k++) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (s[i + k] & 0x3F);
    }
    static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0) return false;
    if (cp >= 0x10000) {
      units->push_back((uint16_t)(0xD800 + ((cp - 0x10000) >> 10)));
      units->push_back((uint16_t)(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      units->push_back((uint16_t)cp);
    }
    i += len;
  }
  return true;
}

// Seeds: texts a player types (a name, accented Latin, Japanese, an emoji pair), as the guest's UTF-16,
// with the default limit and with limits that cut inside a character; and a lone surrogate.
void fuzz_write_seeds() {
  struct text { const char *name; std::u16string units; uint8_t limit; } texts[] = {
      {"name", u"Hunter", 0},          {"accents", u"Ren\u00e9e \u00c5sa", 0}, {"japanese", u"\u30cf\u30f3\u30bf\u30fc", 1},
      {"emoji", u"ok \U0001F600!", 0}, {"cut_emoji", u"\U0001F600\U0001F600", 1}, {"lone", u"a\xD800" u"b", 0},
      {"zero_inside", std::u16string(u"ab\0cd", 5), 0},
  };
  for (const text &t : texts) {
    std::string b(1, (char)t.limit);
    b.append((const char *)t.units.data(), 2 * t.units.size());
    fuzz_seed(t.name, b);
  }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  size_t max_bytes = data[0] < 8 ? SWKBD_UTF8_MAX : data[0] * 8u;
  data++, size--;
  size_t count = size / 2 > SWKBD_UTF16_MAX ? SWKBD_UTF16_MAX : size / 2;
  std::vector<uint16_t> in(count);
  if (count) memcpy(in.data(), data, count * 2);
  std::vector<char> out(max_bytes + 1, '\x7f');
  size_t n = swkbd_utf16_to_utf8(in.data(), count, out.data(), max_bytes);
  if (n > max_bytes || out[n] != 0 || strlen(out.data()) != n) abort();
  std::vector<uint16_t> back;
  if (!decode((const unsigned char *)out.data(), n, &back)) abort();
  size_t k = back.size();
  if (k > count || (k && memcmp(back.data(), in.data(), k * 2) != 0)) abort();
  if (k < count) {
    uint32_t u = in[k];
    bool lone = is_low(u) || (is_high(u) && (k + 1 >= count || !is_low(in[k + 1])));
    size_t next = u < 0x80 ? 1 : u < 0x800 ? 2 : is_high(u) ? 4 : 3;
    if (u != 0 && !lone && n + next <= max_bytes) abort();  // stopped without a reason
  }
  return 0;
}
