// Hit and part-break synchronisation through the fake game: its hit, aggro, apply, collision and priority
// functions under the hooks, a large monster of the image builder, a fake link and the session's test
// clock. Reports are read back by a decoder of the 136-byte layout written here on its own.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/fnhook.h"
#include "netsync_fixture.h"
#include "net/ldn_internal.h"
#include "net/netsync.h"
#include "net/sync_ticks.h"
#include "net/vsock.h"
#include "shell/config.h"
#include "shell/startup_deps.h"

namespace {
namespace ya = sync_addr;

uint32_t rd16(const uint8_t *p) { return p[0] | (uint32_t)p[1] << 8; }
uint32_t rd32(const uint8_t *p) { return rd16(p) | rd16(p + 2) << 16; }

// The report as its table lays it out.
struct report {
  uint8_t kind, sub, slot, flags;
  uint16_t id, seq;
  int16_t counters[38], more[4];
  uint32_t flags2, target_a;
  uint16_t bits;
  uint8_t react_kind, react_byte, set_once, bits6, bits7, target_b;
  uint16_t react_word;
  uint8_t target_c, react_byte2;
  int32_t aggro;
  uint32_t aggro_flag;
  uint8_t block[16];
};
report decode(const std::vector<uint8_t> &m) {
  report r = {};
  EXPECT_EQ(m.size(), 136u);
  const uint8_t *p = m.data();
  r.kind = p[0], r.sub = p[1], r.slot = p[2], r.flags = p[3];
  r.id = (uint16_t)rd16(p + 4), r.seq = (uint16_t)rd16(p + 6);
  for (int i = 0; i < 38; i++) r.counters[i] = (int16_t)rd16(p + 8 + 2 * i);
  for (int i = 0; i < 4; i++) r.more[i] = (int16_t)rd16(p + 84 + 2 * i);
  r.flags2 = rd32(p + 92), r.target_a = rd32(p + 96), r.bits = (uint16_t)rd16(p + 100);
  r.react_kind = p[102], r.react_byte = p[103], r.set_once = p[104], r.bits6 = p[105], r.bits7 = p[106];
  r.target_b = p[107], r.react_word = (uint16_t)rd16(p + 108), r.target_c = p[110], r.react_byte2 = p[111];
  r.aggro = (int32_t)rd32(p + 112), r.aggro_flag = rd32(p + 116);
  memcpy(r.block, p + 120, 16);
  return r;
}
// A report of slot `slot` about monster `id` as another game would send it: damage d on counter 0.
std::vector<uint8_t> report_msg(int slot, uint16_t id, int16_t d, uint32_t aggro = 0, int sub = 1, uint16_t seq = 1) {
  std::vector<uint8_t> m(136, 0);
  m[0] = 0xE7, m[1] = (uint8_t)sub, m[2] = (uint8_t)slot;
  m[4] = (uint8_t)id, m[5] = (uint8_t)(id >> 8), m[6] = (uint8_t)seq, m[7] = (uint8_t)(seq >> 8);
  m[8] = (uint8_t)d, m[9] = (uint8_t)((uint16_t)d >> 8);
  m[104] = 255;
  memcpy(&m[112], &aggro, 4);
  return m;
}
void hello(int slot, bool on, int caps = 1) {
  uint8_t m[5] = {0xE7, 0, (uint8_t)slot, (uint8_t)on, (uint8_t)caps};
  hitsync_aux_received(m, 5);
}
void receive(const std::vector<uint8_t> &m) { hitsync_aux_received(m.data(), (uint32_t)m.size()); }
std::vector<std::vector<uint8_t>> sent(uint8_t kind) {
  std::vector<std::vector<uint8_t>> out;
  for (auto &m : s_sent)
    if (!m.empty() && m[0] == kind && (kind != 0xE7 || m.size() == 136)) out.push_back(m);
  return out;
}
uint16_t counter(uint32_t st, int i) { return game_rd16(st + ya::st_counters + 2 * i); }

class Hitsync : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(fgs_start());
    for (const char *v : {"VORN_HITSYNC_DIFF", "VORN_NO_PARTSYNC", "VORN_LOG_SHOTPOS", "VORN_LOG_PLHITS"}) unsetenv(v);
    setenv("VORN_LOG_HITSYNC", "1", 1);
    setenv("VORN_LOG_PARTSYNC", "1", 1);
    hitsync_init();
    partsync_init();
  }
  guest_cpu cpu;
  uint32_t mon, st;
  void SetUp() override {
    netsync_case_start(&cpu);
    lag(true);
    hitsync_reset();
    partsync_reset();
    fgs_world(0, {3, 3, -1, -1});
    mon = fgs_monster_put(0, 7, 3);  // a large monster
    st = fgs_state(0);
    for (int i = 0; i < 16; i++) fge.priority[i] = (uint32_t)i;
  }
  void TearDown() override { netsync_case_end(); }
  static void lag(bool on) {
    auto c = std::make_unique<Config>(config_defaults());
    c->LagCompensation = on;
    config_store_loaded(c.get());
  }
  void advance_ms(uint64_t ms) { s_now += ms * 1000000ull; }
  // A direct hit of slot's hunter (type 3), or a shot by that hunter from a shell of the class.
  uint32_t hit_record(int slot, bool shot = false, uint32_t shell_class = 0x1960820, uint8_t type = 3) {
    uint32_t rec = fgs_hit(0), shell = fgs_shell(0);
    game_wr8(rec + ya::hit_kind, 1);
    game_wr8(rec + ya::hit_type, type);
    game_wr8(rec + ya::hit_shot, shot);
    game_wr32(rec + ya::hit_attacker, shot ? shell : fgs_hunter((uint32_t)slot));
    game_wr32(rec + ya::hit_shooter, fgs_hunter((uint32_t)slot));
    game_wr32(shell + ya::shell_class, shell_class);
    return rec;
  }
  void game_hit(uint32_t rec, uint32_t target) { fakegame_call(&cpu, ya::fn_hit, 0, rec, target); }
  void game_apply(uint32_t monster) { fakegame_call(&cpu, ya::fn_apply, monster); }
  void game_collision() { fakegame_call(&cpu, ya::fn_collision); }
};

