// The network send-rate counter through the fake game: the game's network send under "netrate:send",
// called from send sites given as return addresses, with the fake clock and the present count the test
// sets; the switch in a child process per value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/fnhook.h"
#include "fakegame_enh_fixture.h"
#include "game/net_calls.h"
#include "nvn/vulkan/renderer.h"
#include "shell/startup_deps.h"

namespace {
constexpr uint32_t SEND = 0xBFC3D8;

class NetRate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(fakegame_enh_start());
    setenv("VORN_NETRATE", "1", 1);
    std::string log = fakegame_logged(netrate_init);
    unsetenv("VORN_NETRATE");
    ASSERT_EQ(log, "[netrate] counting network sends against the frame rate\n");
  }
  guest_cpu cpu;
  void SetUp() override {
    fakegame_enh_reset();
    fakegame_fresh_cpu(&cpu);
    netrate_reset();
    enh_clock_fake(true, 70000000000ull);
    g_present_count = 1000;
  }
  void TearDown() override {
    enh_clock_fake(false);
    netrate_reset();
  }
  // One send from a site (the return address is the site + 4, as after the game's call).
  std::string send_from(uint32_t site, uint32_t times = 1) {
    return fakegame_logged([&] {
      for (uint32_t i = 0; i < times; i++) {
        fge.call_fn = SEND, fge.call_lr = site + 4;
        fakegame_call(&cpu, FGE_CALL_AS);
      }
    });
  }
};

TEST_F(NetRate, TheReportListsTheSitesInDescendingOrderAndZeroesTheCounts) {
  send_from(0x500000, 10);
  send_from(0x600000, 25);
  send_from(0x700000, 5);
  for (uint32_t n : {100u, 200u, 300u}) netrate_udp(n);
  EXPECT_EQ(fge.send_runs, 40u) << "the game's send runs every time";
  enh_sleep_ns(5000000000ull);
  EXPECT_EQ(send_from(0x700000), "") << "5 s is not more than 5 s";
  g_present_count = 1300;
  enh_sleep_ns(1);
  EXPECT_EQ(send_from(0x700000), "[netrate] 60.0 fps, udp 0.6/s 120 B/s, rpc/s (send site:rate) 600000:5.0 500000:2.0 700000:1.4\n");
  // Counted afresh from here; the sites stay in the table.
  enh_sleep_ns(5000000001ull);
  netrate_udp(50);
  EXPECT_EQ(send_from(0x500000), "[netrate] 0.0 fps, udp 0.2/s 10 B/s, rpc/s (send site:rate) 500000:0.2\n");
}

TEST_F(NetRate, ASixtyFifthSiteIsNotCounted) {
  for (uint32_t i = 0; i < 65; i++) send_from(0x400000 + 0x100 * i, i == 64 ? 9 : 1);
  send_from(0x400000, 2);
  enh_sleep_ns(5000000001ull);
  std::string log = send_from(0x400100);
  EXPECT_EQ(log.find(" 404000:"), std::string::npos) << "the 65th site: " << log;
  EXPECT_EQ(log.find("rpc/s (send site:rate) 400000:0.6 400100:0.4 400200:0.2"), log.find("rpc/s")) << log;
  EXPECT_NE(log.find(" 403f00:0.2\n"), std::string::npos) << log;
  EXPECT_EQ(fge.send_runs, 65u + 8u + 2u + 1u) << "uncounted sends still run";
}

TEST_F(NetRate, TheListStopsBefore1024Bytes) {
  // 64 sites of eight hexadecimal digits at 1,000 sends a second: 16 bytes an entry, 1,024 for all of
  // them, so the list ends at the first entry past 984 bytes.
  for (uint32_t i = 0; i < 64; i++) send_from(0x10000000 + 0x100 * i, 5000);
  enh_sleep_ns(5000000001ull);
  std::string log = send_from(0x10000000);
  size_t list = log.find("(send site:rate)") + 16;
  std::string entries = log.substr(list, log.size() - list - 1);
  EXPECT_EQ(entries.size(), 62u * 16) << entries;
  EXPECT_EQ(entries.substr(0, 32), " 10000000:1000.2 10000100:1000.0") << "the busiest first";
}

TEST(NetRateSwitch, OnlyALeadingNumberOtherThanZeroInstallsTheHook) {
  ASSERT_TRUE(fakegame_enh_start());
  const struct {
    const char *value;
    bool on;
  } rows[] = {{nullptr, false}, {"0", false}, {"00", false}, {"", false}, {"x1", false}, {"1", true}, {"12abc", true}, {"-1", true}};
  for (const auto &r : rows) {
    child_result c = run_child([&] {
      fnhook_set(SEND, 0);
      if (r.value) setenv("VORN_NETRATE", r.value, 1);
      else unsetenv("VORN_NETRATE");
      netrate_init();
      return fnhook_get(SEND) != 0 ? 1 : 0;
    });
    EXPECT_EQ(c.exit_code, r.on ? 1 : 0) << (r.value ? r.value : "(unset)") << c.output;
    EXPECT_EQ(c.has_line("[netrate] counting network sends against the frame rate"), r.on) << (r.value ? r.value : "(unset)");
  }
}

}  // namespace
