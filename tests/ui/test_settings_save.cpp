// The settings panel's change tracking and one-step save, in a temporary user folder with real mods,
// cheats and settings file: the round trip through the real readers, each writer failing in turn, a save
// cut short by a child's exit after each step, the folder syncs under strace, the footer and the Cheats tab.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <regex>

#include "input/act_live.h"
#include "mods/cheats.h"
#include "os/kernel/kernel.h"
#include "os/loader/loader_fixture.h"
#include "shell/config.h"
#include "shell/ui.h"
#include "support/child.h"
#include "ui/bottom_hud.h"
#include "ui/settings_internal.h"

using namespace sp;

namespace {

// Holds a comment and an unknown key that a save must carry over, and no [Actions section, so
// finding one later proves that the action step has written.
const char k_ini[] =
    "; my own note about these settings\n"
    "[Display]\n"
    "NotASetting = kept\n";

// Sets up the guest memory once per process: the static's initialiser runs at the first call only,
// so later tests reuse the mapping instead of mapping the region again.
void guest_memory() {
  static bool ready = [] {
    guest_window();
    kernel_map_region(0x200000, 0x10000, MEM_DATA, PERM_RW);
    return true;
  }();
  (void)ready;
}

// Frees the registered cheats and sets the count to 0 afterwards, since the slots still hold the
// freed pointers and must not be read through the old count.
void no_cheats() {
  int n = g_ncheats.load();
  for (int i = 0; i < n; i++) cheats_free(g_cheats[i]);
  g_ncheats.store(0);
}

// Puts order and on/off state into one list of strings, so a single comparison checks both; a
// disabled beta becomes "beta (off)".
std::vector<std::string> mod_names(const std::vector<ModEntry> &list) {
  std::vector<std::string> out;
  for (const ModEntry &m : list) out.push_back(std::string(m.name) + (m.enabled ? "" : " (off)"));
  return out;
}

// Gives each test its own folder with three mods, three cheats and a settings file, which the real
// code finds through environment variables. SetUp loads from there and lets opening() take the
// panel's copies. Tests then change those copies, call save() and read the files back through the
// same readers the program uses.
class SettingsSave : public testing::Test {
 protected:
  temp_dir t;
  std::string ini;

  void SetUp() override {
    ini = t / "vornrecomp.ini";
    mkdir((t / "mods").c_str(), 0755);
    mkdir((t / "cheats").c_str(), 0755);
    for (const char *m : {"alpha", "beta", "gamma"}) mkdir((t / "mods/" + m).c_str(), 0755);
    // Two cheats with names in square brackets, which can be switched, and one in braces, which
    // the Cheats tab shows as always on.
    write_file(t / "cheats/c.txt",
               "[Money]\n04000000 00000000 00000001\n[Items]\n04000000 00000004 00000002\n"
               "{Master}\n04000000 00000008 00000003\n");
    write_file(ini, k_ini);
    // The three variables have to be set before anything below loads, or the loaders would not
    // look in the temporary folder.
    setenv("VORN_CONFIG", ini.c_str(), 1);
    setenv("VORN_MODS_DIR", (t / "mods").c_str(), 1);
    setenv("VORN_CHEATS_DIR", (t / "cheats").c_str(), 1);
    guest_memory();
    // The list is global to the process, so the cheats of the test before must go before opening()
    // copies this folder's.
    no_cheats();
    config_load();
    act_init(ini.c_str());
    state_reset_for_test();
    opening();
    // Takes any request that is already waiting, so that one found after a save comes from that
    // save.
    config_second_display_take_request();
  }
  void TearDown() override {
    state_reset_for_test();
    no_cheats();
    // A hook left in place would run inside the next test's saves.
    g_save_step_hook = nullptr;
    unsetenv("VORN_CONFIG");
    unsetenv("VORN_MODS_DIR");
    unsetenv("VORN_CHEATS_DIR");
  }

