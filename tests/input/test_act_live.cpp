// The live profile and the editor rows: the values derived when a profile goes live, the effective
// binding with its fallbacks, the validation report's exact lines, the start-up load with its
// environment overrides, and row state, set, clash and claim on profiles written as settings-file text.
#include <gtest/gtest.h>

#include <cstdlib>

#include "act_fixture.h"
#include "shell/config.h"
#include "support/child.h"

namespace {

// Nothing made live yet (the module as at start, whatever ran before in this process).
TEST(ActLive, ValuesBeforeTheFirstProfile) {
  // The live profile is process-wide state, so it is reset first; the idle answers checked below
  // are -1 for "no policy" or "no category", 1 for the shared frame count and 0 for the rest.
  act_live_reset();
  EXPECT_EQ(act_enabled(), 0);
  EXPECT_EQ(act_menu_confirm_policy(), -1);
  EXPECT_EQ(act_shared_frames(), 1);
  EXPECT_EQ(act_derived_now().target_category, -1);
  EXPECT_EQ(act_split(), 0);
  EXPECT_EQ(act_crouch_split(), 0);
  EXPECT_EQ(act_interact_share(0), 0u);
  EXPECT_FALSE(act_uses_input(20));
}

// One case: a settings text and what must be derived from it. confirm is 1 for south, 2 for east
// and -1 when neither applies. share0 is the base table's mask of actions sharing an input with
// Interact, one bit per action number, so ItemUse is bit 4, FieldL bit 19 and Map bit 29. bound
// tells whether OpenTalk has a record in some table, and an explicit None counts.
struct derived_row {
  const char *name;
  const char *ini;
  // crouch_own and crouch_clash are separate: with Interact and Dodge on E, Crouch follows Dodge
  // onto E, which gives a clash of 1 but own 0; adding Crouch = key:E turns own to 1. Crouch =
  // None gives the split with neither.
  uint8_t split, crouch_split, crouch_own, crouch_clash;
  int confirm;
  uint64_t share0;
  int frames;
  uint8_t bound;
};

TEST(ActLive, DerivedValues) {
  // In the long sharing row Interact is on E. ItemUse on E and FieldL on Q+E enter the mask,
  // giving bits 4 and 19, while AttackA and OpenTalk on the same key stay out of it. In the
  // fallback row Interact has no binding and takes AttackA's south, so ItemUse on south shares
  // with it.
  const derived_row rows[] = {
      {"defaults", "", 0, 0, 0, 0, -1, 0, 1, 0},
      {"WeaponR = None in a class table splits", "[Actions.Kbm.Weapon.Class1]\nWeaponR = None\n", 1, 0, 0, 0, -1, 0, 1, 0},
      {"SplitDashWeaponR", "[Actions]\nSplitDashWeaponR=1\n", 1, 0, 0, 0, -1, 0, 1, 0},
      {"confirm on east", "[Actions.Pad]\nMenuConfirm = pad:east\n", 0, 0, 0, 0, 2, 0, 1, 0},
      {"confirm: only the first alternative counts", "[Actions.Pad]\nMenuConfirm = pad:east | pad:south\n", 0, 0, 0,
       0, 2, 0, 1, 0},
      {"confirm on a chord", "[Actions.Pad]\nMenuConfirm = pad:east+pad:west\n", 0, 0, 0, 0, -1, 0, 1, 0},
      {"confirm on south", "[Actions.Pad]\nConfirm = pad:south\n", 0, 0, 0, 0, 1, 0, 1, 0},
      {"confirm in the keyboard table does not count", "[Actions.Kbm]\nMenuConfirm = pad:south\n", 0, 0, 0, 0, -1, 0, 1, 0},
      {"Interact and Dodge on one key", "[Actions.Kbm]\nInteract = key:E\nDodge = key:E\n", 0, 1, 0, 1, -1, 0, 1, 0},
      {"and Crouch too", "[Actions.Kbm]\nInteract = key:E\nDodge = key:E\nCrouch = key:E\n", 0, 1, 1, 1, -1, 0, 1, 0},
      {"Crouch = None splits without an own binding", "[Actions.Pad]\nCrouch = None\n", 0, 1, 0, 0, -1, 0, 1, 0},
      {"sharing: ItemUse and a chord with Interact's key",
       "[Actions.Kbm]\nInteract = key:E\nItemUse = key:E\nFieldL = key:Q+key:E\nAttackA = key:E\nOpenTalk = key:E\n",
       0, 0, 0, 0, -1, (1ull << 4) | (1ull << 19), 1, 1},
      {"sharing through Interact's fallback", "[Actions.Pad]\nAttackA = pad:south\nItemUse = pad:south\n", 0, 0, 0, 0,
       -1, 1ull << 4, 1, 0},
      {"Map shares Interact's key", "[Actions.Kbm]\nInteract = key:E\nMap = key:E\n[Actions.Pad]\nDodge = pad:east\n", 0,
       0, 0, 0, -1, 1ull << 29, 1, 0},
      {"shared frames", "[Actions]\nSharedInteractFrames = 5\n", 0, 0, 0, 0, -1, 0, 5, 0},
      {"OpenTalk bound in a class table", "[Actions.Pad.Weapon.Class4]\nOpenTalk = None\n", 0, 0, 0, 0, -1, 0, 1, 1},
  };
  for (const derived_row &r : rows) {
    SCOPED_TRACE(r.name);
    // The owner is held in a local, so the profile stays alive for all the queries of this pass.
    auto p = profile_of(r.ini);
    act_use_profile(p.get());
    EXPECT_EQ(act_split(), r.split);
    EXPECT_EQ(act_crouch_split(), r.crouch_split);
    act_derived d = act_derived_now();
    EXPECT_EQ(d.crouch_own, r.crouch_own);
    EXPECT_EQ(d.crouch_clash, r.crouch_clash);
    EXPECT_EQ(act_menu_confirm_policy(), r.confirm);
    EXPECT_EQ(act_interact_share(0), r.share0);
    EXPECT_EQ(act_shared_frames(), r.frames);
    EXPECT_EQ(d.open_talk_bound, r.bound);
    // Index 16 lies past the derived tables: a class table without a section of its own repeats
    // the base share, as table 5 does in ShareTablesPerClassTable, while this stays 0 even in the
    // rows where table 0 shares.
    EXPECT_EQ(act_interact_share(16), 0u);
  }
  // Enable off: the policy is -1 and the lock-free queries answer 0.
  auto off = profile_of("[Actions]\nEnable=0\nSplitDashWeaponR=1\nHunterArtKeys=1\n[Actions.Pad]\nMenuConfirm=pad:south\n");
  // The profile turns on the split and the art keys and puts confirm on south, so the 0s and the
  // -1 below come from Enable=0 and not from default settings.
  act_use_profile(off.get());
  EXPECT_EQ(act_enabled(), 0);
  EXPECT_EQ(act_menu_confirm_policy(), -1);
  EXPECT_EQ(act_split(), 0);
  EXPECT_EQ(act_art_keys(), 0);
  auto on = profile_of("[Actions]\nHunterArtKeys=1\nTargetLog=1\nConfirmTargets=3\nOpenTalkAlsoInteract=1\n");
  act_use_profile(on.get());
  EXPECT_EQ(act_art_keys(), 1);
  EXPECT_EQ(act_target_log(), 1);
  // ConfirmTargets names category numbers and is turned into a mask with one bit per number: 3
  // gives 1 << 3, which is 8.
  EXPECT_EQ(act_derived_now().confirm_mask, 1ull << 3);
  EXPECT_EQ(act_derived_now().open_talk_union, 1);
  // A target category counts from 1 to 63. 64 would not fit a 64-bit mask, and 0 and negative
  // numbers mean no target, so these three read back as -1.
  for (int c : {64, 0, -3}) {
    act_set_target(c);
    EXPECT_EQ(act_derived_now().target_category, -1) << c;
  }
  // The top of the range is accepted, and it follows three refused values, so a refusal does not
  // stick.
  act_set_target(63);
  EXPECT_EQ(act_derived_now().target_category, 63);
  // The copy out is the profile made live.
  action_profile got;
  // The memcmp covers the whole struct, any padding included, so the profile has to travel as raw
  // bytes. The act_set_target calls above change derived state and must leave the profile itself
  // alone.
  act_get_profile(&got);
  EXPECT_EQ(memcmp(&got, on.get(), sizeof got), 0);
}

TEST(ActLive, ShareTablesPerClassTable) {
  // The base table fills the class table's gaps; a class table's own binding can take a share away.
  auto p = profile_of(
      "[Actions.Kbm]\nInteract = key:E\nItemUse = key:E\n[Actions.Kbm.Weapon.Class2]\nItemUse = key:R\n");
  act_use_profile(p.get());
  // Table 0 is the base and ClassN sits at index N + 1, so Class2 is table 3. There Interact still
  // comes from the base as E, but ItemUse is R, so the share disappears. Table 5 has no section
  // and inherits both base bindings, hence bit 4 again.
  EXPECT_EQ(act_interact_share(0), 1ull << 4);
  EXPECT_EQ(act_interact_share(3), 0u);
  EXPECT_EQ(act_interact_share(5), 1ull << 4);  // flag 0, still derived
}

// Looks up one action in one table and checks both the binding and the action whose record
// supplied it, since a fallback answers with another action's record.
TEST(ActLive, EffectiveBindingAndFallbacks) {
  auto p = profile_of(
      "[Actions.Pad]\nAttackA = pad:south\nDash = pad:rshoulder\nDodge = None\n"
      "[Actions.Pad.Weapon.Class0]\nAttackA = pad:north\nMap = pad:back\n");
  struct row {
    // The table index is 0 for the base and 1 for Class0. found is the action that owns the
    // record: Interact resolved through AttackA reports ACT_ATTACK_A.
    int action, table;
    const char *text;  // null: none
    int found;
  };
  // Interact in table 1 gives north, because the class table's AttackA comes before the base one.
  // Crouch follows Dodge even when Dodge is None, so an explicit None is passed on like a real
  // binding. Map is bound in Class0 alone: table 1 finds it, while tables 0 and 2 find nothing and
  // it has no fallback.
  const row rows[] = {
      {ACT_INTERACT, 0, "pad:south", ACT_ATTACK_A}, {ACT_INTERACT, 1, "pad:north", ACT_ATTACK_A},
      {ACT_WEAPON_R, 0, "pad:rshoulder", ACT_DASH}, {ACT_CROUCH, 0, "None", ACT_DODGE},
      {29, 1, "pad:back", 29},                      {29, 0, nullptr, -1},
      {29, 2, nullptr, -1},                         {ACT_OPEN_TALK, 0, nullptr, -1},
      {ACT_DODGE, 1, "None", ACT_DODGE},
  };
  for (const row &r : rows) {
    int found = -1;
    const ActBinding *b = act_effective(p.get(), 0, r.action, r.table, &found);
    // A null pointer means no record was found, which differs from a record that reads "None".
    // found is not compared for such rows.
    if (!r.text) {
      EXPECT_EQ(b, nullptr) << r.action;
      continue;
    }
    // This has to be an ASSERT: binding_text needs a record to read, so the test must stop here on
    // null.
    ASSERT_NE(b, nullptr) << r.action;
    EXPECT_EQ(binding_text(b), r.text) << r.action;
    EXPECT_EQ(found, r.found) << r.action;
  }
  // The second argument is the scheme, 0 for the pad and 1 for keyboard and mouse. The profile
  // binds AttackA for the pad only, so scheme 1 has no record; the caller may also pass null for
  // the found action.
  EXPECT_EQ(binding_in(p.get(), 1, ACT_ATTACK_A, 0, nullptr), nullptr);
}

TEST(ActLive, Chords) {
  // a is contained in b although the order differs, c is contained in a, d is a reversed, and e
  // has no input in common with b.
  const input_code a[] = {1, 2}, b[] = {2, 1, 3}, c[] = {2}, d[] = {2, 1}, e[] = {4};
  // Overlap gives the same answer with the arguments swapped, so a caller need not put the shorter
  // chord first.
  EXPECT_TRUE(act_chords_overlap(a, 2, b, 3));
  EXPECT_TRUE(act_chords_overlap(b, 3, a, 2));
  EXPECT_TRUE(act_chords_overlap(c, 1, a, 2));
  EXPECT_FALSE(act_chords_overlap(e, 1, b, 3));
  // Sameness ignores order but needs equal length: {1, 2} equals {2, 1}, while {1, 2} against {2,
  // 1, 3} or {2} does not.
  EXPECT_TRUE(act_chords_same(a, 2, d, 2));
  EXPECT_FALSE(act_chords_same(a, 2, b, 3));
  EXPECT_FALSE(act_chords_same(c, 1, a, 2));
}

// Compares the complete log text, so wording, order and the number of lines are all fixed by these
// rows.
TEST(ActLive, ValidationLines) {
  // The partner's name is asked from act_shared_with rather than spelled out, so these two notes
  // follow that table if it changes.
  const std::string dodge_note =
      std::string("[actions] note: Dodge is the same game input as ") + act_shared_with(ACT_DODGE) + "\n";
  const std::string dash_note =
      std::string("[actions] note: Dash is the same game input as ") + act_shared_with(ACT_DASH) + "\n";
  struct row {
    const char *name;
    std::string ini, log;
  };
  // Conflicts are reported per table: Class3 and the empty Class5 section each inherit the base
  // clash and repeat the line with their own name. A chord is shown by its first input, so Q+E
  // against E+Q prints key:Q. Q against Q+E is no conflict, because the chords overlap without
  // being the same. A reserved key is found in a later alternative and inside a chord too.
  const row rows[] = {
      {"no problems", "", ""},
      {"reserved keys", "[Actions.Kbm]\nAttackX = key:F1 | key:Q+key:Escape\nMenuUp = key:F12\n",
       "[actions] AttackX uses F1, which the recomp keeps for itself (Settings)\n"
       "[actions] AttackX uses Escape, which the recomp keeps for itself (Release mouse)\n"
       "[actions] MenuUp uses F12, which the recomp keeps for itself (Screenshot)\n"},
      {"two Menus actions on one chord, base and one class table",
       "[Actions.Pad]\nMenuUp = pad:dpup\nMenuDown = pad:south | pad:dpup\n[Actions.Pad.Weapon.Class3]\nMenuX = pad:west\n"
       "[Actions.Pad.Weapon.Class5]\n",
       "[actions] conflict: MenuUp and MenuDown are both on pad:dpup\n"
       "[actions] conflict: MenuUp and MenuDown are both on pad:dpup for Class3\n"
       "[actions] conflict: MenuUp and MenuDown are both on pad:dpup for Class5\n"},
      {"chords the same in another order", "[Actions.Kbm]\nTownX = key:Q+key:E\nTownY = key:E+key:Q\n",
       "[actions] conflict: TownX and TownY are both on key:Q\n"},
      {"different views and overlapping chords are no conflict",
       "[Actions.Kbm]\nMenuUp = key:Q\nTownUp = key:Q\nTownDown = key:Q+key:E\n", ""},
      {"AttackA and Interact", "[Actions.Pad]\nAttackA = pad:south\nInteract = pad:south\n", ""},
      {"AttackA and Interact with SheathedAttackA",
       "[Actions]\nSheathedAttackA=1\n[Actions.Pad]\nAttackA = pad:south\nInteract = pad:south\n",
       "[actions] conflict: AttackA and Interact are both on pad:south\n"},
      {"OpenTalk with Interact", "[Actions.Pad]\nOpenTalk = pad:south\nInteract = pad:south\n", ""},
      {"Crouch follows Dodge onto Interact's key", "[Actions.Kbm]\nInteract = key:E\nDodge = key:E\n",
       "[actions] conflict: Dodge and Interact are both on key:E\n"
       "[actions] note: Crouch is on key:E (Crouch follows Dodge), which Interact has too: standing still that input "
       "only interacts; bind Crouch to an input of its own to crouch\n" + dodge_note},
      {"Crouch on Interact's key", "[Actions.Kbm]\nInteract = key:E\nCrouch = key:E\n",
       "[actions] conflict: Interact and Crouch are both on key:E\n"
       "[actions] conflict: Crouch and Interact are both on key:E: standing still Interact wins and Crouch does not "
       "fire\n"},
      {"Dash without the split", "[Actions.Kbm]\nDash = key:Left Shift\n", dash_note},
      {"Dash with the split", "[Actions]\nSplitDashWeaponR=1\n[Actions.Kbm]\nDash = key:Left Shift\n", ""},
      {"Dodge in a class table only", "[Actions.Kbm.Weapon.Class1]\nDodge = key:Q\n", ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    auto p = profile_of(r.ini);
    // The capture starts after the profile is parsed and is new for each row, so it holds the
    // lines of this one validation.
    act_log_capture log;
    int n = act_validate(p.get());
    EXPECT_EQ(log.text(), r.log);
    // Notes count like conflicts here: the result is the size of the whole message list.
    EXPECT_EQ(n, (int)act_messages().size());
  }
}

TEST(ActLive, ValidationMessageFitsItsBuffer) {
  // The clash text goes into a caller's buffer of fixed size, so a long key name plus the "(Crouch
  // follows Dodge)" suffix is the case to try.
  char text[160];
  auto p = profile_of("[Actions.Kbm]\nInteract = key:Keypad MemSubtract\nDodge = key:Keypad MemSubtract\n");
  // text is not initialised, so the ASSERT keeps the next line from reading it when no clash was
  // reported.
  ASSERT_EQ(act_crouch_clash_in(p.get(), text), 1);
  EXPECT_STREQ(text, "key:Keypad MemSubtract (Crouch follows Dodge)");
  // The temporary profile lives until the end of the full expression, so the pointer is valid
  // throughout the call.
  EXPECT_EQ(act_crouch_clash_in(profile_of("").get(), text), 0);
}

// The query covers both schemes and the class tables in use, whichever table would be current in
// play.
TEST(ActLive, UsesInput) {
  auto p = profile_of("[Actions.Kbm]\nDodge = key:Q | key:E+mouse:left\n[Actions.Pad.Weapon.Class2]\nDodge = pad:west\n");
  p->set[1].table[5][0] = chords({{30}});  // a class table whose flag is 0 is not looked at
  act_use_profile(p.get());
  EXPECT_TRUE(act_uses_input(20));
  // An input counts even when it is only one part of a chord, here E with the left mouse button.
  EXPECT_TRUE(act_uses_input(IN_MOUSE_LEFT));
  // 0x2002 is pad:west, bound in the Class2 table alone; 0x2000, pad:south, is bound nowhere and
  // answers false below.
  EXPECT_TRUE(act_uses_input(0x2002));
  EXPECT_FALSE(act_uses_input(30));
  EXPECT_FALSE(act_uses_input(0x2000));
  // The edited profile has to be made live again for the change to be checked; Q is still bound in
  // it, so the false answer comes from Enable.
  p->Enable = 0;
  act_use_profile(p.get());
  EXPECT_FALSE(act_uses_input(20));
}

TEST(ActLive, InitReadsTheFileAndTheEnvironment) {
  // One start-up: the environment variables to set, the exact log, and the four flags expected in
  // the live profile afterwards.
  struct row {
    std::vector<std::pair<const char *, const char *>> env;
    const char *log;
    uint8_t enable, menus, pointer, log_flag;
  };
  // Values are read as numbers and reduced to 0 or 1: "2" and "7" turn a flag on, while "abc"
  // counts as 0 and turns the module off. When it is off nothing is logged, not even the MenuUp
  // and MenuDown conflict in the file; when it is on, the summary line comes before the validation
  // lines.
  const row rows[] = {
      {{}, "[actions] on (menus on, pointer off)\n[actions] conflict: MenuUp and MenuDown are both on key:Q\n", 1, 1, 0, 0},
      {{{"VORN_ACTIONS", "0"}}, "", 0, 1, 0, 0},
      {{{"VORN_ACTIONS", "abc"}}, "", 0, 1, 0, 0},
      {{{"VORN_ACTIONS", "2"}, {"VORN_ACTIONS_MENUS", ""}, {"VORN_ACTIONS_POINTER", "7"}, {"VORN_ACTION_LOG", "1"}},
       "[actions] on (menus off, pointer on)\n[actions] conflict: MenuUp and MenuDown are both on key:Q\n", 1, 0, 1, 1},
  };
  temp_dir dir;
  write_file(dir / "v.ini", "[Display]\nx=1\n[Actions]\nPointer=0\n[Actions.Kbm]\nMenuUp = key:Q\nMenuDown = key:Q\n");
  for (const row &r : rows) {
    // All four variables are cleared first, because a value left by the previous row or by the
    // surrounding shell would override the file.
    for (const char *name : {"VORN_ACTIONS", "VORN_ACTIONS_MENUS", "VORN_ACTIONS_POINTER", "VORN_ACTION_LOG"})
      unsetenv(name);
    for (auto &e : r.env) setenv(e.first, e.second, 1);
    act_log_capture log;
    act_init((dir / "v.ini").c_str());
    EXPECT_EQ(log.text(), r.log);
    // The flags are read back from the live profile, so this checks what act_init put in force and
    // not just what it logged.
    action_profile got;
    act_get_profile(&got);
    EXPECT_EQ(got.Enable, r.enable);
    EXPECT_EQ(got.ManageMenus, r.menus);
    EXPECT_EQ(got.Pointer, r.pointer);
    EXPECT_EQ(got.Log, r.log_flag);
  }
  // The last row leaves all four variables set, and the environment belongs to the process: the
  // default checks below and later tests would see them.
  for (const char *name : {"VORN_ACTIONS", "VORN_ACTIONS_MENUS", "VORN_ACTIONS_POINTER", "VORN_ACTION_LOG"})
    unsetenv(name);
  // No file, or no path: the defaults.
  act_log_capture log;
  // One capture spans both calls, so the expected text holds the summary line twice, with no
  // conflict lines.
  act_init((dir / "missing.ini").c_str());
  act_init(nullptr);
  EXPECT_EQ(log.text(), "[actions] on (menus on, pointer off)\n[actions] on (menus on, pointer off)\n");
}

// ---- Editor rows ----

TEST(ActRows, Table) {
  // Valid rows are 0 to 37, so 38 and -1 are the nearest indices outside and must give null.
  EXPECT_EQ(act_row_count(), 38);
  EXPECT_EQ(act_row(38), nullptr);
  EXPECT_EQ(act_row(-1), nullptr);
  EXPECT_STREQ(act_row(10)->label, "Sprint (R)");
  EXPECT_STREQ(act_row(24)->name, "MenuConfirm");
  EXPECT_EQ(act_row(24)->actions[0], ACT_MENU_CONFIRM);
  EXPECT_EQ(act_row(25)->actions[0], ACT_MENU_CANCEL);
  // These map an action number back to its editor row; 57 still has a row and 58 gives -1.
  EXPECT_EQ(act_row_of(36), 19);
  EXPECT_EQ(act_row_of(57), 9);
  EXPECT_EQ(act_row_of(58), -1);
  EXPECT_STREQ(act_row_group_name(0), "Hunt and town");
  EXPECT_STREQ(act_row_group_name(1), "Menus");
  // A group number without a name of its own answers "Menus" instead of null.
  EXPECT_STREQ(act_row_group_name(7), "Menus");
  // The views are a bit mask: 7 is 1 + 2 + 4, 6 is 2 + 4, and a row that does not exist has no
  // view, so it can overlap nothing.
  EXPECT_EQ(act_row_views(19), 7u);
  EXPECT_EQ(act_row_views(24), 6u);
  EXPECT_EQ(act_row_views(38), 0u);
  // An action without a row could not be shown or bound in the editor, so a newly added action has
  // to be given one.
  for (int a = 0; a < ACT_COUNT; a++) EXPECT_GE(act_row_of(a), 0) << a;
  EXPECT_EQ(act_layout(profile_of("").get()), 2);
  EXPECT_EQ(act_layout(profile_of("[Actions]\nLayout=simple\n").get()), 1);
}

TEST(ActRows, State) {
  // A row can stand for several actions. The state is 0 for unbound, 1 when its actions agree, 2
  // for an explicit None and 3 when they differ; binding is the text of the first action's
  // binding.
  struct row {
    const char *ini;
    int scheme, row, state;
    const char *binding;
  };
  // The first action leads: AttackX alone on J gives 3, since TownX lacks it, but TownX alone
  // gives 0. J+K against K+J also gives 3, so the order of a chord matters here, unlike in
  // act_chords_same. Interact counts as bound through AttackA, but only in the scheme where
  // AttackA is bound.
  const row rows[] = {
      {"", 1, 0, 0, "None"},
      {"[Actions.Kbm]\nAttackX = key:J\nTownX = key:K\n", 1, 0, 3, "key:J"},
      {"[Actions.Kbm]\nAttackX = key:J\nTownX = key:J\n", 1, 0, 1, "key:J"},
      {"[Actions.Kbm]\nAttackX = key:J\n", 1, 0, 3, "key:J"},
      {"[Actions.Kbm]\nTownX = key:J\n", 1, 0, 0, "None"},
      {"[Actions.Kbm]\nAttackX = None\nTownX =\n", 1, 0, 2, "None"},
      {"[Actions.Kbm]\nAttackX = key:J+key:K\nTownX = key:K+key:J\n", 1, 0, 3, "key:J+key:K"},
      {"[Actions.Pad]\nAttackA = pad:south\n", 0, 8, 1, "pad:south"},  // Interact through its fallback
      {"[Actions.Pad]\nAttackA = pad:south\n", 1, 8, 0, "None"},
      {"[Actions.Pad]\nChordXA = None\n", 0, 2, 2, "None"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.ini);
    auto p = profile_of(r.ini);
    ActBinding out;
    // The fill makes bytes that act_row_state leaves unwritten show up in the comparison below.
    memset(&out, 0x77, sizeof out);
    EXPECT_EQ(act_row_state(p.get(), r.scheme, r.row, &out), r.state);
    if (r.state == 0) {
      ActBinding zero;
      // Cleared with memset so that any padding is zero as well, because the memcmp looks at every
      // byte.
      memset(&zero, 0, sizeof zero);
      EXPECT_EQ(memcmp(&out, &zero, sizeof out), 0);
    } else {
      EXPECT_EQ(binding_text(&out), r.binding);
    }
  }
  uint64_t bits = 0;
  auto p = profile_of("[Actions.Kbm]\nAttackX = None\nTownX = None\nMenuPageR = None\nDodge = key:Q\n");
  // Only explicit None rows count: AttackX with TownX is one row, 0, and MenuPageR is row 37.
  // Dodge is bound, and rows with nothing written are not counted. The bits are row numbers, not
  // action numbers.
  EXPECT_EQ(act_rows_unset(p.get(), 1, &bits), 2);
  EXPECT_EQ(bits, (1ull << 0) | (1ull << 37));
  EXPECT_EQ(act_rows_unset(p.get(), 0, nullptr), 0);
}

TEST(ActRows, Set) {
  auto p = profile_of("[Actions.Kbm]\nAttackX = key:J\nTownX = key:K\n");
  ActBinding b = chords({{20}, {8, 9}});
  // The flag is cleared on purpose: act_row_set has to mark the stored records as set itself,
  // which the check on record 2 proves.
  b.set = 0;
  act_row_set(p.get(), 1, 0, &b);
  // Row 0 writes actions 2 and 40, AttackX and TownX. They held J and K, which was state 3, and
  // now agree, which is state 1.
  EXPECT_EQ(act_row_state(p.get(), 1, 0, nullptr), 1);
  EXPECT_EQ(p->set[1].table[0][2].set, 1u);
  EXPECT_EQ(binding_text(&p->set[1].table[0][40]), "key:Q | key:E+key:F");
  // Setting a row from one of its own records.
  act_row_set(p.get(), 1, 0, &p->set[1].table[0][40]);
  // The source was record 40, itself one of the two being overwritten, so the binding has to
  // survive a write to its own storage.
  EXPECT_EQ(binding_text(&p->set[1].table[0][2]), "key:Q | key:E+key:F");
  // Null removes the binding: both set flags drop and the row is unbound again, which is not the
  // same as an explicit None.
  act_row_set(p.get(), 1, 0, nullptr);
  EXPECT_EQ(p->set[1].table[0][2].set, 0u);
  EXPECT_EQ(p->set[1].table[0][40].set, 0u);
  EXPECT_EQ(act_row_state(p.get(), 1, 0, nullptr), 0);
  act_row_set(p.get(), 1, 99, &b);  // no such row: nothing changes
}

TEST(ActRows, WhichRowsClash) {
  auto p = profile_of("");
  // overlap tells whether two rows can be active together under default settings, with_sheathed
  // the same with SheathedAttackA=1. Of the pairs listed, only 1 and 4 changes with that setting.
  struct row {
    int r, s;
    bool overlap, with_sheathed;
  };
  const row rows[] = {
      {0, 0, false, false},  {0, 24, true, true},   {3, 4, false, false},  {1, 4, false, true},
      {4, 8, true, true},    {9, 3, false, false},  {9, 4, false, false},  {21, 8, true, true},
      {30, 21, false, false}, {5, 6, true, true},   {5, 0, false, false},  {8, 0, false, false},
      {8, 1, false, false},  {1, 3, true, true},    {28, 29, true, true},  {24, 12, true, true},
  };
  auto sheathed = profile_of("[Actions]\nSheathedAttackA=1\n");
  for (const row &r : rows) {
    // Checked in both orders, since the answer must not depend on which row is being edited.
    EXPECT_EQ(act_rows_overlap(p.get(), r.r, r.s), r.overlap) << r.r << " " << r.s;
    EXPECT_EQ(act_rows_overlap(p.get(), r.s, r.r), r.overlap) << r.s << " " << r.r;
    EXPECT_EQ(act_rows_overlap(sheathed.get(), r.r, r.s), r.with_sheathed) << r.r << " " << r.s;
  }
  auto k = profile_of("[Actions.Kbm]\nAttackX = key:Q\nDodge = key:E | key:Q\nItemUse = key:Q+key:E\nCrouch = key:Q\n"
                      "Interact = key:Q\n");
  // A clash needs overlapping rows and a common single input: AttackX on Q meets Dodge's second
  // alternative, also Q.
  EXPECT_TRUE(act_rows_clash(k.get(), 1, 0, 3));
  EXPECT_FALSE(act_rows_clash(k.get(), 1, 0, 7));  // a chord is not a single input
  EXPECT_TRUE(act_rows_clash(k.get(), 1, 0, 4));
  EXPECT_TRUE(act_rows_clash(k.get(), 1, 4, 8));
  // The same rows do not clash in scheme 0, because the keys were bound for the keyboard only.
  EXPECT_FALSE(act_rows_clash(k.get(), 0, 0, 3));
}

// Publishes the default key mapping, which the claim cases for unbound actions rely on. An ASSERT
// in a helper ends only the helper, not the calling test, though the failure is still recorded.
void publish_default_keybinds(int menu_mouse) {
  Config c = config_defaults();
  c.MenuMouse = menu_mouse;
  publish_live(&c, true);
  ASSERT_EQ(config_live_bind(6, 0), 44);  // B on Space
}

TEST(ActRows, Claim) {
  publish_default_keybinds(1);
  // One claim: row takes input in scheme, and changed is the mask of other rows that lost it, by
  // row number. after shows the checked action's record, with "(none)" for one that is not set.
  struct row {
    const char *name;
    const char *ini;
    int scheme, row;
    input_code input;
    uint64_t changed;
    int check_action;
    const char *after;  // the checked action's base record afterwards
  };
  // Claiming Q for row 0 takes Dodge's last alternative, bit 3, and FieldL's default key, bit 12.
  // The loser gets an explicit None because an unset record would let the default mapping bring
  // the key back. In the last case Interact has Q only through AttackA, so no record is written
  // for it and bit 12 alone remains.
  const row rows[] = {
      {"a single input taken from an alternative", "[Actions.Kbm]\nDodge = key:Space | key:Left Shift\n", 1, 0, 44,
       1ull << 3, ACT_DODGE, "key:Left Shift"},
      {"a chord is left alone", "[Actions.Kbm]\nDodge = key:Space+key:Left Shift\n", 1, 0, 44, 0, ACT_DODGE,
       "key:Space+key:Left Shift"},
      {"the default mapping's key: an explicit None", "", 1, 1, 44, 1ull << 3, ACT_DODGE, "None"},
      {"the controller's default mapping", "", 0, 1, 0x2000, 1ull << 3, ACT_DODGE, "None"},
      {"the last alternative: an explicit None; FieldL's default key too", "[Actions.Kbm]\nDodge = key:Q\n", 1, 0, 20,
       (1ull << 3) | (1ull << 12),
       ACT_DODGE, "None"},
      {"an explicit None is left alone", "[Actions.Kbm]\nDodge = None\n", 1, 0, 44, 0, ACT_DODGE, "None"},
      {"the Hunter Art keys stand in", "", 1, 0, 30, 1ull << 21, ACT_HUNTER_ART1, "None"},
      {"the mouse defaults stand in (MenuMouse on)", "", 1, 28, IN_MOUSE_LEFT, 1ull << 24, ACT_MENU_CONFIRM, "None"},
      {"a row through a fallback is skipped", "[Actions.Kbm]\nAttackA = key:Q\n", 1, 4, 20, 1ull << 12, ACT_INTERACT,
       "(none)"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    auto p = profile_of(r.ini);
    EXPECT_EQ(act_row_claim(p.get(), r.scheme, r.row, r.input, keybind_sources, nullptr, false), r.changed);
    const ActBinding &rec = p->set[r.scheme].table[0][r.check_action];
    // Keeps an unset record apart from an explicit None, which binding_text would show as "None".
    EXPECT_EQ(rec.set ? binding_text(&rec) : "(none)", r.after);
  }
  // Claiming for Interact can change only Crouch and the Hunter Art rows.
  std::string all = "[Actions.Kbm]\n";
  // Every action is put on E, which is code 8, so a row missing from the result was spared by the
  // overlap rules and not for lack of a binding.
  for (int a = 0; a < ACT_COUNT; a++) all += std::string(act_name(a)) + " = key:E\n";
  auto p = profile_of(all);
  EXPECT_EQ(act_row_claim(p.get(), 1, 8, 8, keybind_sources, nullptr, false),
            (1ull << 4) | (1ull << 21) | (1ull << 22) | (1ull << 23));
  // Without the callback, rows with neither a binding nor a built-in default stay.
  auto q = profile_of("");
  // The same claim of Space for row 1 changed Dodge when keybind_sources was passed; with null the
  // default mapping is unknown and the mask stays empty.
  EXPECT_EQ(act_row_claim(q.get(), 1, 1, 44, nullptr, nullptr, false), 0u);
}

}  // namespace