// Our hunter's hit on a monster another game runs: measured on the copy and sent, read back field by field.
TEST_F(Hitsync, OwnHitOnAFollowedMonsterIsReported) {
  game_wr8(mon + ya::mon_runs_here, 0);
  fge.hit_damage[0] = 120, fge.hit_damage[3] = 5;
  fge.hit_reaction = 9;
  fge.hit_aggro = 40, fge.hit_aggro_flag = 0xABCD, fge.hit_aggro_slot = 0;
  std::string log = fakegame_logged([&] { game_hit(hit_record(0), mon); });
  EXPECT_EQ(fge.hit_runs, 1u);
  EXPECT_EQ(fge.aggro_runs, 1u);  // the game's own aggro still runs on the copy
  auto reports = sent(0xE7);
  ASSERT_EQ(reports.size(), 1u);
  report r = decode(reports[0]);
  EXPECT_EQ(r.sub, 1);
  EXPECT_EQ(r.slot, 0);
  EXPECT_EQ(r.flags, 1);  // the reaction changed, the target did not
  EXPECT_EQ(r.id, 7);
  EXPECT_EQ(r.seq, 1);
  EXPECT_EQ(r.counters[0], 120);
  EXPECT_EQ(r.counters[3], 5);
  EXPECT_EQ(r.counters[1], 0);
  EXPECT_EQ(r.react_kind, 9);
  EXPECT_EQ(r.set_once, 255);
  EXPECT_EQ(r.aggro, 40);
  EXPECT_EQ(r.aggro_flag, 0xABCDu);
  EXPECT_NE(log.find("[hitsync] report 1 sent: monster 7, damage 125, KO 0, aggro 40"), std::string::npos) << log;
  uint32_t stats[6];
  hitsync_stats(0, stats);
  EXPECT_EQ(stats[0], 1u);
  EXPECT_EQ(stats[1], 125u);
  // A shot from a handled shell is a shot report; an unhandled shell, types 8, 9 and 69, another slot's
  // hit, a hit of kind 2 or with LagCompensation off send nothing (the game's hit runs all the same).
  s_sent.clear();
  game_hit(hit_record(0, true), mon);
  ASSERT_EQ(sent(0xE7).size(), 1u);
  EXPECT_EQ(decode(sent(0xE7)[0]).sub, 2);
  EXPECT_EQ(decode(sent(0xE7)[0]).seq, 2);
  s_sent.clear();
  uint32_t runs = fge.hit_runs;
  game_hit(hit_record(0, true, 0x1960824), mon);
  for (uint8_t type : {8, 9, 69}) game_hit(hit_record(0, false, 0, type), mon);
  game_hit(hit_record(1), mon);
  uint32_t rec = hit_record(0);
  game_wr8(rec + ya::hit_kind, 2);
  game_hit(rec, mon);
  lag(false);
  game_hit(hit_record(0), mon);
  EXPECT_TRUE(sent(0xE7).empty());
  EXPECT_EQ(fge.hit_runs, runs + 7);
  // A hit that changes nothing is not reported.
  lag(true);
  memset(fge.hit_damage, 0, sizeof fge.hit_damage);
  fge.hit_aggro = 0;
  game_hit(hit_record(0), mon);
  EXPECT_TRUE(sent(0xE7).empty());
}

