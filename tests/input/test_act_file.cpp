// The [Actions...] sections of the settings file: binding texts and file snippets with their exact
// messages, the writer's text against hand-written golden files, parse(format(p)) == p for random
// profiles, every bindable input through a whole binding line, the save's rewrite of a mixed file, its
// failures (the old file byte for byte, no temporary file left), and the two writers on one real file.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "act_fixture.h"
#include "shell/config.h"
#include "support/child.h"

namespace {

using messages = act_log_capture;

ActBinding binding(std::initializer_list<std::vector<input_code>> alts) { return chords(alts); }

// Compares raw bytes, so alternatives and code slots beyond the counts matter too. Both sides must
// have been zeroed before they were filled, as chords() does, or equal bindings would come out
// different.
bool same(const ActBinding &a, const ActBinding &b) { return memcmp(&a, &b, sizeof a) == 0; }

// The set flag goes in front because a record bound to nothing and a record never written both
// have no alternatives, and the binding text alone would not tell them apart in a failure message.
std::string describe(const ActBinding &b) {
  char buf[256];
  act_format_binding(&b, buf, sizeof buf);
  return std::to_string(b.set) + ":" + buf;
}

// Starts from the defaults so that a test states only what it changes. The caller deletes the
// result.
action_profile *new_profile() {
  auto *p = new action_profile;
  act_profile_defaults(p);
  return p;
}

// The extra byte is room for the terminator; the second resize cuts the string to the length
// act_format returned, which does not count it.
std::string format(const action_profile *p) {
  std::string out(act_format_length(p) + 1, '\0');
  out.resize(act_format(p, out.data(), out.size()));
  return out;
}

TEST(ActBindingText, ParseCases) {
  struct row {
    const char *text;
    bool ok;
    ActBinding want;
    const char *log;
  };
  const input_code Q = 20, E = 8, A = 4, B = 5, C = 6, D = 7;
  // A false return still comes with the usable part of the binding. An unknown input drops its
  // whole chord, so "key:A+key:Nope | key:D" leaves only D, and a fourth input in a chord drops
  // the chord as well. Empty alternatives between bars are skipped without a message, while an
  // empty input between plus signs is an error. A text that starts with "none" counts as None.
  const row rows[] = {
      {"", true, binding({}), ""},
      {"   ", true, binding({}), ""},
      {"None", true, binding({}), ""},
      {"none of these", true, binding({}), ""},
      {"NONE", true, binding({}), ""},
      {"key:Q", true, binding({{Q}}), ""},
      {"key:Q+mouse:left | pad:south", true, binding({{Q, IN_MOUSE_LEFT}, {0x2000}}), ""},
      {"key:Q | key:Nope | key:E", false, binding({{Q}, {E}}), "[actions] input \"key:Nope\" ignored\n"},
      {"key:A+key:B+key:C+key:D", false, binding({}), "[actions] input \"key:D\" ignored\n"},
      {"key:A+key:B+key:C", true, binding({{A, B, C}}), ""},
      {"key:A|key:B|key:C|key:D", false, binding({{A}, {B}, {C}}),
       "[actions] more than 3 alternatives: the rest ignored\n"},
      {"key:A|key:B|key:C|key:Nope|key:D", false, binding({{A}, {B}, {C}}),
       "[actions] input \"key:Nope\" ignored\n[actions] more than 3 alternatives: the rest ignored\n"},
      {"key:A||key:B|", true, binding({{A}, {B}}), ""},
      {"key:A++key:B", false, binding({}), "[actions] input \"\" ignored\n"},
      {"key:A+key:Nope | key:D", false, binding({{D}}), "[actions] input \"key:Nope\" ignored\n"},
      {"key:Keypad Plus+key:Keypad Double Bar", true, binding({{87, 202}}), ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.text);
    messages m;
    ActBinding got;
    // The filler makes bytes the parser failed to write show up in same(), also for rows where
    // parsing reports failure.
    memset(&got, 0xee, sizeof got);
    EXPECT_EQ(act_parse_binding(r.text, &got), r.ok);
    EXPECT_TRUE(same(got, r.want)) << describe(got) << " want " << describe(r.want);
    EXPECT_EQ(m.text(), r.log);
  }
}

TEST(ActBindingText, Format) {
  char buf[256];
  ActBinding none = binding({});
  act_format_binding(&none, buf, sizeof buf);
  EXPECT_STREQ(buf, "None");
  ActBinding b = binding({{20, IN_MOUSE_RIGHT}, {44}, {0x2041, 0x3051}});
  act_format_binding(&b, buf, sizeof buf);
  EXPECT_STREQ(buf, "key:Q+mouse:right | key:Space | pad:rtrigger+sw:DashOther");
  // Writing stops when the buffer is full.
  EXPECT_EQ(act_format_binding(&b, buf, 12), 6);
  // Names are written whole or not at all: a buffer of 12 has room for 11 characters, "key:Q+"
  // takes 6, and "mouse:right" would need 11 more. The return value is the length written, not the
  // length needed.
  EXPECT_STREQ(buf, "key:Q+");
}

TEST(ActTargets, StrictAndLenient) {
  struct row {
    const char *text;
    bool ok;
    uint64_t set;
  };
  // Category n becomes bit n: 5, 8, 9, 13 and 17 give 0x20 + 0x100 + 0x200 + 0x2000 + 0x20000 =
  // 0x22320. Valid numbers run from 1 to 63 and are read as decimal, so "010" is 10, and one bad
  // entry rejects the whole list.
  const row rows[] = {
      {"5,8,9,13,17", true, 0x22320}, {"", true, 0},        {" 3 ; 4|5\t6", true, 0x78}, {"63", true, 1ull << 63},
      {"64", false, 0},                {"0", false, 0},      {"0x11", false, 0},          {"5,a", false, 0},
      {"-5", false, 0},                {"010", true, 1 << 10}, {"99999999999999999999", false, 0},
  };
  for (const row &r : rows) {
    // The marker value shows that a rejected list leaves the output untouched.
    uint64_t got = 0xabc;
    EXPECT_EQ(act_parse_targets(r.text, &got), r.ok) << r.text;
    EXPECT_EQ(got, r.ok ? r.set : 0xabc) << r.text;
  }
  char buf[200];
  act_format_targets(0x22320, buf, sizeof buf);
  EXPECT_STREQ(buf, "5,8,9,13,17");
  act_format_targets(0, buf, sizeof buf);
  EXPECT_STREQ(buf, "");
  // Bit 0 is set here too but is not written, since the list begins at 1. "1,2,3,4" is 7
  // characters and fills the 8 bytes together with its terminator.
  act_format_targets(~0ull, buf, 8);
  EXPECT_STREQ(buf, "1,2,3,4");
}

// A file snippet and what it gives: the profile's changed fields and the messages.
TEST(ActParse, FileSnippets) {
  struct row {
    const char *name;
    std::string text;
    void (*want)(action_profile *);
    const char *log;
  };
  const input_code Q = 20, E = 8;
  // Static, because the rows hold plain function pointers: a lambda that captured locals would not
  // convert to one, but it may name static variables freely.
  static const ActBinding q = binding({{Q}}), qe = binding({{Q}, {E}}), none = binding({});
  const row rows[] = {
      {"empty", "", [](action_profile *) {}, ""},
      {"other sections only", "[Display]\nMode = x\n[Actions2]\nDodge = key:Q\n", [](action_profile *) {}, ""},
      {"settings",
       "[Actions]\nEnable = off\nmanage_menus=YES\nPointer=1\nSplitDashWeaponR=true\nSheathedAttackA=on\n"
       "HunterArtKeys=2\nOpenTalkAlsoInteract=yes\nTargetLog=1\nLog=1\nSharedInteractFrames = 99\n"
       "Scheme = Keyboard and Mouse\nLayout=ADVANCED\nConfirmTargets = 0x11, 64, 3\n",
       [](action_profile *p) {
         // Only differences from the defaults are listed. ManageMenus=YES agrees with its default
         // of 1, and HunterArtKeys=2 is no valid flag value, so that field keeps its default
         // without any message.
         p->Enable = 0;
         p->Pointer = p->SplitDashWeaponR = p->SheathedAttackA = 1;
         p->OpenTalkAlsoInteract = p->TargetLog = p->Log = 1;
         // 99 is brought down to 30, the upper limit of this setting.
         p->SharedInteractFrames = 30;
         p->Scheme = 2;
         p->Layout = 2;
         // The settings file is read more leniently than act_parse_targets: 0x11 is taken as
         // hexadecimal 17, and 64 is skipped as out of range while the 3 after it still counts.
         p->ConfirmTargets = (1ull << 17) | (1ull << 3);
       },
       ""},
      {"setting values",
       "[ACTIONS]\nScheme=pad\nLayout=simple\nSharedInteractFrames=-4\nConfirmTargets=\nFoo=1\n",
       [](action_profile *p) {
         p->Scheme = 1;
         p->Layout = 1;
         // An empty value clears the set, which differs from leaving the line out and getting the
         // default categories.
         p->ConfirmTargets = 0;
       },
       "[actions] line 6: unknown setting \"Foo\" in [Actions] (ignored)\n"},
      {"lenient targets stop at a stranger", "[Actions]\nConfirmTargets = 021 x 5\n",
       [](action_profile *p) { p->ConfirmTargets = 1ull << 17; }, ""},
      {"bindings", "[actions.pad]\nDodge = key:Q\n[Actions.KBM]\nconfirm = key:Q | key:E\nCancel=None\n",
       [](action_profile *p) {
         // Set 0 is the controller and set 1 is keyboard and mouse; table 0 holds the bindings for
         // no particular weapon class. Section and action names ignore case, and "confirm" and
         // "Cancel" are accepted for MenuConfirm and MenuCancel.
         p->set[0].table[0][ACT_DODGE] = q;
         p->set[1].table[0][ACT_MENU_CONFIRM] = qe;
         p->set[1].table[0][ACT_MENU_CANCEL] = none;
       },
       ""},
      {"explicit none and empty", "[Actions.Pad]\nDodge =\nDash = none\n",
       [](action_profile *p) {
         // Both lines store a record with set = 1 and no alternatives, so the action is bound to
         // nothing on purpose. An action the file does not mention keeps set = 0.
         p->set[0].table[0][ACT_DODGE] = none;
         p->set[0].table[0][ACT_DASH] = none;
       },
       ""},
      {"an input not understood keeps the record",
       "[Actions.Pad]\nDodge = key:Q\nDodge = key:Nope\n",
       [](action_profile *p) { p->set[0].table[0][ACT_DODGE] = q; },
       "[actions] input \"key:Nope\" ignored\n"
       "[actions] line 3: Dodge = \"key:Nope\": some inputs were not understood (ignored)\n"},
      {"a partly understood binding keeps its good alternatives", "[Actions.Pad]\nDodge = key:Q | key:Nope | key:E\n",
       [](action_profile *p) { p->set[0].table[0][ACT_DODGE] = qe; },
       "[actions] input \"key:Nope\" ignored\n"
       "[actions] line 2: Dodge = \"key:Q | key:Nope | key:E\": some inputs were not understood (ignored)\n"},
      {"comments", "[Actions.Pad]\nDodge = key:Q # comment\nDash = key:Q#x\nAttackX =# nothing\n# Dash = key:E\n; x\n",
       [](action_profile *p) {
         // A # starts a comment only at the beginning of the value or after a blank. "key:Q#x" is
         // therefore read as one unknown input, which leaves Dash unset, while "=# nothing" is an
         // empty value and gives None.
         p->set[0].table[0][ACT_DODGE] = q;
         p->set[0].table[0][ACT_ATTACK_X] = none;
       },
       "[actions] input \"key:Q#x\" ignored\n"
       "[actions] line 3: Dash = \"key:Q#x\": some inputs were not understood (ignored)\n"},
      {"a later line wins", "[Actions.Pad]\nDodge = key:E\nDodge = key:Q\n",
       [](action_profile *p) { p->set[0].table[0][ACT_DODGE] = q; }, ""},
      {"class tables",
       "[Actions.Kbm.Weapon.Class2]\nDodge = key:Q\n[actions.pad.weapon.companion]\n[Actions.Pad.Weapon.X]\nDodge = key:E\n",
       [](action_profile *p) {
         // Class n has its flag in class_on[n] and its bindings in table n + 1, because table 0 is
         // the general one: Class2 uses table 3. The companion section has no lines, yet its
         // header alone turns class 14 on.
         p->set[1].table[3][ACT_DODGE] = q;
         p->set[1].class_on[2] = 1;
         p->set[0].class_on[14] = 1;
       },
       "[actions] line 4: unknown weapon class \"X\" (section ignored)\n"},
      {"sections",
       "[Actions.Foo]\nDodge = key:Q\n[Actions.Pad.Other]\n[Actions.Padding]\n[Actions.Pad\nDodge = key:Q\n"
       "[Actions.Pad]\nno equals sign\nJump = key:Q\n",
       [](action_profile *) {},
       "[actions] line 1: unknown section [Actions.Foo] (ignored)\n"
       "[actions] line 3: unknown section [Actions.Pad.Other] (ignored)\n"
       "[actions] line 4: unknown section [Actions.Padding] (ignored)\n"
       "[actions] line 8: no '=' (ignored)\n"
       "[actions] line 9: unknown action \"Jump\" (ignored)\n"},
      {"CRLF, tabs and a BOM-less non-UTF-8 line",
       "[Actions.Pad]\r\n\tDodge\t=\tkey:Q\t\r\n\xff\xfe = key:E\r\n",
       [](action_profile *p) { p->set[0].table[0][ACT_DODGE] = q; },
       "[actions] line 3: unknown action \"\xff\xfe\" (ignored)\n"},
      {"a line over 511 characters is cut",
       "[Actions.Pad]\nDodge = key:Q" + std::string(498, ' ') + "| key:E\nDash=key:Q\n",
       [](action_profile *p) {
         // "Dodge = key:Q" is 13 characters and the 498 spaces bring it to 511, so the cut falls
         // just before "| key:E". The rest of the long line is dropped, not read as a line of its
         // own, and Dash still parses.
         p->set[0].table[0][ACT_DODGE] = q;
         p->set[0].table[0][ACT_DASH] = q;
       },
       ""},
      {"a section name over 95 characters is cut",
       "[Actions.Foo" + std::string(100, 'o') + "]\n",
       [](action_profile *) {},
       ""},  // the message is checked below
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    messages m;
    action_profile *got = new action_profile, *want = new_profile();
    // act_parse has to set the whole profile, defaults included, whatever the memory held; bytes
    // left at 0x5a would make the comparison below fail.
    memset(got, 0x5a, sizeof *got);
    act_parse(r.text.c_str(), got);
    r.want(want);
    EXPECT_EQ(memcmp(got, want, sizeof *got), 0);
    // The memcmp above only says that something differs; this pass names the set, table and action
    // of each binding that does.
    for (int s = 0; s < 2; s++)
      for (int t = 0; t < ACT_TABLES; t++)
        for (int a = 0; a < ACT_COUNT; a++)
          if (!same(got->set[s].table[t][a], want->set[s].table[t][a]))
            ADD_FAILURE() << s << "/" << t << "/" << act_name(a) << ": " << describe(got->set[s].table[t][a]);
    if (strcmp(r.name, "a section name over 95 characters is cut") == 0) {
      ASSERT_EQ(act_messages().size(), 1u);
      // The name is cut to 95 characters: "Actions.Foo" has 11, which leaves 84 of the 100 added
      // ones.
      EXPECT_EQ(act_messages()[0], "[actions] line 1: unknown section [Actions.Foo" + std::string(84, 'o') + "] (ignored)");
    } else {
      EXPECT_EQ(m.text(), r.log);
    }
    delete got;
    delete want;
  }
}

TEST(ActParse, NulByteInAFileCutsOnlyItsLine) {
  temp_dir dir;
  std::string text = "[Actions.Pad]\nDodge = key:Q";
  text += '\0';
  text += "junk\nDash = key:E\n";
  write_file(dir / "a.ini", text);
  action_profile *p = new_profile();
  ASSERT_TRUE(act_load((dir / "a.ini").c_str(), p));
  EXPECT_TRUE(same(p->set[0].table[0][ACT_DODGE], binding({{20}})));
  EXPECT_TRUE(same(p->set[0].table[0][ACT_DASH], binding({{8}})));
  // act_load leaves the profile alone when there is no file to read.
  p->Log = 7;
  // A missing file and a folder both count as nothing to read. The 7 in Log is neither the default
  // nor a flag value a file can give, so it would be lost if act_load reset or filled the profile
  // before failing.
  EXPECT_FALSE(act_load((dir / "missing.ini").c_str(), p));
  EXPECT_FALSE(act_load(dir.path.c_str(), p));
  EXPECT_EQ(p->Log, 7);
  delete p;
}

// Settings that still have their default value get no line, except Enable and ManageMenus, and the
// lines starting with a semicolon are part of the output. The save tests expect this same block at
// the end of the file, so a change in the writer's text reaches them too.
const char GOLDEN_FORMAT[] =
    "[Actions]\n"
    "Enable=1\n"
    "ManageMenus=1\n"
    "; ConfirmTargets: the interactable categories OpenTalk opens or talks to, e.g. 5,8,9,13,17\n"
    ";   5 the supply box, 8 a bed, 9 the delivery box, 13 an NPC, 17 the carrier (those are the default);\n"
    ";   empty: OpenTalk off\n"
    "; OpenTalkAlsoInteract=1: the interact key presses A at an open/talk target too (default: it gives it up)\n"
    "; TargetLog=1: log the interactable's category as it changes, for filling ConfirmTargets in\n"
    "Scheme=Keyboard\n"
    "\n"
    "[Actions.Pad]\n"
    "MenuConfirm = pad:east\n"
    "\n"
    "[Actions.Kbm]\n"
    "AttackX = mouse:left\n"
    "Dodge = key:Space | key:Left Shift\n"
    "\n"
    "[Actions.Kbm.Weapon.Class2]\n"
    "AttackA = key:Q+mouse:right\n";

// Matches GOLDEN_FORMAT record by record: 0x2001 is written as pad:east, 44 as key:Space, 225 as
// key:Left Shift. Change the two together. The caller deletes the profile.
action_profile *golden_profile() {
  action_profile *p = new_profile();
  p->Scheme = 2;
  p->set[0].table[0][ACT_MENU_CONFIRM] = binding({{0x2001}});
  p->set[1].table[0][ACT_ATTACK_X] = binding({{IN_MOUSE_LEFT}});
  p->set[1].table[0][ACT_DODGE] = binding({{44}, {225}});
  p->set[1].table[3][ACT_ATTACK_A] = binding({{20, IN_MOUSE_RIGHT}});
  p->set[1].class_on[2] = 1;
  return p;
}

TEST(ActFormat, GoldenText) {
  action_profile *p = golden_profile();
  EXPECT_EQ(format(p), GOLDEN_FORMAT);
  // Every flag and setting line, in the writer's order.
  action_profile *all = new_profile();
  all->Enable = 0;
  all->Pointer = all->SplitDashWeaponR = all->SheathedAttackA = all->HunterArtKeys = 1;
  all->OpenTalkAlsoInteract = all->TargetLog = all->Log = 1;
  all->ConfirmTargets = 0;
  all->SharedInteractFrames = 4;
  all->Scheme = 1;
  all->Layout = 2;
  // The class is not switched on in class_on, yet its section is written, because the table holds
  // a set record. The record has no alternatives and so appears as "Dodge = None".
  all->set[0].table[15][ACT_DODGE] = binding({});
  std::string text = format(all);
  const char *want_head =
      "[Actions]\nEnable=0\nManageMenus=1\nPointer=1\nSplitDashWeaponR=1\nSheathedAttackA=1\nHunterArtKeys=1\n"
      "OpenTalkAlsoInteract=1\nTargetLog=1\n; ConfirmTargets:";
  EXPECT_EQ(text.substr(0, strlen(want_head)), want_head);
  const char *want_tail =
      "for filling ConfirmTargets in\nConfirmTargets=\nSharedInteractFrames=4\nLog=1\nScheme=Controller\n"
      "Layout=Advanced\n\n[Actions.Pad.Weapon.Companion]\nDodge = None\n";
  EXPECT_EQ(text.substr(text.size() - strlen(want_tail)), want_tail);
  // A cut text: size - 1, and 0 for a zero size.
  char small[40];
  EXPECT_EQ(act_format(p, small, sizeof small), sizeof small - 1);
  EXPECT_EQ(act_format(p, small, 0), 0u);
  delete p;
  delete all;
}

// Random profiles whose used class tables each hold at least one set record come back byte for byte.
TEST(ActFormat, ParseOfFormatGivesTheProfileBack) {
  // The fixed seed gives the same profiles on each run with the same library, so a failing round
  // can be repeated.
  std::mt19937 rng(43);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::vector<input_code> pool;
  for (input_code c = 1; c <= 511; c++) pool.push_back(c);
  for (input_code c : {0x1001u, 0x1002u, 0x1003u, 0x1004u, 0x1005u, 0x1010u, 0x1011u, 0x2000u, 0x2001u, 0x2002u,
                       0x2003u, 0x2004u, 0x2006u, 0x2007u, 0x2008u, 0x2009u, 0x200au, 0x200bu, 0x200cu, 0x200du,
                       0x200eu, 0x2040u, 0x2041u, 0x3040u, 0x3049u, 0x3050u, 0x3051u})
    pool.push_back(c);
  for (int round = 0; round < 60; round++) {
    action_profile *p = new_profile();
    p->Enable = (uint8_t)pick(0, 1);
    p->ManageMenus = (uint8_t)pick(0, 1);
    p->Pointer = (uint8_t)pick(0, 1);
    p->SplitDashWeaponR = (uint8_t)pick(0, 1);
    p->SheathedAttackA = (uint8_t)pick(0, 1);
    p->HunterArtKeys = (uint8_t)pick(0, 1);
    p->OpenTalkAlsoInteract = (uint8_t)pick(0, 1);
    p->TargetLog = (uint8_t)pick(0, 1);
    p->Log = (uint8_t)pick(0, 1);
    // Bit 0 is cleared because category 0 cannot be written in the list and would not come back.
    // One round in four or so uses the default set, which covers the case where the writer leaves
    // the line out.
    p->ConfirmTargets = pick(0, 3) == 0 ? (uint64_t)ACT_DEFAULT_TARGETS : ((uint64_t)rng() << 32 | rng()) & ~1ull;
    p->SharedInteractFrames = pick(0, 30);
    p->Scheme = pick(0, 2);
    p->Layout = pick(0, 2);
    for (int s = 0; s < 2; s++)
      for (int t = 0; t < ACT_TABLES; t++) {
        // The general table is filled each time; a class table gets bindings about one time in
        // three, so profiles mix used and unused classes.
        if (t > 0 && pick(0, 2) != 0) continue;
        // Round 0 goes through all actions in order; later rounds draw 1 to 12 at random, and the
        // same action may be drawn twice.
        int n = round == 0 ? ACT_COUNT : pick(1, 12);
        for (int k = 0; k < n; k++) {
          ActBinding &b = p->set[s].table[t][round == 0 ? k : pick(0, ACT_COUNT - 1)];
          // Clears what an earlier draw of the same action may have left. Without it, old codes
          // beyond the new counts would stay in the record, never reach the text and break the
          // byte comparison.
          memset(&b, 0, sizeof b);
          b.set = 1;
          b.count = (uint32_t)pick(0, 3);
          for (uint32_t a = 0; a < b.count; a++) {
            b.alt[a].n = (uint32_t)pick(1, 3);
            for (uint32_t i = 0; i < b.alt[a].n; i++) b.alt[a].codes[i] = pool[(size_t)pick(0, (int)pool.size() - 1)];
          }
        }
        // Reading a class section's header turns its class on, so the source profile needs the
        // flag as well for the bytes to match.
        if (t > 0) p->set[s].class_on[t - 1] = 1;
      }
    std::string text = format(p);
    action_profile *back = new action_profile;
    messages m;
    act_parse(text.c_str(), back);
    EXPECT_EQ(m.text(), "") << "round " << round;
    ASSERT_EQ(memcmp(back, p, sizeof *p), 0) << "round " << round << "\n" << text;
    delete p;
    delete back;
  }
}

// Every input the player can bind, alone and in chords, through a binding line in a file.
TEST(ActFormat, EveryBindableInputThroughABindingLine) {
  std::vector<input_code> codes;
  for (input_code c = 1; c <= 511; c++) codes.push_back(c);
  for (input_code c : {0x1001u, 0x1002u, 0x1003u, 0x1004u, 0x1005u, 0x1010u, 0x1011u, 0x2000u, 0x2001u, 0x2002u,
                       0x2003u, 0x2004u, 0x2006u, 0x2007u, 0x2008u, 0x2009u, 0x200au, 0x200bu, 0x200cu, 0x200du,
                       0x200eu, 0x2040u, 0x2041u})
    codes.push_back(c);
  // Adds the 18 codes 0x3040 to 0x3051.
  for (input_code b = 0; b <= 17; b++) codes.push_back(0x3040 + b);
  temp_dir dir;
  for (size_t i = 0; i < codes.size(); i++) {
    action_profile *p = new_profile();
    // Picks two partners for each code. There are 552 codes, and with that number the three
    // indexes never coincide: i = 0 gives codes 1, 4 and 6. A change in the number of codes can
    // end this and put the same input twice in a chord.
    input_code c = codes[i], d = codes[(i * 7 + 3) % codes.size()], e = codes[(i * 13 + 5) % codes.size()];
    p->set[1].table[0][ACT_DODGE] = binding({{c}});
    // Puts the code in the middle of a full chord and alone, next to a chord of two, so that
    // separators and all three chord lengths are covered.
    p->set[1].table[0][ACT_DASH] = binding({{d, c, e}, {c}, {e, d}});
    std::string path = dir / "b.ini";
    write_file(path, format(p));
    action_profile *back = new action_profile;
    messages m;
    ASSERT_TRUE(act_load(path.c_str(), back));
    EXPECT_EQ(m.text(), "") << c;
    EXPECT_EQ(memcmp(back, p, sizeof *p), 0) << c << "\n" << read_file(path);
    delete p;
    delete back;
  }
}

TEST(ActSave, GoldenFiles) {
  action_profile *p = golden_profile();
  struct row {
    const char *name;
    const char *before;  // null: no file
    std::string after;
  };
  // Saving takes out the old action sections, wherever they stand, and appends the new text after
  // one blank line. Other sections keep their order, indentation and line endings, but blanks at
  // the end of the kept text are trimmed, which is why the last CRLF becomes a plain newline.
  // [ActionsX] stays: it only shares the first letters.
  const row rows[] = {
      {"no file", nullptr, GOLDEN_FORMAT},
      {"empty file", "", GOLDEN_FORMAT},
      {"action sections between other sections",
       "; mine\n[Display]\nMode = fullscreen\n\n[Actions]\nEnable=0\n[Actions.Pad]\nDodge = key:Q\n"
       "  [Performance]\nFPS = 60\n[actions.kbm.weapon.Class3]\nDodge=key:E\n\n[Mouse]\nMenuMouse = On  \n \n\n",
       std::string("; mine\n[Display]\nMode = fullscreen\n\n  [Performance]\nFPS = 60\n[Mouse]\nMenuMouse = On\n\n") +
           GOLDEN_FORMAT},
      {"an unknown class section and an unclosed header are action lines",
       "[Display]\nMode = window\n[Actions.Pad.Weapon.Nothing]\nDodge = key:Q\n[Actions\nx=1\n[ActionsX]\ny=2\n",
       std::string("[Display]\nMode = window\n[ActionsX]\ny=2\n\n") + GOLDEN_FORMAT},
      {"CRLF lines", "[Display]\r\nMode = window\r\n[Actions]\r\nEnable=0\r\n[Audio]\r\nVolume = 50\r\n\r\n",
       std::string("[Display]\r\nMode = window\r\n[Audio]\r\nVolume = 50\n\n") + GOLDEN_FORMAT},
      {"only action sections", "[Actions]\nEnable=0\n", GOLDEN_FORMAT},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    temp_dir dir;
    std::string path = dir / "vornrecomp.ini";
    if (r.before) write_file(path, r.before);
    ASSERT_TRUE(act_save(path.c_str(), p));
    EXPECT_EQ(read_file(path), r.after);
    EXPECT_EQ(dir_entries(dir.path), 1);  // no temporary file left
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    if (!r.before) {
      // A file that act_save creates itself is readable and writable by its owner alone.
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // Saving again changes nothing.
    ASSERT_TRUE(act_save(path.c_str(), p));
    EXPECT_EQ(read_file(path), r.after);
  }
  delete p;
}

TEST(ActSave, FailuresLeaveTheFileAsItWas) {
  action_profile *p = golden_profile();
  const std::string before = "[Display]\nMode = window\n[Actions]\nEnable=0\n";
  {
    SCOPED_TRACE("a folder at the temporary path");
    temp_dir dir;
    std::string path = dir / "vornrecomp.ini";
    write_file(path, before);
    // act_save writes to the settings path plus ".actions.tmp" first, so a folder of that name
    // stops it before the settings file is touched.
    ASSERT_EQ(mkdir((path + ".actions.tmp").c_str(), 0700), 0);
    EXPECT_FALSE(act_save(path.c_str(), p));
    EXPECT_EQ(read_file(path), before);
    struct stat st;
    EXPECT_EQ(stat((path + ".actions.tmp").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));  // not ours to remove
    EXPECT_EQ(dir_entries(dir.path), 2);
  }
  {
    SCOPED_TRACE("a folder at the settings path");
    temp_dir dir;
    std::string path = dir / "vornrecomp.ini";
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    EXPECT_FALSE(act_save(path.c_str(), p));
    // One entry is the folder itself: no temporary file is left beside it, and the next check
    // shows none inside it.
    EXPECT_EQ(dir_entries(dir.path), 1);
    EXPECT_EQ(dir_entries(path), 0);
  }
  {
    SCOPED_TRACE("a symbolic link at the temporary path");
    temp_dir dir;
    std::string path = dir / "vornrecomp.ini";
    write_file(path, before);
    write_file(dir / "victim", "keep");
    // The link target is relative and resolves to the file next to it. Had the save opened the
    // link and written through it, "keep" would be gone; it has to fail instead.
    ASSERT_EQ(symlink("victim", (path + ".actions.tmp").c_str()), 0);
    EXPECT_FALSE(act_save(path.c_str(), p));
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(read_file(dir / "victim"), "keep");
  }
  {
    SCOPED_TRACE("a missing folder");
    temp_dir dir;
    EXPECT_FALSE(act_save((dir / "no/vornrecomp.ini").c_str(), p));
    EXPECT_EQ(dir_entries(dir.path), 0);
  }
  EXPECT_FALSE(act_save("", p));
  delete p;
}

// A settings file that is there but cannot be read is never taken for an empty one and saved over. Root
// reads any file: the save then runs in a child as another user, over a file that user may not read.
TEST(ActSave, AnUnreadableFileIsNotSavedOver) {
  action_profile *p = golden_profile();
  temp_dir dir;
  std::string path = dir / "vornrecomp.ini";
  const std::string before = "[Display]\nMode = window\n";
  write_file(path, before);
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  bool as_root = geteuid() == 0;
  if (as_root) {
    // Gives the folder to the user the child becomes, while the file stays root's with mode 0. The
    // child may then create files here, so a refused save comes from the unreadable file and not
    // from the folder's permissions.
    ASSERT_EQ(chown(dir.path.c_str(), 65534, 65534), 0);
  }
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is changed first, because after setuid the process would no longer have the right
    // to do it. Exit code 3 tells a failed switch apart from both results of the save.
    if (as_root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    // The result is turned round: 0 means act_save refused, as it should. _exit ends the child
    // without running the test program's own exit handlers a second time.
    _exit(act_save(path.c_str(), p) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "act_save over an unreadable file said it saved";
  // Makes the file readable again for the check below, which an ordinary user could not do with
  // mode 0.
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(read_file(path), before);
  EXPECT_EQ(dir_entries(dir.path), 1);
  delete p;
}

TEST(ActSave, WritesThroughASymbolicLink) {
  temp_dir dir;
  ASSERT_EQ(mkdir((dir / "real").c_str(), 0700), 0);
  write_file(dir / "real/settings.ini", "[Display]\nMode = window\n");
  ASSERT_EQ(symlink("real/settings.ini", (dir / "vornrecomp.ini").c_str()), 0);
  action_profile *p = golden_profile();
  ASSERT_TRUE(act_save((dir / "vornrecomp.ini").c_str(), p));
  struct stat st;
  ASSERT_EQ(lstat((dir / "vornrecomp.ini").c_str(), &st), 0);
  // Renaming a new file onto the link's own path would have replaced the link with a regular file,
  // and the real settings file would have kept its old text.
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(dir / "real/settings.ini"), std::string("[Display]\nMode = window\n\n") + GOLDEN_FORMAT);
  EXPECT_EQ(dir_entries(dir / "real"), 1);
  delete p;
}

// A profile far longer than the old file plus 64 KiB is written whole.
TEST(ActSave, TheLargestProfileIsWrittenWhole) {
  action_profile *p = new_profile();
  // Fills each action of each table with three chords of three keys, the most a binding can hold.
  for (int s = 0; s < 2; s++) {
    for (int t = 0; t < ACT_TABLES; t++) {
      for (int a = 0; a < ACT_COUNT; a++)
        p->set[s].table[t][a] = binding({{202, 215, 201}, {87, 133, 204}, {286, 212, 221}});
      if (t) p->set[s].class_on[t - 1] = 1;
    }
  }
  temp_dir dir;
  std::string path = dir / "vornrecomp.ini";
  write_file(path, "[Display]\nMode = window\n");
  ASSERT_TRUE(act_save(path.c_str(), p));
  std::string text = read_file(path);
  // Checks the test's own premise: if names or tables shrank and the text fell below this size,
  // the case would no longer cover a profile that outgrows the old file by more than 64 KiB.
  EXPECT_GT(text.size(), 65536u + 100);
  action_profile *back = new action_profile;
  ASSERT_TRUE(act_load(path.c_str(), back));
  EXPECT_EQ(memcmp(back, p, sizeof *p), 0);
  delete p;
  delete back;
}

// The settings writer and the action writer one after the other on one file: each keeps the other's lines.
TEST(ActSave, WithTheSettingsWriterOnOneFile) {
  temp_dir dir;
  std::string path = dir / "vornrecomp.ini";
  // config_save and config_load take no path; this variable points them at the file that act_save
  // gets directly.
  setenv("VORN_CONFIG", path.c_str(), 1);
  write_file(path, "; my comment\n[Display]\nMode = window\nMyKey = mine\n[Actions.Pad]\nDodge = key:E\n");
  char msg[256];
  Config c = config_defaults();
  c.FPS = 120;
  ASSERT_TRUE(config_save(&c, msg, sizeof msg)) << msg;
  action_profile *p = golden_profile();
  ASSERT_TRUE(act_save(path.c_str(), p));
  c.FPS = 90;
  c.MenuMouse = 0;
  // The settings writer runs once before and once after act_save, so the checks below cover both
  // directions: the action block has to survive this rewrite, and the comment and the unknown
  // MyKey have to survive all three.
  ASSERT_TRUE(config_save(&c, msg, sizeof msg)) << msg;
  std::string text = read_file(path);
  EXPECT_NE(text.find("; my comment\n"), std::string::npos);
  EXPECT_NE(text.find("MyKey = mine\n"), std::string::npos);
  // The old binding went with its section when act_save replaced the action sections.
  EXPECT_EQ(text.find("Dodge = key:E"), std::string::npos);
  EXPECT_NE(text.find(GOLDEN_FORMAT), std::string::npos) << text;
  action_profile *back = new action_profile;
  ASSERT_TRUE(act_load(path.c_str(), back));
  EXPECT_EQ(memcmp(back, p, sizeof *p), 0);
  // Loading the settings must pass over the action sections silently, without reporting their
  // headers or bindings as unknown.
  testing::internal::CaptureStderr();
  config_load();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("Actions"), std::string::npos) << log;
  EXPECT_EQ(log.find("Dodge"), std::string::npos) << log;
  Config loaded = config_editable();
  EXPECT_EQ(loaded.FPS, 90);
  EXPECT_EQ(loaded.MenuMouse, 0);
  EXPECT_EQ(dir_entries(dir.path), 1);
  // The folder goes away with this test, so the variable must not stay behind for later ones in
  // the same process.
  unsetenv("VORN_CONFIG");
  delete p;
  delete back;
}

}  // namespace
