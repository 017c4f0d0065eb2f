// fsp-srv through IPC messages built as a console client builds them: the service's commands, the
// IFileSystem commands with their result codes, IFile reads and writes, directory entries (staging files
// never listed), refused paths, a recursive delete that does not follow links, and IStorage of the
// stand-in romfs image.
#include <sys/stat.h>
#include <unistd.h>

#include "fs_fixture.h"
#include "os/ipc/ipc_fixture.h"

namespace {

// Sends the file-system service the messages a client would send, then checks both the replies and
// the host folders behind the mounts. A typical test prepares a temporary folder, opens a session,
// places paths in fixed guest buffers and data in scratch buffers, and compares the outcome with
// what the host holds. Opened files and folders come back as moved handles, and later commands go
// to those handles. The path buffers are shared, so a message with a path has to be sent before
// the next one is built.
const uint32_t k_path_buf = 0x7C40000, k_path_buf2 = 0x7C41000;

// A request whose path argument is text in the first (and second) X buffer.
ipc_msg with_path(uint32_t command, const std::string &path, const std::string &second = "") {
  ipc_msg m = ipc_cmd(command);
  // Clearing 0x800 bytes covers the 0x301 that the descriptor announces, so nothing of a longer
  // earlier path is left behind the new one.
  memset(kmem(k_path_buf), 0, 0x800);
  memcpy(kmem(k_path_buf), path.c_str(), path.size() + 1);
  m.x.push_back({k_path_buf, 0x301});
  if (!second.empty()) {
    memset(kmem(k_path_buf2), 0, 0x800);
    memcpy(kmem(k_path_buf2), second.c_str(), second.size() + 1);
    m.x.push_back({k_path_buf2, 0x301});
  }
  return m;
}

// A temporary host folder with a mounted SD card session. The / operator gives host paths under
// sdcard/, while send takes paths as the mount sees them and drops the log, so a test that checks
// a log line calls ipc_send itself.
struct sd_card {
  temp_dir t;
  uint32_t fs = 0;
  sd_card() {
    fs_fresh(t.path.c_str());
    stderr_capture cap;
    fs = ipc_sub(ipc_service("fsp-srv"), 18);
    cap.finish();
  }
  std::string operator/(const std::string &n) const { return t / ("sdcard/" + n); }
  uint32_t send(const ipc_msg &m, ipc_reply *out = nullptr) {
    stderr_capture cap;
    ipc_reply r = ipc_send(fs, m);
    cap.finish();
    if (out) *out = r;
    return r.result;
  }
};

TEST(FsService, ServiceCommands) {
  temp_dir t;
  fs_fresh(t.path.c_str());
  // Every row opens the service anew, and a path of {18} first enters the interface that command
  // 18 returns. For 51 and 53 the input byte at offset 32, after the u64 and 24 zeros, picks the
  // host folder: 7 gives save_7.
  run_service_cases("fsp-srv", {
      {{}, 1, {}, 0, {}, 0, 0, "", ""},
      {{}, 22, {}, 0, {}, 0, 0, "", ""},
      {{}, 1003, {}, 0, {}, 0, 0, "", ""},
      {{}, 1005, {}, 0, le().u32(0), 4, 0, "", ""},
      {{}, 1011, {}, 0, le().zeros(16), 16, 0, "", ""},
      {{}, 18, {}, 0, {}, 0, 0, "IFileSystem", "[fs] mounted host directory " + t.path + "/sdcard\n"},
      {{}, 51, le().u64(1).zeros(24).u8(0), 0, {}, 0, 0, "IFileSystem", "[fs] mounted host directory " + t.path + "/save_0\n"},
      {{}, 53, le().u64(1).zeros(24).u8(7), 0, {}, 0, 0, "IFileSystem", "[fs] mounted host directory " + t.path + "/save_7\n"},
      {{}, 202, le().u64(0).u64(0x0100000000001234), 0x7D202, {}, 0, 0, "",
       "[fs] OpenDataStorageByDataId 100000000001234 (not available)\n"},
      {{}, 77, {}, 0, {}, 0, 0, "", "[fs] fsp-srv cmd 77 (ok)\n"},
      {{18}, 11, {}, 0, le().u64(0x40000000), 8, 0, "", ""},
      {{18}, 12, {}, 0, le().u64(0x40000000), 8, 0, "", ""},
      {{18}, 14, {}, 0, le().zeros(32), 32, 0, "", ""},
      {{18}, 10, {}, 0, {}, 0, 0, "", ""},
      {{18}, 20, {}, 0, {}, 0, 0, "", "[fs] IFileSystem cmd 20 (ok)\n"},
  });
  // The folder has to exist on the host after mounting, not merely be named in the log.
  struct stat st;
  EXPECT_EQ(stat((t.path + "/save_7").c_str(), &st), 0);
}

TEST(FsService, PlainMountResultCodes) {
  sd_card sd;
  EXPECT_EQ(sd.send(with_path(1, "/missing")), 0x202u);
  // The input is two words and then the 64-bit size, so the 5 becomes a host file of 5 bytes.
  EXPECT_EQ(sd.send(with_path(0, "/f").u32(0).u32(0).u64(5)), 0u);
  struct stat st;
  ASSERT_EQ(stat((sd / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 5);
  EXPECT_EQ(sd.send(with_path(0, "f").u32(0).u32(0).u64(1)), 0x402u);  // "/f" and "f" are one path
  EXPECT_EQ(sd.send(with_path(2, "/d")), 0u);
  EXPECT_EQ(sd.send(with_path(2, "/d")), 0x402u);
  EXPECT_EQ(sd.send(with_path(0, "/d/inner").u64(0).u64(0)), 0u);
  // Command 3 refuses a folder that still has contents, here inner. Further down, command 13
  // empties /d but keeps it, and command 4 then removes it, so these steps depend on their order.
  EXPECT_EQ(sd.send(with_path(3, "/d")), 0x1002u);
  ipc_reply r;
  EXPECT_EQ(sd.send(with_path(7, "/d"), &r), 0u);
  // 0 is the answer for a folder; the file below gives 1.
  EXPECT_EQ(r.out32(0), 0u);
  EXPECT_EQ(sd.send(with_path(7, "/f"), &r), 0u);
  EXPECT_EQ(r.out32(0), 1u);
  EXPECT_EQ(sd.send(with_path(7, "/nothing")), 0x202u);
  EXPECT_EQ(sd.send(with_path(5, "/f", "/g")), 0u);
  // The first rename took /f away, so the same source is now missing.
  EXPECT_EQ(sd.send(with_path(5, "/f", "/h")), 0x202u);
  EXPECT_EQ(sd.send(with_path(13, "/d")), 0u);
  EXPECT_EQ(stat((sd / "d").c_str(), &st), 0);
  EXPECT_FALSE(fs_exists((sd / "d/inner").c_str()));
  EXPECT_EQ(sd.send(with_path(4, "/d")), 0u);
  EXPECT_FALSE(fs_exists((sd / "d").c_str()));
}

TEST(FsService, PathsThatLeaveTheMountAreRefused) {
  sd_card sd;
  // The mount's root is the sdcard folder inside t, so this file lies one level above it, just
  // where ../outside would lead.
  write_file(sd.t / "outside", "keep");
  // The third path goes down one level and up two, so looking at its first component alone would
  // miss it. a//b would stay inside the mount, yet its empty component is refused too.
  for (const char *p : {"../outside", "/../outside", "a/../../outside", "//outside", "a//b"})
    EXPECT_EQ(sd.send(with_path(1, p)), 0x1F4002u) << p;
  // /x does not exist, so this code instead of 0x202 shows that the second path is checked before
  // the source is looked up.
  EXPECT_EQ(sd.send(with_path(5, "/x", "../outside")), 0x1F4002u);
  EXPECT_EQ(read_file(sd.t / "outside"), "keep");
  // A path without its end inside the buffer is refused rather than cut.
  ipc_msg m = ipc_cmd(1);
  // The letters fill all 16 bytes the descriptor announces. The next byte is still zero from the
  // earlier paths, so a reader that ran past the size would find an end there and answer 0x202 for
  // a missing file.
  memset(kmem(k_path_buf), 'a', 16);
  m.x.push_back({k_path_buf, 16});
  EXPECT_EQ(sd.send(m), 0x1F4002u);
}

TEST(FsService, RecursiveDeleteDoesNotFollowLinks) {
  sd_card sd;
  temp_dir elsewhere;
  write_file(elsewhere / "precious", "keep");
  mkdir((sd / "tree").c_str(), 0755);
  ASSERT_EQ(symlink(elsewhere.path.c_str(), (sd / "tree/link").c_str()), 0);
  // The link itself has to be deleted or the folder could not go, but the contents of its target
  // must stay.
  EXPECT_EQ(sd.send(with_path(4, "/tree")), 0u);
  EXPECT_FALSE(fs_exists((sd / "tree").c_str()));
  EXPECT_EQ(read_file(elsewhere / "precious"), "keep");
  mkdir((sd / "tree2").c_str(), 0755);
  ASSERT_EQ(symlink(elsewhere.path.c_str(), (sd / "tree2/link").c_str()), 0);
  EXPECT_EQ(sd.send(with_path(13, "/tree2")), 0u);
  EXPECT_EQ(read_file(elsewhere / "precious"), "keep");
}

TEST(FsService, FileReadWriteSizeAndFlush) {
  sd_card sd;
  write_file(sd / "f", "0123456789");
  ipc_reply r;
  ASSERT_EQ(sd.send(with_path(8, "/f").u32(3), &r), 0u);
  ASSERT_EQ(r.moves.size(), 1u);
  uint32_t file = r.moves[0];
  EXPECT_EQ(session_service_name(file), "IFile");
  // The offset is the second value and the size the third: from offset 2, the 4-byte buffer
  // receives 2345 although 100 bytes were asked for.
  ipc_msg read = ipc_cmd(0).u64(0).u64(2).u64(100);
  read.b.push_back(scratch_buffer(0, 4));  // the buffer is smaller than the size asked
  r = ipc_send(file, read);
  EXPECT_EQ(r.result, 0u);
  EXPECT_EQ(r.out64(0), 4u);
  EXPECT_EQ(std::string((char *)kmem(0x7C00000), 4), "2345");
  read = ipc_cmd(0).u64(0).u64(8).u64(100);
  read.b.push_back(scratch_buffer(0, 100));
  EXPECT_EQ(ipc_send(file, read).out64(0), 2u);  // stops at the end
  // Offset 10 is the end of the file, so the 3 bytes in the buffer extend it to 13.
  ipc_msg write = ipc_cmd(1).u64(0).u64(10).u64(100);
  ipc_buffer in = scratch_buffer(1, 3);
  memcpy(kmem((uint32_t)in.address), "abc", 3);
  write.a.push_back(in);  // a size larger than the buffer is cut to it
  EXPECT_EQ(ipc_send(file, write).result, 0u);
  EXPECT_EQ(read_file(sd / "f"), "0123456789abc");
  EXPECT_EQ(ipc_send(file, ipc_cmd(2)).result, 0u);
  EXPECT_EQ(ipc_send(file, ipc_cmd(3).u64(4)).result, 0u);
  EXPECT_EQ(ipc_send(file, ipc_cmd(4)).out64(0), 4u);
  stderr_capture cap;
  ipc_send(file, ipc_cmd(9));
  EXPECT_NE(cap.finish().find("[fs] IFile cmd 9 (ok)\n"), std::string::npos);
  // Read-only: writing fails with the mapped result and its line.
  ASSERT_EQ(sd.send(with_path(8, "/f").u32(1), &r), 0u);
  stderr_capture cap2;
  // The earlier write message is reused on the handle opened with mode 1, and goes straight
  // through ipc_send so that cap2 sees the log.
  EXPECT_EQ(ipc_send(r.moves[0], write).result, 0x1F4002u);
  // The / binds tighter than +, so the host path is joined to the error text before the prefix is
  // added.
  EXPECT_NE(cap2.finish().find("[fs] writing " + sd / "f: Bad file descriptor\n"), std::string::npos);
  EXPECT_EQ(sd.send(with_path(8, "/none").u32(1)), 0x202u);
}

// Reads count entries of 0x310 bytes each: the name at the start, the type at 0x304 and the size
// at 0x308. Sizes are appended in the same order as the names, so the two lists pair up by index
// even across several calls.
std::vector<std::pair<std::string, uint8_t>> entries_in(uint32_t address, uint64_t count, std::vector<int64_t> *sizes) {
  std::vector<std::pair<std::string, uint8_t>> out;
  for (uint64_t i = 0; i < count; i++) {
    const uint8_t *e = kmem(address + (uint32_t)(i * 0x310));
    out.push_back({std::string((const char *)e), e[0x304]});
    int64_t size;
    memcpy(&size, e + 0x308, 8);
    sizes->push_back(size);
  }
  return out;
}

TEST(FsService, DirectoryEntriesHideStagingFilesAndContinue) {
  sd_card sd;
  mkdir((sd / "dir").c_str(), 0755);
  mkdir((sd / "dir/sub").c_str(), 0755);
  write_file(sd / "dir/a", "12345");
  write_file(sd / "dir/system.vorn-tmp", "staged");
  write_file(sd / "dir/system.vorn-commit", "copy");
  write_file(sd / "dir/.vorn-tmp", "x");  // 9 characters: listed
  ipc_reply r;
  ASSERT_EQ(sd.send(with_path(9, "/dir").u32(3), &r), 0u);
  uint32_t dir = r.moves[0];
  EXPECT_EQ(session_service_name(dir), "IDirectory");
  EXPECT_EQ(ipc_send(dir, ipc_cmd(1)).out64(0), 3u);
  ipc_msg small = ipc_cmd(0);
  // One byte less than an entry's 784, so none fits. The rounds below still see all three names,
  // so this read must not move the position.
  small.b.push_back(scratch_buffer(2, 783));
  EXPECT_EQ(ipc_send(dir, small).out64(0), 0u);
  std::vector<std::pair<std::string, uint8_t>> seen;
  std::vector<int64_t> sizes;
  for (int round = 0; round < 3; round++) {
    ipc_msg two = ipc_cmd(0);
    // 1568 is two entries of 784 bytes, so the three names arrive as 2, 1 and then 0.
    two.b.push_back(scratch_buffer(3, 1568));
    uint64_t n = ipc_send(dir, two).out64(0);
    EXPECT_LE(n, 2u);
    // The entries are copied out now because the next round refills the same scratch buffer.
    auto got = entries_in(0x7C00000 + 0x2000 * 3, n, &sizes);
    seen.insert(seen.end(), got.begin(), got.end());
  }
  std::vector<std::pair<std::string, uint8_t>> want = {{".vorn-tmp", 1}, {"a", 1}, {"sub", 0}};
  std::vector<std::pair<std::string, int64_t>> with_sizes;
  // Pairing by index has to come before seen is sorted, since sizes keeps the order of arrival.
  for (size_t i = 0; i < seen.size(); i++) with_sizes.push_back({seen[i].first, sizes[i]});
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, want);
  std::sort(with_sizes.begin(), with_sizes.end());
  EXPECT_EQ(with_sizes, (std::vector<std::pair<std::string, int64_t>>{{".vorn-tmp", 1}, {"a", 5}, {"sub", 0}}));
  // The filter: directories only; the count ignores it.
  ASSERT_EQ(sd.send(with_path(9, "/dir").u32(1), &r), 0u);
  ipc_msg all = ipc_cmd(0);
  all.b.push_back(scratch_buffer(4, 0x2000));
  EXPECT_EQ(ipc_send(r.moves[0], all).out64(0), 1u);
  EXPECT_STREQ((const char *)kmem(0x7C00000 + 0x2000 * 4), "sub");
  EXPECT_EQ(ipc_send(r.moves[0], ipc_cmd(1)).out64(0), 3u);
}

TEST(FsService, SaveMountStagesThroughIpc) {
  temp_dir t;
  fs_fresh(t.path.c_str());
  stderr_capture cap;
  // The 3 lands at input offset 32, which selects save_3.
  uint32_t save = ipc_sub(ipc_service("fsp-srv"), 51, ipc_msg{}.u64(1).u64(0).u64(0).u64(0).u32(3));
  ipc_reply r = ipc_send(save, with_path(0, "/system").u64(0).u64(4));
  EXPECT_EQ(r.result, 0u);
  r = ipc_send(save, with_path(8, "/system").u32(2));
  ASSERT_EQ(r.moves.size(), 1u);
  ipc_msg write = ipc_cmd(1).u64(0).u64(0).u64(4);
  ipc_buffer in = scratch_buffer(1, 4);
  memcpy(kmem((uint32_t)in.address), "save", 4);
  write.a.push_back(in);
  EXPECT_EQ(ipc_send(r.moves[0], write).result, 0u);
  // The write succeeded, but the host file must not appear until command 10 commits it.
  EXPECT_FALSE(fs_exists((t.path + "/save_3/system").c_str()));
  ipc_msg list = with_path(9, "/").u32(3);
  ipc_reply d = ipc_send(save, list);
  EXPECT_EQ(ipc_send(d.moves[0], ipc_cmd(1)).out64(0), 0u);  // the staged copy is never listed
  EXPECT_EQ(ipc_send(save, ipc_cmd(10)).result, 0u);
  cap.finish();
  EXPECT_EQ(read_file(t.path + "/save_3/system"), "save");
}

// The romfs image: the 512-byte header block, the files at 16-byte steps in folder order, then the tables
// (two folders and two files, three buckets each: 160 bytes from 0x218).
TEST(FsService, RomfsStorage) {
  // Static because g_game_dir keeps a pointer into its path after the test returns.
  static temp_dir game;
  mkdir((game / "romfs").c_str(), 0755);
  mkdir((game / "romfs/nativeNX").c_str(), 0755);
  write_file(game / "romfs/a.bin", "AAAA");
  write_file(game / "romfs/nativeNX/b.bin", "BBBBBB");
  g_game_dir = game.path.c_str();
  uint32_t storage = ipc_sub(ipc_service("fsp-srv"), 200);
  EXPECT_EQ(session_service_name(storage), "IStorage(romfs)");
  // The tables add up as 12 + 56 for folder buckets and entries and 12 + 80 for those of files,
  // 160 in all, names padded to 4 bytes.
  EXPECT_EQ(ipc_send(storage, ipc_cmd(4)).out64(0), 0x218u + 160);
  // The 24 bytes span the last 2 of the header, 4 of a.bin at 512, 12 of padding and 6 of b.bin at
  // 528.
  ipc_msg read = ipc_cmd(0).u64(510).u64(24);
  read.b.push_back(scratch_buffer(5, 64, 0xCC));
  EXPECT_EQ(ipc_send(storage, read).result, 0u);
  EXPECT_EQ(std::string((char *)kmem(0x7C00000 + 0x2000 * 5), 24),
            std::string("\0\0AAAA\0\0\0\0\0\0\0\0\0\0\0\0BBBBBB", 24));
  ipc_msg beyond = ipc_cmd(0).u64(4096).u64(8);
  // Reading past the end counts as success, so the untouched fill byte is the only sign that
  // nothing was read.
  beyond.b.push_back(scratch_buffer(5, 64, 0xCC));
  EXPECT_EQ(ipc_send(storage, beyond).result, 0u);
  EXPECT_EQ(*kmem(0x7C00000 + 0x2000 * 5), 0xCC);  // nothing copied
  // With no buffer to fill, the read fails even though its range is valid.
  EXPECT_EQ(ipc_send(storage, ipc_cmd(0).u64(0).u64(8)).result, 0x2EE202u);
  stderr_capture cap;
  ipc_send(storage, ipc_cmd(9));
  EXPECT_NE(cap.finish().find("[fs] IStorage cmd 9 (ok)\n"), std::string::npos);
}

}  // namespace