// A copy's hit on a monster run here, by a player whose hello is fresh, is undone byte for byte; without a
// fresh hello it stands.
TEST_F(Hitsync, CopyHitsAreUndoneForPlayersThatReport) {
  fge.hit_damage[0] = 50;
  fge.hit_reaction = 4;
  fge.hit_aggro = 30;
  for (uint32_t i = 0; i < 0x7C; i++) game_wr8(st + 0x484 + i, (uint8_t)(i * 7));
  game_wr8(st + ya::st_set_once, 255);
  std::vector<uint8_t> before(g_guest_base + st + 0x484, g_guest_base + st + 0x500);
  std::vector<uint8_t> target(g_guest_base + mon + 0x142C, g_guest_base + mon + 0x1434);
  hello(1, true);
  std::string log = fakegame_logged([&] { game_hit(hit_record(1), mon); });
  EXPECT_EQ(fge.hit_runs, 1u);
  EXPECT_EQ(fge.aggro_runs, 0u);  // the game's aggro is held back
  EXPECT_EQ(std::vector<uint8_t>(g_guest_base + st + 0x484, g_guest_base + st + 0x500), before);
  EXPECT_EQ(std::vector<uint8_t>(g_guest_base + mon + 0x142C, g_guest_base + mon + 0x1434), target);
  EXPECT_NE(log.find("[hitsync] slot 1's copy hit monster 7: damage 50, ignored"), std::string::npos) << log;
  uint32_t stats[6];
  hitsync_stats(1, stats);
  EXPECT_EQ(stats[4], 1u);
  EXPECT_EQ(stats[5], 50u);
  // The hello goes stale after 3.5 s, or is ended by one with lag compensation off.
  advance_ms(3500);
  uint16_t c0 = counter(st, 0);
  game_hit(hit_record(1), mon);
  EXPECT_EQ(counter(st, 0), (uint16_t)(c0 + 50));
  EXPECT_EQ(fge.aggro_runs, 1u);
  hello(1, true);
  hello(1, false);
  game_hit(hit_record(1), mon);
  EXPECT_EQ(counter(st, 0), (uint16_t)(c0 + 100));
  // A shot needs capability bit 0.
  hello(1, true, 0);
  game_hit(hit_record(1, true), mon);
  EXPECT_EQ(counter(st, 0), (uint16_t)(c0 + 150));
}

