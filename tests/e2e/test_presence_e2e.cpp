// Rich presence end to end: vornrecomp on the test title's enhancements variant, its folders pointed at a
// temporary one where a stand-in of the desktop chat client listens on the IPC socket. The title polls
// the controller, whose last step is rich presence's pass; with no hunter yet its first pass is the menus.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/child.h"

namespace {

// The client stand-in: answers the handshake with READY and keeps every frame's text.
struct client_standin {
  int lfd = -1;
  std::thread th;
  // Set by the destructor and looked at between 50 ms polls, both while waiting for a connection
  // and inside read_full, so the thread ends soon even if the peer stays silent.
  std::atomic<bool> stop{false};
  // Guards frames, which the serving thread appends to and the test copies while that thread is
  // still running.
  std::mutex mu;
  std::vector<std::string> frames;

  // A stream socket may hand over a frame in pieces, so this loops until n bytes are in. It gives
  // false on stop, on an error or when the peer closes first.
  bool read_full(int fd, void *p, size_t n) {
    for (size_t done = 0; done < n;) {
      pollfd pf = {fd, POLLIN, 0};
      if (stop || poll(&pf, 1, 50) < 0) return false;
      // A poll that timed out has no events and goes round again. A hang-up still goes to recv,
      // which hands out bytes left in the socket before it returns 0.
      if (!(pf.revents & (POLLIN | POLLHUP))) continue;
      ssize_t r = recv(fd, (char *)p + done, n - done, 0);
      if (r <= 0) return false;
      done += (size_t)r;
    }
    return true;
  }
  void serve(int conn) {
    for (;;) {
      unsigned char h[8];
      if (!read_full(conn, h, 8)) break;
      // Both header words are little-endian: bytes 2A 00 00 00 give 42. The top byte is cast
      // before its shift because 128 or more would not fit a signed int.
      uint32_t op = h[0] | h[1] << 8 | h[2] << 16 | (uint32_t)h[3] << 24;
      uint32_t len = h[4] | h[5] << 8 | h[6] << 16 | (uint32_t)h[7] << 24;
      // Checked before the string is allocated; a longer frame ends the connection.
      if (len > 65536) break;
      std::string text(len, '\0');
      if (!read_full(conn, text.data(), len)) break;
      if (op == 0) {
        std::string ready = "{\"cmd\":\"DISPATCH\",\"evt\":\"READY\",\"data\":{}}";
        // Starts as eight zero bytes, so setting the first makes the opcode 1. The 42-byte READY
        // text gives the header 01 00 00 00 2A 00 00 00.
        std::string out(8, '\0');
        out[0] = 1;
        uint32_t n = (uint32_t)ready.size();
        memcpy(&out[4], &n, 4);
        out += ready;
        if (write(conn, out.data(), out.size()) != (ssize_t)out.size()) break;
      }
      std::lock_guard<std::mutex> g(mu);
      frames.push_back(text);
    }
    close(conn);
  }
  // Binds and listens on the caller's thread, so a program started after this returns can connect
  // at once, even before the thread accepts.
  void start(const std::string &path) {
    lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(lfd, (sockaddr *)&a, sizeof a), 0) << path;
    ASSERT_EQ(listen(lfd, 4), 0);
    th = std::thread([this] {
      while (!stop) {
        pollfd pf = {lfd, POLLIN, 0};
        if (poll(&pf, 1, 50) > 0 && (pf.revents & POLLIN)) {
          int c = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
          // Served on the accepting thread: a second connection waits in the backlog until the
          // first one ends.
          if (c >= 0) serve(c);
        }
      }
    });
  }
  ~client_standin() {
    // The order matters: the thread polls lfd until it is joined, so the descriptor is closed
    // last. A start that failed early leaves no thread to join.
    stop = true;
    if (th.joinable()) th.join();
    if (lfd >= 0) close(lfd);
  }
};

TEST(PresenceE2E, TheClientHearsTheMenusAtTheFirstPass) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "vornrecomp opens a real window: needs an X display (scripts/test runs under xvfb-run)";
  temp_dir home, saves, work, game, run;
  const std::string guest = std::string(VORN_BUILD_DIR) + "/guest";
  mkdir((game / "exefs").c_str(), 0755);
  write_file(game / "exefs/main", read_file(guest + "/main_enh.nso"));
  for (const char *f : {"sdk", "main.npdm"}) write_file(game / ("exefs/" + std::string(f)), read_file(guest + "/exefs/" + f));
  mkdir((saves / "sdcard").c_str(), 0755);
  const std::string user = home / "VORNRecomp";
  mkdir(user.c_str(), 0755);
  write_file(user + "/vornrecomp.ini",
             "[Display]\nMode = Windowed\nResolution = 640x360\n[Performance]\nLoadingIndicator = Off\n"
             "[Discord]\nRichPresence = On\n");
  // Declared after the folders, so it is destroyed before the one holding its socket.
  client_standin client;
  client.start(run / "discord-ipc-0");
  child_result r = run_program({VORN_BINARY, game.path},
                               {"HOME=" + home.path, "XDG_DATA_HOME=" + home.path, "VORN_SAVE_DIR=" + saves.path,
                                "XDG_RUNTIME_DIR=" + run.path, "TMPDIR=" + run.path, "TMP=" + run.path,
                                "TEMP=" + run.path, "VORN_INFLATE=game", "VORN_SYNC_SHADERS=1",
                                "VORN_GAME_LIB=" + std::string(VORN_BUILD_DIR) + "/standin/vorngame_enh.so"},
                               work.path, 150);
  std::string out = r.output + read_file(user + "/log.txt");
  EXPECT_FALSE(r.timed_out) << out;
  EXPECT_EQ(r.exit_code, 0) << out;
  std::vector<std::string> frames;
  {
    std::lock_guard<std::mutex> g(client.mu);
    frames = client.frames;
  }
  bool menus = false;
  for (const std::string &f : frames) {
    // Parsing without exceptions turns bad JSON into a discarded value, which is skipped along
    // with frames of other commands.
    nlohmann::json j = nlohmann::json::parse(f, nullptr, false);
    if (j.is_discarded() || j.value("cmd", "") != "SET_ACTIVITY") continue;
    // On a non-const value, [] adds a null for a missing key, so a frame without an activity fails
    // is_object below.
    const nlohmann::json &a = j["args"]["activity"];
    if (a.is_object() && a.value("details", "") == "In the menus" && a["assets"].value("large_image", "") == "logo")
      menus = true;
  }
  EXPECT_TRUE(menus) << frames.size() << " frame(s)\n" << out;
}

}  // namespace
