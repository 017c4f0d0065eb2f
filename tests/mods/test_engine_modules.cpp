// Native engine modules: tiny libraries built beside the tests (tests/mods/engine_module.cpp, one variant
// per folder), listed in an enabled.txt of each case's own, loaded in a fresh process each time (the
// modules load once per process). Shutdown order and exit handlers are read from a shared log file.
#include <dlfcn.h>

#include "core/exit.h"
#include "mods/engine_modules.h"
#include "mods/mods_fixture.h"
#include "shell/plat.h"

namespace {

// Gives each case a folder of engine modules with its own enabled.txt, loads it in a child process
// and checks the child's output, its exit code and a log file the modules write to. A modules_dir
// points two environment variables at its folder and log, so it must exist before load_in_child()
// runs and outlive it; its destructor clears both. The log survives the child, which lets the
// parent read the order of entries, shutdowns and exit handlers after the process has ended.
struct modules_dir {
  temp_dir dir;
  // Built from dir, so it must stay declared after it: members are initialised in the order of
  // declaration.
  std::string log = dir / "shared.log";
  // enabled becomes the text of enabled.txt unchanged, byte order mark and line ends included.
  explicit modules_dir(const std::string &enabled, std::initializer_list<const char *> linked = {}) {
    std::string folder = dir / "engine_modules";
    mkdirs(folder);
    for (const char *name : {"good", "plain", "noversion", "neither", "v2", "declines", "longname", "exits", "second"})
      symlink((std::string(ENGINE_TEST_DIR) + "/" + name).c_str(), (folder + "/" + name).c_str());
    // These become real, empty folders, for the case of a module folder without its library.
    for (const char *name : linked) mkdirs(folder + "/" + name);
    write_file(folder + "/enabled.txt", enabled);
    setenv("VORN_ENGINE_MODULES_DIR", folder.c_str(), 1);
    setenv("ENGINE_TEST_LOG", log.c_str(), 1);
  }
  ~modules_dir() {
    unsetenv("VORN_ENGINE_MODULES_DIR");
    unsetenv("ENGINE_TEST_LOG");
  }
  // The folders are links, and the host's messages name the path they lead to, so expected lines
  // are built from here and not from the temporary folder.
  std::string real(const std::string &name) const { return std::string(ENGINE_TEST_DIR) + "/" + name; }
};

// Loads the modules in a child that then ends through exit() (so the exit handlers run); returns what
// it logged.
child_result load_in_child(const std::function<int()> &after = [] { return 0; }) {
  // after runs with the modules loaded, and its result becomes the child's exit code. A case can
  // so check things that exist only inside the child and return a different number for each
  // failure.
  return run_child([&] {
    engine_modules_init("0.20.5.1-linux");
    int code = after();
    fflush(stderr);
    exit(code);
    // Not reached, as exit() does not return; it gives the lambda its int result.
    return code;
  });
}

// Each row needs only one line from the log, and the child must still end with 0: a bad entry is
// skipped and does not stop the start.
TEST(EngineModules, EnabledTxtNames) {
  struct row {
    const char *what, *text, *line;  // line: one of the log lines it must give
  } rows[] = {
      {"comments, blanks and a dotted path", "# a comment\n\n../x\n  good  \n",
       "[engine modules] enabled.txt: \"../x\" is not a folder name: skipped\n"},
      {"a byte order mark and CRLF", "\xEF\xBB\xBFgood\r\n", "[engine modules] good: loaded (Good Module)\n"},
      {"64 characters", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n",
       "[engine modules] enabled.txt: \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\" is not a folder name"},
      {"a slash", "good/x\n", "[engine modules] enabled.txt: \"good/x\" is not a folder name: skipped\n"},
      {"no such folder", "absent\n", "[engine modules] absent: no such folder in "},
      {"a folder without its library", "empty\n", "/empty/empty.so is missing: not loaded\n"},
  };
  for (const row &r : rows) {
    modules_dir m(r.text, {"empty"});
    child_result c = load_in_child();
    EXPECT_EQ(c.exit_code, 0) << r.what << c.output;
    EXPECT_TRUE(c.has_line(r.line)) << r.what << "\n" << c.output;
  }
}

// good is listed twice but counts once, so four lines give three modules. The names come back in
// the order of enabled.txt, and for good it is the display name, not the folder's.
TEST(EngineModules, LoadsStartsAndShutsDownInReverseOrder) {
  modules_dir m("good\nplain\ngood\nsecond\n");
  child_result c = load_in_child([] {
    const char *names[8];
    int n = engine_modules_loaded(names, 8);
    if (n != 3 || strcmp(names[0], "Good Module") || strcmp(names[1], "plain") || strcmp(names[2], "second")) return 1;
    engine_modules_report();
    return 0;
  });
  EXPECT_EQ(c.exit_code, 0) << c.output;
  std::string good = m.real("good");
  EXPECT_TRUE(c.has_line("[engine modules] good: starting " + good + "/good.so (API 1)\n")) << c.output;
  EXPECT_TRUE(c.has_line("[good] Language = English\n")) << c.output;
  EXPECT_TRUE(c.has_line("[good] size 0 answers false\n")) << c.output;
  EXPECT_TRUE(c.has_line("[good] folder " + good + ", runtime 0.20.5.1-linux\n")) << c.output;
  EXPECT_TRUE(c.has_line("[engine modules] plain: loaded (plain)\n")) << c.output;
  EXPECT_TRUE(c.has_line("    engine modules loaded (native code, so a possible cause): Good Module plain second\n"))
      << c.output;
  // Each entry once; shutdowns at exit, the last loaded first.
  EXPECT_EQ(read_file(m.log), "good entry\nplain entry\nsecond entry\nsecond shutdown\nplain shutdown\ngood shutdown\n");
}

// Of the six only longname ends up loaded. The shared log tells two kinds of failure apart:
// noversion, neither and v2 leave no entry line because they are refused before their entry is
// called, while declines and exits were called and said no.
TEST(EngineModules, RefusalsAndDeclines) {
  modules_dir m("noversion\nneither\nv2\ndeclines\nexits\nlongname\n");
  child_result c = load_in_child([] {
    const char *names[8];
    if (engine_modules_loaded(names, 8) != 1) return 1;
    // Compares with the first 63 characters of the full name; a name cut elsewhere gives exit code
    // 2.
    return std::string(names[0]) == std::string("A display name of seventy characters, cut to sixty-three by the host.", 63) ? 0 : 2;
  });
  EXPECT_EQ(c.exit_code, 0) << c.output;
  for (std::string line : {"[engine modules] noversion: no vorn_engine_module_api in " + m.real("noversion") +
                               "/noversion.so: not an engine module, not loaded\n",
                           "[engine modules] neither: no vorn_engine_module_api in " + m.real("neither") + "/neither.so",
                           std::string("[engine modules] v2: built for engine module API 2, this port has 1: not loaded\n"),
                           std::string("[declines] not today\n"),
                           std::string("[engine modules] declines: the module declined to start (it logged why)\n"),
                           std::string("[engine modules] exits: the module declined to start (it logged why)\n")})
    EXPECT_TRUE(c.has_line(line)) << line << "\n" << c.output;
  // The declined module's exit handler still runs at exit: its library stayed open.
  EXPECT_EQ(read_file(m.log), "declines entry\nexits entry\nlongname entry\nlongname shutdown\nexits exit handler\n");
}

// Names m0 to m32 are 33 entries, one more than the limit, so the last one is refused and the 32
// before it stay loaded.
TEST(EngineModules, ThirtyThirdModuleIsRefused) {
  std::string text;
  for (int i = 0; i < 33; i++) text += "m" + std::to_string(i) + "\n";
  modules_dir m(text);
  for (int i = 0; i < 33; i++) {
    std::string name = "m" + std::to_string(i), folder = m.dir / ("engine_modules/" + name);
    mkdirs(folder);
    // The library must bear its folder's name, so each folder gets its own link. All of them lead
    // to the same plain.so, and each still counts as a module.
    symlink((m.real("plain") + "/plain.so").c_str(), (folder + "/" + name + ".so").c_str());
  }
  // Room for 40 names, more than the limit, so the array cannot be what holds the count at 32.
  child_result c = load_in_child([] {
    const char *names[40];
    return engine_modules_loaded(names, 40) == 32 ? 0 : 1;
  });
  EXPECT_EQ(c.exit_code, 0) << c.output;
  EXPECT_TRUE(c.has_line("[engine modules] m32: too many modules (32): not loaded\n")) << c.output;
}

TEST(EngineModules, ModuleAtAndCrashBlame) {
  modules_dir m("good\n");
  child_result c = load_in_child([&] {
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so this finds the
    // host's own copy and fails if the module was not loaded.
    void *h = dlopen((m.real("good") + "/good.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) return 1;
    if (!engine_module_at(dlsym(h, "engine_crash_here"))) return 2;
    if (engine_module_at((const void *)&load_in_child)) return 3;  // the test's own code
    engine_modules_shutdown();
    engine_modules_shutdown();  // a second call does nothing more
    return 0;
  });
  EXPECT_EQ(c.exit_code, 0) << c.output;
  // One shutdown line, although shutdown was called twice and exit() followed. Read before the
  // second child starts, because that one loads good again and writes to the same log.
  EXPECT_EQ(read_file(m.log), "good entry\ngood shutdown\n");

  temp_dir report;
  child_result crash = load_in_child([&] {
    // The folder for the report is set before the handler is installed and the crash provoked, so
    // CRASH.txt lands where the parent reads it.
    plat_crash_report_in(report.path.c_str());
    crash_handler_install();
    void *h = dlopen((m.real("good") + "/good.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    auto fn = (int (*)(int *))dlsym(h, "engine_crash_here");
    return fn(nullptr);
  });
  // 24 can only come from the crash path, as the call into the module does not return normally.
  EXPECT_EQ(crash.exit_code, 24) << crash.output;
  EXPECT_TRUE(crash.has_line("engine modules loaded (native code, so a possible cause): Good Module\n")) << crash.output;
  // rfind with position 0 can match only at the start, so the signal must be the first thing in
  // the report.
  EXPECT_EQ(read_file(report / "CRASH.txt").rfind("FATAL SIGNAL: SIGILL (4)", 0), 0u) << read_file(report / "CRASH.txt");
}

}  // namespace
