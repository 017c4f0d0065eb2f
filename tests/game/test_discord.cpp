// Rich presence's IPC client against a desktop-client stand-in of our own: a thread of the test that
// listens on <temp>/discord-ipc-0, speaks the framing and follows each case's script. The test drives
// the IPC thread's passes itself, on a fake clock that the waits advance.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "game/discord.h"
#include "net/ldn.h"
#include "shell/config.h"
#include "shell/log.h"
#include "shell/plat.h"

namespace {

// Overlapping matches count too, because the search resumes one character after each hit: "aa" is
// found twice in "aaa". The log keeps growing during a case, so the tests compare counts taken
// before and after a step.
size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// Starts at 100 s rather than 0, so a recorded time of 0 can mean that nothing came. It is atomic
// because the server thread stamps frames with it while the test thread advances it. No case sets
// it back, so tests compare differences, not absolute times.
std::atomic<uint64_t> fake_ns{100000000000ull};
uint64_t fake_now() { return fake_ns.load(); }
// Costs about 2 ms of real time however long the requested sleep is, so a timeout of several fake
// seconds ends quickly and the server thread still gets time to reply.
void fake_sleep(uint64_t ns) {
  std::this_thread::sleep_for(std::chrono::milliseconds(2));  // lets the server answer in real time
  fake_ns += ns;
}
void fake_waited() { fake_ns += 1000000000ull; }
const discord_clock k_fake = {fake_now, fake_sleep, fake_waited};

// One message as the server received it; at is the fake time of its arrival, which the spacing and
// retry checks subtract.
struct frame {
  uint32_t op;
  std::string text;
  uint64_t at;
};

// Builds an 8-byte header, opcode then payload length, both little-endian, followed by the
// payload. Opcode 1 with the 7 bytes {"a":1} starts 01 00 00 00 07 00 00 00. The length is the
// string's size, so embedded zero bytes are counted and sent.
std::string frame_bytes(uint32_t op, const std::string &text) {
  std::string out(8, '\0');
  uint32_t len = (uint32_t)text.size();
  for (int i = 0; i < 4; i++) {
    out[i] = (char)(op >> (8 * i));
    out[4 + i] = (char)(len >> (8 * i));
  }
  return out + text;
}

// The desktop client stand-in. `hello` answers the handshake (empty: silence).
struct server {
  // A value of -1 means no socket. One client connection is held at a time.
  int lfd = -1, conn = -1;
  std::thread th;
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::condition_variable cv;
  // Frames of all connections in order of arrival, not cleared on a reconnect. After a full first
  // exchange of four frames, index 4 is therefore the second connection's handshake.
  std::vector<frame> got;
  int accepted = 0, hangups = 0;
  // Sent byte for byte, header included, so a case can answer with any opcode or payload. Set it
  // before start(), because the server thread reads it as soon as a handshake arrives.
  std::string hello = frame_bytes(1, "{\"cmd\":\"DISPATCH\",\"evt\":\"READY\",\"data\":{}}");

