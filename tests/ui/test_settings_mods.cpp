// The settings panel's Mods tab over mod folders in a temporary mods folder, scanned by the real conflict
// scan: its rows and their choices, the counted conflicts and the conflicts view, the suggested order,
// the rescan, 257 mods, names the load order cannot hold, and the save read back by the listing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstring>
#include <thread>

#include "mods/mods.h"
#include "mods/mods_fixture.h"
#include "support/child.h"
#include "ui/settings_fixture.h"
#include "ui/settings_internal.h"
#include "ui/settings_rows.h"

using namespace sp;

namespace {

class SettingsMods : public testing::Test {
 public:
  temp_dir t;
  std::string dir;
  void SetUp() override {
    settings_user_folder(t, "[Display]\n");
    dir = t / "mods";
    state_reset_for_test();
  }
  void TearDown() override {
    wait_scan();
    state_reset_for_test();
    settings_user_folder_end();
  }
  // A mod of `files` text files under romfs/nativeNX/text; file k holds `content(k)`.
  void mod(const std::string &name, int files, const std::function<std::string(int)> &content) {
    mkdirs(dir + "/" + name);
    for (int k = 0; k < files; k++) put_file(dir + "/" + name + "/romfs/nativeNX/text/f" + std::to_string(k) + ".txt", content(k));
  }
  void order(const std::string &text) { write_file(dir + "/load_order.txt", text); }
  void open_list() {
    mods.edit.resize(MODS_MAX);
    mods.edit.resize((size_t)mods_installed(mods.edit.data(), MODS_MAX));
    mods.saved = mods.edit;
    mods.scan.reset();
  }
  static void wait_scan() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (mods.scan && !mods.scan->done.load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The tab's rows once its scan is done.
  static std::vector<Row> rows() {
    std::vector<Row> r;
    mods_rows(r);  // starts the scan when there is none
    wait_scan();
    r.clear();
    mods_rows(r);
    return r;
  }
};

std::vector<std::string> names() {
  std::vector<std::string> out;
  for (const ModEntry &m : mods.edit) out.push_back(std::string(m.name) + (m.enabled ? "" : " (off)"));
  return out;
}

// Opens a row's choice list and picks item i.
void pick(Row &r, int i) {
  ASSERT_TRUE(r.activate) << r.key;
  r.activate();
  ASSERT_TRUE(s.dropdown_open);
  std::function<void(int)> set = s.on_choice;
  s.dropdown_open = false;
  set(i);
}

TEST_F(SettingsMods, NoMods) {
  mkdirs(dir);
  open_list();
  // While a scan runs (one that never ends here).
  mods.scan = std::make_shared<ScanResult>();
  std::vector<Row> r;
  mods_rows(r);
  EXPECT_EQ(keys_of(r)[2], "mods.scanning");
  EXPECT_EQ(r[2].label, "Checking for conflicts...");
  EXPECT_FALSE(find(r, "mods.suggest")->enabled);
  mods.scan.reset();
  r = rows();
  EXPECT_EQ(keys_of(r), (std::vector<std::string>{"mods.none", "mods.header", "mods.clear", "mods.suggest",
                                                  "mods.rescan", "mods.forge.header", "mods.forge"}));
  EXPECT_EQ(r[0].label, "No mods found in the mods folder");
  EXPECT_TRUE(r[0].enabled);
  r[0].activate();
  EXPECT_FALSE(find(r, "mods.suggest")->enabled);
  EXPECT_FALSE(find(r, "mods.forge")->enabled);  // no plugin started
  EXPECT_FALSE(find(r, "mods.forge")->help.empty());
}

// Small (3 files) before Big (40 files), both changing f0 differently; Copy carries Small's f1 as it is
// (no conflict); Off, turned off, changes Big's f2.
void four_mods(SettingsMods *m) {
  m->mod("Big", 40, [](int k) { return "big " + std::to_string(k); });
  m->mod("Small", 3, [](int k) { return k == 0 ? "small" : "big " + std::to_string(k); });
  put_file(m->dir + "/Copy/romfs/nativeNX/text/f1.txt", "big 1");
  put_file(m->dir + "/Copy/romfs/nativeNX/copy/only.txt", "copy only");
  m->mod("Off", 3, [](int k) { return k == 2 ? "changed" : "big " + std::to_string(k); });
}

TEST_F(SettingsMods, ConflictsFromTheScan) {
  four_mods(this);
  order("# Written by the Mods tab\nSmall\nBig\nCopy\n# off: Off\n");
  open_list();
  ASSERT_EQ(names(), (std::vector<std::string>{"Small", "Big", "Copy", "Off (off)"}));
  std::vector<Row> r = rows();
  EXPECT_EQ(keys_of(r), (std::vector<std::string>{"mod.Small", "mod.Big", "mod.Copy", "mod.Off", "mods.header",
                                                  "mods.conflicts", "mods.suggest", "mods.rescan", "mods.forge.header",
                                                  "mods.forge"}));
  EXPECT_EQ(r[0].value, "On !");
  EXPECT_EQ(r[1].value, "On !");
  EXPECT_EQ(r[2].value, "On");
  EXPECT_EQ(r[3].value, "Off");
  EXPECT_TRUE(r[0].restart && r[0].arrow);
  Row *conflicts = find(r, "mods.conflicts");
  EXPECT_EQ(conflicts->label, "Mods change the same files (1): select to review");
  EXPECT_EQ(conflicts->value, "!");
  conflicts->activate();
  EXPECT_EQ(s.view, VIEW_CONFLICTS);
  std::vector<Row> view = rows_for_view(nullptr);
  ASSERT_EQ(keys_of(view).size(), 2u);
  EXPECT_EQ(view[1].key, "conflicts.back");
  EXPECT_EQ(view[0].label, "Small and Big both change 1 file(s); Big is used");
  EXPECT_TRUE(view[0].arrow);

  // The later one is used: choosing it changes nothing; choosing the earlier puts it after the other.
  view[0].activate();
  EXPECT_EQ(s.choice_texts, (std::vector<std::string>{"Use Small", "Use Big"}));
  EXPECT_EQ(s.focus, "choice.1");
  s.dropdown_open = false;
  s.saved = true;
  pick(view[0], 1);
  EXPECT_EQ(names()[0], "Small");
  EXPECT_TRUE(s.saved);
  pick(view[0], 0);
  EXPECT_EQ(names(), (std::vector<std::string>{"Big", "Small", "Copy", "Off (off)"}));
  EXPECT_FALSE(s.saved);
  view = rows_for_view(nullptr);
  EXPECT_EQ(view[0].label, "Big and Small both change 1 file(s); Small is used");
  view[1].activate();
  EXPECT_EQ(s.view, VIEW_MAIN);

  // Turning one of the pair off drops the conflict and the marks without a new scan; Off turned on
  // brings its own conflict with Big.
  ScanResult *scan = mods.scan.get();
  r = rows();
  find(r, "mod.Small")->adjust(-1);
  r = rows();
  EXPECT_EQ(mods.scan.get(), scan);
  EXPECT_EQ(find(r, "mod.Big")->value, "On");
  EXPECT_NE(find(r, "mods.clear"), nullptr);
  std::vector<Row> none;
  conflict_rows(none);
  EXPECT_TRUE(none.empty());
  find(r, "mod.Off")->adjust(1);
  r = rows();
  EXPECT_EQ(find(r, "mod.Off")->value, "On !");
  EXPECT_EQ(find(r, "mods.conflicts")->label, "Mods change the same files (1): select to review");
}

TEST_F(SettingsMods, SuggestedOrder) {
  four_mods(this);
  order("# Written by the Mods tab\nCopy\nSmall\nBig\n# off: Off\n");
  open_list();
  std::vector<Row> r = rows();
  Row *suggest = find(r, "mods.suggest");
  ASSERT_TRUE(suggest->enabled);
  // The 3-file mod goes after the 40-file mod, in the places the two held; the others stay.
  suggest->activate();
  EXPECT_EQ(names(), (std::vector<std::string>{"Copy", "Big", "Small", "Off (off)"}));
  EXPECT_FALSE(find(r = rows(), "mods.suggest")->enabled);

  // Saved, then listed back in that order.
  char message[512] = "";
  ASSERT_TRUE(mods_save_order(mods.edit.data(), (int)mods.edit.size(), message, sizeof message));
  std::vector<ModEntry> back(MODS_MAX);
  back.resize((size_t)mods_installed(back.data(), MODS_MAX));
  mods.edit = back;
  EXPECT_EQ(names(), (std::vector<std::string>{"Copy", "Big", "Small", "Off (off)"}));
}

TEST_F(SettingsMods, EqualCountsKeepTheirOrder) {
  mod("One", 2, [](int k) { return "one " + std::to_string(k); });
  mod("Two", 2, [](int k) { return "two " + std::to_string(k); });
  order("# Written by the Mods tab\nTwo\nOne\n");
  open_list();
  std::vector<Row> r = rows();
  EXPECT_NE(find(r, "mods.conflicts"), nullptr);
  EXPECT_FALSE(find(r, "mods.suggest")->enabled);
  EXPECT_EQ(names(), (std::vector<std::string>{"Two", "One"}));
}

TEST_F(SettingsMods, ModRowChoices) {
  mod("A", 1, [](int) { return "a"; });
  mod("B", 1, [](int) { return "b"; });
  mod("C", 1, [](int) { return "c"; });
  open_list();
  ASSERT_EQ(names(), (std::vector<std::string>{"A", "B", "C"}));
  std::vector<Row> r = rows();
  r[0].activate();
  EXPECT_EQ(s.choice_texts, (std::vector<std::string>{"Turn off", "Move up", "Move down"}));
  EXPECT_EQ(s.choice, -1);  // nothing preselected
  s.dropdown_open = false;
  s.saved = true;
  pick(r[0], 1);  // Move up on the first
  pick(r[2], 2);  // Move down on the last
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_TRUE(s.saved);
  r[1].adjust(1);  // already on
  EXPECT_TRUE(s.saved);
  pick(r[0], 2);
  EXPECT_EQ(names(), (std::vector<std::string>{"B", "A", "C"}));
  EXPECT_FALSE(s.saved);
  pick(r[2], 1);  // C, found by name where it is now
  EXPECT_EQ(names(), (std::vector<std::string>{"B", "C", "A"}));
  pick(r[1], 0);  // B turned off
  EXPECT_EQ(names(), (std::vector<std::string>{"B (off)", "C", "A"}));
  pick(r[1], 0);  // the list was opened with B on: it stays off
  EXPECT_EQ(names()[0], "B (off)");
  r = rows();
  EXPECT_EQ(r[0].value, "Off");
  r[0].activate();
  EXPECT_EQ(s.choice_texts[0], "Turn on");
  s.dropdown_open = false;
  r[0].adjust(1);
  EXPECT_EQ(names()[0], "B");
  // A mod gone from the list: its callbacks do nothing.
  mods.edit.erase(mods.edit.begin());
  pick(r[0], 2);
  r[0].adjust(-1);
  EXPECT_EQ(names(), (std::vector<std::string>{"C", "A"}));
}

TEST_F(SettingsMods, Rescan) {
  mod("A", 1, [](int) { return "a"; });
  mod("B", 1, [](int) { return "b"; });
  mod("C", 1, [](int) { return "c"; });
  order("# Written by the Mods tab\nC\n# off: B\nA\n");
  open_list();
  std::vector<Row> r = rows();
  std::shared_ptr<ScanResult> before = mods.scan;
  std::string gone = dir + "/B";
  put_file(dir + "/New/romfs/x.txt", "n");
  ASSERT_EQ(system(("rm -rf '" + gone + "'").c_str()), 0);
  s.saved = true;
  find(r, "mods.rescan")->activate();
  EXPECT_EQ(names(), (std::vector<std::string>{"C", "A", "New"}));
  EXPECT_EQ(mods.scan, nullptr);
  EXPECT_TRUE(s.saved);
  std::vector<Row> again;
  mods_rows(again);
  EXPECT_NE(mods.scan, before);
  EXPECT_NE(mods.scan, nullptr);
}

TEST_F(SettingsMods, AtMost256Scanned) {
  mkdirs(dir);
  for (int i = 0; i < 257; i++) {
    ModEntry m{};
    snprintf(m.name, sizeof m.name, "m%03d", i);
    m.enabled = 1;
    mods.edit.push_back(m);
  }
  rows();
  EXPECT_EQ(mods.scan->names.size(), 257u);
  EXPECT_EQ(mods.scan->result.mod_count, 256);
}

// Names from the user's own folders: shown and kept wherever the load order can hold them; those it
// cannot are not written, load as new mods do and are named in the log.
TEST_F(SettingsMods, NamesTheLoadOrderCannotHold) {
  std::string n127(127, 'n'), percent = "100% %s %d", bad_utf8 = "caf\xe9", blank = "trailing ";
  std::vector<std::string> held = {n127, percent, bad_utf8, blank, "plain"};
  std::vector<std::string> not_held = {"line\nfeed", "carriage\rreturn", "#hash", " space", "\ttab"};
  for (const std::string &n : held) mkdirs(dir + "/" + n);
  for (const std::string &n : not_held) mkdirs(dir + "/" + n);
  open_list();
  ASSERT_EQ(mods.edit.size(), 10u);
  std::vector<Row> r = rows();
  Row *p = find(r, "mod." + percent);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->label, percent);  // user text is never a format
  ASSERT_NE(find(r, "mod." + bad_utf8), nullptr);
  EXPECT_NE(find(r, "mod." + n127), nullptr);

