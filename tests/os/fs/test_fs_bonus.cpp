// The bonus-content merge: a synthetic donor and targets of the supported layout, the setting off, bad
// donors tried once, targets that do not qualify left as they are, the merged bytes, the merge through
// a save mount's open, and every power cut of the merge giving the old or the merged file whole.
#include <sys/stat.h>

#include "bonus_fixture.h"
#include "fs_fixture.h"
#include "os/loader/loader_fixture.h"  // stderr_capture

namespace {

// Every test works in its own temporary folder, with the donor found through VORN_BONUS_DIR and a
// target named "system". Constructing one also starts the merge code afresh, so a donor refused in
// one instance does not count as already tried in the next.
struct bonus {
  temp_dir t;
  std::string donor_dir, target;
  bonus(bool on = true) {
    fs_fresh(t.path.c_str(), 0, on);
    donor_dir = t / "donor";
    mkdir(donor_dir.c_str(), 0755);
    setenv("VORN_BONUS_DIR", donor_dir.c_str(), 1);
    target = t / "system";
  }
  // The environment and the live settings belong to the whole process, so both are put back here;
  // otherwise later tests would still see this donor folder.
  ~bonus() {
    unsetenv("VORN_BONUS_DIR");
    fs_live_settings(0, false);
  }
  void donor(const std::string &bytes) { write_file(donor_dir + "/system", bytes); }
  // Returns all that the merge wrote to stderr, so an empty result proves it said nothing.
  std::string fill(const std::string &path) {
    stderr_capture cap;
    bonus_fill(path.c_str());
    return cap.finish();
  }
};

TEST(FsBonus, MergesIntoAnEmptyMatchingSave) {
  bonus b;
  save_builder donor;
  donor.content(3, 2);
  b.donor(donor.b);
  write_file(b.target, save_builder().b);
  std::string log = b.fill(b.target);
  EXPECT_NE(log.find("[bonus] bonus content from " + b.donor_dir + "/system: 3 event quests, 2 challenge quests\n"),
            std::string::npos) << log;
  EXPECT_NE(log.find("[bonus] " + b.target + ": added the bonus content\n"), std::string::npos) << log;
  std::string merged = read_file(b.target);
  ASSERT_EQ(merged.size(), 5159100u);
  // The expected file is a fresh save with two donor ranges laid over it. Comparing whole files
  // also catches a stray change outside those ranges.
  std::string want = save_builder().b;
  memcpy(&want[0xB2A5], &donor.b[0xB2A5], 107);
  // The second range ends at donor.n + 0x24, exclusive, so its length depends on the donor's n and
  // not on the file size.
  memcpy(&want[0xC000], &donor.b[0xC000], donor.n + 0x24 - 0xC000);
  EXPECT_TRUE(merged == want);
  EXPECT_FALSE(fs_exists((b.target + ".vorn-commit").c_str()));
  // Merged once: the second open finds content and leaves the file alone, without a word.
  EXPECT_EQ(b.fill(b.target), "");
  // system_backup qualifies as well; other names are not looked at.
  write_file(b.t / "system_backup", save_builder().b);
  EXPECT_NE(b.fill(b.t / "system_backup").find("added the bonus content"), std::string::npos);
  write_file(b.t / "other", save_builder().b);
  EXPECT_EQ(b.fill(b.t / "other"), "");
  EXPECT_TRUE(read_file(b.t / "other") == save_builder().b);
}

struct target_case {
  const char *name;
  std::string bytes;
};

TEST(FsBonus, TargetsThatDoNotQualifyStayAsTheyAre) {
  save_builder filled, other_n, other_word, other_3c, short_save;
  // One nonzero byte anywhere in the content area is enough to count as content; this one sits at
  // 0xC04D.
  filled.b[0xC000 + 77] = 1;
  other_n.put32(0x34, 2000004);
  other_word.put32(0x38, 0xABCE);
  other_3c.put32(0x3C, 0x1235);
  short_save.size(5159099);
  save_builder first_part;
  first_part.b[0xB2A5] = 9;
  const std::vector<target_case> cases = {{"content already", filled.b},  {"n differs", other_n.b},
                                          {"0x38 differs", other_word.b}, {"0x3C differs", other_3c.b},
                                          {"too short", short_save.b},    {"first part filled", first_part.b}};
  bonus b;
  // The donor is good, so only the target's own bytes can stop the merge in these rows.
  b.donor(save_builder().content(1, 1).b);
  for (const target_case &c : cases) {
    write_file(b.target, c.bytes);
    std::string log = b.fill(b.target);
    EXPECT_EQ(log.find("added"), std::string::npos) << c.name;
    EXPECT_TRUE(read_file(b.target) == c.bytes) << c.name;
  }
}

struct donor_case {
  const char *name;
  std::string bytes;
  // The part of the log line between the donor's path and ", not used".
  const char *reason;
};

TEST(FsBonus, BadDonorsAreTriedOnce) {
  save_builder no_content, bad_n, short_donor;
  short_donor.content(1, 1).size(5159099);
  // With this n the content would end at 5159064 + 0x24 = 5159100, exactly the file size, and that
  // is already out of range.
  bad_n.content(1, 1).put32(0x34, 5159064);
  const std::vector<donor_case> cases = {{"one byte short", short_donor.b, "not an VORN v1.4 save file"},
                                         {"no content", no_content.b, "has no downloaded content"},
                                         {"n out of range", bad_n.b, "has no downloaded content"}};
  for (const donor_case &c : cases) {
    // A new fixture for each row, because a refused donor is remembered and the next row would log
    // nothing.
    bonus b;
    b.donor(c.bytes);
    write_file(b.target, save_builder().b);
    std::string log = b.fill(b.target);
    EXPECT_NE(log.find("[bonus] " + b.donor_dir + "/system: " + c.reason + ", not used\n"), std::string::npos)
        << c.name << "\n" << log;
    b.donor(save_builder().content(1, 1).b);  // a good donor now: it takes effect only at the next start
    EXPECT_EQ(b.fill(b.target), "") << c.name;
    EXPECT_TRUE(read_file(b.target) == save_builder().b) << c.name;
  }
}

TEST(FsBonus, OffLogsOnceAndChangesNothing) {
  bonus b(false);
  // Donor and target would both qualify, so the setting alone keeps the file unchanged.
  b.donor(save_builder().content(1, 1).b);
  write_file(b.target, save_builder().b);
  EXPECT_EQ(b.fill(b.target), "[bonus] bonus content off (vornrecomp.ini BonusContent): saves left as they are\n");
  EXPECT_EQ(b.fill(b.target), "");
  EXPECT_TRUE(read_file(b.target) == save_builder().b);
}

TEST(FsBonus, OpeningTheSaveOnASaveMountMerges) {
  bonus b;
  b.donor(save_builder().content(2, 0).b);
  mkdir((b.t / "save_0").c_str(), 0755);
  write_file(b.t / "save_0/system", save_builder().b);
  stderr_capture cap;
  host_fs *fs = fs_mount("save_0", true);
  open_file *f = nullptr;
  ASSERT_EQ(fs_open_file(fs, (b.t / "save_0/system").c_str(), 1, &f), 0u);
  // Starts at 0 so that a failed read cannot pass for the merged value 1. The read goes through
  // the descriptor just opened, so the merge has to come before the open.
  uint8_t byte = 0;
  fs_read_at(f->fd, &byte, 1, 0xB2A5);
  fs_close_file(f);
  fs_unmount(fs);
  EXPECT_NE(cap.finish().find("added the bonus content"), std::string::npos);
  EXPECT_EQ(byte, 1);
}

// Every power cut of a merge leaves the save as it was or merged, never half of it.
TEST(FsBonus, EveryPowerCutOfTheMerge) {
  bonus real;  // settings and the donor folder's name
  save_builder donor;
  donor.content(1, 1);
  std::string merged = save_builder().b;
  memcpy(&merged[0xB2A5], &donor.b[0xB2A5], 107);
  memcpy(&merged[0xC000], &donor.b[0xC000], donor.n + 0x24 - 0xC000);
  fsd::use_double u;
  // The donor is written again inside the double, under the name VORN_BONUS_DIR already holds,
  // because the fixture's folder exists only on the real disk.
  u.fs.make_dirs(real.donor_dir.c_str());
  u.fs.write_file((real.donor_dir + "/system").c_str(), donor.b);
  u.fs.make_dirs("/s/save_0");
  u.fs.write_file("/s/save_0/system", save_builder().b);
  fsd::state start = u.fs.s;
  // Unknown until the first pass has counted the mutations. With 7 of them, cuts 0 to 6 each fall
  // before one and cut 7 lets the merge finish.
  long total = -1;
  for (long cut = 0; total < 0 || cut <= total; cut++) {
    u.fs.boot(start);
    u.fs.cut_at = cut;
    bonus_reset();
    stderr_capture cap;
    bonus_fill("/s/save_0/system");
    cap.finish();
    if (total < 0) total = u.fs.mutations;
    fsd::state at = u.fs.have_cut ? u.fs.at_cut : u.fs.s;
    for (fsd::keep_mode mode : {fsd::KEEP_NONE, fsd::KEEP_ALL, fsd::KEEP_DIRS_ONLY, fsd::KEEP_DATA_ONLY, fsd::KEEP_RANDOM})
      for (unsigned seed = 0; seed < (mode == fsd::KEEP_RANDOM ? 2u : 1u); seed++) {
        u.fs.boot(fsd::double_fs::after_power_loss(at, mode, seed));
        fs_recover_reset();
        stderr_capture quiet;
        // The fixture pointed the save folder at its temporary directory; the recovering mount has
        // to look in the double's /s instead.
        g_save_dir = "/s";
        fs_unmount(fs_mount("save_0", true));
        quiet.finish();
        std::string got;
        ASSERT_TRUE(u.fs.read_file("/s/save_0/system", &got)) << "cut " << cut << " mode " << mode;
        EXPECT_TRUE(got == save_builder().b || got == merged) << "cut " << cut << " mode " << mode;
        // No cut was met, so the merge had returned. Its bytes must then survive every mode, even
        // the one that keeps nothing unsynced.
        if (cut >= total) {
          EXPECT_TRUE(got == merged) << "the whole merge";
        }
      }
  }
}

}  // namespace
