// Local play end to end in the test title: two headless runners of the title, each in a namespace of
// its own on one bridge, one told by its SD-card marker to host and one to join. The title calls the
// SDK's local-communication functions through its imports and waits on the state event's handle; the
// station finds the host by a LAN search and joins as node 1, the host sees it, the two exchange UDP
// broadcasts and a 100 KiB TCP echo through the SDK's socket functions, both leave. Then the same
// two in namespaces that reach only the test hub server's: the station finds the host through the hub
// server alone and joins over the link the server relays.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <functional>
#include <thread>

#include "e2e/forge_title_run.h"
#include "net/hub_fixture.h"
#include "net/room.h"
#include "support/child.h"
#include "support/netns.h"

namespace {

const std::string k_guest = std::string(VORN_BUILD_DIR) + "/guest";

struct copy {
  temp_dir home, saves;
  child_result result;
};

// The title in the namespace `enter` moves it to, with the role in its marker and the hub server named
// (and a settings file when one is given); the title built with the plugin host's case and its mod of
// plugins when `forge` is given.
void run_copy(const std::function<bool()> &enter, const char *role, const std::string &server, copy &c,
              const std::string &settings = "", const forge_title_run *forge = nullptr) {
  mkdir((c.saves / "sdcard").c_str(), 0755);
  write_file(c.saves / "sdcard/ldn_case.txt", std::string(role) + "\n");
  c.result = run_child(
      [&] {
        if (!enter()) return 99;
        std::vector<std::string> env = {"VORN_INFLATE=game", "VORN_SAVE_DIR=" + c.saves.path, "HOME=" + c.home.path,
                                        "XDG_DATA_HOME=" + c.home.path, "VORN_RUNNER_CONFIG=1", "VORN_LDN_PORT=39500",
                                        "VORN_LDN_SERVER=" + server};
        if (!settings.empty()) {
          write_file(c.home / "vornrecomp.ini", settings);
          env.push_back("VORN_CONFIG=" + c.home / "vornrecomp.ini");
        }
        std::string game = k_guest + "/exefs";
        if (forge) {
          game = forge->game.path;
          for (const std::string &v : forge->env())
            if (v.rfind("VORN_SAVE_DIR=", 0) != 0) env.push_back(v);
        }
        child_result r = run_program({k_guest + "/guest_runner", game}, env, "", 150);
        fputs(r.output.c_str(), stdout);
        return r.exit_code;
      },
      170);
}

// Both copies ran their cases to the end (the socket cases too, except in a room, which carries datagrams only).
void expect_cases(const copy &host, const copy &station, const std::string &more, bool sockets = true) {
  std::string both = "---- host\n" + host.result.output + "---- station\n" + station.result.output + more;
  EXPECT_EQ(host.result.exit_code, 0) << both;
  EXPECT_EQ(station.result.exit_code, 0) << both;
  for (const char *line : {"ldn_initialize", "ldn_event", "ldn_create", "ldn_create_signalled", "ldn_hosting",
                           "ldn_host_sees_node1", "ldn_node1_connected", "sock_host_listen", "sock_host_broadcast",
                           "sock_host_reply", "sock_host_accept", "sock_host_echoed", "sock_host_end", "ldn_host_sees_leave",
                           "ldn_destroy",
                           "ldn_finalized", "all_cases"})
    if (sockets || strncmp(line, "sock_", 5) != 0) {
      EXPECT_TRUE(host.result.has_line(std::string("[guest] ok ") + line + "\n")) << line << "\n" << both;
    }
  for (const char *line : {"ldn_initialize", "ldn_event", "ldn_open_station", "ldn_scan_found_host", "ldn_connect",
                           "ldn_connected", "ldn_station_info", "ldn_station_node1", "sock_station_pong",
                           "sock_station_connect", "sock_station_sent", "sock_station_echo", "sock_station_end_seen", "ldn_disconnect", "ldn_left",
                           "ldn_finalized", "all_cases"})
    if (sockets || strncmp(line, "sock_", 5) != 0) {
      EXPECT_TRUE(station.result.has_line(std::string("[guest] ok ") + line + "\n")) << line << "\n" << both;
    }
  EXPECT_FALSE(host.result.has_line("[guest] FAIL")) << both;
  EXPECT_FALSE(station.result.has_line("[guest] FAIL")) << both;
}

TEST(LdnGuest, AStationFindsTheHostByLanSearchJoinsAndBothLeave) {
  netns_bridge net(2);
  ASSERT_TRUE(net.ok) << net.error;
  copy host, station;
  std::thread h([&] { run_copy([&] { return net.enter(0); }, "host", "off", host); });
  std::thread s([&] { run_copy([&] { return net.enter(1); }, "station", "off", station); });
  h.join();
  s.join();
  expect_cases(host, station, "");
}

// The title built with the plugin host's case, with the local-play test's plugin on both copies: after the
// title's own socket cases, the station's plugin trades a datagram with the host's title and sends a
// stream that it echoes, through the plugin API's socket calls; then the host's plugin does the same with
// the station's title. The plugins' sockets are the game's.
TEST(LdnGuest, PluginSocketsReachTheOtherCopysGameSockets) {
  netns_bridge net(2);
  ASSERT_TRUE(net.ok) << net.error;
  forge_title_run host_game({"forge_sock.nro"}), station_game({"forge_sock.nro"});
  copy host, station;
  std::thread h([&] { run_copy([&] { return net.enter(0); }, "host", "off", host, "", &host_game); });
  std::thread s([&] { run_copy([&] { return net.enter(1); }, "station", "off", station, "", &station_game); });
  h.join();
  s.join();
  expect_cases(host, station, "");
  std::string both = "---- host\n" + host.result.output + "---- station\n" + station.result.output;
  for (const char *line : {"sock_host_plugin_listen", "sock_host_from_plugin_udp", "sock_host_to_plugin_udp",
                           "sock_host_plugin_accept", "sock_host_plugin_echoed", "sock_host_plugin_listened",
                           "sock_host_plugin_answered", "sock_host_plugin_accepted", "sock_host_plugin_echoed_title"})
    EXPECT_TRUE(host.result.has_line(std::string("[guest] ok ") + line + "\n")) << line << "\n" << both;
  for (const char *line : {"sock_station_plugin_udp", "sock_station_plugin_connect", "sock_station_plugin_echo",
                           "sock_station_from_plugin_udp", "sock_station_to_plugin_udp", "sock_station_plugin_connected",
                           "sock_station_plugin_echo_title", "sock_station_plugin_end"})
    EXPECT_TRUE(station.result.has_line(std::string("[guest] ok ") + line + "\n")) << line << "\n" << both;
  EXPECT_TRUE(host.result.has_line("[forge] [INFO] host: 49152 bytes echoed over the plugin's socket")) << both;
  EXPECT_TRUE(station.result.has_line("[forge] [INFO] station: 49152 bytes sent over the plugin's socket, 49152 echoed"))
      << both;
}

// A TCP connection from the calling process to address:9 within a second: true when something answered
// (a refusal counts), false when nothing came back.
bool answers(const std::string &address) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(9);
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  int r = connect(s, (sockaddr *)&a, sizeof a);
  bool answered = r == 0 || errno == ECONNREFUSED;
  if (r != 0 && errno == EINPROGRESS) {
    pollfd p = {s, POLLOUT, 0};
    int err = 0;
    socklen_t n = sizeof err;
    answered = poll(&p, 1, 1000) == 1 && getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &n) == 0 &&
               (err == 0 || err == ECONNREFUSED);
  }
  close(s);
  return answered;
}