  // Binding and listening happen on the calling thread before the server thread exists, so a pass
  // made right after start() already finds a socket that takes connections. A failed assertion
  // returns without a thread, which the destructor allows for through joinable().
  void start(const std::string &path) {
    lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(lfd, (sockaddr *)&a, sizeof a), 0) << path;
    ASSERT_EQ(listen(lfd, 4), 0);
    th = std::thread([this] { run(); });
  }
  // A stream may deliver a frame in pieces, so this loops until n bytes are there. End of stream
  // or an error gives false, even after a partial read; n = 0 gives true, which lets a frame with
  // an empty payload through.
  bool read_full(int fd, void *p, size_t n) {
    size_t done = 0;
    while (done < n) {
      ssize_t r = recv(fd, (char *)p + done, n - done, 0);
      if (r <= 0) return false;
      done += (size_t)r;
    }
    return true;
  }
  // Blocking reads are done without the lock; the results are stored under it and followed by a
  // notify, so waiting tests re-check their condition. The 20 ms poll limit bounds how long an
  // idle thread takes to notice stop.
  void run() {
    while (!stop) {
      pollfd p[2] = {{lfd, POLLIN, 0}, {conn, POLLIN, 0}};
      if (poll(p, conn >= 0 ? 2 : 1, 20) <= 0) continue;
      if (p[0].revents & POLLIN) {
        int c = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard<std::mutex> g(mu);
        // A new client replaces the old one, whose descriptor would otherwise leak.
        if (conn >= 0) close(conn);
        conn = c;
        accepted++;
        cv.notify_all();
        // The second poll entry describes the connection that was just replaced, so its result
        // must not be used for the new one; poll again first.
        continue;
      }
      // A hang-up is handled as readable: the read below then fails and the connection is dropped
      // there.
      if (conn < 0 || !(p[1].revents & (POLLIN | POLLHUP))) continue;
      unsigned char h[8];
      frame f{};
      bool ok = read_full(conn, h, 8);
      if (ok) {
        // The top byte is widened to uint32_t before the shift, since a byte of 0x80 or more
        // shifted by 24 does not fit a signed int.
        f.op = h[0] | h[1] << 8 | h[2] << 16 | (uint32_t)h[3] << 24;
        uint32_t len = h[4] | h[5] << 8 | h[6] << 16 | (uint32_t)h[7] << 24;
        f.text.resize(len);
        ok = read_full(conn, f.text.data(), len);
      }
      std::lock_guard<std::mutex> g(mu);
      if (!ok) {
        close(conn);
        conn = -1;
        hangups++;
      } else {
        f.at = fake_ns.load();
        // The answer is written before the frame is recorded and while the lock is held, so a test
        // that sees the handshake in got knows that the reply has already been sent. The odd cast
        // drops write's result without a compiler warning.
        if (f.op == 0 && !hello.empty()) (void)!write(conn, hello.data(), hello.size());
        got.push_back(f);
      }
      cv.notify_all();
    }
  }
  // Waits (real time, generously) until pred holds under the lock.
  bool wait(const std::function<bool()> &pred) {
    // The predicate runs with mu held, so it must read got and the counters directly. Calling
    // count(), at() or accepts() inside it would lock the same mutex twice and hang.
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, std::chrono::seconds(30), pred);
  }
  // Fake time at which the second handshake arrived (waits for it); 0 when none came.
  uint64_t second_handshake() {
    std::unique_lock<std::mutex> l(mu);
    uint64_t at = 0;
    cv.wait_for(l, std::chrono::seconds(30), [&] {
      // Starts at index 1 because frame 0 is the first connection's handshake. The comma
      // expression stores the arrival time and ends the wait in one step.
      for (size_t i = 1; i < got.size(); i++)
        if (got[i].op == 0) return (at = got[i].at), true;
      return false;
    });
    return at;
  }
  // For loops that alternate passes and waits: a frame that has not come within 50 ms is normal
  // there, and the next pass may bring it.
  bool wait_briefly(const std::function<bool()> &pred) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, std::chrono::milliseconds(50), pred);
  }
  int accepts() {
    std::lock_guard<std::mutex> g(mu);
    return accepted;
  }
  // Writes the bytes unchanged, so cases can send cut or oversized frames. A client must be
  // connected.
  void send_raw(const std::string &bytes) {
    std::lock_guard<std::mutex> g(mu);
    ASSERT_GE(conn, 0);
    ASSERT_EQ(write(conn, bytes.data(), bytes.size()), (ssize_t)bytes.size());
  }
  // Closes from the test's side and leaves -1 behind, so neither the server loop nor the
  // destructor closes the descriptor again. This does not add to hangups, which counts failed
  // reads.
  void hang_up() {
    std::lock_guard<std::mutex> g(mu);
    if (conn >= 0) close(conn);
    conn = -1;
  }
  size_t count() {
    std::lock_guard<std::mutex> g(mu);
    return got.size();
  }
  // Returns a copy, since a reference into got could dangle when the server thread appends. An
  // index that has not arrived throws and fails the test.
  frame at(size_t i) {
    std::lock_guard<std::mutex> g(mu);
    return got.at(i);
  }
  // The thread must be joined before the descriptors are closed, because it polls and reads them
  // until it ends.
  ~server() {
    stop = true;
    if (th.joinable()) th.join();
    if (conn >= 0) close(conn);
    if (lfd >= 0) close(lfd);
  }
};

// Callback for nftw; remove() takes both files and empty directories. The callers pass FTW_DEPTH,
// so a directory's contents go before the directory itself.
int rm_entry(const char *p, const struct stat *, int, struct FTW *) { return remove(p); }

