// Game archives: the validity checks, partial archives, the three-way merge through the cache with its
// layout and log lines, the overlap count, and the conflict scan over mod sets.
#include <fcntl.h>
#include <cstdlib>

#include "mods/mods_fixture.h"
#include "os/loader/loader_fixture.h"
#include "shell/startup.h"

namespace {

// Each test works in a folder of its own: the merge cache is relative to the working directory.
struct arc_test : ::testing::Test {
  temp_dir t;
  char saved[4096];
  void SetUp() override {
    ASSERT_TRUE(getcwd(saved, sizeof saved));
    ASSERT_EQ(chdir(t.path.c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(saved), 0); }
  std::string arc(const std::string &name, const std::vector<test_entry> &e, uint16_t version = 1) {
    put_file(t / name, arc_bytes(e, version));
    return t / name;
  }
  std::vector<std::string> cache_files() {
    std::vector<std::string> out;
    child_result r = run_program({"sh", "-c", "ls cache/arcmerge 2>/dev/null"}, {}, t.path);
    for (size_t at = 0, nl; (nl = r.output.find('\n', at)) != std::string::npos; at = nl + 1)
      out.push_back(r.output.substr(at, nl - at));
    return out;
  }
};

std::vector<test_entry> with(std::vector<test_entry> e, int index, const std::string &data) {
  e[(size_t)index].data = data;
  return e;
}

TEST_F(arc_test, OpenChecksTheFile) {
  std::string good = arc_bytes(game_entries(3));
  uint32_t huge = 0xFFFFFFF0u, wide = 0x20;
  std::string wrap = good;
  memcpy(&wrap[12 + 68], &wide, 4);
  memcpy(&wrap[12 + 76], &huge, 4);  // offset + size wraps 32 bits to 0x10, inside the file
  std::string count = good;
  count[6] = 9;  // more entries than the file holds
  std::string past = good;
  past.resize(past.size() - 1);  // the last entry's data runs past the end
  struct row {
    const char *what;
    std::string bytes;
    bool full, header;
  } rows[] = {
      {"good", good, true, true},
      {"short", "ARC", false, false},
      {"bad magic", "ARD" + good.substr(3), false, false},
      {"offset plus size wraps", wrap, false, false},
      {"count beyond the file", count, false, false},
      {"data past the end", past, false, false},
      {"no entries", arc_bytes({}), true, true},
  };
  for (const row &r : rows) {
    put_file(t / "a.arc", r.bytes);
    arc_file a;
    EXPECT_EQ(arc_open(&a, "a.arc", false), r.full) << r.what;
    if (r.full) {
      EXPECT_EQ(a.file_size, r.bytes.size());
      for (int i = 0; i < a.count; i++) EXPECT_EQ(std::string((const char *)a.entries[i].data, a.entries[i].size), game_entries(3)[i].data);
    }
    arc_close(&a);
    EXPECT_EQ(arc_open(&a, "a.arc", true), r.header) << r.what;
    if (r.header) {
      for (int i = 0; i < a.count; i++) EXPECT_EQ(a.entries[i].data, nullptr);
    }
    arc_close(&a);
  }
  arc_file a;
  EXPECT_FALSE(arc_open(&a, "missing.arc", true));
  EXPECT_FALSE(arc_open(&a, t.path.c_str(), true));  // a folder
}

TEST_F(arc_test, Partial) {
  std::vector<test_entry> g = game_entries();
  std::string game = arc("game.arc", g);
  std::vector<test_entry> three = {g[5], g[50], g[99]};
  three[1].data = "changed";
  std::vector<test_entry> all = g;
  all.push_back({"new/one", 0, 0, "1"});
  all.push_back({"new/two", 0, 0, "2"});
  std::vector<test_entry> kind = {g[5]};
  kind[0].kind = 9;  // same path, another kind: another entry
  struct row {
    const char *what;
    std::string mod;
    bool partial;
  } rows[] = {
      {"3 of 100, one changed", arc("three.arc", three), true},
      {"all 100 and 2 new", arc("all.arc", all), false},
      {"none of the game's", arc("none.arc", {{"other", 0, 0, "x"}}), false},
      {"another kind", arc("kind.arc", kind), false},
      {"another version", arc("v2.arc", three, 2), false},
      {"not an archive", (put_file(t / "bad.arc", "nope"), t / "bad.arc"), false},
  };
  for (const row &r : rows) EXPECT_EQ(arc_partial(game.c_str(), r.mod.c_str()), r.partial) << r.what;
  EXPECT_FALSE(arc_partial(arc("empty.arc", {}).c_str(), rows[0].mod.c_str()));
}

TEST_F(arc_test, FnvSeedAndKey) {
  uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a-64 offset basis, then the byte "2"
  h = (h ^ '2') * 0x100000001B3ull;
  EXPECT_EQ(h, (uint64_t)ARC_FNV_SEED);
  EXPECT_EQ(fnv_file(ARC_FNV_SEED, "missing"), (uint64_t)ARC_FNV_SEED);
  put_file(t / "x", "abc");
  uint64_t a = fnv_file(ARC_FNV_SEED, "x");
  EXPECT_NE(a, (uint64_t)ARC_FNV_SEED);
  struct timespec times[2] = {{1000, 0}, {1000, 0}};
  utimensat(AT_FDCWD, "x", times, 0);
  EXPECT_NE(fnv_file(ARC_FNV_SEED, "x"), a);  // touching the file changes the key
}

TEST_F(arc_test, MergeCases) {
  std::vector<test_entry> g = game_entries();
  std::string base = arc("game.arc", g);
  std::vector<test_entry> m1 = {g[5], with(g, 50, "one")[50], g[99]};  // 3 entries, one changed
  std::vector<test_entry> m2 = {with(g, 7, "two")[7], {"added", 4, 4, "new"}};
  std::vector<test_entry> m3 = {with(g, 50, "three")[50]};  // the entry m1 changed, differently
  std::string a1 = arc("m1.arc", m1), a2 = arc("m2.arc", m2), a3 = arc("m3.arc", m3);

  char out[256];
  stderr_capture cap;
  ASSERT_TRUE(arc_merge(base.c_str(), base.c_str(), a1.c_str(), out, sizeof out));
  std::string first = out;
  EXPECT_EQ(arc_entries(read_file(t / first)), with(g, 50, "one"));
  std::string log = cap.finish();
  EXPECT_NE(log.find("[romfs] archives merged: " + base + " <- 1 entries changed by " + a1 + "\n"), std::string::npos) << log;

  // A second mod's different entries: the merge starts from the first result and keeps both.
  stderr_capture cap2;
  ASSERT_TRUE(arc_merge(base.c_str(), first.c_str(), a2.c_str(), out, sizeof out));
  std::string second = out;
  std::vector<test_entry> want = with(with(g, 50, "one"), 7, "two");
  want.push_back({"added", 4, 4, "new"});
  EXPECT_EQ(arc_entries(read_file(t / second)), want);
  log = cap2.finish();
  EXPECT_EQ(log.find("earlier mod changed too"), std::string::npos) << log;
  EXPECT_NE(log.find("<- 2 entries changed by " + a2), std::string::npos) << log;

  // The same entry changed again: the later mod wins, with the clash line.
  stderr_capture cap3;
  ASSERT_TRUE(arc_merge(base.c_str(), second.c_str(), a3.c_str(), out, sizeof out));
  want[50].data = "three";
  EXPECT_EQ(arc_entries(read_file(t / out)), want);
  log = cap3.finish();
  EXPECT_NE(log.find("[mods] " + a3 + " changes data/entry50.bin, which an earlier mod changed too: this one is used. "
                     "The order the mods load in (alphabetical) can be set in mods/load_order.txt\n"),
            std::string::npos)
      << log;

  // An entry carried unchanged from the game does not undo an earlier change.
  std::string a4 = arc("m4.arc", {g[50]});
  ASSERT_TRUE(arc_merge(base.c_str(), first.c_str(), a4.c_str(), out, sizeof out));
  EXPECT_EQ(arc_entries(read_file(t / out)), with(g, 50, "one"));

  // Failures: another version, a damaged input.
  std::string v2 = arc("v2.arc", m1, 2);
  EXPECT_FALSE(arc_merge(base.c_str(), base.c_str(), v2.c_str(), out, sizeof out));
  put_file(t / "bad.arc", "ARC");
  EXPECT_FALSE(arc_merge(base.c_str(), base.c_str(), (t / "bad.arc").c_str(), out, sizeof out));
}

// Bytes this process has read so far (every read and pread counted, from the page cache or a hole).
uint64_t bytes_read() {
  std::string io = read_file("/proc/self/io");
  size_t at = io.find("rchar: ");
  return at == std::string::npos ? 0 : strtoull(io.c_str() + at + 7, nullptr, 10);
}

// A partial archive of 2 GiB, most of it a hole before its one entry's data: the merge reads the tables
// and the entries it compares and copies, not the whole file.
TEST_F(arc_test, ASparsePartialArchiveIsReadByItsTable) {
  std::vector<test_entry> g = game_entries();
  std::string base = arc("game.arc", g);
  test_entry changed = g[5];
  changed.data = "changed by the mod";
  std::string mod = arc_bytes({changed}).substr(0, 12 + 80);
  uint32_t far = (uint32_t)((2ull << 30) - 64);
  memcpy(&mod[12 + 76], &far, 4);  // the entry's data just below 2 GiB
  put_file(t / "mod.arc", mod);
  int fd = open((t / "mod.arc").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, changed.data.data(), changed.data.size(), (off_t)((2ull << 30) - 64)), (ssize_t)changed.data.size());
  close(fd);
  child_result r = run_child([&] {
    uint64_t before = bytes_read();
    char out[256];
    if (!arc_partial(base.c_str(), (t / "mod.arc").c_str())) return 1;
    if (!arc_merge(base.c_str(), base.c_str(), (t / "mod.arc").c_str(), out, sizeof out)) return 2;
    uint64_t read = bytes_read() - before;
    printf("read %llu bytes\n", (unsigned long long)read);
    std::vector<test_entry> want = g;
    want[5] = changed;
    if (arc_entries(read_file(out)) != want) return 3;
    return read < (16u << 20) ? 0 : 4;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST_F(arc_test, MergedLayoutPutsDataAtTheNext32KiB) {
  for (int n : {409, 410}) {
    std::vector<test_entry> g = game_entries(n);
    std::string base = arc("g" + std::to_string(n) + ".arc", g);
    std::string mod = arc("m" + std::to_string(n) + ".arc", {with(g, 1, "x")[1]});
    char out[256];
    ASSERT_TRUE(arc_merge(base.c_str(), base.c_str(), mod.c_str(), out, sizeof out));
    std::string bytes = read_file(t / out);
    uint64_t data_at = 0;
    EXPECT_EQ(arc_entries(bytes, &data_at), with(g, 1, "x"));
    EXPECT_EQ(data_at, n == 409 ? 0x8000u : 0x10000u);
    EXPECT_EQ(bytes.find_first_not_of('\0', 12 + 80 * n), data_at);  // zeros up to the data
    uint64_t at = data_at;
    for (const test_entry &e : arc_entries(bytes)) {  // back to back, in table order
      EXPECT_EQ(bytes.compare(at, e.data.size(), e.data), 0);
      at += e.data.size();
    }
    EXPECT_EQ(at, bytes.size());
  }
}

TEST_F(arc_test, CacheIsReusedAndADamagedOneIsMergedAgain) {
  std::vector<test_entry> g = game_entries();
  std::string base = arc("game.arc", g), mod = arc("m.arc", {with(g, 3, "x")[3]});
  char out[256];
  ASSERT_TRUE(arc_merge(base.c_str(), base.c_str(), mod.c_str(), out, sizeof out));
  std::string path = out, bytes = read_file(t / path);
  ASSERT_EQ(cache_files().size(), 1u);
  EXPECT_EQ(path.substr(0, 15), "cache/arcmerge/");
  EXPECT_EQ(path.size(), 15u + 16 + 4);
  stderr_capture cap;
  ASSERT_TRUE(arc_merge(base.c_str(), base.c_str(), mod.c_str(), out, sizeof out));
  EXPECT_EQ(cap.finish(), "");  // used without reading or writing anything
  EXPECT_EQ(out, path);
  // A crash after an unsynced rename left a short file: it is checked, and merged again.
  write_file(t / path, bytes.substr(0, 100));
  stderr_capture cap2;
  ASSERT_TRUE(arc_merge(base.c_str(), base.c_str(), mod.c_str(), out, sizeof out));
  std::string log = cap2.finish();
  EXPECT_NE(log.find("[romfs] the cached merge " + path + " is damaged: merged again\n"), std::string::npos) << log;
  EXPECT_EQ(read_file(t / path), bytes);
  EXPECT_FALSE(exists(t / (path + ".tmp")));
  // Touching the mod's file makes a new key.
  struct timespec times[2] = {{1000, 0}, {1000, 0}};
  utimensat(AT_FDCWD, mod.c_str(), times, 0);
  ASSERT_TRUE(arc_merge(base.c_str(), base.c_str(), mod.c_str(), out, sizeof out));
  EXPECT_NE(out, path);
  EXPECT_EQ(cache_files().size(), 2u);
}

TEST_F(arc_test, UnwritableCacheFailsWithoutAPartialFile) {
  std::vector<test_entry> g = game_entries();
  std::string base = arc("game.arc", g), mod = arc("m.arc", {with(g, 3, "x")[3]});
  put_file(t / "cache", "a file where the folder goes");
  char out[256];
  EXPECT_FALSE(arc_merge(base.c_str(), base.c_str(), mod.c_str(), out, sizeof out));
  EXPECT_TRUE(cache_files().empty());
}

TEST_F(arc_test, MoreThan65535EntriesAreNotMerged) {
  std::vector<test_entry> g;
  for (int i = 0; i < 65535; i++) g.push_back({"e" + std::to_string(i), 0, 0, ""});
  std::string base = arc("big.arc", g), mod = arc("m.arc", {g[0], {"one more", 0, 0, "x"}});
  ASSERT_TRUE(arc_partial(base.c_str(), mod.c_str()));
  char out[256];
  stderr_capture cap;
  EXPECT_FALSE(arc_merge(base.c_str(), base.c_str(), mod.c_str(), out, sizeof out));
  EXPECT_NE(cap.finish().find("65536 entries do not fit one archive: not merged"), std::string::npos);
  EXPECT_TRUE(cache_files().empty());
}

TEST_F(arc_test, Overlap) {
  std::vector<test_entry> g = game_entries();
  std::string game = arc("game.arc", g);
  std::string a = arc("a.arc", {with(g, 1, "A")[1], with(g, 2, "A")[2], g[3], {"only-a", 0, 0, "a"}});
  std::string b = arc("b.arc", {with(g, 1, "B")[1], with(g, 2, "A")[2], with(g, 3, "B")[3], {"only-b", 0, 0, "b"}});
  std::string c = arc("c.arc", {with(g, 9, "C")[9]});
  char example[64] = "";
  EXPECT_EQ(arc_overlap(game.c_str(), a.c_str(), b.c_str(), example, sizeof example), 1);  // entry 1 only
  EXPECT_STREQ(example, "data/entry1.bin");
  EXPECT_EQ(arc_overlap(game.c_str(), a.c_str(), c.c_str(), nullptr, 0), 0);
  EXPECT_EQ(arc_overlap(game.c_str(), a.c_str(), arc("v2.arc", {}, 2).c_str(), nullptr, 0), -1);
  EXPECT_EQ(arc_overlap(game.c_str(), a.c_str(), "missing", nullptr, 0), -1);
}

TEST_F(arc_test, ConflictScan) {
  std::vector<test_entry> g = game_entries();
  put_file(t / "game/romfs/nativeNX/Data/Common.arc", arc_bytes(g));
  g_game_dir = strdup((t / "game").c_str());
  std::string mods = t / "mods";
  setenv("VORN_MODS_DIR", mods.c_str(), 1);
  // A and B change different entries of the archive (merged) and the same text differently; C carries
  // the text as A has it (no clash) and sits in nativeNX without a romfs folder; D has no romfs at all.
  put_file(mods + "/A/romfs/nativeNX/data/common.arc", arc_bytes({with(g, 1, "A")[1]}));
  put_file(mods + "/B/romfs/nativeNX/DATA/common.ARC", arc_bytes({with(g, 2, "B")[2]}));
  put_file(mods + "/A/romfs/nativeNX/text/a.txt", "hello");
  put_file(mods + "/B/romfs/nativeNX/text/a.txt", "world");
  put_file(mods + "/C/pack/nativeNX/text/a.txt", "hello");
  put_file(mods + "/C/pack/nativeNX/data/common.arc", arc_bytes({with(g, 1, "C")[1]}));
  mkdirs(mods + "/D/x");
  const char names[4][128] = {"A", "B", "C", "D"};
  mod_scan_result r;
  modscan_run(names, 4, &r);
  EXPECT_EQ(r.mod_count, 4);
  EXPECT_EQ(r.files[0], 2);
  EXPECT_EQ(r.files[1], 2);
  EXPECT_EQ(r.files[2], 2);
  EXPECT_EQ(r.files[3], 0);
  struct want {
    int a, b, differing, merged;
    const char *example;
  } wants[] = {
      {0, 1, 1, 1, "nativenx/text/a.txt"},
      {0, 2, 1, 0, "nativenx/data/common.arc"},  // both change entry 1, differently
      {1, 2, 1, 1, "nativenx/text/a.txt"},
  };
  ASSERT_EQ(r.nconflicts, 3);
  for (const want &w : wants) {
    bool found = false;
    for (int i = 0; i < r.nconflicts; i++) {
      const mod_conflict &c = r.conflicts[i];
      if (c.mod_a != w.a || c.mod_b != w.b) continue;
      found = true;
      EXPECT_EQ(c.differing, w.differing) << w.a << w.b;
      EXPECT_EQ(c.merged, w.merged) << w.a << w.b;
      EXPECT_STREQ(c.example, w.example) << w.a << w.b;
    }
    EXPECT_TRUE(found) << w.a << w.b;
  }
  modscan_free(&r);
  EXPECT_EQ(r.nconflicts, 0);
  EXPECT_EQ(r.conflicts, nullptr);
  unsetenv("VORN_MODS_DIR");
}

}  // namespace