// The receive checks: bounds of the changes and the aggro, slots, ids and lengths.
TEST_F(Hitsync, ReceiveChecks) {
  const struct row {
    const char *name;
    std::vector<uint8_t> msg;
    int queued;
  } rows[] = {
      {"a report", report_msg(1, 7, 100), 1},
      {"-16000 kept", report_msg(1, 7, -16000), 1},
      {"16001 dropped", report_msg(1, 7, 16001), 0},
      {"aggro 16000 kept", report_msg(1, 7, 1, 16000), 1},
      {"aggro 16001 dropped", report_msg(1, 7, 1, 16001), 0},
      {"negative aggro dropped", report_msg(1, 7, 1, (uint32_t)-5), 0},
      {"own slot", report_msg(0, 7, 1), 0},
      {"slot 4", report_msg(4, 7, 1), 0},
      {"id 10000", report_msg(1, 10000, 1), 0},
      {"a shot", report_msg(2, 9999, 1, 0, 2), 1},
      {"sub 3", report_msg(1, 7, 1, 0, 3), 0},
      {"135 bytes", [] {
         auto m = report_msg(1, 7, 1);
         m.pop_back();
         return m;
       }(), 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    hitsync_reset();
    receive(r.msg);
    EXPECT_EQ(hitsync_queued(), r.queued);
  }
  // A change in the four further counters is bounded too.
  hitsync_reset();
  auto m = report_msg(1, 7, 1);
  m[84] = 0x81, m[85] = 0x3E;  // 16001
  receive(m);
  EXPECT_EQ(hitsync_queued(), 0);
  // The 129th is dropped.
  for (int i = 0; i < 129; i++) receive(report_msg(1, 8, 1, 0, 1, (uint16_t)i));
  EXPECT_EQ(hitsync_queued(), 128);
  std::string log = fakegame_logged([&] { receive(report_msg(1, 8, 1, 0, 1, 999)); });
  EXPECT_NE(log.find("[hitsync] queue full: report 999 dropped"), std::string::npos);
}

// The game that runs the monster applies the reports of players with a fresh hello at its apply function:
// counters, bits, the reaction by priority and the aggro through the game's function.
TEST_F(Hitsync, ReportsAreAppliedWhereTheMonsterRuns) {
  hello(1, true);
  auto m = report_msg(1, 7, 300, 25);
  m[10] = 4;                 // counter 1 + 4
  m[3] = 3;                  // reaction and target
  m[92] = 0x10;              // +0x4E0
  m[100] = 0x02;             // +0x3A0
  m[102] = 6, m[103] = 0x66, m[108] = 0x34, m[109] = 0x12, m[111] = 0x77;
  m[96] = 0xEF, m[97] = 0xBE, m[107] = 0xB1, m[110] = 0xC1;
  m[104] = 42, m[105] = 0x01, m[106] = 0x80;
  uint32_t flag = 0x5151;
  memcpy(&m[116], &flag, 4);
  for (int i = 0; i < 16; i++) m[120 + i] = (uint8_t)(0xA0 + i);
  game_wr8(st + ya::st_reaction, 5);  // priority 5 < 6: the report's reaction wins
  receive(m);
  receive(report_msg(1, 8, 1));  // another monster's stays queued
  std::string log = fakegame_logged([&] { game_apply(mon); });
  EXPECT_EQ(fge.apply_runs, 1u);
  EXPECT_EQ(fge.apply_saw_applied, 1);
  EXPECT_EQ(counter(st, 0), 300);
  EXPECT_EQ(counter(st, 1), 4);
  EXPECT_EQ(game_rd32(st + ya::st_flags2), 0x10u);
  EXPECT_EQ(game_rd16(st + ya::st_bits), 0x02);
  EXPECT_EQ(game_rd8(st + ya::st_set_once), 42);
  EXPECT_EQ(game_rd8(st + ya::st_bits6), 0x01);
  EXPECT_EQ(game_rd8(st + ya::st_bits7), 0x80);
  EXPECT_EQ(game_rd8(st + ya::st_reaction), 6);
  EXPECT_EQ(game_rd8(st + ya::st_reaction + 1), 0x66);
  EXPECT_EQ(game_rd16(st + ya::st_reaction + 2), 0x1234);
  EXPECT_EQ(game_rd8(st + ya::st_reaction2), 0x77);
  EXPECT_EQ(game_rd8(st + ya::st_reaction_block + 15), 0xAF);
  EXPECT_EQ(game_rd32(mon + ya::mon_target_a), 0xBEEFu);
  EXPECT_EQ(game_rd8(mon + ya::mon_target_b), 0xB1);
  EXPECT_EQ(game_rd8(mon + ya::mon_target_c), 0xC1);
  EXPECT_EQ(fge.aggro_runs, 1u);
  EXPECT_EQ(fge.aggro_sum, 25);
  EXPECT_EQ(fge.aggro_flag, 0x5151u);
  EXPECT_EQ(fge.apply_r0, mon);  // the game's function gets its own registers back
  EXPECT_EQ(hitsync_queued(), 1);
  EXPECT_NE(log.find("[hitsync] report 1 from slot 1 applied: monster 7, damage 304, HP now 0"), std::string::npos) << log;
  // A lower priority does not take the reaction; the set-once value is not set twice.
  auto low = report_msg(1, 7, 1);
  low[3] = 1, low[102] = 2, low[104] = 50;
  receive(low);
  game_apply(mon);
  EXPECT_EQ(game_rd8(st + ya::st_reaction), 6);
  EXPECT_EQ(game_rd8(st + ya::st_set_once), 42);
  EXPECT_EQ(counter(st, 0), 301);
}

// What is not applied: a report 3 s old, a shot from a player without capability bit 0 (a direct hit of
// the same player is), reports without a fresh hello, for a monster not run here, with LagCompensation off.
TEST_F(Hitsync, ReportsThatAreNotApplied) {
  const struct row {
    const char *name;
    int caps;
    bool fresh, runs_here, lag_on;
    int sub;
    uint64_t age_ms;
    uint16_t want;
  } rows[] = {
      {"applied", 1, true, true, true, 1, 0, 10},
      {"3 s old", 1, true, true, true, 1, 3000, 0},
      {"2.9 s old", 1, true, true, true, 1, 2900, 10},
      {"shot without the capability", 0, true, true, true, 2, 0, 0},
      {"direct hit without it", 0, true, true, true, 1, 0, 10},
      {"no fresh hello", 1, false, true, true, 1, 0, 0},
      {"monster not run here", 1, true, false, true, 1, 0, 0},
      {"LagCompensation off", 1, true, true, false, 1, 0, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    SetUp();
    if (r.fresh) hello(1, true, r.caps);
    game_wr8(mon + ya::mon_runs_here, r.runs_here);
    receive(report_msg(1, 7, 10, 0, r.sub));
    advance_ms(r.age_ms);
    if (r.fresh) hello(1, true, r.caps);
    lag(r.lag_on);
    game_apply(mon);
    EXPECT_EQ(counter(st, 0), r.want);
    EXPECT_EQ(hitsync_queued(), 0);  // taken or dropped, never left
  }
  // A sender without a hunter in this game's list: dropped with a line.
  SetUp();
  hello(2, true);
  receive(report_msg(2, 7, 10));
  std::string log = fakegame_logged([&] { game_apply(mon); });
  EXPECT_NE(log.find("[hitsync] report 1 from slot 2 dropped: not in this quest"), std::string::npos);
  EXPECT_EQ(counter(st, 0), 0);
}

// The tick says hello every second with lag compensation on, at once on a change; in crossplay the hello
// goes to port 47318 of the whole network.
TEST_F(Hitsync, HellosFromTheTick) {
  std::string log = fakegame_logged([&] { hitsync_tick(); });
  EXPECT_NE(log.find("[hitsync] lag compensation on"), std::string::npos);
  ASSERT_EQ(s_sent.size(), 1u);
  EXPECT_EQ(s_sent[0], (std::vector<uint8_t>{0xE7, 0, 0, 1, 1}));
  advance_ms(999);
  hitsync_tick();
  EXPECT_EQ(s_sent.size(), 1u);
  advance_ms(1);
  hitsync_tick();
  EXPECT_EQ(s_sent.size(), 2u);
  lag(false);
  hitsync_tick();
  ASSERT_EQ(s_sent.size(), 3u);
  EXPECT_EQ(s_sent[2], (std::vector<uint8_t>{0xE7, 0, 0, 0, 1}));
  advance_ms(5000);
  hitsync_tick();
  EXPECT_EQ(s_sent.size(), 3u);
  // Crossplay.
  lag(true);
  s_cross = true;
  hitsync_tick();
  EXPECT_EQ(s_sent.size(), 3u);
  ASSERT_EQ(s_packets.size(), 1u);
  const uint8_t *h = s_packets[0].data();
  EXPECT_EQ(rd32(h + VH_SRC), 0x0A720002u);
  EXPECT_EQ(rd32(h + VH_DST), 0x0A72FFFFu);
  EXPECT_EQ(rd16(h + VH_SPORT), 47318u);
  EXPECT_EQ(rd16(h + VH_DPORT), 47318u);
  EXPECT_EQ(h[VH_PROTO], 0);
  EXPECT_EQ(std::vector<uint8_t>(s_packets[0].begin() + VH_SIZE, s_packets[0].end()), (std::vector<uint8_t>{0xE7, 0, 0, 1, 1}));
}

// With VORN_HITSYNC_DIFF only the trace hook is set: every hit is traced with the bytes it changed, and
// nothing is reported or applied.
TEST_F(Hitsync, DifferenceTrace) {
  fnhook_set(ya::fn_aggro, 0);
  fnhook_set(ya::fn_apply, 0);
  setenv("VORN_HITSYNC_DIFF", "1", 1);
  hitsync_init();
  unsetenv("VORN_HITSYNC_DIFF");
  game_wr8(mon + ya::mon_runs_here, 0);
  fge.hit_damage[0] = 0x102, fge.hit_damage[1] = 0x100;
  hello(1, true);
  receive(report_msg(1, 7, 10));
  std::string log = fakegame_logged([&] {
    game_hit(hit_record(0), mon);
    game_apply(mon);
  });
  hitsync_init();
  EXPECT_NE(log.find("[hitsync] hit: kind 1 type 0x3 via 0, by " + [] {
              char b[16];
              snprintf(b, sizeof b, "%08x", fgs_hunter(0));
              return std::string(b);
            }()),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[hitsync]   info +0x488 (4): 00000000 -> 02010001"), std::string::npos) << log;
  EXPECT_TRUE(sent(0xE7).empty());
  EXPECT_EQ(counter(st, 0), 0x102);
}

// ---- Part breaks ----
void set_part(uint32_t st, uint32_t k, uint8_t count, uint16_t value, uint8_t second = 0, uint16_t second_value = 0) {
  uint32_t p = st + ya::st_breaks + ya::part_stride * k;
  game_wr8(p, count);
  game_wr8(p + 1, second);
  game_wr16(p + 2, value);
  game_wr16(p + 4, second_value);
}
std::vector<uint8_t> pack_msg(int slot, uint16_t id, uint16_t seq, std::initializer_list<uint16_t> words, uint16_t s0 = 0,
                              uint16_t s1 = 0) {
  std::vector<uint8_t> m(28, 0);
  m[0] = 0xE8, m[2] = (uint8_t)slot, m[4] = (uint8_t)id, m[5] = (uint8_t)(id >> 8), m[6] = (uint8_t)seq;
  int k = 0;
  for (uint16_t w : words) m[8 + 2 * k] = (uint8_t)w, m[9 + 2 * k] = (uint8_t)(w >> 8), k++;
  m[24] = (uint8_t)s0, m[25] = (uint8_t)(s0 >> 8), m[26] = (uint8_t)s1, m[27] = (uint8_t)(s1 >> 8);
  return m;
}
void receive_pack(const std::vector<uint8_t> &m) { partsync_aux_received(m.data(), (uint32_t)m.size()); }

// The game that runs the monster sends its part words when a break count grows in its apply function: the
// eight words and the second stages of the first two parts the part table marks (an unaligned table).
TEST_F(Hitsync, GrownBreaksAreSent) {
  game_wr32(mon + ya::mon_parts, FGS_PART_DESC);
  uint32_t table = FGS_PART_TABLE + 1;
  game_wr32(FGS_PART_DESC + ya::pd_table, table);
  for (uint32_t k : {1u, 4u, 6u}) game_wr16(table + 10 * k + 6, 1);
  for (uint32_t k = 0; k < 8; k++) set_part(st, k, 0, (uint16_t)(0x1100 + k), 0, (uint16_t)(0x200 + k));
  game_apply(mon);  // first seen: counts noted
  game_apply(mon);  // equal counts
  EXPECT_TRUE(sent(0xE8).empty());
  fge.apply_breaks[4] = 2;  // the game's apply breaks part 4 twice
  set_part(st, 1, 0, 0x1101, 3, 0x201);
  std::string log = fakegame_logged([&] { game_apply(mon); });
  auto packs = sent(0xE8);
  ASSERT_EQ(packs.size(), 1u);
  EXPECT_EQ(packs[0], pack_msg(0, 7, 1, {0x100, 0x101, 0x102, 0x103, 0x2104, 0x105, 0x106, 0x107}, 0x3201, 0x0204));
  EXPECT_NE(log.find("[partsync] 1 sent: monster 7, breaks 0 0 0 0 2 0 0 0"), std::string::npos) << log;
  // Not sent by a game that follows the monster, nor in crossplay, nor for a small monster.
  s_sent.clear();
  game_wr8(mon + ya::mon_runs_here, 0);
  fge.apply_breaks[0] = 1;
  game_apply(mon);
  game_wr8(mon + ya::mon_runs_here, 1);
  s_cross = true;
  fge.apply_breaks[0] = 1;
  game_apply(mon);
  EXPECT_TRUE(sent(0xE8).empty());
}

// At 0x297DDC the part-break hook runs first, then the hit synchronisation's, then the game's function: a
// report is applied before the game runs, and a break the game makes is sent after it.
TEST_F(Hitsync, HookOrderAtTheApplyFunction) {
  game_apply(mon);
  hello(1, true);
  receive(report_msg(1, 7, 10));
  fge.apply_breaks[0] = 1;
  game_apply(mon);
  EXPECT_EQ(fge.apply_saw_applied, 1);
  EXPECT_EQ(sent(0xE8).size(), 1u);
}

// A game that follows the monster hands a received pack with more breaks to the monster's method from its
// collision function, with the caller's registers back as they were.
TEST_F(Hitsync, PacksAreAppliedFromTheCollisionFunction) {
  game_wr8(mon + ya::mon_runs_here, 0);
  game_wr8(mon + ya::mon_owner, 1);
  game_wr32(mon + ya::mon_vtable, FGS_VTABLE);
  game_wr32(FGS_VTABLE + ya::vt_part_breaks, FGE_PART_METHOD);
  set_part(st, 2, 1, 0x10);
  auto equal = pack_msg(1, 7, 1, {0, 0, 0x1010});
  receive_pack(equal);
  for (int i = 0; i < 13; i++) cpu.r[i] = 0x100 + (uint32_t)i;
  cpu_set_s(&cpu, 3, 2.5f);
  std::string log = fakegame_logged([&] { game_collision(); });
  EXPECT_EQ(fge.collision_runs, 1u);
  EXPECT_EQ(fge.method_runs, 0u);
  EXPECT_NE(log.find("[partsync] 1 from slot 1: monster 7 already has these breaks"), std::string::npos) << log;
  // One more in one part: applied; a second message before the pass replaces the first.
  receive_pack(pack_msg(1, 7, 2, {0, 0, 0x2010}));
  auto more = pack_msg(1, 7, 3, {0x1001, 0, 0x2010}, 0x1005);
  receive_pack(more);
  EXPECT_EQ(partsync_pending(), 1);
  log = fakegame_logged([&] { game_collision(); });
  EXPECT_EQ(fge.method_runs, 1u);
  EXPECT_EQ(fge.method_r0, mon);
  EXPECT_EQ(fge.method_r1, partsync_buffer());
  EXPECT_EQ(std::vector<uint8_t>(fge.method_pack, fge.method_pack + 20), std::vector<uint8_t>(more.begin() + 8, more.end()));
  for (int i = 4; i < 13; i++) EXPECT_EQ(cpu.r[i], 0x100u + (uint32_t)i) << i;
  EXPECT_EQ(cpu_s(&cpu, 3), 2.5f);
  EXPECT_NE(log.find("[partsync] 3 from slot 1 applied: monster 7, breaks now 0 0 1 0 0 0 0 0"), std::string::npos) << log;
  EXPECT_EQ(partsync_pending(), 0);
}

// Who may send a pack, and the method table: another owner's pack is dropped, owner 255 takes any; a method
// table of 0 or below 0x200000 is none; byte 1 = 1, this game's slot and small monsters are not packs.
TEST_F(Hitsync, PackChecks) {
  const struct row {
    const char *name;
    uint8_t owner;
    int sender;
    uint32_t vtable;
    const char *line;
    uint32_t applied;
  } rows[] = {
      {"owner", 1, 1, FGS_VTABLE, "applied", 1},
      {"another owner", 2, 1, FGS_VTABLE, "[partsync] 1 from slot 1 dropped: monster 7 is run by slot 2", 0},
      {"owner 255", 255, 3, FGS_VTABLE, "applied", 1},
      {"no method table", 1, 1, 0, "[partsync] 1 from slot 1 dropped: monster 7 has no vtable (00000000)", 0},
      {"low method table", 1, 1, 0x1FFFFC, "has no vtable (001ffffc)", 0},
      {"unaligned method table", 1, 1, FGS_VTABLE + 2, "has no vtable", 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    SetUp();
    fge.method_runs = 0;
    game_wr8(mon + ya::mon_runs_here, 0);
    game_wr8(mon + ya::mon_owner, r.owner);
    game_wr32(mon + ya::mon_vtable, r.vtable);
    game_wr32(FGS_VTABLE + ya::vt_part_breaks, FGE_PART_METHOD);
    receive_pack(pack_msg(r.sender, 7, 1, {0x1000}));
    std::string log = fakegame_logged([&] { game_collision(); });
    EXPECT_EQ(fge.method_runs, r.applied);
    EXPECT_NE(log.find(r.line), std::string::npos) << log;
  }
  SetUp();
  auto bad = pack_msg(1, 7, 1, {0x1000});
  bad[1] = 1;
  receive_pack(bad);
  receive_pack(pack_msg(0, 7, 1, {0x1000}));
  receive_pack(pack_msg(4, 7, 1, {0x1000}));
  receive_pack(pack_msg(1, 10000, 1, {0x1000}));
  auto shorter = pack_msg(1, 7, 1, {0x1000});
  shorter.pop_back();
  receive_pack(shorter);
  EXPECT_EQ(partsync_pending(), 0);
  // Crossplay: nothing is applied; a pack 5 s old is dropped.
  game_wr8(mon + ya::mon_runs_here, 0);
  game_wr32(mon + ya::mon_vtable, FGS_VTABLE);
  game_wr8(mon + ya::mon_owner, 1);
  receive_pack(pack_msg(1, 7, 1, {0x1000}));
  s_cross = true;
  game_collision();
  EXPECT_EQ(partsync_pending(), 1);
  s_cross = false;
  advance_ms(5001);
  std::string log = fakegame_logged([&] { game_collision(); });
  EXPECT_EQ(fge.method_runs, 0u);
  EXPECT_NE(log.find("[partsync] 1 from slot 1 dropped: monster 7 not in this zone"), std::string::npos) << log;
}
}  // namespace

namespace {
// The developer's switches: the hit and shot lines, and VORN_NO_PARTSYNC, which leaves every pack alone.
TEST_F(Hitsync, DeveloperSwitches) {
  setenv("VORN_LOG_PLHITS", "1", 1);
  setenv("VORN_LOG_SHOTPOS", "1", 1);
  hitsync_init();
  unsetenv("VORN_LOG_PLHITS");
  unsetenv("VORN_LOG_SHOTPOS");
  uint32_t shell = fgs_shell(0);
  game_wrf(shell + ya::shell_pos, 1.25f);
  game_wrf(shell + ya::shell_age, 0.5f);
  std::string log = fakegame_logged([&] {
    game_hit(hit_record(1), fgs_hunter(0));  // a hit on our hunter
    game_hit(hit_record(0, true), mon);     // a shot
  });
  hitsync_init();
  char want[160];
  snprintf(want, sizeof want, "[plhit] attack %08x by %08x kind 1 type 0x3 number 0, words 00000000", fgs_hit(0), fgs_hunter(1));
  EXPECT_NE(log.find(want), std::string::npos) << log;
  snprintf(want, sizeof want, "[shotpos] shell %08x at 1.2 0.0 0.0, target %08x, age 0.500 0.000", shell, mon);
  EXPECT_NE(log.find(want), std::string::npos) << log;
  // Part breaks off: the line, and nothing sent or applied.
  setenv("VORN_NO_PARTSYNC", "1", 1);
  log = fakegame_logged([] { partsync_init(); });
  unsetenv("VORN_NO_PARTSYNC");
  EXPECT_NE(log.find("[partsync] off (VORN_NO_PARTSYNC)"), std::string::npos);
  game_apply(mon);
  fge.apply_breaks[0] = 1;
  game_apply(mon);
  receive_pack(pack_msg(1, 7, 1, {0x1000}));
  game_wr8(mon + ya::mon_runs_here, 0);
  game_wr32(mon + ya::mon_vtable, FGS_VTABLE);
  game_wr32(FGS_VTABLE + ya::vt_part_breaks, FGE_PART_METHOD);
  game_collision();
  partsync_init();
  EXPECT_TRUE(sent(0xE8).empty());
  EXPECT_EQ(fge.method_runs, 0u);
}
}  // namespace