// Compared as exact text, so the order of the keys matters as well as their values.
const char k_subscribe[] = "{\"cmd\":\"SUBSCRIBE\",\"evt\":\"ACTIVITY_JOIN\",\"args\":{},\"nonce\":\"join\"}";

// The test thread plays the IPC thread: st is that thread's state and goes into each discord_pass.
// The table tests run TearDown and SetUp again for each row, so both must work repeatedly on one
// object.
struct Discord : ::testing::Test {
  char dir[64] = "/tmp/vorn_discord_XXXXXX";
  std::string base;
  // Room for two candidate folders. The entries point into strings, here base, that must outlive
  // their use by the client.
  const char *bases[2];
  int nbases = 1;
  FILE *logf = nullptr;
  discord_ipc st{};
  std::unique_ptr<server> srv = std::make_unique<server>();

  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the template has to be restored before a
    // repeated SetUp.
    strcpy(dir, "/tmp/vorn_discord_XXXXXX");
    st = discord_ipc{};
    ASSERT_NE(mkdtemp(dir), nullptr);
    base = dir;
    for (const char *v : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) setenv(v, dir, 1);
    bases[0] = base.c_str();
    discord_test_setup(&k_fake, bases, nbases);
    discord_test_reset();
    set_presence(1);
    logf = tmpfile();
    log_set_tee(fileno(logf));
  }
  void TearDown() override {
    // The tee is switched off before the file is closed; otherwise later log lines would go to a
    // descriptor that is closed or already reused.
    log_set_tee(-1);
    fclose(logf);
    // Asks the server thread to end without waiting for it. The join happens when srv is replaced
    // or the fixture is destroyed.
    srv->stop = true;
    discord_test_reset();
    discord_test_setup(nullptr, nullptr, 0);
    nftw(dir, rm_entry, 8, FTW_DEPTH | FTW_PHYS);
  }
  // Puts the same settings into the stored and the running configuration, starting from the
  // defaults so that nothing carries over from an earlier case. It is static because the
  // real-clock test uses it without a fixture.
  static void set_presence(int on) {
    Config c = config_defaults();
    c.RichPresence = on;
    config_store_loaded(&c);
    config_runtime_init(&c);
  }
  std::string log() {
    fflush(logf);
    std::string s;
    char b[4096];
    size_t n;
    // The stream shares its file position with the descriptor the log writes to. Reading from the
    // start to the end of the file leaves the position at the end again, so the next log line is
    // appended and does not overwrite earlier ones.
    rewind(logf);
    while ((n = fread(b, 1, sizeof b, logf)) > 0) s.append(b, n);
    return s;
  }
  void serve() { srv->start(base + "/discord-ipc-0"); }
  // Connects through one pass and waits until the subscription arrived.
  void connect_ok() {
    serve();
    discord_pass(&st);
    ASSERT_TRUE(discord_connected()) << log();
    // The three frames are the handshake at index 0, the subscription at 1 and the first activity
    // at 2.
    ASSERT_TRUE(srv->wait([&] { return srv->got.size() >= 3; }));  // the activity follows at once
    EXPECT_EQ(srv->at(1).text, k_subscribe);
  }
  // Passes until the server holds n frames (each pass advances the fake clock by 1 s).
  void pass_until(size_t n) {
    // At most 40 passes, enough fake time for the send spacing and one 15 s retry. The wait after
    // the loop covers a frame that is sent but not yet read.
    for (int i = 0; i < 40 && srv->count() < n; i++) {
      discord_pass(&st);
      srv->wait_briefly([&] { return srv->got.size() >= n; });
    }
    ASSERT_TRUE(srv->wait([&] { return srv->got.size() >= n; }));
  }
};

// A record with all parts present: 2 of 4 players together with an id and a join secret, so both
// the party and the secrets are written. Cases change single fields from here.
discord_activity filled() {
  discord_activity a{};
  strcpy(a.details, "Hunting");
  strcpy(a.state, "In a hub");
  strcpy(a.large_image, "logo");
  strcpy(a.large_text, "the game");
  strcpy(a.small_image, "rank");
  strcpy(a.small_text, "HR 7");
  a.start = 1700000000;
  a.party_size = 2;
  a.party_max = 4;
  strcpy(a.party_id, "0123456789abcdef0123456789abcdef");
  strcpy(a.join_secret, "ABCD1234|hub.example");
  return a;
}

