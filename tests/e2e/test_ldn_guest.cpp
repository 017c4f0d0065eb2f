// Local play end to end in the test title: two headless runners of the title, each in a namespace of
// its own on one bridge, one told by its SD-card marker to host and one to join. The title calls the
// SDK's local-communication functions through its imports and waits on the state event's handle; the
// station finds the host by a LAN search and joins as node 1, the host sees it, both leave.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "support/child.h"
#include "support/netns.h"

namespace {

const std::string k_guest = std::string(VORN_BUILD_DIR) + "/guest";

struct copy {
  temp_dir home, saves;
  child_result result;
};

// The title in namespace ns of the bridge with the role in its marker.
void run_copy(const netns_bridge &net, int ns, const char *role, copy &c) {
  mkdir((c.saves / "sdcard").c_str(), 0755);
  write_file(c.saves / "sdcard/ldn_case.txt", std::string(role) + "\n");
  c.result = run_child(
      [&] {
        if (!net.enter(ns)) return 99;
        child_result r = run_program({k_guest + "/guest_runner", k_guest + "/exefs"},
                                     {"VORN_INFLATE=game", "VORN_SAVE_DIR=" + c.saves.path, "HOME=" + c.home.path,
                                      "XDG_DATA_HOME=" + c.home.path, "VORN_RUNNER_CONFIG=1", "VORN_LDN_PORT=39500",
                                      "VORN_LDN_SERVER=off"},
                                     "", 150);
        fputs(r.output.c_str(), stdout);
        return r.exit_code;
      },
      170);
}

TEST(LdnGuest, AStationFindsTheHostByLanSearchJoinsAndBothLeave) {
  netns_bridge net(2);
  ASSERT_TRUE(net.ok) << net.error;
  copy host, station;
  std::thread h([&] { run_copy(net, 0, "host", host); });
  std::thread s([&] { run_copy(net, 1, "station", station); });
  h.join();
  s.join();
  std::string both = "---- host\n" + host.result.output + "---- station\n" + station.result.output;
  EXPECT_EQ(host.result.exit_code, 0) << both;
  EXPECT_EQ(station.result.exit_code, 0) << both;
  for (const char *line : {"ldn_initialize", "ldn_event", "ldn_create", "ldn_create_signalled", "ldn_hosting",
                           "ldn_host_sees_node1", "ldn_node1_connected", "ldn_host_sees_leave", "ldn_destroy",
                           "ldn_finalized", "all_cases"})
    EXPECT_TRUE(host.result.has_line(std::string("[guest] ok ") + line + "\n")) << line << "\n" << both;
  for (const char *line : {"ldn_initialize", "ldn_event", "ldn_open_station", "ldn_scan_found_host", "ldn_connect",
                           "ldn_connected", "ldn_station_info", "ldn_station_node1", "ldn_disconnect", "ldn_left",
                           "ldn_finalized", "all_cases"})
    EXPECT_TRUE(station.result.has_line(std::string("[guest] ok ") + line + "\n")) << line << "\n" << both;
  EXPECT_FALSE(host.result.has_line("[guest] FAIL")) << both;
  EXPECT_FALSE(station.result.has_line("[guest] FAIL")) << both;
}

}  // namespace
