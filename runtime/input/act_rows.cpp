// The binding editor's 38 rows: a row binds the one to three actions a player thinks of as one control.
// Row state, setting a row, which rows can clash, and handing an input from the clashing rows to another.
// All of it works on the base table of one scheme of a working profile the settings panel owns.
#include <cstring>

#include "input/act_live.h"

// Groups the 58 actions into 38 editor rows and edits a profile's base table one row at a time. A
// row's state comes from its first action's effective binding, and setting a row writes one
// binding to all its actions. The overlap rules decide which rows can be live together; the clash
// test and the claim both start from them, and the claim stores what a losing row has left through
// act_row_set. Rows are known by position, so the row constants and the returned bit masks depend
// on the order of this table.
static const act_row_def rows[38] = {
    {"AttackX", "Attack X / draw weapon (X)", 0, {2, 40, -1, -1}},
    {"AttackA", "Attack A, weapon out (A)", 0, {3, -1, -1, -1}},
    {"ChordXA", "X + A together on one input", 0, {5, -1, -1, -1}},
    {"Dodge", "Dodge / roll (B)", 0, {0, -1, -1, -1}},
    {"Crouch", "Crouch, standing still (B)", 0, {31, -1, -1, -1}},
    {"ItemBarRight", "Item bar: next item, L held (A)", 0, {32, -1, -1, -1}},
    {"ItemBarLeft", "Item bar: previous item, L held (Y)", 0, {33, -1, -1, -1}},
    {"ItemUse", "Use item / sheathe (Y)", 0, {4, 41, -1, -1}},
    {"Interact", "Gather / open / talk, weapon away (A)", 0, {18, -1, -1, -1}},
    {"OpenTalk", "Open / talk (default same as gather)", 0, {57, -1, -1, -1}},
    {"Sprint", "Sprint (R)", 0, {1, 43, -1, -1}},
    {"WeaponR", "Weapon action: guard, charge, aim (R)", 0, {30, -1, -1, -1}},
    {"FieldL", "L button: camera, item select (L)", 0, {19, 42, -1, -1}},
    {"FieldZL", "ZL button (ZL)", 0, {20, 44, -1, -1}},
    {"FieldZR", "ZR button (ZR)", 0, {21, 45, -1, -1}},
    {"CrossUp", "D-pad up", 0, {22, 46, -1, -1}},
    {"CrossDown", "D-pad down", 0, {23, 47, -1, -1}},
    {"CrossLeft", "D-pad left", 0, {24, 48, -1, -1}},
    {"CrossRight", "D-pad right", 0, {25, 49, -1, -1}},
    {"FieldL3", "Left stick click (L3)", 0, {26, 50, 36, -1}},
    {"FieldR3", "Right stick click (R3)", 0, {27, 51, 37, -1}},
    {"HunterArt1", "Hunter Art 1", 0, {54, -1, -1, -1}},
    {"HunterArt2", "Hunter Art 2", 0, {55, -1, -1, -1}},
    {"HunterArt3", "Hunter Art 3", 0, {56, -1, -1, -1}},
    {"MenuConfirm", "Confirm / talk / examine (A)", 1, {6, 38, -1, -1}},
    {"MenuCancel", "Cancel / back (B)", 1, {7, 39, -1, -1}},
    {"Pause", "Start menu (+)", 1, {28, 34, 52, -1}},
    {"Map", "Minus button (-)", 1, {29, 35, 53, -1}},
    {"MenuX", "Menu action X (X)", 1, {14, -1, -1, -1}},
    {"MenuY", "Menu action Y (Y)", 1, {15, -1, -1, -1}},
    {"MenuUp", "Menu up", 1, {8, -1, -1, -1}},
    {"MenuDown", "Menu down", 1, {9, -1, -1, -1}},
    {"MenuLeft", "Menu left", 1, {10, -1, -1, -1}},
    {"MenuRight", "Menu right", 1, {11, -1, -1, -1}},
    {"MenuTabL", "Tab left (L)", 1, {12, -1, -1, -1}},
    {"MenuTabR", "Tab right (R)", 1, {13, -1, -1, -1}},
    {"MenuPageL", "Page left (ZL)", 1, {16, -1, -1, -1}},
    {"MenuPageR", "Page right (ZR)", 1, {17, -1, -1, -1}},
};
enum { ROWS = 38 };
// Positions in the table above, to be kept in step when a row is inserted or moved. is_art_row
// tests a range, so the three Hunter Art rows must also stay adjacent.
enum { ROW_ATTACK_A = 1, ROW_DODGE = 3, ROW_CROUCH = 4, ROW_BAR_RIGHT = 5, ROW_BAR_LEFT = 6, ROW_INTERACT = 8,
       ROW_OPEN_TALK = 9, ROW_ART1 = 21, ROW_ART3 = 23 };