TEST_F(Discord, HandshakeReadyAndSubscribe) {
  connect_ok();
  nlohmann::json hello = nlohmann::json::parse(srv->at(0).text);
  EXPECT_EQ(srv->at(0).op, 0u);
  EXPECT_EQ(hello["v"], 1);
  ASSERT_TRUE(hello["client_id"].is_string());
  std::string id = hello["client_id"];
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_NE(log().find("[discord] connected\n"), std::string::npos);
}

TEST_F(Discord, HandshakeAnswers) {
  struct row {
    const char *name;
    std::string hello;
    bool ok;
    const char *line;
  };
  // 900 filler characters stand before the evt key, so the client has to find READY far into the
  // payload and not just near its start.
  std::string late = "{\"cmd\":\"DISPATCH\",\"data\":{\"user\":\"" + std::string(900, 'u') + "\"},\"evt\":\"READY\"}";
  const row rows[] = {
      {"late READY", frame_bytes(1, late), true, "[discord] connected\n"},
      {"close", frame_bytes(2, "{\"code\":4000,\"message\":\"Invalid Client ID\"}"), false,
       "[discord] Discord did not accept the connection: {\"code\":4000,\"message\":\"Invalid Client ID\"}\n"},
      {"other opcode", frame_bytes(4, "{}"), false, "[discord] Discord did not accept the connection: (no answer)\n"},
      {"silence", "", false, "[discord] Discord did not accept the connection: (no answer)\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    // The framework's own SetUp has already run, so each row first undoes it and then begins with
    // a new folder, log and client state.
    TearDown();
    SetUp();
    srv = std::make_unique<server>();
    srv->hello = r.hello;
    serve();
    uint64_t t0 = fake_ns;
    discord_pass(&st);
    EXPECT_EQ(discord_connected(), r.ok);
    EXPECT_NE(log().find(r.line), std::string::npos) << log();
    // With no answer at all, the client gives up after at least 5 s on the fake clock.
    if (r.hello.empty()) {
      EXPECT_GE(fake_ns - t0, 5000000000ull);
    }
  }
}

TEST_F(Discord, NoSocketLogsNothing) {
  discord_pass(&st);
  EXPECT_FALSE(discord_connected());
  EXPECT_EQ(log(), "");
}

TEST_F(Discord, ActivitySendsCarryPidAndNonces) {
  connect_ok();
  pass_until(3);  // the wanted text starts as null
  // A zeroed record becomes an empty JSON object, which differs from the null sent when no
  // activity was ever set.
  discord_activity a{};
  discord_set_activity(&a);
  pass_until(4);
  discord_activity b = filled();
  // Three changes with no pass between them: the next activity frame carries just the last one,
  // "three", under nonce 3.
  strcpy(b.state, "one");
  discord_set_activity(&b);
  strcpy(b.state, "two");
  discord_set_activity(&b);
  strcpy(b.state, "three");
  discord_set_activity(&b);
  pass_until(5);
  for (int i = 0; i < 3; i++) discord_pass(&st);  // nothing else changed: nothing else is sent
  ASSERT_EQ(srv->count(), 5u);
  const char *nonces[] = {"1", "2", "3"};
  for (int i = 0; i < 3; i++) {
    frame f = srv->at(2 + i);
    nlohmann::json j = nlohmann::json::parse(f.text);
    EXPECT_EQ(f.op, 1u);
    EXPECT_EQ(j["cmd"], "SET_ACTIVITY");
    EXPECT_EQ(j["nonce"], nonces[i]);
    EXPECT_EQ(j["args"]["pid"], plat_process_id());
    if (i > 0) {
      // Activity frames are at least 4 s apart. Index 2 + i is the current one and 1 + i the one
      // before it.
      EXPECT_GT(f.at - srv->at(1 + i).at, 3999999999ull);
    }
  }
  EXPECT_TRUE(nlohmann::json::parse(srv->at(2).text)["args"]["activity"].is_null());
  EXPECT_EQ(nlohmann::json::parse(srv->at(3).text)["args"]["activity"], nlohmann::json::object());
  nlohmann::json last = nlohmann::json::parse(srv->at(4).text)["args"]["activity"];
  EXPECT_EQ(last["state"], "three");
  EXPECT_EQ(last["party"]["size"], nlohmann::json::array({2, 4}));
  EXPECT_EQ(last["secrets"]["join"], "ABCD1234|hub.example");
}

TEST_F(Discord, Events) {
  connect_ok();
  pass_until(3);
  // The explicit length of 34 keeps the bytes behind the zero: 29 of JSON, the zero itself and the
  // 4 of "tail". The pong must return them all, so the client cannot treat the payload as a C
  // string.
  std::string ping = std::string("{\"nonce\":\"p\\u0001\",\"x\":[1,2]}\0tail", 34);
  srv->send_raw(frame_bytes(3, ping));
  pass_until(4);
  EXPECT_EQ(srv->at(3).op, 4u);
  EXPECT_EQ(srv->at(3).text, ping);

  struct row {
    std::string secret;
    bool taken;
  };
  auto dispatch = [](const std::string &s) {
    return "{\"cmd\":\"DISPATCH\",\"evt\":\"ACTIVITY_JOIN\",\"data\":{\"secret\":\"" + s + "\"}}";
  };
  // A secret that is taken reaches the session-code client, which names the other hub server it holds.
  std::string taken = "ABCD-EFGH@" + std::string(189, 's');
  // "ABCD-EFGH@" is 10 characters, so the first secret is 199 long and is taken; one more makes
  // 200 and is refused, as is an empty one.
  const row rows[] = {{taken, true}, {taken + "t", false}, {"", false}};
  for (const row &r : rows) {
    size_t before = count_of(log(), "[ldn] Discord join:");
    srv->send_raw(frame_bytes(1, dispatch(r.secret)));
    discord_pass(&st);
    std::string seen = log();
    EXPECT_EQ(count_of(seen, "[ldn] Discord join:") - before, r.taken ? 1u : 0u) << r.secret.size();
    if (r.taken) {
      EXPECT_NE(seen.find("[ldn] Discord join: the hub is on another hub server (" + r.secret.substr(10) + ")\n"),
                std::string::npos);
    }
  }
  size_t before = count_of(log(), "[ldn] Discord join:");
  // The header's length is right but the JSON ends inside the secret. No join may come from the
  // unfinished string, and the connection has to survive for the sends below.
  srv->send_raw(frame_bytes(1, "{\"cmd\":\"DISPATCH\",\"evt\":\"ACTIVITY_JOIN\",\"data\":{\"secret\":\"abc"));
  discord_pass(&st);
  EXPECT_EQ(count_of(log(), "[ldn] Discord join:"), before);
  EXPECT_NE(log().find("[discord] join from Discord\n"), std::string::npos);

  srv->send_raw(frame_bytes(1, "{\"cmd\":\"SET_ACTIVITY\",\"evt\":\"ERROR\",\"data\":{\"code\":4000}}"));
  discord_pass(&st);
  EXPECT_NE(log().find("[discord] {\"cmd\":\"SET_ACTIVITY\",\"evt\":\"ERROR\",\"data\":{\"code\":4000}}\n"), std::string::npos);

  // Opcode 2 is the peer's close: its payload is logged first, then the disconnect.
  srv->send_raw(frame_bytes(2, "{\"code\":1000,\"message\":\"bye\"}"));
  uint64_t closed_at = fake_ns;
  discord_pass(&st);
  EXPECT_FALSE(discord_connected());
  EXPECT_NE(log().find("[discord] closed by Discord: {\"code\":1000,\"message\":\"bye\"}\n"), std::string::npos);
  EXPECT_NE(log().find("[discord] disconnected: connection lost\n"), std::string::npos);
  while (!discord_connected() && fake_ns - closed_at < 30000000000ull) discord_pass(&st);
  uint64_t again = srv->second_handshake();
  ASSERT_NE(again, 0u);
  EXPECT_GE(again - srv->at(0).at, 15000000000ull);  // 15 s after the last attempt
}

// The expected order is handshake, subscription, null and the activity, then after turning on
// again handshake, subscription and the same activity at index 6. The wanted activity thus
// outlives the disconnect and is sent without a null before it.
TEST_F(Discord, TurnedOffAndOnAgain) {
  connect_ok();
  discord_activity a = filled();
  discord_set_activity(&a);
  pass_until(4);
  set_presence(0);
  discord_pass(&st);
  EXPECT_FALSE(discord_connected());
  EXPECT_NE(log().find("[discord] disconnected: turned off\n"), std::string::npos);
  set_presence(1);
  uint64_t on_at = fake_ns;
  while (srv->count() < 7 && fake_ns - on_at < 40000000000ull) {
    discord_pass(&st);
    srv->wait_briefly([&] { return srv->got.size() >= 7; });
  }
  ASSERT_TRUE(srv->wait([&] { return srv->got.size() >= 7; }));
  EXPECT_EQ(srv->at(4).op, 0u);
  // Turning the setting off and on does not shorten the 15 s between connection attempts.
  EXPECT_GE(srv->at(4).at - srv->at(0).at, 15000000000ull);
  EXPECT_NE(srv->at(6).text.find("SET_ACTIVITY"), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(srv->at(6).text)["args"]["activity"],
            nlohmann::json::parse(srv->at(3).text)["args"]["activity"]);
}

TEST_F(Discord, BadFramesDisconnect) {
  struct row {
    const char *name;
    std::string bytes;
  };
  // Only a header: opcode 1 and a length of 65537, one more than 65536, with no payload behind it.
  std::string big(8, '\0');
  big[0] = 1;
  uint32_t len = 65537;
  memcpy(&big[4], &len, 4);
  // The header row holds 3 of 8 bytes. The payload row holds 11 of 15: the 8-byte header and 3 of
  // the 7 payload bytes.
  const row rows[] = {{"too long", big}, {"header cut", std::string("\x01\x00\x00", 3)},
                      {"payload cut", frame_bytes(1, "{\"a\":1}").substr(0, 11)}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    TearDown();
    SetUp();
    srv = std::make_unique<server>();
    connect_ok();
    srv->send_raw(r.bytes);
    // Ends the stream after the partial frame, so the client meets the end of the data and not a
    // pause in it.
    srv->hang_up();
    uint64_t at = fake_ns;
    for (int i = 0; i < 5 && discord_connected(); i++) discord_pass(&st);
    EXPECT_FALSE(discord_connected());
    EXPECT_NE(log().find("[discord] disconnected: connection lost\n"), std::string::npos) << log();
    while (srv->accepts() < 2 && fake_ns - at < 30000000000ull) discord_pass(&st);
    uint64_t again = srv->second_handshake();
    ASSERT_NE(again, 0u);
    EXPECT_GE(again - srv->at(0).at, 15000000000ull);
  }
}

TEST_F(Discord, LongBaseSkipped) {
  // A base whose paths are 104-107 characters long: connectable, but never tried.
  std::string longb = base + "/" + std::string(104 - base.size() - 1 - strlen("/discord-ipc-0"), 'd');
  // The file name with its slash takes 14 characters, so the folder's path is 90 long and the full
  // socket path 104.
  ASSERT_EQ(mkdir(longb.c_str(), 0700), 0);
  server other;
  other.start(longb + "/discord-ipc-0");
  ASSERT_EQ((longb + "/discord-ipc-0").size(), 104u);
  // The long folder comes first and has a listening server, so a client that tried it would
  // connect there and raise its accept count.
  bases[0] = longb.c_str();
  bases[1] = base.c_str();
  discord_test_setup(&k_fake, bases, 2);
  connect_ok();
  EXPECT_EQ(other.accepts(), 0);
}

TEST(DiscordPeer, OnlyThisUsersServer) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // Both ends of the pair belong to this process, so the peer's user is getuid(). The last row
  // needs an id that is certain to differ: 0, or 1000 when the test itself runs as root.
  const struct {
    uid_t me;
    bool ok;
  } rows[] = {{getuid(), true}, {getuid() + 1, false}, {0 == getuid() ? 1000u : 0u, false}};
  for (auto &r : rows) EXPECT_EQ(discord_peer_accepted(sv[0], r.me), r.ok) << r.me;
  close(sv[0]);
  close(sv[1]);
  EXPECT_FALSE(discord_peer_accepted(-1, getuid()));
}

