// Hit and part-break synchronisation between two copies of the program on a bridge: a host (slot 0) whose
// game runs a large monster and a station (slot 1) whose game follows it, each with the fake game and its
// own image, joined as a player joins, on the real clock.
#include <gtest/gtest.h>

#include "fakegame_sync.h"
#include "net/ldn.h"
#include "net/ldn_fixture.h"
#include "net/netsync.h"
#include "net/sync_ticks.h"
#include "shell/startup_deps.h"

namespace {
namespace ya = sync_addr;

// A copy's game: the fake game, both hooks' sets, two hunters and the large monster 7 (run here or not).
uint32_t game_world(int own, bool runs_here) {
  CHECK(fgs_start());
  hitsync_init();
  partsync_init();
  fgs_world(own, {3, 3, -1, -1});
  uint32_t m = fgs_monster_put(0, 7, 3);
  game_wr8(m + ya::mon_runs_here, runs_here);
  game_wr32(m + ya::mon_vtable, FGS_VTABLE);
  game_wr32(FGS_VTABLE + ya::vt_part_breaks, FGE_PART_METHOD);
  return m;
}
// Waits for the condition while the game polls its controller (and says hello).
bool ticking_until(const std::function<bool()> &cond, double seconds = 30) {
  return wait_until([&] {
    hitsync_tick();
    return cond();
  }, seconds);
}
bool marked(const std::string &d, const char *name) { return access((d + "/" + name).c_str(), F_OK) == 0; }

// A hit on B's copy of A's large monster is reported and added by A's next apply; a break A's game makes
// reaches B's next collision pass as a pack for the monster's method.
TEST(HitsyncNet, ReportsAndPartPacksBetweenTwoCopies) {
  bridge_run run(2);
  ASSERT_TRUE(run.net.ok) << run.net.error;
  std::string d = run.d();
  run.start(0, "host", "", [d] {
    uint32_t m = game_world(0, true), st = fgs_state(0);
    CHECK_EQ(host_up(4, 1), 0);
    mark(d, "up");
    CHECK(wait_until([] { return L.info[NI_NODE_COUNT] == 2; }));
    guest_cpu cpu;
    fakegame_fresh_cpu(&cpu);
    CHECK(ticking_until([&] {
      fakegame_call(&cpu, ya::fn_apply, m);
      return game_rd16(st + ya::st_counters) == 120;
    }));
    CHECK_EQ(fge.aggro_sum, 40);  // the reported aggro, through the game's aggro function
    uint32_t stats[6];
    hitsync_stats(1, stats);
    CHECK_EQ(stats[2], 1);
    fge.apply_breaks[2] = 1;
    fakegame_call(&cpu, ya::fn_apply, m);
    mark(d, "a_break");
    CHECK(ticking_until([&] { return marked(d, "b_done"); }));
    CHECK_EQ(call(ldn_destroy), 0);
  });
  ASSERT_TRUE(wait_mark(d, "up"));
  run.start(1, "b", "", [d] {
    uint32_t m = game_world(1, false);
    CHECK_EQ(station_join(1, "bravo"), 0);
    CHECK_EQ(ldn_state(), ST_CONNECTED);
    hitsync_tick();  // B reports its hits
    guest_cpu cpu;
    fakegame_fresh_cpu(&cpu);
    uint32_t rec = fgs_hit(0);
    game_wr8(rec + ya::hit_kind, 1);
    game_wr8(rec + ya::hit_type, 3);
    game_wr32(rec + ya::hit_attacker, fgs_hunter(1));
    fge.hit_damage[0] = 120, fge.hit_aggro = 40;
    fakegame_call(&cpu, ya::fn_hit, 0, rec, m);
    uint32_t stats[6];
    hitsync_stats(1, stats);
    CHECK_EQ(stats[0], 1);
    CHECK(ticking_until([&] { return marked(d, "a_break"); }));
    CHECK(ticking_until([&] {
      fakegame_call(&cpu, ya::fn_collision);
      return fge.method_runs == 1;
    }));
    CHECK_EQ(fge.method_r0, m);
    CHECK_EQ(fge.method_pack[4] | fge.method_pack[5] << 8, 0x1000);  // part 2: one break
    mark(d, "b_done");
    CHECK(wait_until([] { return ldn_state() == ST_ERROR; }));
  });
  for (copy_proc &c : run.copies) EXPECT_EQ(copy_finish(c, 60), 0) << c.log_path << ":\n" << read_file(c.log_path);
}
}  // namespace
