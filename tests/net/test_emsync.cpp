// Small-monster synchronisation through the fake game: the tick on the records the image builder lays out,
// the send and action hooks on the game's functions, the receive routine's patch call into the filter,
// and the receiver of claims, cap notices and latches, on the session's test clock with a fake link.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "netsync_fixture.h"
#include "net/ldn_internal.h"
#include "net/netsync.h"
#include "net/sync_ticks.h"
#include "shell/config.h"
#include "shell/startup_deps.h"

namespace {
namespace ya = sync_addr;

void sync_setting(bool on) {
  auto c = std::make_unique<Config>(config_defaults());
  c->SyncSmallMonsters = on;
  config_store_loaded(c.get());
}

std::vector<uint8_t> bytes(std::initializer_list<int> b) {
  std::vector<uint8_t> v;
  for (int x : b) v.push_back((uint8_t)x);
  return v;
}
void receive(const std::vector<uint8_t> &m) { emsync_aux_received(m.data(), (uint32_t)m.size()); }
void claim(int slot, int area, int flag) { receive(bytes({0xE5, slot, area, flag})); }
std::vector<uint8_t> latch_msg(int slot, int area, int mode, uint16_t id, float x = 1.5f, float scalar = 0.25f) {
  std::vector<uint8_t> m(28, 0);
  m[0] = 0xEA, m[1] = (uint8_t)slot, m[2] = (uint8_t)area, m[3] = (uint8_t)mode;
  m[4] = (uint8_t)id, m[5] = (uint8_t)(id >> 8);
  uint32_t param = 0x1234567;
  memcpy(&m[8], &param, 4);
  float v[3] = {x, 2.5f, 3.5f};
  memcpy(&m[12], v, 12);
  memcpy(&m[24], &scalar, 4);
  return m;
}
std::vector<uint8_t> cap_notice(int slot, int area, uint16_t id) { return bytes({0xE9, slot, area, 0, id & 0xFF, id >> 8}); }

// The messages of one kind the fake link carried.
std::vector<std::vector<uint8_t>> sent(uint8_t kind) {
  std::vector<std::vector<uint8_t>> out;
  for (auto &m : s_sent)
    if (!m.empty() && m[0] == kind) out.push_back(m);
  return out;
}

class Emsync : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(fgs_start());
    unsetenv("VORN_EMSYNC_CAP");
    unsetenv("VORN_EMSYNC_NOGUARD");
    emsync_init();
  }
  guest_cpu cpu;
  void SetUp() override {
    netsync_case_start(&cpu);
    sync_setting(true);
    emsync_reset();
  }
  void TearDown() override { netsync_case_end(); }
  void advance_ms(uint64_t ms) { s_now += ms * 1000000ull; }
  // Ticks every 34 ms for that long.
  void run_ms(uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += 34) {
      advance_ms(34);
      emsync_tick();
    }
  }
  // The receive routine of the game handed a message about the monster: 1 when the filter dropped it.
  uint32_t game_receives(uint32_t monster, int sender, int type) {
    uint32_t msg = FGE_SCRATCH;  // outside the image the checksum covers
    game_wr8(msg + 1, (uint8_t)sender);
    game_wr8(msg + 3, (uint8_t)type);
    uint32_t dropped = fge.em_dropped;
    fakegame_call(&cpu, ya::fn_receive, monster, 0, msg);
    return fge.em_dropped - dropped;
  }
  uint32_t game_sends(uint32_t monster, uint32_t type) { return fakegame_call(&cpu, ya::fn_send, monster, type); }
};

