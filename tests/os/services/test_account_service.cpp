// "acc:u0" with its profile and manager, the parental-control services and "aoc:u", command by command.
#include <cstdlib>

#include "os/ipc/ipc_fixture.h"
#include "support/child.h"
#include "net/ldn.h"
#include "os/services/services.h"

namespace {

// The id is 16 bytes long: 8 of text, a 1, six zeros and a last 1. The cases below change or leave
// out the tail to get an id that must not be recognised.
le user_id() { return le().text("VORNReco", 8).u8(1).zeros(6).u8(1); }

// The layout is the 16-byte id, an 8-byte time and a 32-byte name, which adds up to the 0x38 bytes
// that the profile commands are expected to return.
le profile(const char *nick) { return user_id().u64(1600000000).text(nick, 32); }

TEST(AccountService, AccU0) {
  unsetenv("VORN_NICKNAME");
  // The account id is this install's, from its identity in a save folder of the test's own.
  temp_dir save;
  // The folder must be set before the account id is asked for, because that call creates the
  // identity file there, as the size check below shows.
  setenv("VORN_SAVE_DIR", save.path.c_str(), 1);
  uint64_t account = ldn_account_id();
  EXPECT_EQ(read_file(save / "friends-id.bin").size(), 32u);
  EXPECT_NE(account, 0u);
  // The first field of a row is the path of commands that leads to the object under test: {} is
  // the service itself, {5} its profile and {101} its manager. Commands without a handler of their
  // own still succeed, but leave a log line.
  run_service_cases("acc:u0", {
      {{}, 0, {}, 0, le().u32(1), 4, 0, "", ""},
      {{}, 1, user_id(), 0, le().u8(1), 1, 0, "", ""},
      {{}, 1, le().text("VORNReco", 8).u8(1).zeros(6).u8(2), 0, le().u8(0), 1, 0, "", ""},
      {{}, 1, le().text("VORNReco", 8), 0, le().u8(0), 1, 0, "", ""},  // short input
      {{}, 4, {}, 0, user_id(), 16, 0, "", ""},
      {{}, 51, {}, 0, user_id(), 16, 0, "", ""},
      {{}, 5, user_id(), 0, {}, 0, 0, "IProfile", ""},
      {{}, 5, le().zeros(16), 0, {}, 0, 0, "IProfile", ""},
      {{}, 50, {}, 0, le().u8(0), 1, 0, "", ""},
      {{}, 150, {}, 0, le().u8(0), 1, 0, "", ""},
      {{}, 100, {}, 0, {}, 0, 0, "", ""},
      {{}, 140, {}, 0, {}, 0, 0, "", ""},
      {{}, 101, {}, 0, {}, 0, 0, "IManagerForApplication", ""},
      {{}, 99, {}, 0, le().zeros(16), 16, 0, "", "[acc] acc:u0 cmd 99 (ok)\n"},
      {{5}, 1, {}, 0, profile("Hunter"), 0x38, 0, "", ""},
      {{5}, 0, {}, 0, profile("Hunter"), 0x38, 0, "", ""},
      {{5}, 10, {}, 0, le().u32(0), 4, 0, "", ""},
      {{5}, 11, {}, 0, le().u32(0), 4, 0, "", ""},
      {{5}, 12, {}, 0, {}, 0, 0, "", "[acc] IProfile cmd 12 (ok)\n"},
      {{101}, 0, {}, 0, {}, 0, 0, "", ""},
      {{101}, 1, {}, 0, le().u64(account), 8, 0, "", ""},
      {{101}, 7, {}, 0, le().zeros(16), 16, 0, "", "[acc] IManagerForApplication cmd 7 (ok)\n"},
  });
  // The name has 40 characters and its field 32 bytes, so it is cut to 31 characters and a closing
  // zero.
  setenv("VORN_NICKNAME", "a-very-long-nickname-of-forty-characters", 1);
  run_service_cases("acc:u0", {{{5}, 1, {}, 0, profile("a-very-long-nickname-of-forty-c"), 0x38, 0, "", ""}});
  setenv("VORN_NICKNAME", "", 1);  // set but empty: empty
  run_service_cases("acc:u0", {{{5}, 1, {}, 0, profile(""), 0x38, 0, "", ""}});
  unsetenv("VORN_NICKNAME");
}

TEST(AccountService, UserListsIntoTheBuffer) {
  uint32_t h = ipc_service("acc:u0");
  for (uint32_t command : {2u, 3u, 141u}) {
    // The sizes cover a buffer too small for an id, one that fits exactly and one with room to
    // spare. With 8 bytes all are zeroed, with 16 the id fills the buffer, and with 64 the id is
    // followed by 48 zeros.
    for (uint64_t size : {8ull, 16ull, 64ull}) {
      ipc_msg m = ipc_cmd(command);
      m.c = {scratch_buffer(0, size, 0xCC)};
      ipc_reply r = ipc_send(h, m);
      EXPECT_EQ(r.raw_words, 8u);
      const uint8_t *b = kmem((uint32_t)m.c[0].address);
      if (size >= 16) {
        EXPECT_EQ(memcmp(b, k_local_user_id, 16), 0);
      }
      for (uint64_t i = size >= 16 ? 16 : 0; i < size; i++) ASSERT_EQ(b[i], 0) << command << " " << size << " " << i;
      // The byte just past the buffer must keep its 0xCC, which shows that the service respects
      // the given size.
      EXPECT_EQ(b[size], 0xCC);
    }
  }
  // IProfile 0 zero-fills its buffer as well.
  uint32_t p = ipc_sub(h, 5);
  ipc_msg m = ipc_cmd(0);
  m.b = {scratch_buffer(1, 32, 0xCC)};
  ipc_send(p, m);
  EXPECT_EQ(kmem((uint32_t)m.b[0].address)[31], 0);
  EXPECT_EQ(kmem((uint32_t)m.b[0].address)[32], 0xCC);
}

TEST(ParentalControlService, AllFourNames) {
  for (const char *name : {"pctl", "pctl:s", "pctl:a", "pctl:r"}) {
    // Commands 0 and 1 both open the control object; the rows with path {0} then go through the
    // one that command 0 returns.
    run_service_cases(name, {
        {{}, 0, {}, 0, {}, 0, 0, "IParentalControlService", ""},
        {{}, 1, {}, 0, {}, 0, 0, "IParentalControlService", ""},
        {{}, 2, {}, 0, {}, 0, 0, "", ""},
        {{0}, 1018, {}, 0, le().u8(0), 1, 0, "", ""},
        {{0}, 1031, {}, 0, le().u8(0), 1, 0, "", ""},
        {{0}, 1035, {}, 0, le().u8(0), 1, 0, "", ""},
        {{0}, 1032, {}, 0, le().u32(0), 4, 0, "", ""},
    });
  }
}

TEST(ParentalControlService, UnknownCommandsLoggedOncePerId) {
  uint32_t h = ipc_path("pctl", {0});
  std::string once = "[pctl] IParentalControlService cmd 1500 (ok; logged once)\n";
  std::string big = "[pctl] IParentalControlService cmd 5000 (ok; logged once)\n";
  stderr_capture cap;
  for (int i = 0; i < 3; i++) {
    ipc_reply r = ipc_send(h, ipc_cmd(1500));
    // The answer must be the same 16 zero bytes in all three rounds, although only the first one
    // is logged.
    EXPECT_EQ(r.output, std::vector<uint8_t>(16, 0));
    ipc_send(h, ipc_cmd(5000));
  }
  std::string log = cap.finish();
  // The first and last positions are equal when the line occurs once, but also when it is absent,
  // as both are then npos. The next check rules that out.
  EXPECT_EQ(log.find(once), log.rfind(once));
  EXPECT_NE(log.find(once), std::string::npos);
  size_t n = 0;
  for (size_t at = log.find(big); at != std::string::npos; at = log.find(big, at + 1)) n++;
  EXPECT_EQ(n, 3u);  // ids of 4096 and above every time
}

TEST(AddOnContentService, NoAddOnContent) {
  // The base id for command 5 is the program id, parsed from hex text, plus 0x1000: an id ending
  // in 2000 gives one ending in 3000.
  run_service_cases("aoc:u", {
      {{}, 2, {}, 0, le().u32(0), 4, 0, "", ""},
      {{}, 3, {}, 0, le().u32(0), 4, 0, "", ""},
      {{}, 5, {}, 0, le().u64(strtoull(VORN_GAME_PROGRAM_ID, nullptr, 16) + 0x1000), 8, 0, "", ""},
      {{}, 8, {}, 0, {}, 0, 1, "", ""},
      {{}, 7, {}, 0, le().zeros(16), 16, 0, "", "[svc] aoc:u cmd 7 (ok)\n"},
  });
}

}  // namespace
