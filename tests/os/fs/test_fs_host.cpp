// The host-file layer: the POSIX form against the real file system (the kernel is the oracle), the read
// and write loops over short and failing transfers, and the power-loss double's own rules, which the
// commit tests rely on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fs_double.h"
#include "os/fs/fs_host.h"
#include "support/child.h"

namespace {

TEST(FsHostPosix, OperationsMatchTheKernel) {
  temp_dir t;
  const fs_host_ops &h = fs_host_posix;
  std::string a = t / "a", b = t / "b", d = t / "d";
  int fd = h.open(a.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(fs_write_at(fd, "hello", 5, 3));
  EXPECT_EQ(h.fsync(fd), 0);
  char buf[16] = {};
  EXPECT_EQ(fs_read_at(fd, buf, sizeof buf, 0), 8);
  EXPECT_EQ(std::string(buf + 3, 5), "hello");
  EXPECT_EQ(h.ftruncate(fd, 2), 0);
  EXPECT_EQ(h.close(fd), 0);
  fs_stat st;
  ASSERT_EQ(h.stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.kind, FS_FILE);
  EXPECT_EQ(st.size, 2);
  EXPECT_EQ(h.open(a.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(h.rename(a.c_str(), b.c_str()), 0);
  EXPECT_FALSE(fs_exists(a.c_str()));
  EXPECT_EQ(h.mkdir(d.c_str(), 0755), 0);
  EXPECT_EQ(h.sync_dir(d.c_str()), 0);
  EXPECT_EQ(fs_sync_parent(b.c_str()), 0);
  ASSERT_EQ(symlink(d.c_str(), (t / "link").c_str()), 0);
  ASSERT_EQ(h.lstat((t / "link").c_str(), &st), 0);
  EXPECT_EQ(st.kind, FS_LINK);
  ASSERT_EQ(h.stat((t / "link").c_str(), &st), 0);
  EXPECT_EQ(st.kind, FS_DIR);
  std::vector<std::string> names;
  EXPECT_EQ(h.readdir(t.path.c_str(), [](void *c, const char *n) { ((std::vector<std::string> *)c)->push_back(n); },
                      &names), 0);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"b", "d", "link"}));
  EXPECT_EQ(h.rmdir(t.path.c_str()), -1);
  EXPECT_EQ(errno, ENOTEMPTY);
  EXPECT_EQ(h.unlink((t / "missing").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(FsHostLoops, ShortWritesContinueAndNoProgressIsAnError) {
  fsd::use_double u;
  int fd = g_fs_host->open("/f", O_RDWR | O_CREAT, 0644);
  u.fs.short_write_after = 7;  // 7 bytes fit, then the disk is full
  EXPECT_FALSE(fs_write_at(fd, "0123456789", 10, 0));
  EXPECT_EQ(errno, ENOSPC);
  std::string got;
  ASSERT_TRUE(u.fs.read_file("/f", &got));
  EXPECT_EQ(got, "0123456");
  u.fs.short_write_after = -1;
  EXPECT_TRUE(fs_write_at(fd, "abc", 3, 7));
  char buf[32];
  EXPECT_EQ(fs_read_at(fd, buf, sizeof buf, 0), 10);  // stops at the end
  EXPECT_EQ(fs_read_at(fd, buf, sizeof buf, 100), 0);
  u.fs.fail_kind = fsd::OP_PREAD, u.fs.fail_errno = EIO, u.fs.fail_nth = 1;
  EXPECT_EQ(fs_read_at(fd, buf, sizeof buf, 0), -1);
  EXPECT_EQ(errno, EIO);
}

// The double's power-loss rules: synced data and synced folder entries survive, the rest may not.
TEST(FsDouble, PowerLossKeepsOnlyWhatWasSynced) {
  fsd::use_double u;
  u.fs.make_dirs("/s");
  u.fs.write_file("/s/old", "durable");
  int fd = g_fs_host->open("/s/new", O_RDWR | O_CREAT, 0644);
  fs_write_at(fd, "synced", 6, 0);
  g_fs_host->fsync(fd);
  fs_write_at(fd, "+more", 5, 6);
  g_fs_host->rename("/s/old", "/s/renamed");
  fsd::state now = u.fs.s;

  fsd::double_fs none, all, dirs;
  none.s = fsd::double_fs::after_power_loss(now, fsd::KEEP_NONE, 0);
  all.s = fsd::double_fs::after_power_loss(now, fsd::KEEP_ALL, 0);
  dirs.s = fsd::double_fs::after_power_loss(now, fsd::KEEP_DIRS_ONLY, 0);
  std::string got;
  EXPECT_EQ(none.names("/s"), (std::vector<std::string>{"old"}));  // neither the new entry nor the rename
  ASSERT_TRUE(none.read_file("/s/old", &got));
  EXPECT_EQ(got, "durable");
  EXPECT_EQ(all.names("/s"), (std::vector<std::string>{"new", "renamed"}));
  ASSERT_TRUE(all.read_file("/s/new", &got));
  EXPECT_EQ(got, "synced+more");
  ASSERT_TRUE(dirs.read_file("/s/new", &got));
  EXPECT_EQ(got, "synced");  // the entry survived, the unsynced tail did not
  g_fs_host->sync_dir("/s");
  fsd::double_fs after;
  after.s = fsd::double_fs::after_power_loss(u.fs.s, fsd::KEEP_NONE, 0);
  EXPECT_EQ(after.names("/s"), (std::vector<std::string>{"new", "renamed"}));
}

TEST(FsDouble, InjectedFailuresAndTheCut) {
  fsd::use_double u;
  u.fs.cut_at = 1;
  int fd = g_fs_host->open("/a", O_RDWR | O_CREAT, 0644);  // mutation 0
  fs_write_at(fd, "x", 1, 0);                               // mutation 1: the cut is taken before it
  ASSERT_TRUE(u.fs.have_cut);
  std::string got;
  fsd::double_fs cut;
  cut.s = u.fs.at_cut;
  ASSERT_TRUE(cut.read_file("/a", &got));
  EXPECT_EQ(got, "");
  u.fs.fail_kind = fsd::OP_RENAME, u.fs.fail_errno = EIO, u.fs.fail_nth = 1;
  EXPECT_EQ(g_fs_host->rename("/a", "/b"), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(g_fs_host->rename("/a", "/b"), 0);
}

}  // namespace