  // One change of every kind: settings of each type, two mods swapped, a cheat off, a binding.
  void change_everything() {
    // These settings differ in type on purpose (integers, a float, strings, a key table and the
    // quest list), so that a round trip uses the writer and the reader for each.
    Config &w = s.working;
    w.VSync = !w.VSync;
    w.FPS = 90;
    w.FOV = 1.5f;
    snprintf(w.Server, sizeof w.Server, "hub.example.net");
    w.Keybinds[0][1] = 82;  // Up
    w.hp.count = 1;
    w.hp.quests[0] = {5, {1.5f, 1.25f, 1.0f, 1.0f}};
    w.SecondDisplay = 1;
    snprintf(w.Panels, sizeof w.Panels, "map");
    snprintf(w.Wallpaper, sizeof w.Wallpaper, "sky.bmp");
    // The swap goes to the load order file and the switched-off Money cheat to the cheat state
    // file, so those two steps of the save have something to write as well.
    std::swap(mods.edit[0], mods.edit[1]);
    cheat_tab.edit[0] = 0;
    ActionEditor &e = acts();
    e.edit.Enable = 1;
    // One alternative made of one code. set marks the binding as given; the same mark with a count
    // of 0 would mean bound to nothing.
    ActBinding b{};
    b.set = 1;
    b.count = 1;
    b.alt[0].n = 1;
    b.alt[0].codes[0] = 4;  // the A key
    act_row_set(&e.edit, 1, 0, &b);
  }
};

// After opening(), the edited and saved copies agree, so nothing counts as changed. at_start keeps
// the mod list as first read.
TEST_F(SettingsSave, OpeningTakesTheCopies) {
  EXPECT_TRUE(s.initialised);
  EXPECT_EQ(mod_names(mods.edit), (std::vector<std::string>{"alpha", "beta", "gamma"}));
  EXPECT_EQ(mods.at_start.size(), 3u);
  ASSERT_EQ(cheat_tab.edit.size(), 3u);
  EXPECT_FALSE(dirty());
  EXPECT_FALSE(pending_text());
}

// Saves one change of every kind, then compares what each reader gets from disk with the panel's
// copies. FolderSyncsAfterEachRename runs this same test in a child under strace.
TEST_F(SettingsSave, RoundTripThroughTheReaders) {
  change_everything();
  ASSERT_TRUE(dirty());
  bool traced = getenv("VORN_SETTINGS_SAVE_TRACED");  // marks the save's calls for the trace below
  // This open fails and so leaves no descriptor behind, but its path shows up in the trace and
  // marks where the save begins.
  if (traced) open("/nonexistent/settings-save-begins", O_RDONLY);
  ASSERT_TRUE(save()) << s.status;
  if (traced) open("/nonexistent/settings-save-ends", O_RDONLY);
  EXPECT_TRUE(s.saved);
  EXPECT_EQ(s.status, "");
  EXPECT_FALSE(dirty());
  EXPECT_TRUE(restart_pending());  // the mod order differs from the one first read

  // Reads the file again, so the comparisons below test what was written and not what was still in
  // memory.
  config_load();
  Config loaded = config_editable();
  EXPECT_TRUE(equal(loaded, s.working));
  // equal() gives a single yes or no; going through the settings one at a time names the key that
  // differs.
  for (int i = 0; i < g_nsettings; i++)
    EXPECT_TRUE(config_equal(&g_settings[i], &loaded, &s.working)) << g_settings[i].key;
  std::string file = read_file(ini);
  EXPECT_NE(file.find("; my own note about these settings\n"), std::string::npos) << file;
  EXPECT_NE(file.find("NotASetting = kept\n"), std::string::npos) << file;

  action_profile back;
  ASSERT_TRUE(act_load(ini.c_str(), &back));
  EXPECT_EQ(memcmp(&back, &acts().edit, sizeof back), 0);
  // The save must also put the new bindings into use, not only into the file, so the live profile
  // is compared too.
  action_profile live;
  act_get_profile(&live);
  EXPECT_EQ(memcmp(&live, &acts().edit, sizeof live), 0);

  std::vector<ModEntry> order(8);
  // mods_installed gets room for eight entries and returns how many there are; the list is cut to
  // that number before it is compared.
  order.resize((size_t)mods_installed(order.data(), 8));
  EXPECT_EQ(mod_names(order), (std::vector<std::string>{"beta", "alpha", "gamma"}));

  // Rescanning applies the stored states: only Money, the cheat that was switched off, comes back
  // off.
  cheats_rescan();
  ASSERT_EQ(cheats_count(), 3);
  EXPECT_FALSE(cheats_on(0));
  EXPECT_TRUE(cheats_on(1));
  EXPECT_TRUE(cheats_on(2));

  bottom_hud_settings hud;
  bottom_hud_settings_get(&hud);
  EXPECT_EQ(hud.second_display, 1);
  EXPECT_STREQ(hud.panels, "map");
  EXPECT_STREQ(hud.wallpaper, "sky.bmp");
  EXPECT_TRUE(config_second_display_take_request());
}

// dirty() compares values with the saved ones instead of remembering that something was touched,
// so a change that is undone leaves nothing to save.
TEST_F(SettingsSave, ChangesAndChangesBack) {
  struct Case {
    const char *what;
    std::function<void()> change;
    bool dirty;
  };
  // Floats are compared as numbers and not as bytes: -0.0 equals 0.0 and is no change, while NaN
  // differs even from itself and stays dirty. The loading indicator is left out, and so are quests
  // beyond the count.
  const Case cases[] = {
      {"a setting and back", [] { s.working.FPS++, s.working.FPS--; }, false},
      {"two mods swapped and back", [] { std::swap(mods.edit[0], mods.edit[2]), std::swap(mods.edit[0], mods.edit[2]); },
       false},
      {"a cheat toggled twice", [] { cheat_tab.edit[1] ^= 1, cheat_tab.edit[1] ^= 1; }, false},
      {"-0.0 for 0.0", [] { s.working.MouseSmoothing = 0.0f, s.baseline.MouseSmoothing = -0.0f; }, false},
      {"the loading indicator", [] { s.working.LoadingIndicator ^= 1; }, false},
      {"NaN", [] { s.working.FOV = s.baseline.FOV = NAN; }, true},
      {"friend requests alone", [] { s.working.FriendRequests ^= 1; }, true},
      {"the save folder", [] { s.working.SaveFolder[0] = 'x'; }, true},
      {"a quest factor", [] {
         // Both counts are raised to 1 so that the first quest is within the compared range; only
         // its last factor then differs.
         s.working.hp.count = s.baseline.hp.count = 1;
         s.working.hp.quests[0].factor[3] = 2;
       }, true},
      {"a quest past the count", [] { s.working.hp.quests[9].id = 99; }, false},
      {"a mod turned off", [] { mods.edit[1].enabled = 0; }, true},
      {"an action flag", [] { acts().edit.Pointer ^= 1; }, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Takes fresh copies for each case, so a change left by one case cannot make the next one
    // dirty.
    opening();
    c.change();
    EXPECT_EQ(dirty(), c.dirty);
  }
  opening();
  s.working.FriendRequests ^= 1;
  ASSERT_TRUE(save()) << s.status;
  config_load();
  EXPECT_EQ(config_editable().FriendRequests, s.working.FriendRequests);
  // A saved change alone does not ask for a restart; FriendRequests takes effect without one, in
  // contrast to FSR below.
  EXPECT_FALSE(restart_pending());
  s.working.FSR ^= 1;  // takes effect at the next start
  ASSERT_TRUE(save()) << s.status;
  EXPECT_TRUE(restart_pending());
}

// Each writer in turn cannot write: later steps do not run, the saved copies stay, the message is shown,
// the panel stays dirty; with the obstacle gone a retry writes everything.
TEST_F(SettingsSave, EachWriterFailing) {
  struct Case {
    const char *what;
    std::string obstacle;  // a folder made where the writer's temporary file goes
    bool settings_below_a_file;
    const char *status;  // empty: the settings store's own message
    bool settings_written;
  };
  // The cases follow the order in which the save writes: settings, load order, cheat states,
  // actions. In each one the steps before the obstacle succeed and those after it must not run.
  const Case cases[] = {
      {"settings", "", true, nullptr, false},
      {"load order", "mods/load_order.txt.tmp", false, "Could not write mods/load_order.txt", true},
      {"cheat states", "cheats/_off.txt.tmp", false, nullptr, true},
      {"actions", "vornrecomp.ini.actions.tmp", false, "Could not save the game actions.", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Disk and memory both go back to the starting state, since the retry at the end of the
    // previous case has written all the files.
    write_file(ini, k_ini);
    unlink((t / "mods/load_order.txt").c_str());
    unlink((t / "cheats/_off.txt").c_str());
    no_cheats();
    config_load();
    act_init(ini.c_str());
    opening();
    change_everything();
    std::string loaded = read_file(ini);
    std::string blocked = t / "blocker";
    if (c.settings_below_a_file) {
      // A path that goes through a regular file can neither be opened nor created, so the settings
      // step fails whatever the user's rights are.
      write_file(blocked, "a file, not a folder");
      setenv("VORN_CONFIG", (blocked + "/vornrecomp.ini").c_str(), 1);
    } else {
      // A writer fills a .tmp file and renames it into place; a folder of that name makes opening
      // it for writing fail.
      mkdir((t / c.obstacle).c_str(), 0755);
    }
    Config baseline = s.baseline;
    std::vector<ModEntry> mods_saved = mods.saved;
    std::vector<uint8_t> cheats_saved = cheat_tab.saved;
    // The expected messages are in English, so the language is fixed before the save.
    s.working.Language = 0;
    EXPECT_FALSE(save());
    if (c.status) { EXPECT_EQ(s.status, c.status); }
    EXPECT_FALSE(s.status.empty());
    EXPECT_FALSE(s.saved);
    EXPECT_TRUE(dirty());
    // The baseline stays put even where the settings file was already written: it moves only when
    // the whole save succeeds, which keeps the panel dirty for the retry.
    EXPECT_EQ(memcmp(&baseline, &s.baseline, sizeof baseline), 0);
    EXPECT_EQ(read_file(ini) != loaded, c.settings_written);
    bool order_failed = c.obstacle.find("load_order") != std::string::npos;
    bool cheats_failed = c.obstacle.find("_off") != std::string::npos;
    // True when the save stopped at the load order or before it, so neither that file nor the
    // cheat states can have been written.
    bool later_than_order = c.settings_below_a_file || order_failed;
    if (later_than_order) { EXPECT_EQ(mod_names(mods.saved), mod_names(mods_saved)); }
    EXPECT_EQ(access((t / "mods/load_order.txt").c_str(), F_OK) == 0, !later_than_order);
    if (later_than_order || cheats_failed) { EXPECT_EQ(cheat_tab.saved, cheats_saved); }
    EXPECT_EQ(access((t / "cheats/_off.txt").c_str(), F_OK) == 0, !(later_than_order || cheats_failed));
    // The actions come last, so their section is missing whichever of the four steps failed.
    EXPECT_EQ(read_file(ini).find("[Actions"), std::string::npos);

    // The obstacle gone, the retry writes all four.
    setenv("VORN_CONFIG", ini.c_str(), 1);
    // Does nothing when there is no blocker, that is, in every case but the first.
    unlink(blocked.c_str());
    if (!c.obstacle.empty()) rmdir((t / c.obstacle).c_str());
    ASSERT_TRUE(save()) << s.status;
    EXPECT_FALSE(dirty());
    EXPECT_NE(read_file(ini).find("[Actions"), std::string::npos);
    EXPECT_EQ(access((t / "mods/load_order.txt").c_str(), F_OK), 0);
    EXPECT_NE(read_file(t / "cheats/_off.txt").find("Money"), std::string::npos);
  }
}

// A save cut short after step k: every file wholly old or wholly new, the settings file still loads and
// its [Actions...] sections parse.
TEST_F(SettingsSave, CutShortAfterEachStep) {
  // The hook reports a step once it is done: 2 is the settings, 3 the load order and 4 the cheat
  // states. Stopping after 3, for example, leaves a new load order and no cheat state file.
  for (int k : {2, 3, 4}) {
    SCOPED_TRACE(testing::Message() << "after step " << k);
    write_file(ini, k_ini);
    unlink((t / "mods/load_order.txt").c_str());
    unlink((t / "cheats/_off.txt").c_str());
    no_cheats();
    config_load();
    act_init(ini.c_str());
    opening();
    change_everything();
    // Empties the output buffers before the fork, so the child does not inherit pending text that
    // could then be printed twice.
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
      // A lambda without captures can still read a static, so the step to stop at is passed
      // through one.
      static int stop_at;
      stop_at = k;
      g_save_step_hook = [](int step) {
        // _exit runs no destructors and no exit handlers, much as if the process had been killed
        // there, so the child does nothing more to the folder the parent is about to check.
        if (step == stop_at) _exit(7);
      };
      save();
      // Reached only if the hook never saw step k; the exit code 0 then fails the check for 7.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    // The settings: new from step 2 on, its actions still the old ones.
    std::string file = read_file(ini);
    EXPECT_NE(file.find("Server = hub.example.net"), std::string::npos) << file;
    EXPECT_EQ(file.find("[Actions"), std::string::npos);
    // The child's save changed only the child's memory, so the parent has to load the file to see
    // the result.
    config_load();
    EXPECT_STREQ(config_editable().Server, "hub.example.net");
    action_profile p;
    // A file with no action section still loads as a valid profile.
    EXPECT_TRUE(act_load(ini.c_str(), &p));
    // The load order and the cheat states: absent (old) or whole (new), never a temporary file left.
    bool order_new = access((t / "mods/load_order.txt").c_str(), F_OK) == 0;
    EXPECT_EQ(order_new, k >= 3);
    if (order_new) {
      std::vector<ModEntry> order(8);
      order.resize((size_t)mods_installed(order.data(), 8));
      EXPECT_EQ(mod_names(order), (std::vector<std::string>{"beta", "alpha", "gamma"}));
    }
    bool off_new = access((t / "cheats/_off.txt").c_str(), F_OK) == 0;
    EXPECT_EQ(off_new, k >= 4);
    if (off_new) { EXPECT_NE(read_file(t / "cheats/_off.txt").find("c.txt\tMoney\n"), std::string::npos); }
    // Each step has renamed its temporary file before the hook runs, so a cut between steps leaves
    // none behind.
    EXPECT_NE(access((t / "mods/load_order.txt.tmp").c_str(), F_OK), 0);
    EXPECT_NE(access((t / "cheats/_off.txt.tmp").c_str(), F_OK), 0);
  }
}

// Under strace: every rename of the save is followed by an fsync of the folder it renamed into.
TEST_F(SettingsSave, FolderSyncsAfterEachRename) {
  // The variable is set only for the traced child, so this keeps the test from starting a second
  // strace inside the first.
  if (getenv("VORN_SETTINGS_SAVE_TRACED")) GTEST_SKIP() << "inside the traced run";
  std::string trace = t / "trace.txt";
  char self[4096] = "";
  // readlink does not terminate its result; the zero-filled buffer, read one byte short, does.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  // Only these three calls are recorded, so a rename made through another system call would not be
  // counted. The filter limits the child to the one test that prints the markers.
  child_result r = run_program({"/usr/bin/strace", "-f", "-e", "trace=openat,rename,fsync", "-o", trace,
                                self, "--gtest_filter=SettingsSave.RoundTripThroughTheReaders"},
                               {"VORN_SETTINGS_SAVE_TRACED=1"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::ifstream in(trace);
  std::string line;
  std::map<std::string, std::string> fd_path;  // open folder descriptors
  std::vector<std::string> waiting;            // folders renamed into and not yet synced
  int renames = 0;
  // Two patterns for the same call, because the flags may be printed in either order.
  std::regex open_dir(R"re(openat\(AT_FDCWD, "([^"]+)", O_RDONLY\|O_CLOEXEC\|O_DIRECTORY\) = (\d+))re");
  std::regex open_dir2(R"re(openat\(AT_FDCWD, "([^"]+)", O_RDONLY\|O_DIRECTORY\|O_CLOEXEC\) = (\d+))re");
  // Matches only renames that returned 0 and captures the target path.
  std::regex renamed(R"re(rename\("[^"]+", "([^"]+)"\)\s+= 0)re");
  std::regex synced(R"re(fsync\((\d+)\)\s+= 0)re");
  std::smatch m;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.find("settings-save-begins") != std::string::npos) inside = true;
    if (line.find("settings-save-ends") != std::string::npos) break;
    if (!inside) continue;
    if (std::regex_search(line, m, renamed)) {
      std::string target = m[1].str();
      // What has to be synced is the folder that holds the target, so the file name is cut off.
      waiting.push_back(target.substr(0, target.rfind('/')));
      renames++;
    } else if (std::regex_search(line, m, open_dir) || std::regex_search(line, m, open_dir2)) {
      fd_path[m[2].str()] = m[1].str();
    } else if (std::regex_search(line, m, synced) && fd_path.count(m[1].str())) {
      std::string folder = fd_path[m[1].str()];
      // One sync settles every earlier rename into that folder. Erasing moves the later entries
      // down, so i steps back to look at the same index again; at 0 it wraps round and the loop's
      // i++ brings it back to 0.
      for (size_t i = 0; i < waiting.size(); i++)
        if (waiting[i] == folder) waiting.erase(waiting.begin() + (long)i--);
    }
  }
  EXPECT_EQ(renames, 4);  // settings, load order, cheat states, actions
  EXPECT_TRUE(waiting.empty()) << "not synced: " << testing::PrintToString(waiting);
}

// A save first confirms the text of an open entry, even with a dialog on top of it. If the text is
// refused, the panel returns to the entry and no file is touched.
TEST_F(SettingsSave, EntryStillOpen) {
  std::vector<Row> rows;
  text(rows, "server", "Hub server", s.working.Server, sizeof s.working.Server, "", "Server");
  rows[0].activate();
  s.entry_text = "a;b";  // typed, not confirmed, and refused
  push(VIEW_UNSAVED, "dialog.cancel");
  ASSERT_TRUE(pending_text());
  std::string before = read_file(ini);
  EXPECT_FALSE(save());
  EXPECT_EQ(s.view, VIEW_ENTRY);
  EXPECT_EQ(s.status, "Invalid hub server or matchmaking key (no newlines, ';' or '#').");
  EXPECT_EQ(read_file(ini), before);
  EXPECT_FALSE(access((t / "mods/load_order.txt").c_str(), F_OK) == 0);
  // Confirmed by the save when it is valid.
  s.entry_text = "hub.example.net";
  ASSERT_TRUE(save()) << s.status;
  // Confirming also makes the accepted text the entry's new starting point, which is why it no
  // longer counts as pending.
  EXPECT_EQ(s.text_start, "hub.example.net");
  EXPECT_FALSE(pending_text());
  config_load();
  EXPECT_STREQ(config_editable().Server, "hub.example.net");
}

TEST_F(SettingsSave, SimpleLayoutWithMenusUnset) {
  ActionEditor &e = acts();
  e.layout = 1;
  e.edit.Enable = 1;
  e.edit.Layout = 0;
  ActBinding none{};
  none.set = 1;  // set, bound to nothing
  // Unbinds, in the keyboard scheme, each row whose first action is 6. The save still succeeds,
  // and the status then carries a warning instead of an error.
  for (int r = 0; r < act_row_count(); r++)
    if (act_row(r)->actions[0] == 6) act_row_set(&e.edit, 1, r, &none);
  ASSERT_TRUE(save());
  EXPECT_EQ(e.saved.Layout, 1);  // an unset layout takes the editor's
  EXPECT_EQ(s.status, "Saved. Not set: Confirm / talk / examine (A) (Keyboard). The menus cannot be used or left with "
                      "the scheme that has it unset.");
  EXPECT_TRUE(s.saved);
}

// Every tab ends in the same footer, with save and reset as the last two rows; tab 8 puts restart
// and exit before them.
TEST_F(SettingsSave, FooterRows) {
  for (int tab = 0; tab < 10; tab++) {
    SCOPED_TRACE(tab);
    s.tab = tab;
    std::vector<Row> rows = main_rows(false);
    std::vector<std::string> keys;
    for (const Row &r : rows) keys.push_back(r.key);
    std::vector<std::string> tail = {"actions.gap", "save", "reset"};
    if (tab == 8) tail = {"actions.gap", "restart", "exit", "save", "reset"};
    ASSERT_GE(keys.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(keys.end() - (long)tail.size(), keys.end()), tail);
    EXPECT_FALSE(rows[rows.size() - 2].enabled);  // save, with nothing to save
  }
  s.tab = 8;
  s.working.VSync ^= 1;
  std::vector<Row> rows = main_rows();
  Row &save_row = rows[rows.size() - 2];
  EXPECT_TRUE(save_row.enabled);
  save_row.activate();
  // The row only raises a request; the save itself does not run inside the callback.
  EXPECT_EQ(s.save_requested, 1);
  struct Push {
    const char *key;
    int view;
  };
  for (Push p : {Push{"restart", VIEW_RESTART}, Push{"exit", VIEW_EXIT}, Push{"reset", VIEW_RESET}}) {
    // The rows are built once and used for all three presses; pop() brings the panel back in
    // between, so the dialogs do not pile up.
    for (Row &r : rows)
      if (r.key == p.key) r.activate();
    EXPECT_EQ(s.view, p.view) << p.key;
    EXPECT_EQ(s.focus, "dialog.cancel");
    pop();
  }
}

TEST_F(SettingsSave, ButtonRows) {
  std::vector<Row> rows;
  move_row(rows);
  EXPECT_TRUE(rows.empty());  // only while detached
  detach_row(rows);
  EXPECT_EQ(rows[0].label, "Detach menu");
  // A size other than 0 stands for a window the user has resized, so the check after attaching
  // shows that it was cleared.
  s.custom_size[0] = 500;
  rows[0].activate();
  EXPECT_TRUE(s.detached);
  rows[0].activate();
  EXPECT_FALSE(s.detached);
  EXPECT_EQ(s.custom_size[0], 0);  // attached again: the next detach starts at the usual size
  s.detached = true;
  rows.clear();
  detach_row(rows);
  EXPECT_EQ(rows[0].label, "Attach menu");
  // Opening the move view copies the current position into move_origin, as the 70 checked below
  // shows.
  s.custom_pos[0] = 70, s.custom_pos[1] = 30;
  move_row(rows);
  ASSERT_EQ(rows.size(), 2u);
  rows[1].activate();
  EXPECT_EQ(s.view, VIEW_MOVE);
  EXPECT_EQ(s.focus, "move.accept");
  EXPECT_EQ(s.move_origin[0], 70);
  pop();

  rows.clear();
  // Each call adds a pick row and a reset row: first the save folder's as rows 0 and 1, then the
  // backup folder's as rows 2 and 3.
  folder_rows(rows, false);
  folder_rows(rows, true);
  EXPECT_EQ(rows[0].key, "save.location.pick");
  EXPECT_FALSE(rows[1].enabled);  // nothing to reset
  EXPECT_EQ(rows[3].key, "backup.location.reset");
  // With a folder set, the reset row becomes enabled, and pressing it empties the field again.
  snprintf(s.working.BackupLocation, sizeof s.working.BackupLocation, "/tmp/b");
  rows.clear();
  folder_rows(rows, true);
  ASSERT_TRUE(rows[1].enabled);
  rows[1].activate();
  EXPECT_STREQ(s.working.BackupLocation, "");

  rows.clear();
  keybinds_row(rows);
  actions_row(rows);
  rows[0].activate();
  EXPECT_EQ(s.view, VIEW_KEYBINDS);
  EXPECT_EQ(s.focus, "bind.0");
  rows[1].activate();
  EXPECT_EQ(s.view, VIEW_ACTIONS);
  EXPECT_EQ(s.focus, "act.enable");
}

// The tab starts with the add row and a header, so cheat i is row i + 2 until the footer begins.
TEST_F(SettingsSave, CheatsTab) {
  s.tab = 7;
  std::vector<Row> rows = main_rows(false);
  ASSERT_EQ(rows[0].key, "cheats.add");
  EXPECT_EQ(rows[1].key, "cheats.header");
  ASSERT_EQ(rows[2].key, "cheat.0");
  EXPECT_EQ(rows[2].label, "Money");
  EXPECT_EQ(rows[2].help, "c.txt");
  EXPECT_EQ(rows[2].value, "On");
  EXPECT_EQ(rows[4].label, "Master");
  EXPECT_EQ(rows[4].value, "Always on");
  // An always-on cheat has neither callback, so no press can change it.
  EXPECT_FALSE(rows[4].adjust || rows[4].activate);
  // Set by hand to show that switching a cheat takes the saved mark away.
  s.saved = true;
  rows[3].activate();
  EXPECT_EQ(cheat_tab.edit[1], 0);
  EXPECT_FALSE(s.saved);
  rows[3].adjust(+1);
  EXPECT_EQ(cheat_tab.edit[1], 1);
  EXPECT_FALSE(dirty());

  // Pasting: a refusal keeps the entry with the message, two cheats come in on and saved.
  rows[0].activate();
  EXPECT_EQ(s.view, VIEW_ENTRY);
  EXPECT_EQ(s.focus, "key.paste");
  EXPECT_TRUE(s.paste_only);
  EXPECT_EQ(s.max_len, 65536u);
  std::string message;
  EXPECT_FALSE(s.accept("04000000 00000000 00000001", message));
  EXPECT_EQ(message, "No cheat name: the codes need a [Name] line above them");
  EXPECT_EQ(cheat_tab.edit.size(), 3u);
  // Accepted cheats go into the edited and the saved copies alike, so the list grows from 3 to 5
  // without making the panel dirty.
  EXPECT_TRUE(s.accept("[One]\n04000000 00000010 00000001\n[Two]\n04000000 00000014 00000001\n", message)) << message;
  EXPECT_EQ(cheat_tab.edit.size(), 5u);
  EXPECT_FALSE(dirty());
  // A row keeps the text it was built with, so the rows have to be built again to show the new
  // cheats.
  rows = main_rows(false);
  EXPECT_EQ(rows[5].label, "One");
  EXPECT_EQ(rows[5].value, "On");
  EXPECT_EQ(rows[6].value, "On");

  // No cheats at all.
  no_cheats();
  // The tab's copies are emptied along with the global list, so both agree that there are no
  // cheats.
  cheat_tab = Cheats{};
  rows = main_rows(false);
  ASSERT_EQ(rows[2].key, "cheats.none");
  // The placeholder can be focused and pressed like any other row; the footer follows it directly.
  EXPECT_TRUE(rows[2].enabled);
  rows[2].activate();
  EXPECT_EQ(rows[3].key, "actions.gap");
}

}  // namespace

namespace {

// Returns a copy of the first row with the key, so its callbacks can be used after the list is
// gone. A missing key is recorded as a failure and gives a default row.
Row row_of(std::vector<Row> rows, const std::string &key) {
  for (Row &r : rows)
    if (r.key == key) return r;
  ADD_FAILURE() << "no row " << key;
  return Row{};
}

// The dialogs with the real save: closing, exiting and restarting save first and only go on when the
// save succeeded; a discard puts every copy back.
TEST_F(SettingsSave, Dialogs) {
  // Clears any request left by an earlier test, since the checks below read what the dialogs ask
  // for.
  ui_take_request();
  bool open = true;
  s.working.VSync ^= 1;
  push(VIEW_UNSAVED, "dialog.cancel");
  // The folder in this path does not exist, so the settings cannot be written and the save fails
  // at its first file.
  setenv("VORN_CONFIG", (t / "missing/below/vornrecomp.ini").c_str(), 1);
  row_of(rows_for_view(&open), "dialog.save").activate();
  EXPECT_TRUE(open);  // the failed save keeps the panel open, with its message
  EXPECT_FALSE(s.status.empty());
  EXPECT_EQ(s.view, VIEW_UNSAVED);
  setenv("VORN_CONFIG", ini.c_str(), 1);
  row_of(rows_for_view(&open), "dialog.save").activate();
  EXPECT_FALSE(open);
  EXPECT_FALSE(dirty());

  // Discard: the working copies go back to the saved ones; a reopening shows the saved values.
  open = true;
  int vsync = s.working.VSync;
  s.working.VSync ^= 1;
  cheat_tab.edit[0] ^= 1;
  std::swap(mods.edit[0], mods.edit[1]);
  acts().edit.Pointer ^= 1;
  // The saved mark and the status are set by hand so that the discard has something to clear.
  s.saved = true;
  s.status = "x";
  push(VIEW_UNSAVED, "dialog.cancel");
  row_of(rows_for_view(&open), "dialog.discard").activate();
  EXPECT_FALSE(open);
  EXPECT_FALSE(dirty());
  EXPECT_FALSE(s.saved);
  EXPECT_TRUE(s.status.empty());
  opening();
  EXPECT_EQ(s.working.VSync, vsync);

  // Exit with nothing to save: at once; with changes: saved first.
  push(VIEW_EXIT, "dialog.cancel");
  // The panel is clean after the discard, so the exit request comes without a save.
  row_of(rows_for_view(&open), "dialog.exit").activate();
  EXPECT_EQ(ui_take_request(), UI_REQ_EXIT);  // the exit request
  std::string before = read_file(ini);
  s.working.FPS = 45;
  // The exit dialog is still the current view, so its button can be pressed again, this time with
  // a change to write first.
  row_of(rows_for_view(&open), "dialog.exit").activate();
  EXPECT_EQ(ui_take_request(), UI_REQ_EXIT);
  EXPECT_NE(read_file(ini), before);
  EXPECT_FALSE(dirty());
  // With a changed open entry: the save confirms it first.
  std::vector<Row> rows;
  text(rows, "server", "Hub server", s.working.Server, sizeof s.working.Server, "", "Server");
  rows[0].activate();
  s.entry_text = "hub.example.org";
  // The dialog lies over the open entry, whose text has not been confirmed yet.
  push(VIEW_EXIT, "dialog.cancel");
  row_of(rows_for_view(&open), "dialog.exit").activate();
  EXPECT_EQ(ui_take_request(), UI_REQ_EXIT);
  config_load();
  EXPECT_STREQ(config_editable().Server, "hub.example.org");
  // A refused entry: no exit.
  s.entry_text = "a;b";
  row_of(rows_for_view(&open), "dialog.exit").activate();
  // The refused text stops the save, and with it the exit: no request is raised and the entry is
  // shown again.
  EXPECT_EQ(ui_take_request(), 0);
  EXPECT_EQ(s.view, VIEW_ENTRY);
  // The first pop leaves the entry, the second the exit dialog that was opened before it.
  pop();
  pop();

  // Restart saves, then asks; the main loop's refusal shows in the status line.
  s.working.FPS = 50;
  push(VIEW_RESTART, "dialog.cancel");
  row_of(rows_for_view(&open), "dialog.restart").activate();
  EXPECT_EQ(ui_take_request(), UI_REQ_RESTART);
  EXPECT_FALSE(dirty());
  rows_for_view(&open);
  EXPECT_TRUE(s.status.empty());  // nothing refused it
}

}  // namespace
