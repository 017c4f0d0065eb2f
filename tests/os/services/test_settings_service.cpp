// "set" and "set:sys" command by command, with and without the language and region variables.
#include "os/ipc/ipc_fixture.h"

namespace {

// The form in which the service returns a language: an 8-byte field, so "en-US" is followed by
// three more bytes.
le code(const char *s) { return le().text(s, 8); }

TEST(SettingsService, Set) {
  // Both variables are cleared first, so the defaults are tested whatever the environment of the
  // test run holds.
  unsetenv("VORN_LANG");
  unsetenv("VORN_REGION");
  // Command 2 takes an index into the 18 codes that command 6 counts. 17 is the last one; 18 and
  // 0xFFFFFFFF are outside and give eight zero bytes, still with result 0.
  run_service_cases("set", {
      {{}, 0, {}, 0, code("en-US"), 8, 0, "", ""},
      {{}, 2, le().u32(14), 0, code("es-419"), 8, 0, "", ""},
      {{}, 2, le().u32(17), 0, code("pt-BR"), 8, 0, "", ""},
      {{}, 2, le().u32(18), 0, le().zeros(8), 8, 0, "", ""},
      {{}, 2, le().u32(0xFFFFFFFF), 0, le().zeros(8), 8, 0, "", ""},
      {{}, 3, {}, 0, le().u32(15), 4, 0, "", ""},
      {{}, 4, {}, 0, le().u32(2), 4, 0, "", ""},
      {{}, 6, {}, 0, le().u32(18), 4, 0, "", ""},
      {{}, 8, {}, 0, le().u8(0), 1, 0, "", ""},
      {{}, 1, {}, 0, le().u32(0), 4, 0, "", ""},  // no buffer
      {{}, 77, {}, 0, le().zeros(16), 16, 0, "", "[set] cmd 77 (ok)\n"},
  });
  // The process has already answered with the defaults, so these rows also show that a changed
  // variable is picked up without a restart.
  setenv("VORN_LANG", "fr-CA", 1);
  setenv("VORN_REGION", "5", 1);
  run_service_cases("set", {
      {{}, 0, {}, 0, code("fr-CA"), 8, 0, "", ""},
      {{}, 4, {}, 0, le().u32(5), 4, 0, "", ""},
  });
  setenv("VORN_LANG", "", 1);  // empty counts as unset
  setenv("VORN_REGION", "", 1);
  run_service_cases("set", {
      {{}, 0, {}, 0, code("en-US"), 8, 0, "", ""},
      {{}, 4, {}, 0, le().u32(2), 4, 0, "", ""},
  });
  unsetenv("VORN_LANG");
  unsetenv("VORN_REGION");
}

TEST(SettingsService, LanguageListsStopAtTheBuffer) {
  uint32_t h = ipc_service("set");
  // The count is the number of whole 8-byte codes that fit, up to 15 for command 1 and 18 for
  // command 5: 40 bytes hold 5, and 7 bytes hold none.
  struct row {
    uint32_t command;
    uint64_t size;
    uint32_t want;
  } rows[] = {{1, 40, 5}, {1, 0x1000, 15}, {5, 0x1000, 18}, {5, 7, 0}, {5, 144, 18}, {1, 8, 1}};
  for (const row &r : rows) {
    ipc_msg m = ipc_cmd(r.command);
    m.b = {scratch_buffer(0, r.size, 0xCC)};
    ipc_reply reply = ipc_send(h, m);
    EXPECT_EQ(reply.out32(0), r.want) << r.command << " " << r.size;
    const uint8_t *buf = kmem((uint32_t)m.b[0].address);
    EXPECT_EQ(buf[8 * r.want], 0xCC) << "nothing past the last code";
    // Shorter answers do not reach the fifth code, "it", at 4 * 8 = 32.
    if (r.want >= 5) {
      EXPECT_STREQ((const char *)buf + 8, "en-US");
      EXPECT_STREQ((const char *)buf + 32, "it");
    }
  }
}

TEST(SettingsService, SetSysFirmwareVersion) {
  uint32_t h = ipc_service("set:sys");
  // Both commands must fill the same block: version numbers in the first bytes and text at 0x68
  // and 0x80.
  for (uint32_t command : {3u, 4u}) {
    ipc_msg m = ipc_cmd(command);
    m.c = {scratch_buffer(1, 0x100, 0xCC)};
    ipc_reply r = ipc_send(h, m);
    EXPECT_EQ(r.raw_words, 8u);  // no output data
    const uint8_t *b = kmem((uint32_t)m.c[0].address);
    EXPECT_EQ(b[0], 8);
    EXPECT_EQ(b[1], 1);
    EXPECT_EQ(b[4], 8);
    EXPECT_EQ(b[3], 0);
    EXPECT_STREQ((const char *)b + 0x68, "8.1.0");
    EXPECT_STREQ((const char *)b + 0x80, "8.1.0-1.0");
    // The buffer was filled with 0xCC, so a zero in its last byte shows that all 0x100 bytes were
    // written.
    EXPECT_EQ(b[0xFF], 0);
  }
  ipc_msg small = ipc_cmd(3);
  // Here the buffer is a "b" one. A full block has 8 at offset 4, so filler there proves the cut.
  small.b = {scratch_buffer(2, 4, 0xCC)};
  ipc_send(h, small);
  EXPECT_EQ(kmem((uint32_t)small.b[0].address)[4], 0xCC);  // cut at the buffer
  run_service_cases("set:sys", {
      {{}, 3, {}, 0, {}, 0, 0, "", ""},
      {{}, 23, {}, 0, le().u32(1), 4, 0, "", ""},
      {{}, 90, {}, 0, le().zeros(16), 16, 0, "", "[set:sys] cmd 90 (ok)\n"},
  });
}

}  // namespace
