// The settings panel's Misc tab: the hub options of co-operative play, the monster HP factors per number
// of hunters with their two presets, and the per-quest overrides, whose rows are keyed by serials the
// panel gives each entry so that a row keeps its identity (and the focus) while entries come and go.
#include <cmath>
#include <string>

#include "ui/settings_internal.h"
#include "ui/settings_keys.h"

namespace sp {

// Builds the rows of this tab straight on the working config, so a change made in a row lands in
// s.working.hp or another working field at once. Quest entries lie packed in hp.quests[0..count),
// and s.quest_serials runs parallel to them: adding or removing an entry must change both arrays
// alike, then move the focus to a row key that will exist. Row keys come from serials, while the
// callbacks work on slot numbers.
static const char *const quest_help =
    "HP multipliers for single quests, by their quest ID: in those quests they are used instead of the ones above.";

// Gives "1 Hunter", then "2 Hunters" and up; the whole word is translated in each form, not a
// suffix.
static std::string hunters_label(int n) { return std::to_string(n) + " " + tr(n == 1 ? "Hunter" : "Hunters"); }

// A stored count above HP_QUEST_MAX is cut to it here, so loops bounded by this stay inside the
// arrays.
static uint32_t quest_count() {
  uint32_t n = s.working.hp.count;
  return n < (uint32_t)HP_QUEST_MAX ? n : (uint32_t)HP_QUEST_MAX;
}

// A stepped quest id as stored: truncated toward zero, held inside 0 .. 2^32 - 1.
static uint32_t quest_id_of(double v) {
  // Written as a negation so that NaN gives 0 too, along with zero and negatives.
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return (uint32_t)std::trunc(v);
}

// Overwrites all four factors, hand-set ones included; any nonzero argument picks the second set,
// which gives a lone hunter 0.74 and four hunters 1.48.
void hp_preset(int which) {
  static const float presets[2][4] = {{1.0f, 1.0f, 1.0f, 1.0f}, {0.74f, 1.0f, 1.26f, 1.48f}};
  for (int k = 0; k < 4; k++) s.working.hp.players[k] = presets[which ? 1 : 0][k];
}

void quest_add() {
  hp_settings &hp = s.working.hp;
  uint32_t n = quest_count();
  if (n >= (uint32_t)HP_QUEST_MAX) return;
  // Finds the smallest free id from 1 up: with 1, 2 and 4 taken the new entry gets 3. The list is
  // unsorted, so each bump has to check earlier entries again.
  uint32_t id = 1;
  for (uint32_t i = 0; i < n; i++)
    if (hp.quests[i].id == id) {
      id++;
      // The loop's i++ wraps this to 0.
      i = (uint32_t)-1;  // from the first entry again
    }
  hp.quests[n].id = id;
  for (float &f : hp.quests[n].factor) f = 1.0f;
  // The serial is never taken from the slot number, since slots are reused after a removal.
  s.quest_serials[n] = s.next_serial++;
  hp.count = n + 1;
  s.focus = "quest." + std::to_string(s.quest_serials[n]);
  s.focus_changed = true;
}

void quest_remove(uint32_t entry) {
  hp_settings &hp = s.working.hp;
  uint32_t n = quest_count();
  if (entry >= n) return;
  for (uint32_t k = entry; k + 1 < n; k++) {
    hp.quests[k] = hp.quests[k + 1];
    s.quest_serials[k] = s.quest_serials[k + 1];
  }
  hp.count = n - 1;
  // The entry that slid into the freed slot gets the focus; with the last entry removed there is
  // none, so the add row does.
  s.focus = entry < n - 1 ? "quest." + std::to_string(s.quest_serials[entry]) : std::string("hp.add");
  s.focus_changed = true;
}

static void quest_rows(std::vector<Row> &rows, uint32_t e, const std::string *hunters) {
  std::string key = "quest." + std::to_string(s.quest_serials[e]);
  hp_quest *q = &s.working.hp.quests[e];
  add_number(
      rows, key, tr("Quest ID"), [q] { return (double)q->id; }, [q](double v) { q->id = quest_id_of(v); }, 1,
      4294967295.0, 1, true, "1Player",
      [e](double v, std::string &message) {
        // Compared as it would be stored: 5.7 clashes with an existing 5. The entry's own slot is
        // skipped, so keeping its id is accepted.
        uint32_t id = quest_id_of(v);
        for (uint32_t i = 0; i < quest_count(); i++)
          if (i != e && s.working.hp.quests[i].id == id) {
            message = tr("Duplicate quest ID.");
            return false;
          }
        return true;
      });
  // These limits are fixed at 0.5 to 10, whereas the general factors take theirs from
  // config_range.
  for (int k = 0; k < 4; k++)
    number(rows, key + "." + std::to_string(k), hunters[k], &q->factor[k], 0.5f, 10.0f, 0.05f, "1Player");
  action(rows, key + ".remove", tr("Remove quest"), [e] { quest_remove(e); }, true);
}

void misc_rows(std::vector<Row> &rows) {
  Config &w = s.working;
  header(rows, "hub.header", tr("Hub"));
  add_bool(rows, "sync", "Sync small monsters", &w.SyncSmallMonsters, "SyncSmallMonsters");
  add_bool(rows, "lagcomp", "Lag compensation (experimental)", &w.LagCompensation, "LagCompensation");
  add_bool(rows, "village", "Village quests in Hub", &w.VillageQuestsInHub, "VillageQuestsInHub");
  add_bool(rows, "urgent", "Urgent quests count for all", &w.ShareUrgentCredit, "ShareUrgentCredit");
  add_bool(rows, "deviant", "Deviant quests count for all", &w.ShareDeviantCredit, "ShareDeviantCredit");
  add_bool(rows, "rewards.hold", "Hold A to send items to box", &w.HoldASend, "HoldASend");

  header(rows, "hp.header", tr("Monster HP Scaling"));
  action(rows, "hp.preset.1", tr("Original"), [] { hp_preset(0); }, true);
  rows.back().column = 1;
  rows.back().help = tr(TEXT_HP_PRESET_HELP);
  action(rows, "hp.preset.2", tr("Rebalanced"), [] { hp_preset(1); }, true);
  rows.back().column = 2;
  rows.back().help = tr(TEXT_HP_PRESET_HELP);
  float min = 0, max = 0;
  config_range("1Player", &min, &max);
  std::string hunters[4];
  for (int k = 0; k < 4; k++) hunters[k] = hunters_label(k + 1);
  for (int k = 0; k < 4; k++)
    number(rows, "hp." + std::to_string(k), hunters[k], &w.hp.players[k], min, max, 0.05f, "1Player");
  ranged(rows, "hp.village", "Village quests in Hub", &w.hp.HubHP, 0.05f, "HubHP");
  action(rows, "hp.advanced", tr("Per-quest overrides"), [] { s.quests_open = !s.quests_open; }, true);
  rows.back().help = tr(quest_help);
  // Folding the section only leaves its rows out; the entries stay in the working config.
  if (!s.quests_open) return;

  size_t first = rows.size();
  // Six rows per quest: the id, four factors and the remove action. Three quests reserve room for
  // 26 more.
  rows.reserve(first + 6 * quest_count() + 8);  // the footer too
  for (uint32_t e = 0; e < quest_count(); e++) quest_rows(rows, e, hunters);
  action(rows, "hp.add", tr("Add quest"), quest_add, quest_count() < (uint32_t)HP_QUEST_MAX);
  std::string help = tr(quest_help);
  for (size_t i = first; i < rows.size(); i++) rows[i].help = help;
}

}  // namespace sp
