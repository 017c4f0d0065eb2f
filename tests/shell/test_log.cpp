// The guest-text escape of the log.
#include <gtest/gtest.h>

#include <string>

#include "shell/log.h"

TEST(LogEscape, GuestTextStaysOnOneLine) {
  struct row {
    std::string in;
    size_t cap;
    const char *out;
  } rows[] = {
      {"plain text", 64, "plain text"},
      {"a\nFATAL: forged", 64, "a\\nFATAL: forged"},
      {std::string("nul\0bell\a", 9), 64, "nul\\x00bell\\x07"},
      {"tab\tcr\rdel\x7f", 64, "tab\\tcr\\rdel\\x7f"},
      {"back\\slash", 64, "back\\\\slash"},
      {"utf-8 \xc3\xa9 kept", 64, "utf-8 \xc3\xa9 kept"},
      {"abc\x01", 7, "abc"},       // the 4-byte escape does not fit in 6 bytes: never half written
      {"abcdef", 4, "abc"},
      {"x", 1, ""},
  };
  for (const row &r : rows) {
    char buf[64];
    size_t n = log_escape(buf, r.cap, r.in.data(), r.in.size());
    EXPECT_STREQ(buf, r.out) << r.in;
    EXPECT_EQ(n, strlen(r.out));
  }
}