TEST(DiscordJson, EveryRecordParses) {
  struct row {
    const char *name;
    std::function<void(discord_activity &)> fill;
    std::function<void(const nlohmann::json &)> check;
  };
  // A party size of 0, or a maximum below the size, removes the party and the join secret
  // together. A party without an id is named "solo". In the bad UTF-8 row each invalid byte
  // becomes its own U+FFFD: one for the lone C3, then six for E2 82 FF ED A0 80, while the valid
  // C3 A9 passes.
  const row rows[] = {
      {"empty", [](discord_activity &) {}, [](const nlohmann::json &j) { EXPECT_EQ(j, nlohmann::json::object()); }},
      {"order", [](discord_activity &a) { a = filled(); },
       [](const nlohmann::json &j) {
         EXPECT_EQ(j["timestamps"]["start"], 1700000000);
         EXPECT_EQ(j["assets"]["small_text"], "HR 7");
         EXPECT_EQ(j["party"]["id"], "0123456789abcdef0123456789abcdef");
       }},
      {"party 0", [](discord_activity &a) { a = filled(); a.party_size = 0; },
       [](const nlohmann::json &j) { EXPECT_FALSE(j.contains("party")); EXPECT_FALSE(j.contains("secrets")); }},
      {"max below size", [](discord_activity &a) { a = filled(); a.party_max = 1; },
       [](const nlohmann::json &j) { EXPECT_FALSE(j.contains("party")); EXPECT_FALSE(j.contains("secrets")); }},
      {"solo", [](discord_activity &a) { a.party_size = a.party_max = 1; },
       [](const nlohmann::json &j) { EXPECT_EQ(j["party"]["id"], "solo"); }},
      {"escapes", [](discord_activity &a) { strcpy(a.details, "a\"b\\c\x01\x1f\n"); },
       [](const nlohmann::json &j) { EXPECT_EQ(j["details"], "a\"b\\c\x01\x1f\n"); }},
      {"bad utf-8", [](discord_activity &a) { strcpy(a.state, "x\xC3(\xE2\x82\xff\xED\xA0\x80y\xC3\xA9"); },
       [](const nlohmann::json &j) { EXPECT_EQ(j["state"], "x\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDy\xC3\xA9"); }},
      {"caps", [](discord_activity &a) {
         // The record starts zeroed, so the byte after each fill ends the string. The fills are
         // characters that grow when escaped, to make the output as long as possible.
         memset(a.details, '\x01', 127);
         memset(a.large_text, '"', 127);
         memset(a.small_text, '\x02', 127);
         memset(a.large_image, 'L', 63);
         memset(a.small_image, 'S', 63);
         memset(a.join_secret, '\\', 159);
         a.party_size = a.party_max = 2;
       },
       [](const nlohmann::json &j) {
         EXPECT_EQ(j["details"].get<std::string>().size(), 48u);  // 48 six-byte escapes in 292 characters
         EXPECT_TRUE(j.contains("assets"));
         // Each backslash takes two characters when escaped, so 146 of them fill the 292 allowed.
         EXPECT_EQ(j["secrets"]["join"].get<std::string>().size(), 146u);
       }},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    discord_activity a{};
    r.fill(a);
    char out[2048];
    size_t n = discord_activity_json(&a, out, sizeof out);
    EXPECT_EQ(n, strlen(out));
    // With exceptions off, broken JSON comes back as a discarded value, and the assertion can
    // print the text.
    nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << out;
    r.check(j);
  }
  char out[2048];
  discord_activity_json(nullptr, out, sizeof out);
  EXPECT_STREQ(out, "null");
}

