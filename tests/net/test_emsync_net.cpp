// Small-monster synchronisation between two copies of the program on a bridge: a host (slot 0) and a
// station (slot 1), each with the fake game and its own image of two hunters and two small monsters in
// area 3, joined as a player joins, ticking on the real clock.
#include <gtest/gtest.h>

#include "fakegame_sync.h"
#include "net/ldn.h"
#include "net/ldn_fixture.h"
#include "net/netsync.h"
#include "net/sync_ticks.h"
#include "shell/startup_deps.h"

namespace {
namespace ya = sync_addr;

// A copy's game: the fake game, the synchronisation's hooks, its slot's image.
void game_world(int own) {
  CHECK(fgs_start());
  emsync_init();
  fgs_world(own, {3, 3, -1, -1});
  fgs_monster_put(0, 10001, 3);
  fgs_monster_put(1, 10002, 3);
}
// Waits for the condition while the game polls its controller.
bool ticking_until(const std::function<bool()> &cond, double seconds = 30) {
  return wait_until([&] {
    emsync_tick();
    return cond();
  }, seconds);
}
bool ticking_mark(const std::string &d, const char *name) {
  return ticking_until([&] { return access((d + "/" + name).c_str(), F_OK) == 0; });
}
bool runs(uint32_t m, int owner, int here) {
  return fgs_sync_bit(m) && fgs_owner(m) == owner && fgs_runs_here(m) == here;
}

// Within a second A runs both monsters and B follows; B's hunter held by a monster makes B run it and A
// copy the hold; a cap on A reaches B.
TEST(EmsyncNet, TwoCopiesShareTheArea) {
  bridge_run run(2);
  ASSERT_TRUE(run.net.ok) << run.net.error;
  std::string d = run.d();
  run.start(0, "host", "", [d] {
    game_world(0);
    CHECK_EQ(host_up(4, 1), 0);
    mark(d, "up");
    CHECK(wait_until([] { return L.info[NI_NODE_COUNT] == 2; }));
    CHECK(ticking_until([] { return runs(fgs_monster(0), 0, 1) && runs(fgs_monster(1), 0, 1); }, 5));
    CHECK_EQ(emsync_state().mode, 1);
    mark(d, "a_runs");
    CHECK(ticking_mark(d, "b_follows"));
    // B's hunter is held: B runs the monster, A follows B and copies the hold onto its copy of B's hunter.
    uint32_t st = fgs_state(0);
    CHECK(ticking_until([&] { return runs(fgs_monster(0), 1, 0) && game_rd8(st + ya::st_hold_mode) == 2; }));
    CHECK_EQ(game_rd32(st + ya::st_held), fgs_hunter(1));
    CHECK_EQ(game_rd32(st + ya::st_hold_param), 0x4242u);
    CHECK(runs(fgs_monster(1), 0, 1));
    mark(d, "a_copied");
    // A's game sends too much about the second monster: capped for good here, and on B for 5 s.
    guest_cpu cpu;
    fakegame_fresh_cpu(&cpu);
    for (int i = 0; i < 21; i++) fakegame_call(&cpu, ya::fn_send, fgs_monster(1), 1);
    CHECK(emsync_capped(10002, nullptr));
    CHECK(ticking_mark(d, "b_capped"));
    CHECK_EQ(call(ldn_destroy), 0);
  });
  ASSERT_TRUE(wait_mark(d, "up"));
  run.start(1, "b", "", [d] {
    game_world(1);
    CHECK_EQ(station_join(1, "bravo"), 0);
    CHECK_EQ(ldn_state(), ST_CONNECTED);
    // B's game ticks once A's claims the area: the first claimant keeps it (a tie goes to the lower slot).
    CHECK(wait_mark(d, "a_runs"));
    CHECK(ticking_until([] { return runs(fgs_monster(0), 0, 0) && runs(fgs_monster(1), 0, 0); }));
    CHECK_EQ(emsync_state().mode, 2);
    CHECK_EQ(emsync_state().master, 0);
    mark(d, "b_follows");
    // A monster bites B's hunter in B's game.
    uint32_t m = fgs_monster(0), st = fgs_state(0);
    game_wr32(st + ya::st_hold_param, 0x4242);
    fgs_hold(m, 2, fgs_hunter(1));
    guest_cpu cpu;
    fakegame_fresh_cpu(&cpu);
    fakegame_call(&cpu, ya::fn_action, m, 1, 2);
    CHECK_EQ(emsync_own_latch(10001), 1);
    CHECK(ticking_mark(d, "a_copied"));
    CHECK(runs(m, 1, 1));
    CHECK(ticking_until([] { return emsync_capped(10002, nullptr); }));
    mark(d, "b_capped");
    CHECK(wait_until([] { return ldn_state() == ST_ERROR; }));
  });
  for (copy_proc &c : run.copies) EXPECT_EQ(copy_finish(c, 60), 0) << c.log_path << ":\n" << read_file(c.log_path);
  std::string a = read_file(run.dir / "host"), b = read_file(run.dir / "b");
  EXPECT_NE(a.find("[emsync] slot 0, area 3, 2 player(s) here: small monsters run here, sent to the others"),
            std::string::npos) << a;
  EXPECT_NE(b.find("[emsync] slot 1, area 3, 2 player(s) here: small monsters follow their owner"), std::string::npos) << b;
  EXPECT_NE(a.find("[emsync] small monster 10001 holds slot 1's hunter (mode 2): follows that game"), std::string::npos);
  EXPECT_NE(b.find("[emsync] small monster 10002 left out of the sync in area 3 by slot 0's game"), std::string::npos);
}
}  // namespace