// The mode by players in the area and their claims: who runs the area's small monsters, and what the tick
// writes into them.
TEST_F(Emsync, ModeByPlayersAndClaims) {
  struct claim_in {
    int slot, area, age_ms;
  };
  const struct row {
    const char *name;
    int own;
    int areas[4];
    std::vector<claim_in> claims;
    int mode, master;
    int owner;      // written into the monsters (-1: left local)
  } rows[] = {
      {"alone in the area", 0, {3, -1, -1, -1}, {}, 0, 1, -1},
      {"the other is elsewhere", 0, {3, 4, -1, -1}, {{1, 4, 0}}, 0, 1, -1},
      {"two, nobody else claims: runs here", 0, {3, 3, -1, -1}, {}, 1, 1, 0},
      {"a lower slot claims: follows it", 1, {3, 3, -1, -1}, {{0, 3, 0}}, 2, 0, 0},
      {"the lower slot's claim is 2.5 s old", 1, {3, 3, -1, -1}, {{0, 3, 2500}}, 1, 1, 1},
      {"the lower slot claims another area", 1, {3, 3, -1, -1}, {{0, 5, 0}}, 1, 1, 1},
      {"both claim: the lower keeps it", 0, {3, 3, -1, -1}, {{1, 3, 0}}, 1, 1, 0},
      {"two claim: the lowest owns", 2, {3, 3, 3, -1}, {{1, 3, 0}, {0, 3, 0}}, 2, 0, 0},
      {"area 13 is never claimed", 0, {13, 13, -1, -1}, {}, 0, 0, -1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    SetUp();
    fgs_world(r.own, r.areas);
    uint32_t a = fgs_monster_put(0, 10001, (uint8_t)r.areas[r.own]), b = fgs_monster_put(1, 20002, (uint8_t)r.areas[r.own]);
    run_ms(800);  // the areas settle
    for (const claim_in &c : r.claims) claim(c.slot, c.area, 1);
    int oldest = 0;
    for (const claim_in &c : r.claims) oldest = c.age_ms > oldest ? c.age_ms : oldest;
    advance_ms((uint64_t)oldest);
    for (const claim_in &c : r.claims)
      if (c.age_ms == 0) claim(c.slot, c.area, 1);
    run_ms(68);
    emsync_view v = emsync_state();
    EXPECT_EQ(v.mode, r.mode);
    EXPECT_EQ(v.master, r.master);
    EXPECT_EQ(v.area, r.areas[r.own]);
    for (uint32_t m : {a, b}) {
      if (r.owner < 0) {
        EXPECT_FALSE(fgs_sync_bit(m));
        EXPECT_EQ(fgs_runs_here(m), 1);
      } else {
        EXPECT_TRUE(fgs_sync_bit(m));
        EXPECT_EQ(fgs_owner(m), r.owner);
        EXPECT_EQ(fgs_runs_here(m), r.owner == r.own ? 1 : 0);
        EXPECT_EQ(game_rd8(m + ya::mon_sync_seen), 1);
      }
    }
  }
}

// An area reading counts once it has held 700 ms; one that flips back is noted and ignored; claims go out
// on a change and every half second.
TEST_F(Emsync, AreaReadingsAndClaimMessages) {
  fgs_world(0, {3, 3, -1, -1});
  run_ms(660);
  EXPECT_EQ(emsync_state().stable[1], -1);
  run_ms(102);
  EXPECT_EQ(emsync_state().stable[1], 3);
  auto claims = sent(0xE5);
  ASSERT_FALSE(claims.empty());
  EXPECT_EQ(claims.back(), bytes({0xE5, 0, 3, 1}));
  s_sent.clear();
  run_ms(510);
  EXPECT_EQ(sent(0xE5).size(), 1u);  // one repeat in the half second
  fgs_hunter_area(1, 5);
  run_ms(204);
  fgs_hunter_area(1, 3);
  std::string log = fakegame_logged([&] { run_ms(68); });
  EXPECT_NE(log.find("[emsync] slot 1: area read 5 for "), std::string::npos) << log;
  EXPECT_EQ(emsync_state().stable[1], 3);
}

// The filter's answer for the receive routine, by what this game knows of the monster and the sender.
TEST_F(Emsync, FilterDecisions) {
  const struct row {
    const char *name;
    int own, owner_claims;  // owner_claims: a slot that claims the area (-1 none)
    int sender, sender_area;
    int latch_slot;         // a fresh remote latch from this slot (-1 none)
    bool setting;
    uint32_t want;
  } rows[] = {
      {"master drops the others' state", 0, -1, 1, 3, -1, true, 1},
      {"follower takes the owner's", 1, 0, 0, 3, -1, true, 0},
      {"follower drops a slot in another area", 1, 0, 2, 4, -1, true, 1},
      {"follower drops slot 5", 1, 0, 5, 3, -1, true, 1},
      {"a latch holder's state is taken", 0, -1, 2, 3, 2, true, 0},
      {"others' state is dropped while latched", 1, 0, 0, 3, 2, true, 1},
      {"setting off", 1, 0, 2, 4, -1, false, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    SetUp();
    int areas[4] = {3, 3, -1, -1};
    if (r.sender >= 0 && r.sender <= 3) areas[r.sender] = r.sender_area;
    if (r.latch_slot >= 0) areas[r.latch_slot] = 3;
    fgs_world(r.own, areas);
    uint32_t m = fgs_monster_put(0, 10005, 3);
    run_ms(800);
    if (r.owner_claims >= 0) {
      claim(r.owner_claims, 3, 1);
      run_ms(68);
    }
    if (r.latch_slot >= 0) receive(latch_msg(r.latch_slot, 3, 1, 10005));
    if (!r.setting) sync_setting(false);
    EXPECT_EQ(game_receives(m, r.sender, 2), r.want);
  }
  // Before any tick, and for a monster without a small monster's id, the game handles everything.
  SetUp();
  fgs_world(0, {3, 3, -1, -1});
  uint32_t m = fgs_monster_put(0, 10005, 3);
  EXPECT_EQ(game_receives(m, 1, 2), 0u);
  run_ms(800);
  game_wr16(fgs_state_of(m) + ya::st_id, 9999);
  EXPECT_EQ(game_receives(m, 1, 1), 0u);
  EXPECT_EQ(game_receives(0x07FFFFFC, 1, 1), 0u);
}

// With the limit at 20, the 21st message about one monster within a second caps it: a sent one for good,
// with the send answering 0 without the game's function and a cap notice to the others; a received one
// for 5 s. The others' notice caps it for 5 s; one of 7 bytes is not a notice.
TEST_F(Emsync, Caps) {
  fgs_world(0, {3, 3, -1, -1});
  uint32_t m = fgs_monster_put(0, 10007, 3), n = fgs_monster_put(1, 10008, 3);
  run_ms(800);
  ASSERT_TRUE(fgs_sync_bit(m));
  s_sent.clear();
  for (int i = 0; i < 20; i++) EXPECT_EQ(game_sends(m, 1), 1u);
  EXPECT_EQ(fge.em_sends, 20u);
  std::string log = fakegame_logged([&] { EXPECT_EQ(game_sends(m, 1), 0u); });
  EXPECT_EQ(fge.em_sends, 20u);
  EXPECT_NE(log.find("[emsync] small monster 10007 (species 100) sent more than 20 messages a second: left out of the "
                     "sync in area 3"),
            std::string::npos)
      << log;
  uint64_t until = 0;
  EXPECT_TRUE(emsync_capped(10007, &until));
  EXPECT_EQ(until, ~0ull);
  EXPECT_FALSE(fgs_sync_bit(m));
  EXPECT_EQ(fgs_runs_here(m), 1);
  EXPECT_EQ(sent(0xE9), std::vector<std::vector<uint8_t>>{cap_notice(0, 3, 10007)});
  EXPECT_EQ(game_sends(m, 2), 1u);  // other message types are not counted
  // Capped for good: it stays local, and the notice goes out again after each claim.
  s_sent.clear();
  run_ms(600);
  EXPECT_FALSE(fgs_sync_bit(m));
  EXPECT_TRUE(fgs_sync_bit(n));
  EXPECT_FALSE(sent(0xE9).empty());
  // Received: the 21st within a second is dropped and caps for 5 s.
  for (int i = 0; i < 20; i++) EXPECT_EQ(game_receives(n, 1, 1), 1u);  // the master drops them anyway
  log = fakegame_logged([&] { EXPECT_EQ(game_receives(n, 1, 1), 1u); });
  EXPECT_NE(log.find("small monster 10008 (species 101) received more than 20 messages"), std::string::npos) << log;
  ASSERT_TRUE(emsync_capped(10008, &until));
  EXPECT_EQ(until, s_now + 5000000000ull);
  advance_ms(5001);
  EXPECT_FALSE(emsync_capped(10008, nullptr));
  // Notices.
  receive(bytes({0xE9, 1, 3, 0, 0x1B, 0x27, 0}));  // 10011, 7 bytes
  EXPECT_FALSE(emsync_capped(10011, nullptr));
  receive(cap_notice(1, 4, 10011));  // another area
  EXPECT_FALSE(emsync_capped(10011, nullptr));
  log = fakegame_logged([&] { receive(cap_notice(1, 3, 10011)); });
  EXPECT_NE(log.find("[emsync] small monster 10011 left out of the sync in area 3 by slot 1's game"), std::string::npos);
  ASSERT_TRUE(emsync_capped(10011, &until));
  EXPECT_EQ(until, s_now + 5000000000ull);
  receive(cap_notice(4, 3, 10012));
  receive(cap_notice(1, 3, 9999));
  EXPECT_FALSE(emsync_capped(10012, nullptr));
  EXPECT_FALSE(emsync_capped(9999, nullptr));
}

TEST_F(Emsync, CapLimitFromTheEnvironment) {
  setenv("VORN_EMSYNC_CAP", "3", 1);
  emsync_init();
  unsetenv("VORN_EMSYNC_CAP");
  EXPECT_EQ(emsync_state().cap_limit, 3);
  fgs_world(0, {3, 3, -1, -1});
  uint32_t m = fgs_monster_put(0, 10007, 3);
  for (int i = 0; i < 3; i++) EXPECT_EQ(game_sends(m, 1), 1u);
  EXPECT_EQ(game_sends(m, 1), 0u);
  for (const char *bad : {"0", "-4", "x"}) {
    emsync_reset();
    setenv("VORN_EMSYNC_CAP", bad, 1);
    emsync_init();
    EXPECT_EQ(emsync_state().cap_limit, 20) << bad;
  }
  unsetenv("VORN_EMSYNC_CAP");
}

// Remote latches: a lower slot's latch is not replaced by a higher one's, nor ended by its let-go; a held
// hunter's game runs the monster and the others copy the hold, except for mode 4; a hold that is not a
// number is ignored.
TEST_F(Emsync, RemoteLatches) {
  fgs_world(0, {3, 3, 3, -1});
  uint32_t m = fgs_monster_put(0, 10020, 3);
  run_ms(800);
  std::string log = fakegame_logged([&] { receive(latch_msg(1, 3, 2, 10020)); });
  EXPECT_NE(log.find("[emsync] small monster 10020 holds slot 1's hunter (mode 2): follows that game"), std::string::npos);
  receive(latch_msg(2, 3, 3, 10020));
  receive(latch_msg(2, 3, 255, 10020));
  run_ms(34);
  uint32_t st = fgs_state_of(m);
  EXPECT_EQ(fgs_owner(m), 1);
  EXPECT_EQ(fgs_runs_here(m), 0);
  EXPECT_EQ(game_rd8(st + ya::st_hold_mode), 2);
  EXPECT_EQ(game_rd32(st + ya::st_held), fgs_hunter(1));
  EXPECT_EQ(game_rd32(st + ya::st_hold_param), 0x1234567u);
  EXPECT_EQ(game_rdf(st + ya::st_hold_vec), 1.5f);
  EXPECT_EQ(game_rdf(st + ya::st_hold_scalar), 0.25f);
  // Not a number: the latch stays as it was.
  receive(latch_msg(1, 3, 1, 10020, std::numeric_limits<float>::quiet_NaN()));
  receive(latch_msg(1, 3, 1, 10020, 1.0f, std::numeric_limits<float>::infinity()));
  run_ms(34);
  EXPECT_EQ(game_rd8(st + ya::st_hold_mode), 2);
  EXPECT_EQ(game_rdf(st + ya::st_hold_vec), 1.5f);
  // Slot 1 lets go: back to the area's owner (this game), the copy of the hold let go.
  receive(latch_msg(1, 3, 255, 10020));
  run_ms(34);
  EXPECT_EQ(fgs_owner(m), 0);
  EXPECT_EQ(fgs_runs_here(m), 1);
  EXPECT_EQ(game_rd8(st + ya::st_hold_mode), 0);
  // Mode 4: the holder's game runs it, the hold is not copied (and a copied one is let go).
  fgs_hold(m, 2, fgs_hunter(1));
  receive(latch_msg(2, 3, 4, 10020));
  run_ms(34);
  EXPECT_EQ(fgs_owner(m), 2);
  EXPECT_EQ(fgs_runs_here(m), 0);
  EXPECT_EQ(game_rd8(st + ya::st_hold_mode), 0);
  // A latch 2.5 s old no longer counts.
  advance_ms(2500);
  run_ms(34);
  EXPECT_EQ(fgs_owner(m), 0);
  // Latches of another area, bad slots and ids are ignored.
  receive(latch_msg(1, 4, 1, 10020));
  receive(latch_msg(4, 3, 1, 10020));
  run_ms(34);
  EXPECT_EQ(fgs_owner(m), 0);
}

// A monster that holds this game's hunter runs here while it holds on and 1.5 s after it lets go, then
// returns to the area's owner; the latch is announced to the others and ended with a let-go.
TEST_F(Emsync, OwnLatchHoldAndRelease) {
  fgs_world(1, {3, 3, -1, -1});
  uint32_t m = fgs_monster_put(0, 10030, 3);
  run_ms(800);
  claim(0, 3, 1);
  run_ms(68);
  ASSERT_EQ(emsync_state().mode, 2);
  ASSERT_EQ(fgs_runs_here(m), 0);
  // The monster bites our hunter in the game's action.
  fgs_hold(m, 3, fgs_hunter(1));
  s_sent.clear();
  std::string log = fakegame_logged([&] { fakegame_call(&cpu, ya::fn_action, m, 7, 9); });
  EXPECT_EQ(fge.em_actions, 1u);
  EXPECT_NE(log.find("[emsync] small monster 10030 bit our hunter: runs here while it holds on (action 7:9)"), std::string::npos);
  EXPECT_EQ(emsync_own_latch(10030), 1);
  EXPECT_EQ(fgs_runs_here(m), 1);
  EXPECT_EQ(fgs_owner(m), 1);
  auto latches = sent(0xEA);
  ASSERT_EQ(latches.size(), 1u);
  EXPECT_EQ(latches[0][1], 1);
  EXPECT_EQ(latches[0][2], 3);
  EXPECT_EQ(latches[0][3], 3);
  EXPECT_EQ(game_receives(m, 0, 2), 1u);  // the owner's state no longer drives it
  // Holds on for 1 s, then lets go: 1.5 s more here.
  claim(0, 3, 1);
  run_ms(1000);
  EXPECT_EQ(fgs_owner(m), 1);
  fgs_hold(m, 0, 0);
  claim(0, 3, 1);
  run_ms(1400);
  EXPECT_EQ(fgs_owner(m), 1);
  EXPECT_EQ(fgs_runs_here(m), 1);
  claim(0, 3, 1);
  s_sent.clear();
  log = fakegame_logged([&] { run_ms(200); });
  EXPECT_NE(log.find("[emsync] small monster 10030 let go of our hunter: back in the sync"), std::string::npos);
  EXPECT_EQ(emsync_own_latch(10030), 0);
  EXPECT_EQ(fgs_owner(m), 0);
  EXPECT_EQ(fgs_runs_here(m), 0);
  latches = sent(0xEA);
  ASSERT_FALSE(latches.empty());
  EXPECT_EQ(latches.back()[3], 255);
}

// Two games' hunters held by one monster: the lower slot's game runs it; the other runs its copy alone and
// tells the others with a let-go.
TEST_F(Emsync, TwoHeldHuntersTheLowerSlotWins) {
  fgs_world(1, {3, 3, -1, -1});
  uint32_t m = fgs_monster_put(0, 10040, 3);
  run_ms(800);
  ASSERT_EQ(emsync_state().mode, 1);  // slot 1 runs the area: nobody else claims
  fgs_hold(m, 1, fgs_hunter(1));
  run_ms(34);
  EXPECT_EQ(emsync_own_latch(10040), 1);
  s_sent.clear();
  std::string log = fakegame_logged([&] {
    receive(latch_msg(0, 3, 1, 10040));
    run_ms(34);
  });
  EXPECT_NE(log.find("[emsync] small monster 10040 also holds slot 0's hunter: runs here alone until it lets go"),
            std::string::npos)
      << log;
  EXPECT_EQ(emsync_own_latch(10040), 2);
  EXPECT_FALSE(fgs_sync_bit(m));
  EXPECT_EQ(fgs_runs_here(m), 1);
  auto latches = sent(0xEA);
  ASSERT_FALSE(latches.empty());
  EXPECT_EQ(latches[0][3], 255);
}

// A monster the game has not set up yet (state word 0) stays local until it has been; VORN_EMSYNC_NOGUARD
// takes it at once.
TEST_F(Emsync, SetUpGuard) {
  for (const char *guard : {"", "1"}) {
    SCOPED_TRACE(guard);
    SetUp();
    if (*guard) setenv("VORN_EMSYNC_NOGUARD", guard, 1);
    fgs_world(0, {3, 3, -1, -1});
    uint32_t m = fgs_monster_put(0, 10045, 3);
    game_wr32(m + ya::mon_state_word, 0);
    run_ms(800);
    EXPECT_EQ(fgs_sync_bit(m), *guard != 0);
    game_wr32(m + ya::mon_state_word, 5);
    run_ms(34);
    EXPECT_TRUE(fgs_sync_bit(m));
    game_wr32(m + ya::mon_state_word, 0);  // once seen set up, it stays taken
    run_ms(34);
    EXPECT_TRUE(fgs_sync_bit(m));
    unsetenv("VORN_EMSYNC_NOGUARD");
  }
}

// A monster whose owner slot is 255 keeps its sync bit, runs-here flag and owner whatever is decided.
TEST_F(Emsync, OwnerSlot255IsLeftAlone) {
  fgs_world(1, {3, 3, -1, -1});
  uint32_t m = fgs_monster_put(0, 10050, 3);
  game_wr8(m + ya::mon_owner, 255);
  game_wr8(m + ya::mon_runs_here, 7);
  uint32_t st = fgs_state_of(m);
  game_wr32(st + ya::st_flags, 0x8 | 0x40);
  run_ms(800);
  claim(0, 3, 1);
  run_ms(68);
  receive(latch_msg(0, 3, 1, 10050));
  run_ms(68);
  for (int i = 0; i < 25; i++) game_sends(m, 1);
  sync_setting(false);
  run_ms(68);
  EXPECT_EQ(fgs_owner(m), 255);
  EXPECT_EQ(fgs_runs_here(m), 7);
  EXPECT_EQ(game_rd32(st + ya::st_flags), 0x48u);
}

// Turning off (the setting, the link, crossplay) makes every listed monster local again and tells the
// others; the tables are emptied.
TEST_F(Emsync, TurningOff) {
  const struct row {
    const char *name;
    void (*off)();
    const char *line;
    bool claim_sent;
  } rows[] = {
      {"setting", [] { sync_setting(false); }, "[emsync] SyncSmallMonsters off: area 3's small monsters local", true},
      {"link", [] { s_up = false; }, "[emsync] link down: area 3's small monsters local", false},
      {"crossplay", [] { s_cross = true; }, "[emsync] link down: area 3's small monsters local", false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    SetUp();
    fgs_world(0, {3, 3, -1, -1});
    uint32_t m = fgs_monster_put(0, 10060, 3);
    run_ms(800);
    for (int i = 0; i < 21; i++) game_sends(fgs_monster_put(1, 10061, 3), 1);
    ASSERT_TRUE(fgs_sync_bit(m));
    ASSERT_TRUE(emsync_capped(10061, nullptr));
    s_sent.clear();
    r.off();
    std::string log = fakegame_logged([&] { run_ms(34); });
    EXPECT_NE(log.find(r.line), std::string::npos) << log;
    EXPECT_FALSE(fgs_sync_bit(m));
    EXPECT_EQ(fgs_runs_here(m), 1);
    EXPECT_EQ(emsync_state().area, -1);
    EXPECT_FALSE(emsync_capped(10061, nullptr));
    EXPECT_EQ(sent(0xE5).size(), r.claim_sent ? 1u : 0u);
    if (r.claim_sent) {
      EXPECT_EQ(sent(0xE5)[0], bytes({0xE5, 0, 3, 0}));
    }
    s_sent.clear();
    run_ms(340);
    EXPECT_TRUE(s_sent.empty());  // nothing more while off
  }
}

// Invalid pointers in each global word and in the objects: nothing in the image changes, whatever runs.
TEST_F(Emsync, InvalidPointersWriteNothing) {
  const uint32_t bad[] = {0, 0x8000002, 0x07FFFFFC, 0xF0000000};
  struct place {
    const char *name;
    uint32_t (*where)();
  };
  const place places[] = {
      {"monster list", [] { return ya::monster_list_word; }},
      {"hunter list", [] { return ya::hunter_list_word; }},
      {"slot record", [] { return ya::slot_word; }},
      {"list entry", [] { return FGS_MONSTER_LIST + ya::list_slots; }},
      {"state record", [] { return fgs_monster(0) + ya::mon_state; }},
  };
  for (const place &p : places)
    for (uint32_t b : bad) {
      SCOPED_TRACE(std::string(p.name) + " " + std::to_string(b));
      SetUp();
      fgs_world(0, {3, 3, -1, -1});
      uint32_t m = fgs_monster_put(0, 10070, 3);
      game_wr32(p.where(), b);
      // A monster holding another slot's hunter, so a tick that went on would write into it.
      fgs_hold(m, 2, fgs_hunter(1));
      uint64_t before = fgs_checksum();
      run_ms(800);
      claim(1, 3, 1);
      receive(latch_msg(1, 3, 1, 10070));
      run_ms(100);
      for (int i = 0; i < 22; i++) game_sends(m, 1), game_receives(m, 1, 1);
      fakegame_call(&cpu, ya::fn_action, m, 1, 2);
      sync_setting(false);
      run_ms(68);
      EXPECT_EQ(fgs_checksum(), before);
    }
}

// Messages of every kind that are too short, or of other kinds, change nothing.
TEST_F(Emsync, ShortAndOtherMessagesAreIgnored) {
  fgs_world(0, {3, 3, -1, -1});
  fgs_monster_put(0, 10080, 3);
  run_ms(800);
  uint64_t before = fgs_checksum();
  for (auto m : {bytes({0xE5, 1, 3}), bytes({0xE9, 1, 3}), bytes({0xEA, 1, 3, 1, 0x98, 0x27}), bytes({0xE6, 1, 3, 1}),
                 bytes({0xE5, 4, 3, 1})})
    receive(m);
  run_ms(68);
  EXPECT_EQ(emsync_state().mode, 1);
  EXPECT_EQ(fgs_checksum(), before);
}
}  // namespace