TEST(DiscordRealClock, ConnectsAndSendsWithinSeconds) {
  char dir[64] = "/tmp/vorn_discord_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string base = dir;
  const char *bases[1] = {dir};
  // A null clock selects the real one, so this test takes real seconds.
  discord_test_setup(nullptr, bases, 1);
  discord_test_reset();
  Discord::set_presence(1);
  server srv;
  srv.start(base + "/discord-ipc-0");
  discord_activity a = filled();
  // Set before the first connection, so the first activity frame already carries it and not null.
  discord_set_activity(&a);
  std::atomic<bool> stop{false};
  std::thread t([&] {
    discord_ipc st{};
    while (!stop) discord_pass(&st);
  });
  EXPECT_TRUE(srv.wait([&] { return srv.got.size() >= 3; }));
  stop = true;
  t.join();
  // After a failed wait the third frame may be missing, and at(2) would throw.
  if (srv.count() >= 3) {
    EXPECT_EQ(nlohmann::json::parse(srv.at(2).text)["args"]["activity"]["state"], "In a hub");
  }
  // The thread that runs the passes is joined by now, so the shared client state can be reset
  // without racing it.
  discord_test_reset();
  discord_test_setup(nullptr, nullptr, 0);
  srv.stop = true;
  nftw(dir, rm_entry, 8, FTW_DEPTH | FTW_PHYS);
}

}  // namespace
