// The Game actions view: its rows in the Simple and Advanced layouts and on the Keys tab, the choice lists
// of an action and of an action row, what a captured input does to the binding captured for, the class
// flags after an edit, and the row keys' targets that the binding diagram follows.
#include <cstdio>
#include <cstring>

#include "input/act_live.h"
#include "input/host_input.h"
#include "input/input_view.h"
#include "ui/settings_internal.h"

namespace sp {

// ---- Targets of row keys ----

static uint64_t pack(int kind, int index) { return (uint64_t)(uint32_t)kind | ((uint64_t)(uint32_t)index << 32); }

// Packs a kind into the low 32 bits and an index into the high 32: 1 is an action, 2 an action
// row, 3 a numbered key, 4 chat, 5 pause, and kind 0 with index -1 means no target. "key.21" gives
// kind 3, index 21. "act.row." has to be tested before "act.", which is a prefix of it.
uint64_t focus_target(const std::string &key) {
  if (key.rfind("act.row.", 0) == 0) {
    std::string name = key.substr(8);
    for (int i = 0; i < act_row_count(); i++)
      if (name == act_row(i)->name) return pack(2, i);
    return pack(0, -1);
  }
  if (key.rfind("act.", 0) == 0) {
    int a = act_find(key.substr(4).c_str());
    return a >= 0 ? pack(1, a) : pack(0, -1);
  }
  // The digit test keeps header keys such as "key.h.move" out; atoi would read them as 0, which is
  // the index of a real key row.
  if (key.size() > 4 && key.rfind("key.", 0) == 0 && key[4] >= '0' && key[4] <= '9')
    return pack(3, atoi(key.c_str() + 4));
  // 999 and 998 lie outside the 0 to 22 that keys_rows hands out, so chat and pause can share
  // group 3 with the numbered keys in key_of.
  if (key == "chat.key") return pack(4, 999);
  if (key == "pause.key") return pack(5, 998);
  return pack(0, -1);
}

int target_kind(uint64_t target) { return (int)(uint32_t)target; }
// Going through uint32_t brings the stored 0xFFFFFFFF back as -1, so "no target" survives the
// packing.
int target_index(uint64_t target) { return (int)(uint32_t)(target >> 32); }

// The index behind a row key if it belongs to the group asked for, else -1. Group 3 accepts the
// key kinds 3 to 5; any other group accepts action rows in the Simple layout and single actions in
// the Advanced one, so a key left over from the other layout gives -1.
int key_of(const std::string &key, int group) {
  uint64_t t = focus_target(key);
  int kind = target_kind(t);
  if (group == 3) return kind >= 3 && kind <= 5 ? target_index(t) : -1;
  return kind == (acts().layout == 1 ? 2 : 1) ? target_index(t) : -1;
}

// ---- Bindings as text ----

std::string binding_text(const ActBinding &b) {
  // `set` is not looked at here: a binding left on Default also has no alternatives and would read
  // "None", so callers tell the two apart first.
  if (b.count == 0) return tr("None");
  std::string out;
  // Both the stored count and the array size bound the loops, so a count that is too large cannot
  // read past the arrays. Alternatives are joined by " / " and the inputs of one chord by " + ":
  // one key or a chord of two reads "X / Y + Z".
  for (uint32_t i = 0; i < b.count && i < ACT_ALTS; i++) {
    if (i) out += " / ";
    for (uint32_t j = 0; j < b.alt[i].n && j < ACT_CHORD; j++) {
      char label[64];
      label[0] = 0;
      act_input_label(b.alt[i].codes[j], label, sizeof label);
      if (j) out += " + ";
      out += label;
    }
  }
  return out;
}

// ---- Clashes between actions of the Advanced layout ----

static bool item_bar(int a) { return a == ACT_ITEM_BAR_RIGHT || a == ACT_ITEM_BAR_LEFT; }

// Whether two actions may not share an input; the order of a and b does not matter. It does not
// look at the bindings: the caller checks first that an input is shared. Interact with Crouch
// falls through to the last line and clashes, while each of them may share with Dodge, which needs
// movement.
bool actions_clash(const action_profile &p, int a, int b) {
  auto pair = [&](int x, int y) { return (a == x && b == y) || (a == y && b == x); };
  if (pair(ACT_INTERACT, ACT_DODGE) || pair(ACT_CROUCH, ACT_DODGE)) return false;
  // With the option off, Attack A acts only while the weapon is out, so it can share with what is
  // done while it is away. With the option on, the pairs fall through and clash.
  if (p.SheathedAttackA == 0 && (pair(ACT_ATTACK_A, ACT_INTERACT) || pair(ACT_ATTACK_A, ACT_CROUCH))) return false;
  // The two item bar actions clash with each other but not with the rest, because they count only
  // while the bar is open and the others are then ignored.
  return item_bar(a) == item_bar(b);
}

// Both hold an alternative of one input, the same one.
static bool share_one_key(const ActBinding &a, const ActBinding &b) {
  // Chords are skipped on both sides: a key alone and the same key inside a chord are not taken as
  // shared.
  for (uint32_t i = 0; i < a.count && i < ACT_ALTS; i++)
    for (uint32_t j = 0; j < b.count && j < ACT_ALTS; j++)
      if (a.alt[i].n == 1 && b.alt[j].n == 1 && a.alt[i].codes[0] == b.alt[j].codes[0]) return true;
  return false;
}

// ---- Editing ----

// The table an edit of the Advanced layout goes to: a weapon class's only on the Hunt tab, where the For row
// chooses it (the other tabs show and edit the general table whatever For says).
int edit_table() {
  // The chosen table stays in the editor while another tab shows, so the weapon is still selected
  // on return to Hunt. Table 0 is the general one.
  ActionEditor &e = acts();
  return e.layout != 1 && tab_kind() == 0 ? e.table : 0;
}

// Fits host_input_sw_sources to the callback that act_row_claim expects; the first parameter is
// the user pointer, which action_take passes as null.
int panel_sources(void *, int button, int device, input_code *out, int max) {
  return host_input_sw_sources(button, device, out, max);
}

// Rebuilds the class flags of both devices from the tables, so it must follow every direct change
// of a binding's `set`. Table 0 is general and has no flag; class table c belongs to class_on[c -
// 1], so one set binding in table 3 turns class_on[2] on. A binding set to None counts too.
void action_touch() {
  action_profile &p = acts().edit;
  for (int d = 0; d < 2; d++)
    for (int c = 1; c < ACT_TABLES; c++) {
      uint8_t any = 0;
      for (int a = 0; a < ACT_COUNT && !any; a++) any = p.set[d].table[c][a].set != 0;
      p.set[d].class_on[c - 1] = any;
    }
}

void action_capture(int action, bool append) {
  ActionEditor &e = acts();
  e.capture_action = action;
  // -1 means a single action is being captured. The Simple layout writes its row number after this
  // call returns, since this line would wipe it.
  e.capture_row = -1;
  e.append = append ? 1 : 0;
  e.capture_started = g_panel_ticks();
  // Cleared before the capture view opens, so that a key left from earlier is not taken as the
  // answer.
  captured_key.store(-1);
  push(VIEW_CAPTURE, "capture.cancel");
}

// A single input the binding already has, or one more than ACT_ALTS, is dropped silently and the
// binding stays as it was. A chord that contains the code does not count as a duplicate.
static void add_alternative(ActBinding &b, input_code code) {
  for (uint32_t i = 0; i < b.count && i < ACT_ALTS; i++)
    if (b.alt[i].n == 1 && b.alt[i].codes[0] == code) return;
  if (b.count >= ACT_ALTS) return;
  b.alt[b.count].n = 1;
  b.alt[b.count].codes[0] = code;
  b.count++;
}

// Stores a captured input in the binding that action_capture chose; true when it was accepted. All
// refusals come before the first write, so false leaves the profile untouched. An input of the
// other device is refused without a message, so the status line changes only where the user needs
// a reason.
bool action_take(int code) {
  ActionEditor &e = acts();
  action_profile &p = e.edit;
  if (code <= 0 || act_input_device((input_code)code) != e.device) return false;
  if (code >= 0x2048 && code <= 0x204F) {
    s.status = tr("The sticks' directions can't be bound yet: the game reads each stick as a whole.");
    return false;
  }
  if (code <= 0x1FF) {
    if (const char *role = config_key_reserved(code)) {
      s.status = fmt("That key is the recomp's own (%s).", tr(role));
      return false;
    }
  }
  // action_rows sets capture_action to -1, so an input that arrives once the list is back finds no
  // capture and changes nothing.
  if (e.capture_action < 0 || e.capture_action >= ACT_COUNT) return false;
  // For a single action b points into the profile itself. A row stands for several actions, so it
  // is edited as a copy and written back through act_row_set below.
  ActBinding row_copy;
  ActBinding *b = &row_copy;
  if (e.capture_row < 0) {
    b = &p.set[e.device].table[edit_table()][e.capture_action];
    // Appending keeps the old alternatives only if there are some; on a binding at Default or None
    // it does the same as Set.
    if (!(e.append && b->set && b->count >= 1)) memset(b, 0, sizeof *b);
  } else {
    int state = act_row_state(&p, e.device, e.capture_row, &row_copy);
    // Only state 1 has one binding common to the whole row to add to; in the other states the copy
    // starts empty.
    if (!(e.append && state == 1)) memset(&row_copy, 0, sizeof row_copy);
  }
  b->set = 1;
  add_alternative(*b, (input_code)code);
  // Without this the new binding would be stored but not read by the game. The message is replaced
  // if the row also takes a button from another one below.
  if (!p.Enable) {
    p.Enable = 1;
    s.status = tr("Rebind game actions was off: turned on, so this binding is used.");
  }
  // The Advanced layout takes nothing from other actions: advanced_rows only warns of a clash. The
  // class flags do need a refresh, as this may be a weapon's first binding.
  if (e.capture_row < 0) {
    action_touch();
    return true;
  }
  act_row_set(&p, e.device, e.capture_row, &row_copy);
  // Bit r of the result stands for row r having lost the input: 5 (binary 101) names rows 0 and 2.
  // The loop stops at 64, the width of the mask.
  uint64_t claimed = act_row_claim(&p, e.device, e.capture_row, (input_code)code, panel_sources, nullptr,
                                   input_view_dash_zr());
  if (claimed) {
    std::string list;
    for (int r = 0; r < act_row_count() && r < 64; r++) {
      if (!(claimed >> r & 1)) continue;
      if (!list.empty()) list += ", ";
      list += tr(act_row(r)->label);
    }
    s.status = fmt("Taken from: %s. Choose a new button for it.", list.c_str());
  }
  return true;
}

// ---- Rows ----

static const char *note_of(int action) {
  switch (action) {
    case ACT_DODGE:
      return "With Crouch bound, or Dodge and Interact on one input, Dodge works only while moving when the weapon is "
             "away (the roll); weapon B-actions with the weapon out are as before.";
    case ACT_INTERACT:
      return "May share an input with Dodge: standing still it only interacts, moving it rolls. Never share it with "
             "Crouch.";
    case ACT_CROUCH:
      return "B while the hunter stands still with the weapon away (the only time a hunter can crouch). Give it an "
             "input of its own and it is told apart from the roll: it works only standing still and Dodge only while "
             "moving. It may share an input with Attack A, never with Interact.";
    case ACT_ITEM_BAR_RIGHT:
    case ACT_ITEM_BAR_LEFT:
      return "While L is held and the item bar is open, A (next) and Y (previous) scroll the bar and do nothing else: "
             "only these two count then, whatever the other actions are bound to.";
    default: return nullptr;
  }
}

// The help arrives translated and the note is translated on its own, so many actions can share one
// help text. An action without a note gets the help back unchanged.
static std::string with_note(std::string help, int action) {
  if (const char *note = note_of(action)) help += std::string(" ") + tr(note);
  return help;
}

// The number in each "key.<n>" is what focus_target reads back, so the row key and the bind_row
// index must stay equal.
static void keys_rows(std::vector<Row> &rows) {
  header(rows, "key.h.move", tr("Movement"));
  for (int i = 0; i <= 4; i++) rows.push_back(bind_row(i, "key." + std::to_string(i)));
  // rows.back() is the row just added, so the help belongs to key 4 alone and has to be set before
  // the next header.
  rows.back().help = tr("Walk slows the left stick's movement while it is held. The keys move the stick, so the game's "
                        "own Control Type options apply.");
  header(rows, "key.h.items", tr("Item bar"));
  for (int i = 21; i <= 22; i++) rows.push_back(bind_row(i, "key." + std::to_string(i)));
  header(rows, "key.h.chat", tr("Chat"));
  chat_key_row(rows);
  header(rows, "key.h.pause", tr("Pause/Suspend"));
  pause_key_row(rows);
  // The Simple layout leaves out the Switch buttons, keys 5 to 20.
  if (acts().layout == 1) return;
  header(rows, "key.h.buttons", tr("Buttons"));
  for (int i = 5; i <= 20; i++) rows.push_back(bind_row(i, "key." + std::to_string(i)));
  rows.back().help = tr("What a key presses on the Switch controller. An action left on Default reads these; an action "
                        "with a key of its own does not.");
}

static void targets_row(std::vector<Row> &rows) {
  Row r;
  r.key = "act.targets";
  r.label = tr("Open / talk targets");
  char set[160];
  set[0] = 0;
  act_format_targets(acts().edit.ConfirmTargets, set, sizeof set);
  r.value = set[0] ? set : tr("None");
  r.help = tr("The interactable categories the Open / talk action opens or talks to, by number. Only used once Open / "
              "talk has an input of its own. With Target log on, walk up to each kind once and read its number in "
              "log.txt. Empty: Open / talk never presses anything.");
  // The text is captured as a copy, because `set` is gone by the time the row is activated.
  r.activate = [text = std::string(set)] {
    keyboard(tr("Open / talk targets"), text, 120, [](const std::string &entered, std::string &message) {
      // Parsed into a local first: a bad entry shows the message, returns false and leaves the
      // stored targets alone.
      uint64_t parsed = 0;
      if (!act_parse_targets(entered.c_str(), &parsed)) {
        message = tr("Numbers from 1 to 63, separated by commas.");
        return false;
      }
      acts().edit.ConfirmTargets = parsed;
      return true;
    });
  };
  rows.push_back(std::move(r));
}

// The activate callbacks keep just the row's key, since the Row itself has been moved into the
// list; a new Row with that key owns the choices.
static void open_choices(const std::string &key, std::vector<std::string> options, std::function<void(int)> apply) {
  Row owner;
  owner.key = key;
  choices(owner, std::move(options), -1, std::move(apply));
}

static void simple_rows(std::vector<Row> &rows, int kind) {
  ActionEditor &e = acts();
  action_profile &p = e.edit;
  int device = e.device;
  // Counted over the whole device, not the tab shown, so the number can include rows listed on
  // another tab.
  int unset = act_rows_unset(&p, device, nullptr);
  if (unset > 0) {
    Row r;
    r.key = "act.unset";
    r.label = tr("Actions not set");
    r.value = std::to_string(unset);
    r.enabled = 0;
    r.warn = 1;
    r.help = tr("Actions you have to give a button: something took theirs, or you set them to None.");
    rows.push_back(std::move(r));
  }
  int group = -1;
  int count = act_row_count();
  for (int i = 0; i < count; i++) {
    const act_row_def *def = act_row(i);
    // Group 1 shows on the Menus tab and every other group on the remaining ones, so Hunt and Town
    // list the same rows.
    if ((def->group == 1) != (kind == 2)) continue;
    // A header is added whenever the group changes, so the rows of a group must be adjacent or its
    // header key would appear twice.
    if (def->group != group) {
      group = def->group;
      header(rows, "act.g" + std::to_string(group), tr(group == 1 ? "Menus" : "Hunt and town"));
    }
    Row r;
    r.key = std::string("act.row.") + def->name;
    r.label = tr(def->label);
    r.arrow = 1;
    ActBinding b;
    // 1 is one common binding, 2 not set, 3 actions that differ, and the rest Default. b is used
    // only in state 1.
    int state = act_row_state(&p, device, i, &b);
    if (state == 3) {
      r.value = tr("Custom (differs by context: see Advanced)");
      r.warn = 1;
    } else if (state == 2) {
      r.value = tr("Not set: choose a button");
      r.warn = 1;
    } else if (state == 1) {
      r.value = binding_text(b);
      for (int j = 0; j < count; j++)
        if (j != i && act_rows_clash(&p, device, i, j)) {
          r.value += std::string(" (") + tr("also:") + " " + act_row(j)->name + ")";
          r.warn = 1;
          break;
        }
    } else {
      r.value = tr("Default");
      // If the row's first action has no default input, those of its further actions are shown as
      // the town's. A negative entry ends the list of at most four.
      if (const ActBinding *d = act_default_binding(def->actions[0], device)) {
        r.value += " (" + binding_text(*d) + ")";
      } else {
        for (int k = 1; k < 4 && def->actions[k] >= 0; k++)
          if (const ActBinding *t = act_default_binding(def->actions[k], device))
            r.value += std::string(" (") + tr("in town:") + " " + binding_text(*t) + ")";
      }
    }
    r.help = with_note(tr("Merged with the same button of the town and the menus where it has one. Giving it a button "
                          "another action of the same kind uses takes that button from it."),
                       def->actions[0]);
    bool more = state == 1 && b.count < ACT_ALTS;
    r.activate = [key = r.key, i, more, device] {
      std::vector<std::string> options = {tr("Set")};
      if (more) options.push_back(tr("Add another"));
      options.push_back(tr("Not set"));
      options.push_back(tr("Default"));
      open_choices(key, std::move(options), [i, more, device](int picked) {
        // Without "Add another" the list is Set, Not set, Default, numbered 0, 1, 2. Moving picks
        // from 1 up by one gives 0, 2, 3, so the numbers below mean the same in both lists.
        if (!more && picked >= 1) picked++;
        ActionEditor &ed = acts();
        if (picked <= 1) {
          // The order matters: action_capture resets capture_row to -1. The row's first action is
          // passed so that capture_action is in range when action_take checks it.
          action_capture(act_row(i)->actions[0], picked == 1);
          ed.capture_row = i;
        } else if (picked == 2) {
          // An empty binding is the "Not set" choice and a null pointer is "Default", so the two
          // calls are not interchangeable.
          ActBinding none;
          memset(&none, 0, sizeof none);
          act_row_set(&ed.edit, device, i, &none);
        } else {
          act_row_set(&ed.edit, device, i, nullptr);
        }
      });
    };
    rows.push_back(std::move(r));
  }
  header(rows, "act.note", tr("Every action on its own, and bindings for one weapon, are in the Advanced layout."));
}

// kind indexes names and views, so it must be 0 to 2; action_rows checks that before calling.
static void advanced_rows(std::vector<Row> &rows, int kind) {
  static const char *const names[3] = {"Hunt", "Town and Hub", "Menus"};
  static const int views[3] = {VIEW_HUNT, VIEW_TOWN, VIEW_MENUS};
  ActionEditor &e = acts();
  action_profile &p = e.edit;
  int device = e.device;
  // The same table that edit_table gives in this layout, so a captured input lands in the binding
  // this row shows.
  int table = kind == 0 ? e.table : 0;
  header(rows, "act.h" + std::to_string(kind), tr(names[kind]));
  int order[ACT_COUNT];
  int n = act_order(views[kind], order, ACT_COUNT);
  for (int k = 0; k < n; k++) {
    int a = order[k];
    Row r;
    r.key = std::string("act.") + act_name(a);
    r.label = tr(act_label(a));
    r.arrow = 1;
    // act_effective changes this when the action follows another one; left equal to a, the binding
    // is the action's own or the general table's.
    int source = a;
    const ActBinding *b = act_effective(&p, device, a, table, &source);
    if (b) {
      r.value = binding_text(*b);
      if (source != a)
        r.value += std::string(" (") + tr("same as") + " " + act_name(source) + ")";
      else if (table > 0 && !p.set[device].table[table][a].set)
        r.value += std::string(" (") + tr("all weapons") + ")";
      for (int m = 0; m < n; m++) {
        int a2 = order[m], source2 = a2;
        if (a2 == a) continue;
        const ActBinding *b2 = act_effective(&p, device, a2, table, &source2);
        // Two actions that follow the same source share its input on purpose and are not reported.
        // Only the first clash found is named.
        if (b2 && source2 != source && share_one_key(*b, *b2) && actions_clash(p, a, a2)) {
          r.value += std::string(" (") + tr("also:") + " " + act_name(a2) + ")";
          r.warn = 1;
          break;
        }
      }
    } else {
      r.value = tr("Default");
      if (const ActBinding *d = act_default_binding(a, device)) r.value += " (" + binding_text(*d) + ")";
    }
    r.help = with_note(fmt("Ini name: %s. Default: the button it has without rebinding. An action with no binding of "
                           "its own can follow another one (shown as \"same as\").",
                           act_name(a)),
                       a);
    // The record of this very table, not the effective binding: an action that shows "all weapons"
    // has nothing of its own here, so "Add another" is not offered.
    const ActBinding &own = p.set[device].table[table][a];
    bool more = own.set && own.count >= 1 && own.count <= 2;
    r.activate = [key = r.key, a, more, device, table] {
      std::vector<std::string> options = {tr("Set")};
      if (more) options.push_back(tr("Add another"));
      options.push_back(tr("None"));
      options.push_back(tr("Default"));
      open_choices(key, std::move(options), [a, more, device, table](int picked) {
        // Same shift as in simple_rows: afterwards 0 is Set, 1 Add another, 2 None and 3 Default.
        if (!more && picked >= 1) picked++;
        if (picked <= 1) {
          action_capture(a, picked == 1);
          return;
        }
        // None is a record with `set` on and no alternatives, Default one that is all zero.
        // Clearing the last binding of a class must also turn its flag off, hence the action_touch
        // after it.
        ActBinding &rec = acts().edit.set[device].table[table][a];
        memset(&rec, 0, sizeof rec);
        if (picked == 2) rec.set = 1;
        action_touch();
      });
    };
    rows.push_back(std::move(r));
  }
}

static void reset_actions() {
  ActionEditor &e = acts();
  // Zeroes the profile from Layout to its end, so the order of the members matters: a field
  // declared before Layout survives the reset, one after it does not.
  size_t from = offsetof(action_profile, Layout);
  memset((char *)&e.edit + from, 0, sizeof e.edit - from);
  // The editor holds its own copy of the layout, which would go on showing the old one unless read
  // again from the cleared profile.
  e.layout = act_layout(&e.edit);
}

void action_rows(std::vector<Row> &rows) {
  ActionEditor &e = acts();
  action_profile &p = e.edit;
  e.capture_action = e.capture_row = -1;  // no capture runs while this view shows
  flag_row(rows, "act.enable", "Rebind game actions", &p.Enable,
           "On: the game reads the bindings below instead of the controller's buttons and the keybinds. An action "
           "left on Default keeps the button it has now. Off: nothing of the game is changed.");
  flag_row(rows, "act.menus", "Also in the game's menus", &p.ManageMenus,
           "On: the Menus actions below apply (confirm, cancel, moving, tabs). Off: the game's menus read the "
           "controller and the keybinds as before.");
  // Choice 0 is stored as layout 1 and choice 1 as layout 2. Any value other than 1 shows as
  // Advanced.
  add_choice(rows, "act.layout", "Layout", e.layout != 1 ? 1 : 0, {tr("Simple"), tr("Advanced")}, [](int i) {
    ActionEditor &ed = acts();
    int layout = i == 0 ? 1 : 2;
    ed.layout = layout;
    ed.edit.Layout = layout;
    // The Simple layout has no weapon row, so a class left selected could not be seen or changed
    // there.
    if (layout == 1) ed.table = 0;
  }, nullptr);
  rows.back().help = tr("Simple: one button for what goes together (Confirm also talks in town, Cancel also backs out "
                        "there), the same bindings underneath. Advanced: every action on its own, and per weapon.");
  add_choice(rows, "act.device", "Control scheme", e.device, {tr("Controller"), tr("Keyboard")}, [](int i) {
    ActionEditor &ed = acts();
    // The profile stores the device plus one: 1 for the controller, 2 for keyboard and mouse.
    ed.device = i == 1 ? 1 : 0;
    ed.edit.Scheme = i == 1 ? 2 : 1;
  }, nullptr);
  rows.back().help = tr("Which bindings the list shows and edits: the controller's, or the keyboard and mouse's. They "
                        "are separate: an action can have both.");
  int kind = tab_kind();
  std::vector<std::string> tabs;
  for (const TabDef &t : tab_defs()) tabs.push_back(tr(t.name));
  add_choice(rows, "act.tab", "Show", e.tab, std::move(tabs), [](int i) { acts().tab = i; }, nullptr);
  rows.back().help = tr("What the list and the drawing show: one part of the game at a time. L1 / R1 on a controller "
                        "go through them. Keys: the keys that are not actions (movement, the item bar, chat).");
  if (kind == 3) keys_rows(rows);
  if (kind == 0) {
    flag_row(rows, "act.arts", "Hunter Art keys", &p.HunterArtKeys,
             "On: each Hunter Art has an input of its own (keyboard: 1, 2 and 3 unless rebound below), whatever "
             "buttons the game's Control Type gives them; those keep working too. On keyboard and mouse the HUD shows "
             "these keys for them, whatever the Control Type.");
    targets_row(rows);
    flag_row(rows, "act.targetlog", "Target log", &p.TargetLog,
             "On: one line per change of the interactable's category in log.txt, for filling the list above in: walk "
             "up to each kind once. Off: nothing is written.");
    if (e.layout != 1) {
      flag_row(rows, "act.sheathed", "Attack A also interacts", &p.SheathedAttackA,
               "Only matters once Interact has a binding of its own. Off: with the weapon away only Interact presses "
               "the game's A (gather, carve, talk), with it out only Attack A does. On: Attack A presses it in both "
               "cases.");
      flag_row(rows, "act.split", "Split Dash from weapon R-action", &p.SplitDashWeaponR,
               "On: Dash and the weapon's R-action (guard, charge, aim) are two actions you can put on two buttons. "
               "Binding Weapon R-action turns it on by itself. Off: they are one button, as in the game.");
      std::vector<std::string> weapons = {tr("All weapons")};
      for (int c = 0; c < ACT_CLASSES; c++) weapons.push_back(act_weapon_name(c));
      // "All weapons" is entry 0 and class c is entry c + 1, so the picked index is the table
      // number as it stands.
      add_choice(rows, "act.weapon", "For", e.table, std::move(weapons), [](int i) { acts().table = i; }, nullptr);
      rows.back().help = tr("All weapons, or one weapon class: a binding set for a class is used instead of the "
                            "general one while a hunter holds that weapon.");
    }
  }
  // The Keys tab is kind 3 and has its rows already; it must not reach advanced_rows, whose arrays
  // have three entries.
  if (kind >= 0 && kind <= 2) {
    if (e.layout == 1)
      simple_rows(rows, kind);
    else
      advanced_rows(rows, kind);
  }
  if (e.device == 0 && kind == 2) {
    header(rows, "act.h.menu", tr("Settings menu"));
    // This switch lives in the general settings, not in the action profile, so "Reset game
    // actions" does not touch it.
    add_bool(rows, "menu.chord", "Plus + Minus opens this menu", &s.working.MenuChord, "MenuChord");
    rows.back().help = tr("Pressing Plus and Minus together (Start + Back on a controller) opens this menu. F1 does on "
                          "a keyboard.");
  }
  action(rows, "act.reset", tr("Reset game actions"), reset_actions, true);
  rows.back().help = tr("Every action of both devices and all weapons back to Default, and the Advanced layout.");
  action(rows, "act.back", tr("Back"), pop, true);
}

}  // namespace sp