  // Every mod off, the list reversed, then saved in a child whose log we read.
  for (ModEntry &m : mods.edit) m.enabled = 0;
  std::reverse(mods.edit.begin(), mods.edit.end());
  std::vector<ModEntry> saved = mods.edit;
  child_result c = run_child([&] {
    char message[512];
    return mods_save_order(saved.data(), (int)saved.size(), message, sizeof message) ? 0 : 1;
  });
  ASSERT_EQ(c.exit_code, 0) << c.output;
  EXPECT_EQ(c.times("cannot keep its place or state in load_order.txt"), not_held.size()) << c.output;
  EXPECT_TRUE(c.has_line("\"line?feed\"")) << c.output;
  EXPECT_TRUE(c.has_line("\"?tab\"")) << c.output;

  // Read back: the held names in their saved order and state, the others after them, on.
  std::vector<ModEntry> back(MODS_MAX);
  back.resize((size_t)mods_installed(back.data(), MODS_MAX));
  ASSERT_EQ(back.size(), 10u);
  std::vector<std::string> expect_held;
  for (const ModEntry &m : saved)
    if (std::find(held.begin(), held.end(), m.name) != held.end()) expect_held.push_back(m.name);
  for (size_t i = 0; i < back.size(); i++) {
    std::string name = back[i].name;
    if (i < held.size()) {
      EXPECT_EQ(name, expect_held[i]);
      EXPECT_EQ(back[i].enabled, 0) << name;
    } else {
      EXPECT_NE(std::find(not_held.begin(), not_held.end(), name), not_held.end()) << name;
      EXPECT_EQ(back[i].enabled, 1) << name;
    }
  }
}

}  // namespace
