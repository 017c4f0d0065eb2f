// Per-frame sampling with fake host callbacks built from the [Keybinds] defaults, scripted injections, the
// Interact gate as traces, and the command merge per view (its cases and the pass-through property).
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "act_fixture.h"
#include "shell/config.h"

namespace {

// The host side as the sampling sees it: physical inputs held, the console buttons the default mappings
// produce from them (the [Keybinds] defaults for the keyboard, the fixed codes and face positions for
// the controller), and the scripted buttons.
struct fake_host {
  std::set<input_code> held;
  uint64_t extra = 0;

  static bool is_held(void *data, input_code c) { return ((fake_host *)data)->held.count(c) != 0; }
  static int sources(void *d, int button, int scheme, input_code *out, int capacity) {
    return keybind_sources(d, button, scheme, out, capacity);
  }
  // The console buttons the default mappings make of the held inputs.
  uint64_t buttons() {
    uint64_t b = extra;
    for (int button = 0; button < 16; button++)
      for (int scheme = 0; scheme < 2; scheme++) {
        input_code codes[16];
        int n = sources(nullptr, button, scheme, codes, 16);
        for (int i = 0; i < n; i++)
          if (held.count(codes[i])) b |= 1ull << button;
      }
    return b;
  }
  act_record sample(uint64_t frame = 0, bool suppress = false) {
    act_sample_ctx ctx{};
    ctx.data = this;
    ctx.held = is_held;
    ctx.sources = sources;
    ctx.sw_held = buttons();
    ctx.sw_extra = extra;
    ctx.suppress = suppress;
    ctx.frame = frame;
    act_record r;
    memset(&r, 0, sizeof r);
    act_sample(&ctx, &r);
    return r;
  }
};

class ActSample : public testing::Test {
 protected:
  void SetUp() override {
    Config c = config_defaults();
    c.MenuMouse = 1;
    publish_live(&c, true);
    ASSERT_EQ(config_live_bind(5, 0), (int32_t)IN_MOUSE_RIGHT);  // A on the right mouse button
    act_inject_clear();
  }
  void TearDown() override { act_inject_clear(); }
  void use(const std::string &ini) {
    profile = profile_of(ini);
    act_use_profile(profile.get());
    host.sample(1000000);  // forget the previous test's held words
  }
  bool held(int action, int table = 0, uint64_t frame = 2000000) {
    return host.sample(frame).held[table] >> action & 1;
  }
  std::unique_ptr<action_profile> profile;
  fake_host host;
};

const input_code KEY_J = 13, KEY_SPACE = 44, KEY_Q = 20;

TEST_F(ActSample, ABoundKeyStopsReachingTheViewsUnboundActions) {
  // AttackA has no binding: the [Keybinds] A input (the right mouse button) gives it through the default
  // mapping; once that input is bound to Dodge it gives Dodge and no longer AttackA.
  use("");
  host.held = {IN_MOUSE_RIGHT};
  EXPECT_TRUE(held(ACT_ATTACK_A));
  EXPECT_TRUE(held(ACT_INTERACT));
  use("[Actions.Kbm]\nDodge = mouse:right\n");
  EXPECT_TRUE(held(ACT_DODGE));
  EXPECT_FALSE(held(ACT_ATTACK_A));
  EXPECT_FALSE(held(ACT_INTERACT));
  // The same input still reaches the Menus view, where nothing claims it (except the built-in
  // MenuCancel default of MenuMouse, which is the right button).
  EXPECT_TRUE(held(ACT_MENU_CANCEL));
  EXPECT_TRUE(held(ACT_TOWN_INTERACT) == false);
}

TEST_F(ActSample, MenuMouseSwitchesTheBuiltInDefaults) {
  use("");
  host.held = {IN_MOUSE_LEFT};
  EXPECT_TRUE(held(ACT_MENU_CONFIRM));
  Config c = config_defaults();
  c.MenuMouse = 0;
  publish_live(&c, true);
  EXPECT_FALSE(held(ACT_MENU_CONFIRM, 0, 2000001));
  c.MenuMouse = 1;
  publish_live(&c, true);
  EXPECT_TRUE(held(ACT_MENU_CONFIRM, 0, 2000002));
}

TEST_F(ActSample, ExplicitNoneBlocksOnlyItsScheme) {
  use("[Actions.Pad]\nDodge = None\n");
  host.held = {0x2000};  // south: B in the position layout
  EXPECT_FALSE(held(ACT_DODGE));
  host.held = {KEY_SPACE};  // the [Keybinds] B key
  EXPECT_TRUE(held(ACT_DODGE));
}

TEST_F(ActSample, ConsoleCodes) {
  // The .pad and .kbm kinds have no text form that parses: the program makes them itself.
  use("[Actions.Kbm]\nAttackX = sw:A\n");
  profile->set[1].table[0][ACT_ITEM_USE] = chords({{IN_CONSOLE_KBM + (input_code)BTN_A}});
  profile->set[0].table[0][19] = chords({{IN_CONSOLE + (input_code)BTN_A}});
  act_use_profile(profile.get());
  host.extra = 1;  // a scripted A
  host.held = {};
  act_record r = host.sample(2000000);
  EXPECT_TRUE(r.held[0] >> ACT_ATTACK_X & 1);
  EXPECT_FALSE(r.held[0] >> ACT_ITEM_USE & 1);
  EXPECT_TRUE(r.held[0] >> 19 & 1);
  // The keyboard's A (the right mouse button) gives sw:A and sw.kbm:A, not sw.pad:A.
  host.extra = 0;
  host.held = {IN_MOUSE_RIGHT};
  r = host.sample(2000001);
  EXPECT_TRUE(r.held[0] >> ACT_ATTACK_X & 1);
  EXPECT_TRUE(r.held[0] >> ACT_ITEM_USE & 1);
  EXPECT_FALSE(r.held[0] >> 19 & 1);
  // Scripted buttons reach every action whose default source they are.
  use("");
  host.held = {};
  host.extra = 1ull << BTN_R;
  EXPECT_TRUE(held(ACT_DASH));
  EXPECT_TRUE(held(ACT_WEAPON_R));
}

TEST_F(ActSample, ChordsAndAlternatives) {
  use("[Actions.Kbm]\nAttackX = key:Q+key:J | pad:west\n");
  host.held = {KEY_Q};
  EXPECT_FALSE(held(ACT_ATTACK_X));
  host.held = {KEY_Q, KEY_J};
  EXPECT_TRUE(held(ACT_ATTACK_X));
  host.held = {0x2002};
  EXPECT_TRUE(held(ACT_ATTACK_X));
}

TEST_F(ActSample, ClassTablesAndPresses) {
  use("[Actions.Kbm.Weapon.Class2]\nDodge = key:J\n");
  host.held = {KEY_J};
  act_record r = host.sample(2000000);
  EXPECT_TRUE(r.held[3] >> ACT_DODGE & 1);
  EXPECT_FALSE(r.held[0] >> ACT_DODGE & 1);
  EXPECT_TRUE(r.pressed[3] >> ACT_DODGE & 1);
  // A class table whose flag is 0 in both schemes reports exactly the base table's words.
  host.held = {KEY_SPACE};
  r = host.sample(2000001);
  for (int t = 1; t < ACT_TABLES; t++) {
    if (t == 3) continue;
    EXPECT_EQ(r.held[t], r.held[0]) << t;
    EXPECT_EQ(r.pressed[t], r.pressed[0]) << t;
  }
  EXPECT_TRUE(r.pressed[0] >> ACT_DODGE & 1);
  r = host.sample(2000002);  // held on: no longer pressed
  EXPECT_TRUE(r.held[0] >> ACT_DODGE & 1);
  EXPECT_EQ(r.pressed[0], 0u);
  EXPECT_EQ(r.pressed[5], 0u);
}

TEST_F(ActSample, OffOrSuppressedHoldsNothing) {
  use("");
  act_inject(ACT_DODGE, 50, 3000000);
  host.held = {KEY_SPACE, IN_MOUSE_RIGHT};
  act_record r = host.sample(3000001, true);
  for (int t = 0; t < ACT_TABLES; t++) EXPECT_EQ(r.held[t] | r.pressed[t], 0u);
  use("[Actions]\nEnable=0\n");
  r = host.sample(3000002);
  for (int t = 0; t < ACT_TABLES; t++) EXPECT_EQ(r.held[t] | r.pressed[t], 0u);
}

TEST_F(ActSample, Injections) {
  use("");
  host.held = {};
  act_inject(ACT_OPEN_TALK, 0, 100);
  EXPECT_EQ(act_injected(99) >> ACT_OPEN_TALK & 1, 1u);
  for (uint64_t f = 100; f <= 108; f++) EXPECT_EQ(held(ACT_OPEN_TALK, 0, f), f <= 107) << f;
  act_inject(58, 5, 100);  // beyond 57: ignored
  act_inject(-1, 5, 100);
  EXPECT_EQ(act_injected(200), 0u);
  act_inject(ACT_DODGE, 3, 10);
  EXPECT_EQ(act_injected(12) & 1, 1u);
  EXPECT_EQ(act_injected(13) & 1, 0u);
}

TEST_F(ActSample, TheClaimedListsAreCutAt400) {
  // The 23 Hunt actions of the Hunt list, each bound to 3 x 3 inputs in both schemes, give 414 codes in
  // action order, pad before keyboard. The right mouse button (the [Keybinds] A) placed as the 401st
  // code is cut off, so it still reaches the unbound OpenTalk through the default mapping; as the 397th
  // it is claimed and does not.
  auto profile_with_right_button_at = [](int position) {
    std::string pad = "[Actions.Pad]\n", kbm = "[Actions.Kbm]\n";
    int code = 0;
    for (int a = 0; a < ACT_COUNT; a++) {
      if (act_view_of(a) != VIEW_HUNT || a == ACT_OPEN_TALK || a == ACT_ITEM_BAR_LEFT || a == ACT_ITEM_BAR_RIGHT)
        continue;
      for (std::string *table : {&pad, &kbm}) {
        *table += std::string(act_name(a)) + " = ";
        for (int alt = 0; alt < 3; alt++)
          for (int i = 0; i < 3; i++) {
            ++code;
            *table += std::string(i ? "+" : alt ? " | " : "") + (code == position ? "mouse:right" : "key:Q");
          }
        *table += "\n";
      }
    }
    EXPECT_EQ(code, 414);
    return pad + kbm;
  };
  for (int position : {397, 400, 401}) {
    SCOPED_TRACE(position);
    std::string ini = profile_with_right_button_at(position);
    use(ini);
    host.held = {IN_MOUSE_RIGHT};
    EXPECT_EQ(held(ACT_OPEN_TALK), position > 400);
  }
}

// ---- The Interact gate ----

TEST(ActGate, Traces) {
  const uint64_t I = 1ull << ACT_INTERACT, S = 1ull << 29, X = 1ull << 2;
  struct step {
    uint64_t frame, actions;
    bool interacted;
    uint64_t out;
    int state;
  };
  struct trace {
    const char *name;
    uint64_t window;
    std::vector<step> steps;
  };
  const trace traces[] = {
      {"no interaction: the sharing action wins after the window", 1,
       {{10, I | S, false, I, 1}, {11, I | S, false, S, 3}, {12, I | S, false, S, 3}, {13, 0, false, 0, 0}}},
      {"the pair parts within the window: the withheld action is replayed for 3 frames", 1,
       {{10, I | S, false, I, 1}, {11, 0, false, S, 4}, {12, 0, false, S, 4}, {13, X, false, S | X, 4},
        {14, 0, false, 0, 0}}},
      {"the interaction happened: Interact wins", 3,
       {{10, I | S, false, I, 1}, {11, I | S, true, I, 2}, {12, I | S, false, I, 2}, {13, S, false, S, 0}}},
      {"a wider window", 3,
       {{10, I | S, false, I, 1}, {11, I | S, false, I, 1}, {12, I | S, false, I, 1}, {13, I | S, false, S, 3}}},
      {"Interact alone and others alone pass", 1, {{10, I, false, I, 0}, {11, S | X, false, S | X, 0}}},
      {"a new window during a replay", 2,
       {{10, I | S, false, I, 1}, {11, 0, false, S, 4}, {12, I | S, false, S, 4}, {14, I | S, false, I, 1},
        {16, I | S, false, S, 3}}},
  };
  for (const trace &t : traces) {
    SCOPED_TRACE(t.name);
    act_gate_state g{};
    for (const step &s : t.steps) {
      EXPECT_EQ(act_gate(&g, s.actions, S, s.interacted, s.frame, t.window), s.out) << "frame " << s.frame;
      EXPECT_EQ(g.state, s.state) << "frame " << s.frame;
    }
  }
}

// ---- The command merge ----

TEST(ActView, Cases) {
  auto plain = profile_of("");
  act_use_profile(plain.get());
  const uint64_t A = 1ull << ACT_ATTACK_A, DASH = 1ull << ACT_DASH, BAR = 1ull << ACT_ITEM_BAR_RIGHT,
                 INTERACT = 1ull << ACT_INTERACT, DODGE = 1ull << ACT_DODGE, CONFIRM = 1ull << ACT_MENU_CONFIRM,
                 TOWN_RUN = 1ull << ACT_TOWN_RUN, CHORD = 1ull << ACT_CHORD_XA;
  struct row {
    const char *name;
    uint32_t view, game;
    uint64_t actions;
    bool zr;
    uint32_t out;
  };
  const row rows[] = {
      {"sheathed AttackA alone does nothing", 3, 0, A, false, 0},
      {"sheathed AttackA with Dash", 3, 0, A | DASH, false, 0x2200},
      {"weapon out: AttackA", 0, 0, A, false, 0x2000},
      {"weapon out: Interact never", 0, 0, INTERACT, false, 0},
      {"weapon away: Interact", 3, 0, INTERACT, false, 0x2000},
      {"bar open: ItemBarRight", 0x103, 0, BAR, false, 0x2000},
      {"bar closed: ItemBarRight stripped", 3, 0, BAR, false, 0},
      {"bar open: AttackA stripped", 0x100, 0, A, false, 0},
      {"ChordXA in the bar keeps X", 0x100, 0, CHORD, false, 0x1000},
      {"Dash on ZR", 0, 0, DASH, true, 0x800},
      {"the game's managed bits are replaced", 0, 0x2000 | 0x4000, DODGE, false, 0x4000},
      {"bits outside pass", 0, 0xF0000 | 0x1, 0, false, 0xF0000},
      {"menus", 1, 0x4000 | 0x10000, CONFIRM, false, 0x2000 | 0x10000},
      {"menus ignore Hunt actions", 1, 0, A | DODGE, false, 0},
      {"town run", 2, 0x200, TOWN_RUN, true, 0x800},
      {"view 4 counts as Hunt, Interact needs weapon away", 4, 0, INTERACT, false, 0x2000},
  };
  for (const row &r : rows) EXPECT_EQ(act_view(r.view, r.game, r.actions, r.zr), r.out) << r.name;
  EXPECT_EQ(act_view_managed(3, false), act_view_managed(0, false));
  EXPECT_EQ(act_view_managed(0x104, false), act_view_managed(0, false));
  EXPECT_EQ(act_view_managed(1, false) & 0x2000, 0x2000u);

  // With SheathedAttackA, the sheathed AttackA acts alone.
  auto sheathed = profile_of("[Actions]\nSheathedAttackA=1\n");
  act_use_profile(sheathed.get());
  EXPECT_EQ(act_view(3, 0, A, false), 0x2000u);

  // OpenTalk's target: with an open/talk target in front, Dodge gives nothing while OpenTalk is held and
  // Interact gives up its A unless OpenTalkAlsoInteract.
  auto talk = profile_of("[Actions.Kbm]\nOpenTalk = key:E\n");
  act_use_profile(talk.get());
  act_set_target(13);
  const uint64_t OPEN = 1ull << ACT_OPEN_TALK;
  EXPECT_EQ(act_view(3, 0, OPEN, false), 0x2000u);
  EXPECT_EQ(act_view(3, 0, OPEN | DODGE, false), 0x2000u);
  EXPECT_EQ(act_view(3, 0, INTERACT, false), 0u);
  act_set_target(2);
  EXPECT_EQ(act_view(3, 0, OPEN, false), 0u);  // no target: OpenTalk needs 0x80
  EXPECT_EQ(act_view(3, 0, INTERACT, false), 0x2000u);
  auto both = profile_of("[Actions]\nOpenTalkAlsoInteract=1\n[Actions.Kbm]\nOpenTalk = key:E\n");
  act_use_profile(both.get());
  act_set_target(13);
  EXPECT_EQ(act_view(3, 0, INTERACT, false), 0x2000u);
  act_set_target(-1);

  // The crouch split: Dodge only while moving with the weapon away, Crouch only standing still.
  auto crouch = profile_of("[Actions.Kbm]\nCrouch = key:C\n");
  act_use_profile(crouch.get());
  const uint64_t CROUCH = 1ull << ACT_CROUCH;
  EXPECT_EQ(act_view(3, 0, DODGE, false), 0u);
  EXPECT_EQ(act_view(3, 0x10000, DODGE, false), 0x14000u);
  EXPECT_EQ(act_view(3, 0, CROUCH, false), 0x4000u);
  EXPECT_EQ(act_view(3, 0x10000, CROUCH, false), 0x10000u);
  EXPECT_EQ(act_view(0, 0, CROUCH, false), 0u);  // an own Crouch needs the weapon away
  // Crouch on Interact's input: standing still, Interact wins.
  auto clash = profile_of("[Actions.Kbm]\nCrouch = key:E\nInteract = key:E\n");
  act_use_profile(clash.get());
  EXPECT_EQ(act_view(3, 0, CROUCH | INTERACT, false), 0x2000u);
  EXPECT_EQ(act_view(3, 0, CROUCH, false), 0x4000u);
}

TEST(ActView, ManagedBitsPassThroughAndMenusFollowTheActions) {
  auto p = profile_of("");
  act_use_profile(p.get());
  std::mt19937_64 rng(44);
  const uint32_t views[] = {0, 1, 2, 3, 4, 0x100, 0x103, 0x104};
  for (int i = 0; i < 20000; i++) {
    uint32_t view = views[rng() % 8];
    uint32_t game = (uint32_t)rng();
    uint64_t actions = rng() & ((1ull << ACT_COUNT) - 1);
    bool zr = rng() & 1;
    uint32_t managed = act_view_managed(view, zr);
    uint32_t out = act_view(view, game, actions, zr);
    ASSERT_EQ(out & ~managed, game & ~managed) << view;
    if (view == 1 || view == 2) {
      uint32_t want = 0;
      for (int a = 0; a < ACT_COUNT; a++)
        if (act_view_of(a) == (int)view && (actions >> a & 1)) want |= act_ew_bits(a, zr);
      ASSERT_EQ(out & managed, want) << view;
    }
  }
}

TEST(ActView, VirtualBits) {
  const uint64_t WEAPON_R = 1ull << ACT_WEAPON_R;
  auto p = profile_of("");
  act_use_profile(p.get());
  EXPECT_EQ(act_virtual_bits(WEAPON_R), 0u);
  auto split = profile_of("[Actions]\nSplitDashWeaponR=1\n");
  act_use_profile(split.get());
  EXPECT_EQ(act_virtual_bits(WEAPON_R), 0x8000u);
  EXPECT_EQ(act_virtual_bits(0), 0u);
  split->Enable = 0;
  act_use_profile(split.get());
  EXPECT_EQ(act_virtual_bits(WEAPON_R), 0u);
}

}  // namespace