TEST(LdnGuest, AStationReachingOnlyTheHubServerFindsTheHostThroughItAndJoinsOverItsRelay) {
  netns_star net(2);
  ASSERT_TRUE(net.ok) << net.error;
  // The leaves reach the centre and not each other.
  child_result reach = run_child([&] {
    if (!net.enter_leaf(1)) return 99;
    return answers(netns_star::centre()) && !answers(netns_star::leaf(0)) ? 0 : 1;
  });
  ASSERT_EQ(reach.exit_code, 0) << "the station's namespace reaches the host's, or not the hub server's";
  temp_dir t;
  const int port = 39510;
  const std::string server = netns_star::centre() + ":" + std::to_string(port);
  test_hub hub = hub_start(port, t / "hub.log", {"--bind", netns_star::centre()}, [&] { return net.enter_centre(); });
  ASSERT_NE(read_file(hub.log_path).find("listening on"), std::string::npos) << read_file(hub.log_path);
  copy host, station;
  std::thread h([&] { run_copy([&] { return net.enter_leaf(0); }, "host", server, host); });
  std::thread s([&] { run_copy([&] { return net.enter_leaf(1); }, "station", server, station); });
  h.join();
  s.join();
  hub_kill(hub);
  std::string hub_log = read_file(hub.log_path);
  expect_cases(host, station, "---- hub server\n" + hub_log);
  EXPECT_TRUE(station.result.has_line("[ldn] joined a hub through the hub server as ")) << station.result.output;
  EXPECT_NE(hub_log.find("JOIN"), std::string::npos) << hub_log;
}

// The two titles in namespaces that reach only the centre's, where a process runs the room server of our
// own: both join the room; the host's hub lives in it, and the station finds it by the room scan and
// joins through the room.
TEST(LdnGuest, TwoTitlesMeetInAHubOfARoom) {
  netns_star net(2);
  ASSERT_TRUE(net.ok) << net.error;
  temp_dir t;
  std::string stop = t / "stop";
  child_result room;
  std::thread server([&] {
    room = run_child(
        [&] {
          if (!net.enter_centre()) return 99;
          char error[96] = "";
          if (!roomsrv_start(24872, nullptr, "", "", error, sizeof error)) return 1;
          write_file(t / "up", "");
          while (access(stop.c_str(), F_OK) != 0) usleep(20000);
          roomsrv_stop();
          return 0;
        },
        200);
  });
  ASSERT_TRUE(wait_for_text(t / "up", "", 30));
  // Each leaf names the centre by its own side's address (ENet takes answers only from the address it
  // sent to, and the centre answers from the side facing the leaf); each player has a name of its own.
  auto room_at = [](int leaf) { return "10.78." + std::to_string(leaf + 1) + ".1:24872"; };
  copy host, station;
  std::thread h([&] {
    run_copy([&] { return net.enter_leaf(0); }, "room-host", "off", host,
             "[Multiplayer]\nRoomServer = " + room_at(0) + "\nRoomName = alpha\nRoomHost = On\n");
  });
  std::thread s([&] {
    run_copy([&] { return net.enter_leaf(1); }, "station", "off", station, "[Multiplayer]\nRoomServer = " + room_at(1) + "\nRoomName = bravo\n");
  });
  h.join();
  s.join();
  write_file(stop, "");
  server.join();
  EXPECT_EQ(room.exit_code, 0) << room.output;
  expect_cases(host, station, "", false);
  EXPECT_TRUE(host.result.has_line("[guest] ok ldn_room_hub")) << host.result.output;
  EXPECT_TRUE(host.result.has_line("[ldn] network created in the room: 10.255.1.")) << host.result.output;
  EXPECT_TRUE(station.result.has_line("[ldn] joined a hub in the room as 10.255.1.")) << station.result.output;
}

}  // namespace