int act_row_count() { return ROWS; }
const act_row_def *act_row(int index) { return index >= 0 && index < ROWS ? &rows[index] : nullptr; }
const char *act_row_group_name(int group) { return group ? "Menus" : "Hunt and town"; }

// Each action stands in exactly one row, so the first match is the only one: 2 and 40 both give
// row 0.
int act_row_of(int action) {
  for (int r = 0; r < ROWS; r++)
    for (int a : rows[r].actions)
      if (a == action) return r;
  return -1;
}

// One bit for each view the row's actions belong to. Pause holds 28, 34 and 52, one from each
// view, and gives 7.
uint32_t act_row_views(int row) {
  uint32_t views = 0;
  if (!act_row(row)) return 0;
  for (int a : rows[row].actions)
    if (a >= 0) views |= 1u << act_view_of(a);
  return views;
}

// Order counts: the same alternatives, or the same inputs within a chord, listed in another order
// make a different binding. The set flag is not compared.
static bool same_binding(const ActBinding *a, const ActBinding *b) {
  if (a->count != b->count) return false;
  for (uint32_t k = 0; k < a->count && k < ACT_ALTS; k++) {
    if (a->alt[k].n != b->alt[k].n) return false;
    for (uint32_t i = 0; i < a->alt[k].n && i < ACT_CHORD; i++)
      if (a->alt[k].codes[i] != b->alt[k].codes[i]) return false;
  }
  return true;
}

// Returns 0 for a bad row or a first action without a binding, 1 when bound, 2 when set but empty,
// 3 when the row's actions differ. With 3, out still holds the first action's binding.
int act_row_state(const action_profile *p, int scheme, int row, ActBinding *out) {
  if (out) memset(out, 0, sizeof *out);
  if (!act_row(row)) return 0;
  const ActBinding *first = binding_in(p, scheme, rows[row].actions[0], 0, nullptr);
  if (!first) return 0;
  if (out) *out = *first;
  for (int i = 1; i < 4 && rows[row].actions[i] >= 0; i++) {
    const ActBinding *b = binding_in(p, scheme, rows[row].actions[i], 0, nullptr);
    if (!b || !same_binding(b, first)) return 3;
  }
  return first->count > 0 ? 1 : 2;
}

// A null binding removes the row's records, so the defaults apply again. A binding with count 0 is
// stored with its set flag on and keeps the row empty, which act_row_state reports as 2.
void act_row_set(action_profile *p, int scheme, int row, const ActBinding *binding) {
  if (!act_row(row)) return;
  ActBinding copy;
  if (binding) {
    copy = *binding;  // the binding may be one of the records about to be cleared
    copy.set = 1;
  }
  ActBinding *table = p->set[scheme].table[0];
  const int first = rows[row].actions[0];
  for (int a : rows[row].actions)
    if (a >= 0) memset(&table[a], 0, sizeof table[a]);
  if (!binding) return;
  // Stored before the loop below, whose lookup may reach this record through a fallback.
  table[first] = copy;
  for (int i = 1; i < 4 && rows[row].actions[i] >= 0; i++) {
    int a = rows[row].actions[i], found = -1;
    // An action that already resolves to the first one's record needs no copy of its own.
    if (binding_in(p, scheme, a, 0, &found) && found == first) continue;
    table[a] = copy;
  }
}

static bool is_art_row(int r) { return r >= ROW_ART1 && r <= ROW_ART3; }
static bool is_bar_row(int r) { return r == ROW_BAR_RIGHT || r == ROW_BAR_LEFT; }

bool act_rows_overlap(const action_profile *p, int r, int s) {
  // Rows without a common view are never live at the same time, so they may share an input.
  if (!act_row(r) || !act_row(s) || r == s || !(act_row_views(r) & act_row_views(s))) return false;
  auto pair = [&](int x, int y) { return (r == x && s == y) || (r == y && s == x); };
  // The special pairs come before the general rules, which would answer differently for some of
  // them. Dodge and Crouch may share an input because act_view separates them by context.
  if (pair(ROW_DODGE, ROW_CROUCH)) return false;
  // Only with this setting at 1 does act_view let AttackA through alone in view code 3, where
  // Crouch works too.
  if (pair(ROW_ATTACK_A, ROW_CROUCH)) return p->SheathedAttackA == 1;
  if (pair(ROW_CROUCH, ROW_INTERACT)) return true;
  // While OpenTalk applies, act_view drops Dodge and Crouch, so a shared input does one thing at a
  // time.
  if (pair(ROW_OPEN_TALK, ROW_DODGE) || pair(ROW_OPEN_TALK, ROW_CROUCH)) return false;
  if (is_art_row(r) || is_art_row(s)) return true;
  // The item bar rows work only in context 0x04, so they compete with each other and, by the test
  // above, with the Hunter Arts.
  if (is_bar_row(r) || is_bar_row(s)) return is_bar_row(r) && is_bar_row(s);
  return r != ROW_INTERACT && s != ROW_INTERACT;
}

