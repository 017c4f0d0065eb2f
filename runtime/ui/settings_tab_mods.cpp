// The settings panel's Mods tab: the working load order with each mod's state, the conflict scan that
// runs on a thread of its own over the mod folders, the Mod conflicts view with the choice of which mod
// is used, the suggested order, the rescan of the mods folder and the way into the Forge plugin menu.
#include <strings.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "mods/forge.h"
#include "shell/plat.h"
#include "ui/settings_internal.h"

namespace sp {

static std::string name_of(const ModEntry &m) { return std::string(m.name, strnlen(m.name, sizeof m.name)); }

int mod_index(const std::string &name) {
  for (size_t i = 0; i < mods.edit.size(); i++)
    if (name_of(mods.edit[i]) == name) return (int)i;
  return -1;
}

static std::string shown_name(const std::string &name) {
  char out[512];
  return plat_utf8_path(name.c_str(), out, sizeof out);
}

static void start_scan() {
  auto scan = std::make_shared<ScanResult>();
  for (const ModEntry &m : mods.edit) scan->names.push_back(name_of(m));
  std::stable_sort(scan->names.begin(), scan->names.end(),
                   [](const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
  mods.scan = scan;
  std::thread([scan] {
    size_t n = std::min(scan->names.size(), (size_t)MODS_MAX);
    std::vector<std::array<char, 128>> records(n);
    for (size_t i = 0; i < n; i++) snprintf(records[i].data(), 128, "%s", scan->names[i].c_str());
    modscan_run((const char(*)[128])records.data(), (int)n, &scan->result);
    scan->done.store(true);
  }).detach();
}

// ---- Conflicts of a finished scan that count: both mods in the working list and on ----

struct Counted {
  int index;            // in the scan's list
  int earlier, later;   // in the working list
  int differing;
};

static std::vector<Counted> counted_conflicts(const ScanResult *scan) {
  std::vector<Counted> out;
  if (!scan || !scan->done.load()) return out;
  const mod_scan_result &r = scan->result;
  int n = (int)scan->names.size();
  // Each name's first place in the working list, as mod_index finds it, looked up once per name.
  std::unordered_map<std::string, int> place;
  for (size_t i = mods.edit.size(); i-- > 0;) place[name_of(mods.edit[i])] = (int)i;
  auto index = [&place](const std::string &name) {
    auto at = place.find(name);
    return at == place.end() ? -1 : at->second;
  };
  for (int j = 0; j < r.nconflicts; j++) {
    const mod_conflict &c = r.conflicts[j];
    if (c.differing <= 0 || c.mod_a < 0 || c.mod_b < 0 || c.mod_a >= n || c.mod_b >= n) continue;
    int a = index(scan->names[(size_t)c.mod_a]), b = index(scan->names[(size_t)c.mod_b]);
    if (a < 0 || b < 0 || a == b || !mods.edit[(size_t)a].enabled || !mods.edit[(size_t)b].enabled) continue;
    out.push_back({j, std::min(a, b), std::max(a, b), c.differing});
  }
  return out;
}

// The chosen mod, when it comes before the other, goes directly after it, so its files are used.
static void use_mod(const std::string &chosen, const std::string &other) {
  int x = mod_index(chosen), y = mod_index(other);
  if (x < 0 || y < 0 || x > y) return;
  ModEntry m = mods.edit[(size_t)x];
  mods.edit.erase(mods.edit.begin() + x);
  mods.edit.insert(mods.edit.begin() + y, m);
  s.saved = false;
}

void conflict_rows(std::vector<Row> &rows) {
  for (const Counted &c : counted_conflicts(mods.scan.get())) {
    std::string first = name_of(mods.edit[(size_t)c.earlier]), second = name_of(mods.edit[(size_t)c.later]);
    std::string shown_first = shown_name(first), shown_second = shown_name(second);
    // Names are user text: only ever arguments of the format.
    action(rows, "mods.conflict." + std::to_string(c.index),
           fmt("%s and %s both change %d file(s); %s is used", shown_first.c_str(), shown_second.c_str(),
               c.differing, shown_second.c_str()),
           [key = "mods.conflict." + std::to_string(c.index), first, second, shown_first, shown_second] {
             Row owner;
             owner.key = key;
             owner.label = tr("Which mod is used?");
             choices(owner, {fmt("Use %s", shown_first.c_str()), fmt("Use %s", shown_second.c_str())}, 1,
                     [first, second](int i) {
                       if (i == 0) use_mod(first, second);
                       if (i == 1) use_mod(second, first);
                     });
           },
           true);
    rows.back().arrow = 1;
  }
}

void conflict_view_rows(std::vector<Row> &rows) {
  conflict_rows(rows);
  action(rows, "conflicts.back", tr("Back"), pop, true);
}

// ---- Suggested order ----

// Among the mods in a counted conflict, the one with fewer files comes later and wins; the others keep
// their places, and the collected places keep their states.
static std::vector<ModEntry> suggested_mods(const ScanResult *scan, const std::vector<Counted> &counted) {
  std::vector<ModEntry> out = mods.edit;
  if (counted.empty()) return out;
  std::vector<bool> in_conflict(out.size(), false);
  for (const Counted &c : counted) in_conflict[(size_t)c.earlier] = in_conflict[(size_t)c.later] = true;
  // Each name's file count (its first place in the scan's list; a name the scan lacks counts 0).
  std::unordered_map<std::string, int> files;
  for (size_t k = std::min(scan->names.size(), (size_t)scan->result.mod_count); k-- > 0;)
    files[scan->names[k]] = scan->result.files[k];
  struct Moved {
    ModEntry mod;
    int files;
  };
  std::vector<size_t> places;
  std::vector<Moved> moved;
  for (size_t i = 0; i < out.size(); i++)
    if (in_conflict[i] && out[i].enabled) {
      auto at = files.find(name_of(out[i]));
      places.push_back(i);
      moved.push_back({out[i], at == files.end() ? 0 : at->second});
    }
  std::stable_sort(moved.begin(), moved.end(), [](const Moved &a, const Moved &b) { return a.files > b.files; });
  for (size_t k = 0; k < places.size(); k++) {
    uint8_t enabled = out[places[k]].enabled;
    out[places[k]] = moved[k].mod;
    out[places[k]].enabled = enabled;
  }
  return out;
}

std::vector<ModEntry> suggested_mods() {
  return suggested_mods(mods.scan.get(), counted_conflicts(mods.scan.get()));
}

// ---- Rescan ----

// The folder listed again: the mods still there keep their order and state, new ones come last, on.
void rescan_mods() {
  std::vector<ModEntry> listed(MODS_MAX);
  listed.resize((size_t)mods_installed(listed.data(), MODS_MAX));
  std::vector<ModEntry> kept;
  auto in = [](const std::vector<ModEntry> &list, const ModEntry &m) {
    for (const ModEntry &e : list)
      if (strncmp(e.name, m.name, sizeof e.name) == 0) return true;
    return false;
  };
  for (const ModEntry &m : mods.edit)
    if (in(listed, m)) kept.push_back(m);
  for (ModEntry m : listed)
    if (!in(kept, m)) {
      m.enabled = 1;
      kept.push_back(m);
    }
  mods.edit = std::move(kept);
  mods.scan.reset();
}

// ---- The tab ----

static void mod_choice(const std::string &name, bool was_on, int choice) {
  int i = mod_index(name);
  if (i < 0) return;
  std::vector<ModEntry> &edit = mods.edit;
  if (choice == 0) {
    edit[(size_t)i].enabled = was_on ? 0 : 1;
  } else if (choice == 1 || choice == 2) {
    int j = choice == 1 ? i - 1 : i + 1;
    if (j < 0 || j >= (int)edit.size()) return;
    std::swap(edit[(size_t)i], edit[(size_t)j]);
  } else {
    return;
  }
  s.saved = false;
}

void mods_rows(std::vector<Row> &rows) {
  if (!mods.scan) start_scan();
  // One look at the scan for the whole list, so its rows agree with each other.
  bool done = mods.scan->done.load();
  std::vector<Counted> counted = done ? counted_conflicts(mods.scan.get()) : std::vector<Counted>();
  std::vector<bool> marked(mods.edit.size(), false);
  for (const Counted &c : counted) marked[(size_t)c.earlier] = marked[(size_t)c.later] = true;

  if (mods.edit.empty()) action(rows, "mods.none", tr("No mods found in the mods folder"), [] {}, true);
  for (size_t i = 0; i < mods.edit.size(); i++) {
    const ModEntry &m = mods.edit[i];
    std::string name = name_of(m);
    bool on = m.enabled != 0;
    Row r;
    r.key = "mod." + name;
    r.label = shown_name(name);
    r.value = std::string(tr(on ? "On" : "Off")) + (on && marked[i] ? " !" : "");
    r.restart = 1;
    r.arrow = 1;
    r.adjust = [name](int d) {
      int k = mod_index(name);
      uint8_t want = d > 0 ? 1 : 0;
      if (k < 0 || mods.edit[(size_t)k].enabled == want) return;
      mods.edit[(size_t)k].enabled = want;
      s.saved = false;
    };
    r.activate = [key = r.key, name, on] {
      Row owner;
      owner.key = key;
      choices(owner, {tr(on ? "Turn off" : "Turn on"), tr("Move up"), tr("Move down")}, -1,
              [name, on](int choice) { mod_choice(name, on, choice); });
    };
    rows.push_back(std::move(r));
  }
  header(rows, "mods.header", tr("Load order"));
  if (!done) {
    action(rows, "mods.scanning", tr("Checking for conflicts..."), [] {}, true);
  } else if (counted.empty()) {
    action(rows, "mods.clear", tr("No conflicts found"), [] {}, true);
  } else {
    action(rows, "mods.conflicts", fmt("Mods change the same files (%d): select to review", (int)counted.size()),
           [] { push(VIEW_CONFLICTS, ""); }, true);
    rows.back().value = "!";
  }
  std::vector<ModEntry> suggestion = suggested_mods(mods.scan.get(), counted);
  bool differs = mods_differ(suggestion, mods.edit);
  action(rows, "mods.suggest", tr("Apply suggested order"),
         [suggestion = std::move(suggestion)] {
           mods.edit = suggestion;
           s.saved = false;
         },
         differs);
  action(rows, "mods.rescan", tr("Rescan mods"), rescan_mods, true);
  header(rows, "mods.forge.header", tr("Forge plugins"));
  const char *title = nullptr;
  bool forge = forge_plugin_titles(&title, 1) > 0 || forge_plugins_have(1);
  action(rows, "mods.forge", tr("Open the Forge menu"), request_forge, forge);
  rows.back().help = tr("The Forge plugins' own settings, over this menu. Cancel (the button that goes back in the "
                        "game's menus) or Start + Back closes it and comes back here. On a keyboard the Forge menu key "
                        "(Insert) opens and closes it.");
}

}  // namespace sp
