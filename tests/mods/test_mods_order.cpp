// The mod folders and their load order: the two grammars of load_order.txt over real folders, the
// marked-form save and its failures, the enabled-mod list with its log lines (in a child process, as
// the list is made once per process), and the search for a mod's romfs and exefs folders.
#include <cstdlib>

#include "mods/mods_fixture.h"
#include "os/loader/loader_fixture.h"

namespace {

// Each test builds a throwaway tree of mod folders, points VORN_MODS_DIR at it, and compares what
// the mods functions return, write and log with literal text. The variable and the files must be
// in place before the call under test, as that call reads both. The listing is flattened into one
// string, so a single comparison covers names, order and on/off state. The enabled list lasts as
// long as its process, so its test works in child processes and gets its results back as exit
// codes and log lines.
const char k_header[] =
    "# Written by the Mods tab of the settings menu (also fine to edit by hand).\n"
    "# One mod folder per line, first to last: a file in a later mod wins.\n"
    "# A folder added later, that is neither listed nor marked off, loads after the listed ones.\n";

// Only one may be alive at a time: the environment belongs to the whole process, so a second one
// would redirect the first, and destroying either unsets the variable for both. Names may be
// nested paths, of which the first part is the mod.
struct mods_folder {
  temp_dir dir;
  mods_folder(std::initializer_list<const char *> names) {
    setenv("VORN_MODS_DIR", dir.path.c_str(), 1);
    for (const char *n : names) mkdirs(dir / n);
  }
  ~mods_folder() { unsetenv("VORN_MODS_DIR"); }
};

// Gives "name on, " or "name off, " for each entry in the order returned, so an empty mods folder
// gives an empty string.
std::string listed() {
  ModEntry items[MODS_MAX];
  int n = mods_installed(items, MODS_MAX);
  std::string s;
  for (int i = 0; i < n; i++) s += std::string(items[i].name) + (items[i].enabled ? " on, " : " off, ");
  return s;
}

// The first line alone picks the grammar. Folders the file doesn't mention are off in the plain
// form and on in the marked form; in both they follow the listed ones, with the underscore before
// letters whatever their case.
TEST(ModsOrder, LoadOrderGrammars) {
  struct row {
    const char *what;
    const char *file;  // null: no load_order.txt
    const char *want;
  };
  // The 511 x's fill the first piece exactly, so "beta" starts the second piece and is read as a
  // line of its own. With 510 the split would fall after the b and name no folder. The string must
  // outlive the rows, which keep its c_str().
  const std::string long_line = std::string(511, 'x') + "beta\n";
  const row rows[] = {
      {"no file: the underscore sorts first, and is off", nullptr, "Alpha on, beta on, _Gamma off, "},
      {"plain form names only beta", "beta\n", "beta on, _Gamma off, Alpha off, "},
      {"marked form", "# Written by the Mods tab of the settings menu\nbeta\n# off: Alpha\n",
       "beta on, Alpha off, _Gamma on, "},
      {"a marked header on the second line is plain", "\n# Written by the Mods tab\nbeta\n",
       "beta on, _Gamma off, Alpha off, "},
      {"trailing blank and other case name nothing", "beta \nBETA\n", "_Gamma off, Alpha off, beta off, "},
      {"leading blanks and CRLF", "  \tbeta\r\n", "beta on, _Gamma off, Alpha off, "},
      {"marked with blanks before the header and CRLF", " \t# Written by the Mods tab\r\n# off: beta\r\n",
       "beta off, _Gamma on, Alpha on, "},
      {"a folder named twice", "beta\nbeta\nAlpha\n", "beta on, Alpha on, _Gamma off, "},
      {"a line is read 511 bytes at a time", long_line.c_str(), "beta on, _Gamma off, Alpha off, "},
      {"an off line in plain form is a comment", "# off: Alpha\n_Gamma\n", "_Gamma on, Alpha off, beta off, "},
      {"'# off:' without its blank is a comment", "# Written by the Mods tab\n# off:Alpha\n",
       "_Gamma on, Alpha on, beta on, "},
      {"a name that matches no folder", "Delta\nAlpha\n", "Alpha on, _Gamma off, beta off, "},
  };
  // A fresh folder for each row, so no row sees the load order of the one before.
  for (const row &r : rows) {
    mods_folder m{"Alpha", "beta", "_Gamma"};
    if (r.file) write_file(m.dir / "load_order.txt", r.file);
    EXPECT_EQ(listed(), r.want) << r.what;
  }
}

// A load order that is no regular file (a FIFO would wait for a writer for ever) or is larger than any
// list is read as none, with one line.
TEST(ModsOrder, ALoadOrderThatIsNoListIsReadAsNone) {
  for (int kind = 0; kind < 2; kind++) {
    mods_folder m{"Alpha", "beta", "_Gamma"};
    std::string path = m.dir / "load_order.txt";
    if (kind == 0) ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    else write_file(path, "beta\n" + std::string((1u << 20) + 1, '#'));
    stderr_capture cap;
    std::string got = listed();
    std::string log = cap.finish();
    // The large file starts with a valid "beta" line. Had any of it been used, beta would come
    // first and Alpha would be off.
    EXPECT_EQ(got, "Alpha on, beta on, _Gamma off, ") << kind;
    EXPECT_NE(log.find(path + (kind == 0 ? " is not a regular file" : " is larger than 1 MiB") +
                       ": read as if there were none\n"),
              std::string::npos)
        << log;
  }
}

TEST(ModsOrder, ListingSkipsDotsFilesAndLongNamesAndKeepsCapacity) {
  mods_folder m{".hidden", "b", "A"};
  write_file(m.dir / "file.txt", "x");
  // 128 characters is one too many and the folder is left out; the 127 of the next line is the
  // longest name listed.
  mkdirs(m.dir / std::string(128, 'n'));
  mkdirs(m.dir / std::string(127, 'm'));
  symlink((m.dir / "b").c_str(), (m.dir / "linked").c_str());  // links to folders are followed
  EXPECT_EQ(listed(), "A on, b on, linked on, " + std::string(127, 'm') + " on, ");
  ModEntry two[2];
  // Four folders qualify, but the result is the number of entries stored, not the number found, so
  // a caller can use it as a loop bound.
  EXPECT_EQ(mods_installed(two, 2), 2);
  EXPECT_EQ(mods_installed(two, 0), 0);
}

TEST(ModsOrder, SaveWritesTheMarkedFormAndReadsBack) {
  mods_folder m{"Alpha", "beta", "_Gamma"};
  // Neither sorted nor all on: the off entry in the middle shows that a folder marked off keeps
  // its place in the file and in the listing.
  ModEntry items[3] = {{"beta", 1}, {"Alpha", 0}, {"_Gamma", 1}};
  char msg[64] = "";
  ASSERT_EQ(mods_save_order(items, 3, msg, sizeof msg), 1);
  // Compared byte for byte, header included, because the header's first line is what makes the
  // next read take the marked form.
  EXPECT_EQ(read_file(m.dir / "load_order.txt"), std::string(k_header) + "beta\n# off: Alpha\n_Gamma\n");
  EXPECT_FALSE(exists(m.dir / "load_order.txt.tmp"));
  EXPECT_EQ(listed(), "beta on, Alpha off, _Gamma on, ");
  mkdirs(m.dir / "Zeta");  // added later: on, after the listed ones
  EXPECT_EQ(listed(), "beta on, Alpha off, _Gamma on, Zeta on, ");
}

TEST(ModsOrder, AFailedSaveKeepsTheOldFile) {
  ModEntry items[1] = {{"Alpha", 1}};
  {
    mods_folder m{"Alpha"};
    write_file(m.dir / "load_order.txt", "old\n");
    // A folder at the temporary path makes opening it for writing fail, before the old file has
    // been touched.
    mkdirs(m.dir / "load_order.txt.tmp");  // the temporary file cannot be made
    char msg[64] = "";
    EXPECT_EQ(mods_save_order(items, 1, msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "Could not write mods/load_order.txt");
    EXPECT_EQ(read_file(m.dir / "load_order.txt"), "old\n");
  }
  {
    // Here the temporary file can be written and the failure comes at the rename, so the save has
    // to remove what it wrote.
    mods_folder m{"Alpha", "load_order.txt"};  // the rename cannot replace a folder
    char msg[64] = "";
    EXPECT_EQ(mods_save_order(items, 1, msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "Could not write mods/load_order.txt");
    EXPECT_FALSE(exists(m.dir / "load_order.txt.tmp"));
  }
}

// Doesn't use mods_folder, because the folder must not exist before the first call.
TEST(ModsOrder, MakeDir) {
  temp_dir t;
  std::string dir = t / "mods";
  setenv("VORN_MODS_DIR", dir.c_str(), 1);
  EXPECT_EQ(mods_make_dir(), 0);
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(mods_make_dir(), 0);  // nothing to do
  // An empty value counts as unset: both give the relative path "mods".
  setenv("VORN_MODS_DIR", "", 1);
  EXPECT_STREQ(mods_dir(), "mods");
  unsetenv("VORN_MODS_DIR");
  EXPECT_STREQ(mods_dir(), "mods");
}

// Nearness counts folders, not names: ROMFS one folder down beats romfs two folders down, though a
// sorts before c. The match ignores case.
TEST(ModsOrder, FindDirNearestMatchWins) {
  temp_dir t;
  mkdirs(t / "mod/a/b/romfs/x");
  mkdirs(t / "mod/c/ROMFS");
  char out[512];
  ASSERT_TRUE(mods_find_dir((t / "mod").c_str(), "romfs", 3, out, sizeof out));
  EXPECT_EQ(std::string(out), t / "mod/c/ROMFS");
  mkdirs(t / "deep/1/2/3/romfs");  // three folders inside the mod: found with depth 3
  ASSERT_TRUE(mods_find_dir((t / "deep").c_str(), "romfs", 3, out, sizeof out));
  EXPECT_EQ(std::string(out), t / "deep/1/2/3/romfs");
  mkdirs(t / "deeper/1/2/3/4/romfs");
  EXPECT_FALSE(mods_find_dir((t / "deeper").c_str(), "romfs", 3, out, sizeof out));
  put_file(t / "file/romfs", "a file, not a folder");
  EXPECT_FALSE(mods_find_dir((t / "file").c_str(), "romfs", 3, out, sizeof out));
  // The inner romfs is well within the depth, so only the dot folder above it can be what hides
  // it.
  mkdirs(t / "dot/.romfs/romfs");
  EXPECT_FALSE(mods_find_dir((t / "dot").c_str(), "romfs", 3, out, sizeof out));
}

// One romfs exists at a time, since a search reports a single match. Trying each of the 70 places
// in turn counts how many can be reached, whatever order the directory is read in.
TEST(ModsOrder, FindDirSearchStackHoldsSixtyFour) {
  temp_dir t;
  for (int i = 0; i < 70; i++) mkdirs(t / ("wide/d" + std::to_string(i)));
  char out[512];
  int found = 0;
  for (int i = 0; i < 70; i++) {
    std::string at = t / ("wide/d" + std::to_string(i) + "/romfs");
    mkdirs(at);
    found += mods_find_dir((t / "wide").c_str(), "romfs", 3, out, sizeof out);
    rmdir(at.c_str());
  }
  EXPECT_EQ(found, 64);  // the six folders that did not fit on the stack hide what lies below them
}

// A mod's own romfs folder is preferred to a nativeNX elsewhere in it. When only nativeNX is
// found, the result is the folder that holds it, so pack gives pack/pack.
TEST(ModsOrder, RomfsOfAMod) {
  mods_folder m{"both/romfs", "both/other/nativeNX", "pack/pack/nativeNX", "none/x", "out"};
  char out[512];
  ASSERT_TRUE(mods_romfs_of("both", out, sizeof out));
  EXPECT_EQ(std::string(out), m.dir.path + "/both/romfs");
  ASSERT_TRUE(mods_romfs_of("pack", out, sizeof out));
  EXPECT_EQ(std::string(out), m.dir.path + "/pack/pack");
  EXPECT_FALSE(mods_romfs_of("none", out, sizeof out));
  // A link that leads outside the mod is no romfs folder of it.
  symlink("/", (m.dir / "out/romfs").c_str());
  stderr_capture cap;
  EXPECT_FALSE(mods_romfs_of("out", out, sizeof out));
  EXPECT_NE(cap.finish().find("[romfs] " + m.dir.path + "/out/romfs leads outside "), std::string::npos);
}

// The enabled-mod list, the romfs layers and the exefs lookup, each in a fresh process.
TEST(ModsOrder, EnabledListLayersAndExefs) {
  // The load order lists beta and Alpha, so Delta and Echo follow as unlisted folders. Gone has no
  // folder and _Gamma is off, which leaves four enabled mods.
  mods_folder m{"Alpha/romfs", "beta/pack/nativeNX", "_Gamma/romfs", "Delta/exefs", "Echo/x/exefs"};
  write_file(m.dir / "Delta/exefs/subsdk3", "d");
  write_file(m.dir / "Echo/x/exefs/subsdk3", "e");
  write_file(m.dir / "Echo/x/exefs/vornForge", "f");
  write_file(m.dir / "load_order.txt", "# Written by the Mods tab\nbeta\nAlpha\nGone\n# off: _Gamma\n");
  // Each check returns its own number, so the exit code in the parent's report tells which one
  // failed.
  child_result r = run_child([&] {
    char *layers[64];
    int n = mods_romfs_layers(layers, 64);
    if (n != 2 || std::string(layers[0]) != m.dir / "beta/pack" || std::string(layers[1]) != m.dir / "Alpha/romfs")
      return 1;
    char path[1100];
    // Delta and Echo both have the file, and the mod later in the load order supplies it. The name
    // returned and the path written must both be Echo's.
    const char *mod = mods_exefs_file("subsdk3", path, sizeof path, nullptr);
    if (!mod || std::string(mod) != "Echo" || std::string(path) != m.dir / "Echo/x/exefs/subsdk3") return 2;
    // A callback that returns true turns a candidate down. Echo's is the only vornForge, so
    // refusing it leaves no result.
    auto refuse = [](const char *, const char *) { return true; };
    if (mods_exefs_file("vornForge", path, sizeof path, refuse)) return 3;
    if (mods_exefs_file("subsdk9", path, sizeof path, nullptr)) return 4;
    if (mods_enabled_count() != 4 || std::string(mods_enabled_name(3)) != "Echo") return 5;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("[mods] 4 mod(s) loading, in the order of " + m.dir.path + "/load_order.txt\n")) << r.output;
  EXPECT_TRUE(r.has_line("[mods] beta: romfs " + m.dir.path + "/beta/pack\n")) << r.output;
  EXPECT_TRUE(r.has_line("[mods] Alpha: romfs " + m.dir.path + "/Alpha/romfs\n")) << r.output;
  EXPECT_TRUE(r.has_line("[mods] Delta and Echo both have exefs/subsdk3: Echo's is used\n")) << r.output;
  EXPECT_FALSE(r.has_line("_Gamma")) << r.output;

  // A mod folder that went away after the listing.
  child_result gone = run_child([&] {
    // Makes the list while Alpha still exists. Without this call the list would first be made
    // after the removal and would not contain Alpha, so the missing folder would never be noticed.
    mods_enabled_count();
    system(("rm -rf '" + m.dir.path + "/Alpha'").c_str());
    char *layers[64];
    // Only beta's layer is left: the vanished mod is passed over with a log line and doesn't end
    // the walk.
    return mods_romfs_layers(layers, 64) == 1 ? 0 : 1;
  });
  EXPECT_EQ(gone.exit_code, 0) << gone.output;
  EXPECT_TRUE(gone.has_line("[mods] Alpha: no such folder in " + m.dir.path + "\n")) << gone.output;
}

}  // namespace