// The row's first action's own effective binding (null when it has none or borrows a fallback's).
static const ActBinding *own_first(const action_profile *p, int scheme, int row) {
  int first = rows[row].actions[0], found = -1;
  const ActBinding *b = binding_in(p, scheme, first, 0, &found);
  return b && found == first ? b : nullptr;
}

// Compares single-input alternatives only: a chord that contains the other row's input is no
// clash. A row on its defaults, or borrowing a fallback's record, never clashes here.
bool act_rows_clash(const action_profile *p, int scheme, int row, int other) {
  if (!act_rows_overlap(p, row, other)) return false;
  const ActBinding *a = own_first(p, scheme, row), *b = own_first(p, scheme, other);
  if (!a || !b) return false;
  for (uint32_t i = 0; i < a->count && i < ACT_ALTS; i++)
    for (uint32_t j = 0; j < b->count && j < ACT_ALTS; j++)
      if (a->alt[i].n == 1 && b->alt[j].n == 1 && a->alt[i].codes[0] == b->alt[j].codes[0]) return true;
  return false;
}

// Takes the input away from the other rows that overlap this one and returns a bit for each row it
// changed. It does not bind the input to the row itself; that is left to the caller.
uint64_t act_row_claim(action_profile *p, int scheme, int row, input_code input, act_sources_fn sources, void *data,
                       bool dash_zr) {
  uint64_t changed = 0;
  if (!act_row(row)) return 0;
  for (int j = 0; j < ROWS; j++) {
    if (j == row || !act_rows_overlap(p, row, j)) continue;
    int f = rows[j].actions[0], found = -1;
    const ActBinding *b = binding_in(p, scheme, f, 0, &found);
    // A borrowed record belongs to another row and is judged when the loop reaches that one, if it
    // overlaps.
    if (b && found != f) continue;
    if (!b && scheme == 1) b = act_default_binding(f, 1);
    if (!b) {
      int source = act_default_switch(f);
      if (!sources || source < 0) continue;
      input_code codes[16];
      // The row still runs on its default button, so ask which physical inputs produce it under
      // this scheme.
      int n = sources(data, act_resolve_button(source, dash_zr), scheme, codes, 16);
      for (int i = 0; i < n && i < 16; i++)
        if (codes[i] == input) {
          // Defaults can't be thinned out one input at a time, so the whole row becomes set but
          // empty.
          ActBinding none;
          memset(&none, 0, sizeof none);
          act_row_set(p, scheme, j, &none);
          changed |= 1ull << j;
          break;
        }
      continue;
    }
    if (b->count == 0) continue;
    ActBinding rest;
    memset(&rest, 0, sizeof rest);
    bool removed = false;
    for (uint32_t k = 0; k < b->count && k < ACT_ALTS; k++) {
      // Only an alternative that is this input alone goes; chords stay. Claiming south from south,
      // L1+south and east leaves L1+south and east.
      if (b->alt[k].n == 1 && b->alt[k].codes[0] == input) {
        removed = true;
        continue;
      }
      rest.alt[rest.count++] = b->alt[k];
    }
    if (!removed) continue;
    // Also turns a built-in default into a record: with MenuMouse on, claiming Mouse Left for
    // AttackX leaves MenuConfirm set but empty, for both of its actions.
    act_row_set(p, scheme, j, &rest);
    changed |= 1ull << j;
  }
  return changed;
}

// Counts the rows in state 2, set but without an input. Rows that merely lack a record run on
// defaults and are not counted.
int act_rows_unset(const action_profile *p, int scheme, uint64_t *out) {
  uint64_t bits = 0;
  int n = 0;
  for (int r = 0; r < ROWS; r++)
    if (act_row_state(p, scheme, r, nullptr) == 2) {
      bits |= 1ull << r;
      n++;
    }
  if (out) *out = bits;
  return n;
}

int act_layout(const action_profile *p) { return p->Layout ? p->Layout : 2; }
