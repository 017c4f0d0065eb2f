// The layered romfs: an image of the game tree with mod layers laid over it, read back through a RomFS
// reader written from the standard layout, which resolves every path through the hash buckets and must
// find the bytes of the host file that wins; the reads' edge cases; the log lines; archive checks on
// several threads; links out of a layer and loops; concurrent reads through the descriptor cache.
#include <fcntl.h>
#include <chrono>
#include <set>
#include <thread>

#include "mods/mods_fixture.h"
#include "mods/romfs_progress.h"
#include "mods/romfs_threads.h"
#include "os/loader/loader_fixture.h"
#include "ui/overlay_internal.h"

namespace {

// Each test writes a small game tree and mod layers into its own temporary folder, lets open()
// build the image, then checks bytes, log lines or look-ups. The romfs calls take no handle, so a
// test asks about the image opened last, and its files must be on disk before open() scans them.
// SetUp moves the process into the temporary folder because the merge cache has a relative path,
// and TearDown moves it back before the member t is destroyed. open() captures stderr during the
// call, which is how the tests get at the log.
struct romfs_test : ::testing::Test {
  temp_dir t;
  char saved[4096];
  void SetUp() override {
    ASSERT_TRUE(getcwd(saved, sizeof saved));
    ASSERT_EQ(chdir(t.path.c_str()), 0);  // the merge cache goes here
  }
  void TearDown() override { ASSERT_EQ(chdir(saved), 0); }
  // The list is taken by value because romfs_open wants non-const char pointers; the strings live
  // until the call returns.
  bool open(std::vector<std::string> layers, std::string *log = nullptr) {
    std::vector<char *> l;
    for (std::string &s : layers) l.push_back(&s[0]);
    stderr_capture cap;
    bool ok = romfs_open((t / "game/romfs").c_str(), l.data(), (int)l.size());
    std::string out = cap.finish();
    if (log) *log = out;
    return ok;
  }
};

// Works on its own copy. Indexing the result, as in changed(g, 7, "beta")[7], gives the one
// altered entry for a mod's partial archive, while the whole result is what a merge must give.
std::vector<test_entry> changed(std::vector<test_entry> e, int i, const std::string &data) {
  e[(size_t)i].data = data;
  return e;
}

std::string deep_path(int levels) {
  std::string p;
  for (int i = 1; i <= levels; i++) p += "d" + std::to_string(i) + "/";
  return p;
}

TEST_F(romfs_test, LayersOverTheGameTree) {
  std::vector<test_entry> g = game_entries();
  std::string game = t / "game/romfs";
  put_file(game + "/nativenx/data/common.arc", arc_bytes(g));
  put_file(game + "/nativenx/data/text.bin", "game text");
  put_file(game + "/nativenx/empty.bin", "");
  put_file(game + "/nativenx/sound/a.snd", std::string(5000, 's'));
  put_file(game + "/top.bin", "top");
  // The file 32 folders down must be in the image and the one 33 down must not; the exact set
  // comparison below would show either mistake.
  put_file(game + "/" + deep_path(32) + "in.bin", "in");
  put_file(game + "/" + deep_path(33) + "out.bin", "out");
  put_file(game + "/.hidden", "no");
  std::string mods = t / "mods";
  put_file(mods + "/Alpha/romfs/nativeNX/data/text.bin", "alpha text");
  // Alpha's archive holds just two entries: g[5] unchanged and entry 50 altered. The merged
  // archive must therefore differ from the game's by entry 50 alone, until beta adds entry 7. The
  // odd case of the path must still lead to the game's file.
  put_file(mods + "/Alpha/romfs/NativeNX/Data/Common.ARC", arc_bytes({g[5], changed(g, 50, "alpha")[50]}));
  put_file(mods + "/Alpha/romfs/NEWFOLDER/new.bin", "new");
  put_file(mods + "/beta/romfs/nativeNX/data/text.bin", "beta text");
  put_file(mods + "/beta/romfs/nativeNX/data/common.arc", arc_bytes({changed(g, 7, "beta")[7]}));
  put_file(mods + "/_Gamma/pack/nativeNX/sound/a.snd", "gamma sound");
  put_file(mods + "/both/romfs/extra.bin", std::string(33, 'x'));
  // beta comes after Alpha, so its text.bin wins, while the archives of both are merged.
  std::vector<std::string> layers = {mods + "/Alpha/romfs", mods + "/beta/romfs", mods + "/_Gamma/pack",
                                     mods + "/both/romfs"};
  std::string log;
  ASSERT_TRUE(open(layers, &log));

  std::map<std::string, std::string> want = {
      {"nativeNX/data/text.bin", "beta text"},
      {"nativeNX/empty.bin", ""},
      {"nativeNX/sound/a.snd", "gamma sound"},
      {"top.bin", "top"},
      {deep_path(32) + "in.bin", "in"},
      {"NEWFOLDER/new.bin", "new"},
      {"extra.bin", std::string(33, 'x')},
  };
  romfs_reader r(romfs_image());
  std::vector<std::string> paths = r.paths();
  std::set<std::string> got(paths.begin(), paths.end());
  std::set<std::string> expect;
  for (auto &w : want) expect.insert(w.first);
  expect.insert("nativeNX/data/common.arc");  // the game's name, the merged bytes
  EXPECT_EQ(got, expect);
  for (auto &w : want) {
    std::string bytes;
    ASSERT_TRUE(r.file(w.first, &bytes)) << w.first;
    EXPECT_EQ(bytes, w.second) << w.first;
  }
  std::string merged;
  ASSERT_TRUE(r.file("nativeNX/data/common.arc", &merged));
  EXPECT_EQ(arc_entries(merged), changed(changed(g, 50, "alpha"), 7, "beta"));
  EXPECT_FALSE(r.file("nativenx/data/text.bin", &merged));  // the image's names keep their case

  // Layout rules, read from the header.
  EXPECT_EQ(r.f[0], 80u);
  EXPECT_EQ(r.f[9], 0x200u);
  EXPECT_EQ(r.f[1] % 4, 0u);
  EXPECT_EQ(r.f[2] / 4, 37u);  // 37 folders (root, nativeNX, data, sound, NEWFOLDER, d1 to d32): 37 buckets
  // The file table is the last part of the image, so its offset plus its size is the image's size.
  EXPECT_EQ(romfs_size(), r.f[7] + r.f[8]);

  EXPECT_STREQ(romfs_host_path("nativeNX/data/text.bin"), (mods + "/beta/romfs/nativeNX/data/text.bin").c_str());
  // Unlike the reader above, this look-up ignores case and extra slashes at the front, and it
  // gives the path as the layer spells it.
  EXPECT_STREQ(romfs_host_path("//NATIVENX/Sound/A.SND"), (mods + "/_Gamma/pack/nativeNX/sound/a.snd").c_str());
  EXPECT_STREQ(romfs_host_path("top.bin"), (game + "/top.bin").c_str());
  EXPECT_EQ(romfs_host_path("missing"), nullptr);
  const char *arc_host = romfs_host_path("nativeNX/data/common.arc");
  ASSERT_NE(arc_host, nullptr);
  EXPECT_EQ(std::string(arc_host).substr(0, 15), "cache/arcmerge/");

  // The lines are cut where times and sizes stand, as those change from run to run; % is replaced
  // by the mods folder. The 8 files are the seven in want plus the merged common.arc.
  for (const char *line : {"[romfs] the game files' nativenx folder is used as nativeNX\n",
                           "[romfs] mod %/Alpha/romfs: reading its files\n",
                           "[romfs] mod %/Alpha/romfs: 3 files found in ",
                           "[romfs] mod %/Alpha/romfs: 3 files in ",
                           "s (1 archive(s) checked against the game's, 1 merged)\n",
                           "[romfs] mod %/beta/romfs: 2 files in ",
                           "s (0 archive(s) checked against the game's, 1 merged)\n",
                           "[romfs] archives merged: ",
                           "[romfs] 8 files, ",
                           " GB (the mods took "}) {
    std::string l = line;
    size_t pct = l.find('%');
    if (pct != std::string::npos) l.replace(pct, 1, mods);
    EXPECT_NE(log.find(l), std::string::npos) << l << "\n" << log;
  }
  // Both start at 1 so that the 0 in total can only come from the call.
  uint32_t done = 1, total = 1;
  EXPECT_FALSE(romfs_mods_progress(&done, &total));
  EXPECT_EQ(total, 0);

  // A second start over the same files writes no cache file.
  struct stat before;
  ASSERT_EQ(stat(arc_host, &before), 0);
  std::string again;
  ASSERT_TRUE(open(layers, &again));
  EXPECT_EQ(again.find("archives merged"), std::string::npos) << again;
  EXPECT_EQ(romfs_image(), r.image);
}

TEST_F(romfs_test, EmptyGameFolder) {
  mkdirs(t / "game/romfs");
  std::string log;
  ASSERT_TRUE(open({}, &log));
  EXPECT_NE(log.find("[romfs] 0 files, 1 folders, image 0.0 GB\n"), std::string::npos) << log;
  std::string b = romfs_image();
  ASSERT_EQ(b.size(), 0x230u);
  romfs_reader r(b);
  // Worked through: 3 buckets of 4 bytes from 0x200 end at 0x20C, the root's 24-byte entry ends at
  // 0x224, 3 file buckets end at 0x230, and the empty file table ends there too, which is also the
  // image's size.
  const uint64_t header[10] = {80, 0x200, 12, 0x20C, 24, 0x224, 12, 0x230, 0, 0x200};
  for (int i = 0; i < 10; i++) EXPECT_EQ(r.f[i], header[i]) << i;
  // At least, not equal: if the root falls into bucket 0, the word at 0x200 is itself 0.
  EXPECT_GE(b.find_first_not_of('\0', 80), 0x200u);  // zeros after the header's fields
  uint32_t root_bucket = romfs_reader::hash(0, "") % 3;
  for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(r.u32(0x200 + 4 * i), i == root_bucket ? 0u : 0xFFFFFFFFu);
  // The root is its own parent and has an empty name, hence the zeros at both ends; the four words
  // between say it has no sibling, subfolder, file or next entry in its bucket.
  const uint32_t root[6] = {0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0};
  for (int i = 0; i < 6; i++) EXPECT_EQ(r.u32(0x20C + 4 * i), root[i]) << i;
  for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(r.u32(0x224 + 4 * i), 0xFFFFFFFFu);
  EXPECT_TRUE(r.paths().empty());
}

TEST_F(romfs_test, MissingGameFolderFails) {
  std::string log;
  EXPECT_FALSE(open({}, &log));
  EXPECT_EQ(log, "[romfs] cannot read " + t.path + "/game/romfs\n");
}

TEST_F(romfs_test, BucketCounts) {
  // n below 3 -> 3; below 19 -> n | 1; else the next odd number divisible by none of 3 to 17.
  const std::pair<int, uint32_t> rows[] = {{0, 3}, {2, 3}, {3, 3}, {4, 5}, {18, 19}, {19, 19}, {20, 23}, {24, 29}, {289, 293}};
  // The last row is the one that needs the divisor 17: 289 is 17 * 17, 291 is 3 * 97, and 293
  // passes.
  for (auto [n, buckets] : rows) {
    system(("rm -rf '" + t.path + "/game'").c_str());
    mkdirs(t / "game/romfs");
    for (int i = 0; i < n; i++) put_file(t / ("game/romfs/f" + std::to_string(i)), "");
    ASSERT_TRUE(open({}));
    romfs_reader r(romfs_image());
    EXPECT_EQ(r.f[6] / 4, buckets) << n;
    EXPECT_EQ(r.paths().size(), (size_t)n);
    for (int i = 0; i < n; i++) {
      std::string b;
      EXPECT_TRUE(r.file("f" + std::to_string(i), &b)) << i;
    }
  }
}

TEST_F(romfs_test, Reads) {
  put_file(t / "game/romfs/a", "AAAAA");  // data 0..5, zeros to 16
  put_file(t / "game/romfs/b", "BBBBBBBBBBBBBBBBBBBB");  // 16..36
  ASSERT_TRUE(open({}));
  char buf[64];
  memset(buf, '?', sizeof buf);
  // Data starts at 0x200, so 0x203 is the fourth byte of a: 2 bytes of a, 11 zeros up to 0x210 and
  // 3 bytes of b make the 16.
  EXPECT_EQ(romfs_read(buf, 0x203, 16), 16u);  // the end of a, the padding, the start of b
  EXPECT_EQ(std::string(buf, 16), std::string("AA\0\0\0\0\0\0\0\0\0\0\0BBB", 16));
  EXPECT_STREQ(romfs_file_at(0x200), "a");
  EXPECT_STREQ(romfs_file_at(0x204), "a");
  EXPECT_EQ(romfs_file_at(0x205), nullptr);  // the padding
  EXPECT_STREQ(romfs_file_at(0x210), "b");
  EXPECT_EQ(romfs_file_at(0x1FF), nullptr);
  uint64_t size = romfs_size();
  EXPECT_EQ(romfs_file_at(size - 1), nullptr);
  EXPECT_EQ(romfs_read(buf, size - 1, 10), 1u);
  EXPECT_EQ(romfs_read(buf, size, 10), 0u);
  EXPECT_EQ(romfs_read(buf, ~0ull, 10), 0u);
  EXPECT_EQ(romfs_read(buf, size - 1, ~0ull), 1u);  // offset plus size near 2^64 does not wrap
}

TEST_F(romfs_test, ShorterOrVanishedFilesReadAsZeros) {
  put_file(t / "game/romfs/a", "AAAAAAAA");
  put_file(t / "game/romfs/b", "BBBB");
  ASSERT_TRUE(open({}));
  // The sizes in the image were fixed by open(), so a still counts as 8 bytes and b still starts
  // at 0x210.
  write_file(t / "game/romfs/a", "AA");  // shrunk after the scan
  unlink((t / "game/romfs/b").c_str());
  char buf[24];
  stderr_capture cap;
  // The read must give its full length even so: 8 bytes for a, 8 of padding and 4 for b, of which
  // only the two left in a are not zero.
  ASSERT_EQ(romfs_read(buf, 0x200, 20), 20u);
  EXPECT_EQ(std::string(buf, 20), std::string("AA\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20));
  EXPECT_NE(cap.finish().find("[romfs] cannot open " + t.path + "/game/romfs/b\n"), std::string::npos);
}

TEST_F(romfs_test, ArchiveChecksOnThreads) {
  std::vector<test_entry> g = game_entries(10);
  std::string mods = t / "mods";
  // Each mod archive has one altered entry, number i % 10, and a name that matches the game's only
  // when case is ignored.
  for (int i = 0; i < 40; i++) {
    put_file(t / ("game/romfs/arc/a" + std::to_string(i) + ".arc"), arc_bytes(g));
    put_file(mods + "/M/romfs/arc/A" + std::to_string(i) + ".ARC", arc_bytes({changed(g, i % 10, "m")[(size_t)i % 10]}));
  }
  put_file(mods + "/M/romfs/arc/whole.arc", arc_bytes(g));  // no game counterpart: added
  std::string log;
  ASSERT_TRUE(open({mods + "/M/romfs"}, &log));
  EXPECT_NE(log.find("(40 archive(s) checked against the game's, 40 merged)\n"), std::string::npos) << log;
  romfs_reader r(romfs_image());
  std::string b;
  ASSERT_TRUE(r.file("arc/a13.arc", &b));
  EXPECT_EQ(arc_entries(b), changed(g, 3, "m"));
}

TEST_F(romfs_test, LinksOutOfALayerAndLoops) {
  put_file(t / "game/romfs/a", "a");
  std::string mod = t / "mods/M/romfs";
  put_file(mod + "/inside/x", "x");
  symlink("/", (mod + "/root").c_str());
  symlink("..", (mod + "/inside/up").c_str());  // a loop back into the layer
  symlink("inside", (mod + "/alias").c_str());   // a link inside the layer is followed
  std::string log;
  ASSERT_TRUE(open({mod}, &log));
  EXPECT_NE(log.find("[romfs] " + mod + "/root leads outside "), std::string::npos) << log;
  EXPECT_NE(log.find("[romfs] " + mod + "/inside/up leads back into its own folders: not entered again\n"),
            std::string::npos)
      << log;
  romfs_reader r(romfs_image());
  std::vector<std::string> paths = r.paths();
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()), (std::set<std::string>{"a", "alias/x", "inside/x"}));
}

TEST_F(romfs_test, ConcurrentReadsThroughTheDescriptorCache) {
  ASSERT_TRUE(romfs_threads_image(t / "game", 100));
  EXPECT_EQ(romfs_threads_check(8, 300), 0);
  // The same check runs again with the lock held across reads; the switch outlives the test, so it
  // is put back afterwards.
  romfs_hold_lock_across_reads(true);
  EXPECT_EQ(romfs_threads_check(8, 100), 0);
  romfs_hold_lock_across_reads(false);
}

// The loading box reads the layered romfs's own progress. The build is held at its first line of the
// mods' phase by an error stream that cannot take a byte (a full pipe), so the box can be asked then:
// "Reading mods" with no file read yet; once the build is over, no line.
TEST_F(romfs_test, TheLoadingBoxShowsTheModsBeingRead) {
  put_file(t / "game/romfs/a.bin", "game");
  std::string layer = t / "mods/one/romfs";
  put_file(layer + "/b.bin", "mod");
  std::string game = t / "game/romfs";
  child_result c = run_child(
      [&] {
        int p[2];
        if (pipe(p) != 0) return 2;
        // In this mode write fails once the pipe is full instead of hanging here.
        fcntl(p[1], F_SETFL, O_NONBLOCK);
        char fill[4096] = {};
        while (write(p[1], fill, sizeof fill) > 0) {
        }
        // A 4096-byte write fails while fewer bytes are free, so single bytes fill what is left.
        while (write(p[1], fill, 1) > 0) {
        }
        // Blocking again, so that the build's first log line waits in write until drain makes
        // room.
        fcntl(p[1], F_SETFL, 0);
        int saved = dup(2);
        dup2(p[1], 2);
        std::thread build([&] {
          char *l = &layer[0];
          romfs_open(game.c_str(), &l, 1);
        });
        char line[128] = "", measure[128];
        bool seen = false;
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             !(seen = loading_text(line, measure)) && std::chrono::steady_clock::now() < until;)
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::string during = seen ? line : "(no line)";
        // Must start before build.join(): the build is still stuck in its write and ends only once
        // the pipe is emptied.
        std::thread drain([&] {
          char b[4096];
          while (read(p[0], b, sizeof b) > 0) {
          }
        });
        build.join();
        // Descriptor 2 and p[1] both hold the write end open; read in drain returns 0 only when
        // both are gone, so drain is joined last.
        dup2(saved, 2);
        close(p[1]);
        drain.join();
        bool after = loading_text(line, measure);
        fprintf(stderr, "during the build: %s; after it: %s\n", during.c_str(), after ? line : "(no line)");
        return during == "Reading mods  0 files" && !after ? 0 : 1;
      },
      60);
  EXPECT_EQ(c.exit_code, 0) << c.output;
}

}  // namespace
