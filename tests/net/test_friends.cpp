// The friends service: friend codes against an independent encoder, the friend id and account id
// against sha256sum, friends.txt read and written, the list's operations and their messages, saving that
// survives a failed rename, an identity file that cannot be read; then two installs against the test hub
// server: a request, its acceptance, presence, a removal, the server gone and back; ten installs asking
// at once and one asking again after a gap; three players of a hub sharing their codes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <random>

#include "game/game_constants.h"
#include "game/presence.h"
#include "game/presence_addrs.h"
#include "net/friends_internal.h"
#include "net/hub_fixture.h"
#include "net/ldn.h"
#include "shell/log.h"
#include "ui/overlay_internal.h"
#include "support/child.h"

namespace {

// Each case in a process of its own, in a namespace of its own, with a save folder of its own.
void alone(const std::function<void(const temp_dir &)> &body, double timeout = 120) {
  child_result r = isolated_run(
      [&] {
        temp_dir t;
        setenv("VORN_SAVE_DIR", (t / "save").c_str(), 1);
        log_to_file(t / "log");
        body(t);
        if (g_failures) printf("log:\n%s\n", own_log().c_str());
      },
      timeout);
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

std::string run(const std::string &command) {
  FILE *p = popen(command.c_str(), "r");
  std::string out;
  char b[256];
  while (p && fgets(b, sizeof b, p)) out += b;
  if (p) pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string hex(const uint8_t *p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; i++) snprintf(b, sizeof b, "%02x", p[i]), s += b;
  return s;
}

std::string sha256sum_hex(const std::string &bytes) {
  temp_dir t;
  write_file(t / "in", bytes);
  return run("sha256sum " + (t / "in") + " | cut -c1-64");
}

TEST(Friends, CodesAgainstAnIndependentEncoder) {
  std::mt19937 rng(7);
  std::string ids_hex;
  std::vector<std::string> ids;
  for (int i = 0; i < 20; i++) {
    std::string id(10, 0);
    for (char &c : id) c = (char)(rng() & 0xFF);
    if (i == 0) id.assign(10, 0);
    if (i == 1) id.assign(10, (char)0xFF);
    ids.push_back(id);
    ids_hex += hex((const uint8_t *)id.data(), 10) + " ";
  }
  std::string py = run("python3 -c 'import sys\nA=\"0123456789ABCDEFGHJKMNPQRSTVWXYZ\"\nfor h in sys.argv[1:]:\n"
                       " v=int(h,16)\n print(\"\".join(A[(v>>(75-5*i))&31] for i in range(16)))' " + ids_hex);
  std::vector<std::string> want;
  for (size_t at = 0; at < py.size();) {
    size_t nl = py.find('\n', at);
    want.push_back(py.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    at = nl == std::string::npos ? py.size() : nl + 1;
  }
  ASSERT_EQ(want.size(), ids.size()) << py;
  for (size_t i = 0; i < ids.size(); i++) {
    char code[17];
    friend_code((const uint8_t *)ids[i].data(), code);
    EXPECT_EQ(code, want[i]);
    uint8_t back[10];
    ASSERT_TRUE(friend_parse(code, back));
    EXPECT_EQ(std::string((char *)back, 10), ids[i]);
    char shown[24];
    friend_code_shown((const uint8_t *)ids[i].data(), shown);
    EXPECT_EQ(std::string(shown), want[i].substr(0, 4) + "-" + want[i].substr(4, 4) + "-" + want[i].substr(8, 4) + "-" +
                                      want[i].substr(12, 4));
  }
  struct row {
    const char *text;
    bool ok;
    const char *as;
  };
  const row rows[] = {{"abcd-efgh-jkmn-pqrs", true, "ABCDEFGHJKMNPQRS"}, {" ABCD EFGH JKMN PQRS ", true, "ABCDEFGHJKMNPQRS"},
                      {"O0I1L0O0I1L0O0I1", true, "0011100011100011"},   {"ABCDEFGHJKMNPQRU", false, nullptr},
                      {"ABCDEFGHJKMNPQR", false, nullptr},               {"ABCDEFGHJKMNPQRST", false, nullptr},
                      {"", false, nullptr},                              {"ABCD_EFGH_JKMN_PQ", false, nullptr}};
  for (const row &r : rows) {
    uint8_t id[10];
    EXPECT_EQ(friend_parse(r.text, id), r.ok) << r.text;
    if (r.ok) {
      char code[17];
      friend_code(id, code);
      EXPECT_STREQ(code, r.as);
    }
  }
}

TEST(Friends, IdsAgainstSha256sum) {
  std::mt19937 rng(11);
  for (int i = 0; i < 4; i++) {
    uint8_t secret[32], id[10];
    for (uint8_t &b : secret) b = (uint8_t)rng();
    friend_id_of(secret, id);
    EXPECT_EQ(hex(id, 10), sha256sum_hex(VORN_FRIEND_SALT + std::string((char *)secret, 32)).substr(0, 20));
    std::string d = sha256sum_hex(VORN_ACCOUNT_SALT + std::string((char *)id, 10));
    uint64_t want = 0;
    for (int k = 7; k >= 0; k--) want = want << 8 | std::stoul(d.substr(2 * k, 2), nullptr, 16);
    EXPECT_EQ(friend_account_of(id), friend_account_fix(want));
  }
  EXPECT_EQ(friend_account_fix(0), 0x8000000000000001ull);
  EXPECT_EQ(friend_account_fix(0x1234567890ABCDEFull), 0x9234567890ABCDEEull);
  EXPECT_EQ(friend_account_fix(5), 5u);
}

std::string code_of(uint8_t tag, bool shown = false) {
  uint8_t id[10] = {tag, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  char c[24];
  if (shown) friend_code_shown(id, c);
  else friend_code(id, c);
  return c;
}

TEST(Friends, FriendsFileReading) {
  alone([](const temp_dir &) {
    pthread_mutex_lock(&friends_mu);
    friends_load_locked();
    char mine[17];
    friend_code(F.my_id, mine);
    struct row {
      std::string text;
      int friends, removed;
      std::string first_name;
    };
    std::string sixty_five;
    for (int i = 0; i < 65; i++) sixty_five += code_of((uint8_t)i) + " f" + std::to_string(i) + "\n";
    const row rows[] = {
        {"# comment\n\n" + code_of(1) + " Alpha\n" + code_of(2) + "\n", 2, 0, "Alpha"},
        {code_of(1) + " Alpha  \r\n" + code_of(2) + " Bravo\r\n", 2, 0, "Alpha"},
        {"NOTACODE x\n" + std::string(mine) + " me\n" + code_of(3) + " C\n", 1, 0, "C"},
        {sixty_five, 64, 0, "f0"},
        {code_of(1) + " A\n" + code_of(1) + " again\n", 2, 0, "A"},
        {"removed " + code_of(4) + " Gone\nremoved " + code_of(4) + " Twice\nremoved\nremoved bad x\n", 0, 1, ""},
        {code_of(5) + " " + std::string(300, 'n') + "\n" + code_of(6) + " Six\n", 2, 0, std::string(32, 'n')},
        {code_of(7) + " " + std::string(40, 'z') + "\n", 1, 0, std::string(32, 'z')},
    };
    for (const row &r : rows) {
      friends_parse_locked(r.text.data(), r.text.size());
      CHECK_EQ(F.nfriends, r.friends);
      CHECK_EQ(F.nremoved, r.removed);
      if (r.friends) CHECK(std::string(F.friends[0].name) == r.first_name);
    }
    // A friend without a name shows its code.
    std::string text = code_of(2) + "\n";
    friends_parse_locked(text.data(), text.size());
    CHECK(std::string(F.friends[0].name) == code_of(2, true));
    pthread_mutex_unlock(&friends_mu);
  });
}

TEST(Friends, OperationsAndTheirFile) {
  alone([](const temp_dir &t) {
    char mine[24];
    ldn_my_friend_code(mine, sizeof mine);
    CHECK(own_log().find(std::string("[ldn] a friend code made for this install (") + mine + ")\n") != std::string::npos);
    struct stat st;
    CHECK(stat((t / "save/friends-id.bin").c_str(), &st) == 0 && (st.st_mode & 0777) == 0600 && st.st_size == 32);
    struct row {
      std::string text;
      const char *message;
    };
    std::string lower = code_of(1, true);
    for (char &c : lower) c = (char)tolower(c);
    const row rows[] = {
        {"nonsense", "That is not a friend code: 16 letters and digits."},
        {std::string(64, 'A'), "That is not a friend code: 16 letters and digits."},
        {mine, "That is your own friend code."},
        {"  " + lower + "   Alpha Beta", nullptr},
        {code_of(1), "That friend is in the list already."},
        {code_of(2) + " " + std::string(40, 'x'), nullptr},
        {code_of(3), nullptr},
    };
    for (const row &r : rows) {
      const char *m = ldn_friend_add(r.text.c_str());
      CHECK((m == nullptr) == (r.message == nullptr));
      if (m && r.message) CHECK(strcmp(m, r.message) == 0);
    }
    LdnFriend list[64];
    int status = -1;
    CHECK_EQ(ldn_friends(list, 64, &status), 3);
    CHECK_EQ(status, 0);
    CHECK(strcmp(list[0].name, "Alpha Beta") == 0 && list[0].state == 0 && !list[0].confirmed);
    CHECK_EQ(strlen(list[1].name), 32);
    CHECK(strcmp(list[2].name, code_of(3, true).c_str()) == 0);
    std::string header = "# VORNRecomp friends: a friend code and a name a line (the settings menu's Friends tab edits it)\n";
    CHECK(read_file(t / "save/friends.txt") == header + code_of(1) + " Alpha Beta\n" + code_of(2) + " " +
                                                   std::string(32, 'x') + "\n" + code_of(3) + " " + code_of(3, true) + "\n");
    ldn_friend_remove(code_of(2, true).c_str());
    ldn_friend_remove("not a code");
    CHECK(read_file(t / "save/friends.txt") == header + code_of(1) + " Alpha Beta\n" + code_of(3) + " " + code_of(3, true) +
                                                   "\nremoved " + code_of(2) + " " + std::string(32, 'x') + "\n");
    CHECK(ldn_friend_add(code_of(2).c_str()) == nullptr);
    CHECK(read_file(t / "save/friends.txt").find("removed") == std::string::npos);
    for (int i = 10; i < 80; i++) ldn_friend_add(code_of((uint8_t)i).c_str());
    CHECK_EQ(ldn_friends(list, 64, nullptr), 64);
    CHECK(strcmp(ldn_friend_add(code_of(200).c_str()), "The friends list is full.") == 0);
    // A save whose rename fails leaves the old file whole.
    std::string before = read_file(t / "save/friends.txt");
    g_friends_fail_rename.store(true);
    ldn_friend_remove(code_of(10).c_str());
    g_friends_fail_rename.store(false);
    CHECK(read_file(t / "save/friends.txt") == before);
    CHECK(access((t / "save/friends.txt.new").c_str(), F_OK) != 0);
    CHECK(own_log().find("[ldn] can't write " + (t / "save/friends.txt") + "\n") != std::string::npos);
    // The game's view: confirmed friends only, in list order.
    uint64_t ids[64];
    CHECK_EQ(ldn_friend_account_ids(ids, 64), 0);
    CHECK(ldn_account_id() == friend_account_of(F.my_id));
  });
}

TEST(Friends, IdentityThatCannotBeRead) {
  alone([](const temp_dir &t) {
    mkdir((t / "save").c_str(), 0755);
    mkdir((t / "save/friends-id.bin").c_str(), 0755);  // EISDIR when read
    char code[24];
    ldn_my_friend_code(code, sizeof code);
    CHECK_EQ(strlen(code), 19);
    CHECK(own_log().find("[ldn] can't read " + (t / "save/friends-id.bin") + ": the friend code lasts until the game closes\n") !=
          std::string::npos);
    struct stat st;
    CHECK(stat((t / "save/friends-id.bin").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  });
  // A short file is made anew.
  alone([](const temp_dir &t) {
    mkdir((t / "save").c_str(), 0755);
    write_file(t / "save/friends-id.bin", "short");
    char code[24];
    ldn_my_friend_code(code, sizeof code);
    CHECK(own_log().find("a friend code made for this install") != std::string::npos);
    CHECK_EQ(read_file(t / "save/friends-id.bin").size(), 32);
  });
}

// A hub server answer handed to the thread's own reading: presence, requests with their notices, removals.
std::string presence_entry(const uint8_t *id, uint8_t state, const char *code) {
  return std::string((const char *)id, 10) + (char)state + std::string(code, 8);
}

TEST(Friends, AnswersReadSectionBySection) {
  alone([](const temp_dir &) {
    Config c = config_defaults();
    c.FriendRequests = 1, c.FriendOnlineNotices = 1, c.FriendHubNotices = 0;
    config_store_loaded(&c);
    fast_clock(1);
    ldn_friend_add((code_of(1) + " One").c_str());
    ldn_friend_add((code_of(2) + " Two").c_str());
    uint8_t id1[10], id2[10], id9[10];
    friend_parse(code_of(1).c_str(), id1);
    friend_parse(code_of(2).c_str(), id2);
    friend_parse(code_of(9).c_str(), id9);
    auto answer = [](const std::string &p) { ldn_friends_test_answer((const uint8_t *)p.data(), p.size()); };
    std::string req9 = std::string((char *)id9, 10) + "\x04Nine";
    // The first answer: One online, a request from Nine (announced), no presence notice.
    answer("\x01" + presence_entry(id1, 3, "ABCD1234") + "\x01" + req9 + std::string(1, 0));
    LdnFriend list[8];
    ldn_friends(list, 8, nullptr);
    CHECK(list[0].state == 2 && list[0].confirmed && strcmp(list[0].session, "ABCD1234") == 0);
    CHECK(list[1].state == 1 && !list[1].confirmed);
    CHECK_EQ(count_of(own_log(), "notice: Nine wants to be friends: To accept or reject: settings menu, Friends tab."), 1);
    CHECK_EQ(count_of(own_log(), "is online"), 0);
    ldn_friend_request reqs[8];
    CHECK_EQ(ldn_friend_requests(reqs, 8), 1);
    CHECK(strcmp(reqs[0].name, "Nine") == 0);
    // Two comes online hosting: 'H' though hub notices are off, as it came online; Nine's request again
    // gives no notice.
    answer("\x02" + presence_entry(id1, 3, "ABCD1234") + presence_entry(id2, 1, "HOST0000") + "\x01" + req9 + std::string(1, 0));
    CHECK(own_log().find("notice: Two is hosting a hub: To join: settings menu, Friends tab.") != std::string::npos);
    CHECK_EQ(count_of(own_log(), "wants to be friends"), 1);
    // Ten requests: eight kept. A presence count beyond the payload: no requests, no removals read.
    std::string ten;
    for (int i = 0; i < 10; i++) ten += std::string((char *)id9, 9) + (char)(0x40 + i) + std::string(1, 0);
    answer(std::string(1, 0) + "\x0a" + ten + std::string(1, 0));
    CHECK_EQ(ldn_friend_requests(reqs, 8), 8);
    answer("\x05" + presence_entry(id1, 3, "ABCD1234") + "\x01" + std::string((char *)id2, 10));
    CHECK_EQ(ldn_friend_requests(reqs, 8), 0);
    ldn_friends(list, 8, nullptr);
    CHECK(list[1].state == 1);  // Two not in the (claimed) presence entries
    // A removal: Two removed us; a removal id cut short is not read.
    answer(std::string(1, 0) + std::string(1, 0) + "\x02" + std::string((char *)id2, 10) + std::string((char *)id1, 5));
    CHECK(own_log().find("[ldn] friends: Two removed us: out of the friends list\n") != std::string::npos);
    CHECK_EQ(ldn_friends(list, 8, nullptr), 1);
    // The game's view: confirmed friends only.
    uint64_t ids[8];
    CHECK_EQ(ldn_friend_account_ids(ids, 8), 1);
    CHECK(ids[0] == friend_account_of(id1));
    // Requests off: none given.
    c.FriendRequests = 0;
    config_store_loaded(&c);
    answer(std::string(1, 0) + "\x01" + req9 + std::string(1, 0));
    CHECK_EQ(ldn_friend_requests(reqs, 8), 0);
  });
}

// A friend share from a hub player: listed as a sharer, and a friend listed under its bare code takes the name.
TEST(Friends, SharesInAHub) {
  alone([](const temp_dir &t) {
    uint8_t id1[10], id2[10];
    friend_parse(code_of(1).c_str(), id1);
    friend_parse(code_of(2).c_str(), id2);
    ldn_friend_add(code_of(1).c_str());
    ldn_friend_add((code_of(2) + " Chosen").c_str());
    auto share = [](uint32_t ip, const uint8_t *id, const std::string &name) {
      std::string m = std::string("\xE9\x01", 2) + (char)name.size() + std::string(1, 0) + std::string((char *)&ip, 4) +
                      std::string((const char *)id, 10) + name;
      friends_aux_received((const uint8_t *)m.data(), (uint32_t)m.size());
    };
    share(0xA9FE0102, id1, "Shared\x01Name");
    share(0xA9FE0103, id2, "Other");
    std::string cap = std::string("\xE9\x00", 2) + std::string(4, 0);  // a cap notice of the same kind: not a share
    friends_aux_received((const uint8_t *)cap.data(), (uint32_t)cap.size());
    ldn_hub_hunter h[8];
    CHECK_EQ(ldn_hub_hunters(h, 8), 2);
    CHECK(strcmp(h[0].name, "SharedName") == 0 && h[0].mark == 1);
    LdnFriend list[4];
    ldn_friends(list, 4, nullptr);
    CHECK(strcmp(list[0].name, "SharedName") == 0);
    CHECK(strcmp(list[1].name, "Chosen") == 0);
    CHECK(read_file(t / "save/friends.txt").find(code_of(1) + " SharedName\n") != std::string::npos);
    CHECK(own_log().find("[ldn] friends: a hunter in the hub shared their friend code (2 now)\n") != std::string::npos);
  });
}

// Two installs and the test hub server: A adds B, B gets the request, accepts, both are confirmed; B removes
// A; the server killed and started again.
TEST(Friends, TwoInstallsThroughTheServer) {
  alone(
      [](const temp_dir &t) {
        int port = 42000 + (int)(getpid() % 20000);
        std::string server = "127.0.0.1:" + std::to_string(port);
        test_hub h = hub_start(port, t / "hub.log");
        auto install = [&](const std::string &name, const std::function<int()> &body) {
          return copy_start(t / (name + ".log"), [&, name, body](int) {
            setenv("VORN_SAVE_DIR", (t / (name + "_save")).c_str(), 1);
            Config c = config_defaults();
            snprintf(c.Server, sizeof c.Server, "%s", server.c_str());
            c.FriendRequests = 1, c.FriendOnlineNotices = 1, c.FriendHubNotices = 1;
            config_store_loaded(&c);
            fast_clock(20);
            char code[24];
            ldn_my_friend_code(code, sizeof code);
            write_file(t / (name + ".code"), code);
            ldn_friends_start();
            return body();
          });
        };
        copy_proc b = install("b", [&] {
          ldn_friend_request reqs[8];
          if (!wait_until([&] { return ldn_friend_requests(reqs, 8) == 1; })) return 1;
          ldn_friend_request_answer(reqs[0].code, 1);
          LdnFriend f[4];
          if (!wait_until([&] { return ldn_friends(f, 4, nullptr) == 1 && f[0].confirmed; })) return 2;
          if (!wait_mark(t.path, "b_remove")) return 3;
          ldn_friend_remove(f[0].code);
          return wait_mark(t.path, "done", 60) ? 0 : 4;
        });
        CHECK(wait_until([&] { return read_file(t / "b.code").size() == 19; }));
        copy_proc a = install("a", [&] {
          if (ldn_friend_add(read_file(t / "b.code").c_str())) return 1;
          LdnFriend f[4];
          if (!wait_until([&] { return ldn_friends(f, 4, nullptr) == 1 && f[0].confirmed && f[0].state == 2; })) return 2;
          mark(t.path, "b_remove");
          if (!wait_until([&] { return ldn_friends(f, 4, nullptr) == 0; })) return 3;
          return wait_mark(t.path, "done", 60) ? 0 : 4;
        });
        CHECK(wait_until([&] { return read_file(t / "a.log").find("removed us: out of the friends list") != std::string::npos; }, 60));
        std::string blog = read_file(t / "b.log");
        CHECK(blog.find("wants to be friends: To accept or reject") != std::string::npos);
        CHECK(blog.find("[ldn] friend request accepted\n") != std::string::npos);
        CHECK(blog.find("[ldn] friends: the hub server answers\n") != std::string::npos);
        // The server gone: "can't be asked now"; back: "answers" again.
        hub_kill(h);
        CHECK(wait_until([&] { return read_file(t / "a.log").find("[ldn] friends: the hub server can't be asked now: unreachable at 127.0.0.1") != std::string::npos; }, 60));
        h = hub_start(port, t / "hub2.log");
        CHECK(wait_until([&] { return count_of(read_file(t / "a.log"), "[ldn] friends: the hub server answers\n") >= 2; }, 60));
        mark(t.path, "done");
        CHECK_EQ(copy_finish(a), 0);
        CHECK_EQ(copy_finish(b), 0);
        CHECK(read_file(t / "hub.log").find("FRIENDS") != std::string::npos);
        if (g_failures) printf("a:\n%s\nb:\n%s\n", read_file(t / "a.log").c_str(), read_file(t / "b.log").c_str());
        hub_kill(h);
      },
      180);
}

// With no friends and requests off nothing is asked; an old server is told apart.
TEST(Friends, NothingToAskAndOldServers) {
  alone(
      [](const temp_dir &t) {
        int port = 43000 + (int)(getpid() % 20000);
        std::string server = "127.0.0.1:" + std::to_string(port);
        test_hub h = hub_start(port, t / "hub.log", {"--old"});
        Config c = config_defaults();
        snprintf(c.Server, sizeof c.Server, "%s", server.c_str());
        c.FriendRequests = 0;
        config_store_loaded(&c);
        fast_clock(20);
        ldn_friends_start();
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // 50 s of the session's clock
        CHECK_EQ(count_of(read_file(h.log_path), "FRIENDS"), 0);
        ldn_friend_add(code_of(1).c_str());
        CHECK(wait_log("[ldn] friends: the hub server doesn't know friends (older than this game)\n"));
        int status = 0;
        LdnFriend f[2];
        ldn_friends(f, 2, &status);
        CHECK_EQ(status, HUB_VERSION);
        CHECK_EQ(f[0].state, 0);  // no answer: unknown
        hub_kill(h);
      },
      60);
}

// The hub step keeps only sharers that are players of the current hub: a share from an address no node
// has, or any share once the hub is gone, is dropped within about a second.
TEST(Friends, HubStepDropsSharersNotInTheHub) {
  alone([](const temp_dir &) {
    Config c = config_defaults();
    c.Port = 39500;
    snprintf(c.Server, sizeof c.Server, "off");
    c.FriendRequests = 1;
    config_store_loaded(&c);
    ldn_friends_start();
    CHECK_EQ(host_up(4, 1), 0);
    uint8_t id[10] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    uint32_t ip = ldn_own_ip() + 5;  // no node has it
    std::string m = std::string("\xE9\x01\x00\x00", 4) + std::string((char *)&ip, 4) + std::string((char *)id, 10);
    friends_aux_received((const uint8_t *)m.data(), (uint32_t)m.size());
    CHECK(own_log().find("[ldn] friends: a hunter in the hub shared their friend code (1 now)\n") != std::string::npos);
    ldn_hub_hunter h[8];
    CHECK(wait_until([&] { return ldn_hub_hunters(h, 8) == 0; }, 5));
    call(ldn_destroy);
  });
}

// Ten other installs list this one (each a plain friends request with a secret of its own): eight
// requests are kept and six announced. One of them stops listing it and lists it again: back within
// 600 s of its notice it is not announced again, back later it is.
TEST(Friends, TenRequestsAndOneBackAfterAGap) {
  alone(
      [](const temp_dir &t) {
        int port = 44000 + (int)(getpid() % 20000);
        std::string server = "127.0.0.1:" + std::to_string(port);
        test_hub h = hub_start(port, t / "hub.log");
        Config c = config_defaults();
        snprintf(c.Server, sizeof c.Server, "%s", server.c_str());
        c.FriendRequests = 1;
        config_store_loaded(&c);
        fast_clock(20);
        char code[24];
        ldn_my_friend_code(code, sizeof code);
        uint8_t me[10];
        CHECK(friend_parse(code, me));
        auto other = [&](int i, bool lists_me) {
          uint8_t hdr[LOBBY_HDR_SIZE];
          lobby_header(hdr, "");
          sockaddr_in a;
          resolve_host(server.c_str(), HUB_PORT, &a);
          int s = connect_to(&a, 3000);
          std::string name = "Hunter" + std::to_string(i);
          std::string body = std::string((char *)hdr, sizeof hdr) + std::string(32, (char)('a' + i)) + std::string(9, 0) +
                             (lists_me ? "\x01" + std::string((char *)me, 10) : std::string(1, 0)) +
                             (char)name.size() + name + std::string(1, 0);
          peer_send(s, LOBBY_FRIENDS, body.data(), (uint32_t)body.size());
          std::string f;
          CHECK_EQ(peer_frame(s, &f), LOBBY_FRIENDS_STATE);
          close(s);
        };
        for (int i = 0; i < 10; i++) other(i, true);
        ldn_friends_start();
        CHECK(wait_log("[ldn] friends: 8 friend request(s)\n"));
        ldn_friend_request reqs[10];
        CHECK_EQ(ldn_friend_requests(reqs, 10), 8);
        // The notices follow the count's line, once the answer has been taken in.
        CHECK(wait_log(" wants to be friends: To accept or reject", 6));
        CHECK_EQ(count_of(own_log(), " wants to be friends: To accept or reject"), 6);
        // One announced install keeps asking; the others stop.
        std::string log = own_log();
        int kept = -1;
        for (int i = 0; i < 10 && kept < 0; i++)
          if (log.find("notice: Hunter" + std::to_string(i) + " wants to be friends") != std::string::npos) kept = i;
        CHECK(kept >= 0);
        notices_clear();  // shown and gone: the overlay keeps one of each text queued
        for (int i = 0; i < 10; i++)
          if (i != kept) other(i, false);
        CHECK(wait_log("[ldn] friends: 1 friend request(s)\n"));
        const std::string notice = "notice: Hunter" + std::to_string(kept) + " wants to be friends";
        // A gap, and back well within 600 s of the notice: none again.
        other(kept, false);
        CHECK(wait_log("[ldn] friends: 0 friend request(s)\n"));
        other(kept, true);
        CHECK(wait_log("[ldn] friends: 1 friend request(s)\n", 2));
        CHECK_EQ(count_of(own_log(), notice), 1);
        // A gap, the clock 600 s on, and back: announced again.
        other(kept, false);
        CHECK(wait_log("[ldn] friends: 0 friend request(s)\n", 2));
        g_clock_offset += 600000000000ull;
        other(kept, true);
        CHECK(wait_log("[ldn] friends: 1 friend request(s)\n", 3));
        CHECK(wait_log(notice, 2));
        hub_kill(h);
      },
      120);
}

// The game's local hunter under the words rich presence reads, with a name; one pass of rich presence
// takes it, and the friend shares carry it.
void hunter_named(const char *name) {
  namespace pa = presence_addr;
  plat_commit(g_guest_base + (pa::player_list_word & ~0xFFFu), 0x8000);
  const uint32_t area = G_BASE + 0xC0000, list = G_BASE + 0xC1000, hunter = G_BASE + 0xC2000, save = G_BASE + 0xC4000;
  auto put = [](uint32_t at, uint32_t v) { memcpy(g_guest_base + at, &v, 4); };
  put(pa::area_word, area);
  put(area + pa::local_slot, 0);
  g_guest_base[area + pa::area_type] = 0;  // the hub
  put(pa::player_list_word, list);
  put(list + pa::player_slots, hunter);
  put(hunter + pa::hunter_save, save);
  snprintf((char *)g_guest_base + save + pa::save_name, 32, "%s", name);
  presence_tick();
}

// Three players of a hub on a LAN of namespaces, each with a hunter name and its friends thread: every
// share reaches the other two and is marked by the friends list, the host's friend listed under its bare
// code takes the shared name, a player who leaves is dropped by the others, and with the hub gone no
// sharer is left.
TEST(Friends, SharesBetweenThreePlayersOfAHub) {
  netns_bridge net(3);
  ASSERT_TRUE(net.ok) << net.error;
  temp_dir t;
  const char *names[3] = {"Host Hunter", "Station One", "Station Two"};
  auto code_file = [&](int i) { return t / ("p" + std::to_string(i) + ".code"); };
  auto player = [&](int i, const std::function<int()> &body) {
    return copy_start(t / ("p" + std::to_string(i) + ".log"), [&, i, body](int) {
      if (!net.enter(i)) return 99;
      setenv("VORN_SAVE_DIR", (t / ("p" + std::to_string(i))).c_str(), 1);
      guest_window();
      Config c = config_defaults();
      c.Port = 39500;
      snprintf(c.Server, sizeof c.Server, "off");
      c.FriendRequests = 1;
      c.RichPresence = 0;
      config_store_loaded(&c);
      hunter_named(names[i]);
      char code[24];
      ldn_my_friend_code(code, sizeof code);
      write_file(code_file(i), code);
      ldn_friends_start();
      return body();
    });
  };
  // The sharers a player sees, by name, with their marks.
  auto sharers = [] {
    ldn_hub_hunter h[8];
    int n = ldn_hub_hunters(h, 8);
    std::string seen;
    for (int k = 0; k < n; k++) seen += std::string(h[k].name) + "=" + std::to_string(h[k].mark) + ";";
    return seen;
  };
  auto sees = [&](const std::string &want) { return wait_until([&] { return sharers() == want; }, 30); };
  auto sorted_pair = [&](int a, int b, int mark_a, int mark_b) {
    std::string x = std::string(names[a]) + "=" + std::to_string(mark_a) + ";";
    std::string y = std::string(names[b]) + "=" + std::to_string(mark_b) + ";";
    return std::make_pair(x + y, y + x);
  };
  auto sees_pair = [&](int a, int b, int mark_a, int mark_b) {
    auto p = sorted_pair(a, b, mark_a, mark_b);
    return wait_until([&] { std::string s = sharers(); return s == p.first || s == p.second; }, 30);
  };
  auto station = [&](int i) {
    return [&, i] {
      if (!wait_mark(t.path, "hosting")) return 1;
      if (station_join(1, names[i]) != 0) return 2;
      if (!sees_pair(0, 3 - i, 0, 0)) return 3;
      mark(t.path, "saw" + std::to_string(i));
      if (i == 2) {
        if (!wait_mark(t.path, "saw0") || !wait_mark(t.path, "saw1")) return 4;
        call(ldn_disconnect);
        mark(t.path, "left2");
        return sees("") ? 0 : 5;
      }
      if (!wait_mark(t.path, "left2") || !sees(std::string(names[0]) + "=0;")) return 6;
      mark(t.path, "dropped1");
      return sees("") ? 0 : 7;
    };
  };
  copy_proc p1 = player(1, station(1));
  copy_proc p2 = player(2, station(2));
  ASSERT_TRUE(wait_until([&] { return read_file(code_file(1)).size() == 19; }));
  copy_proc p0 = player(0, [&] {
    // Station One is a friend listed under its bare code.
    if (ldn_friend_add(read_file(code_file(1)).c_str())) return 1;
    if (host_up(8, 1) != 0) return 2;
    mark(t.path, "hosting");
    if (!sees_pair(1, 2, 1, 0)) return 3;
    LdnFriend f[2];
    if (ldn_friends(f, 2, nullptr) != 1 || strcmp(f[0].name, names[1]) != 0) return 4;
    if (read_file(std::string(getenv("VORN_SAVE_DIR")) + "/friends.txt").find(std::string(" ") + names[1] + "\n") ==
        std::string::npos)
      return 5;
    mark(t.path, "saw0");
    if (!wait_mark(t.path, "left2") || !sees(std::string(names[1]) + "=1;")) return 6;
    if (!wait_mark(t.path, "dropped1")) return 7;
    call(ldn_destroy);
    return sees("") ? 0 : 8;
  });
  int r0 = copy_finish(p0, 120), r1 = copy_finish(p1, 60), r2 = copy_finish(p2, 60);
  std::string logs;
  for (int i = 0; i < 3; i++) logs += "---- " + std::string(names[i]) + "\n" + read_file(t / ("p" + std::to_string(i) + ".log"));
  EXPECT_EQ(r0, 0) << logs;
  EXPECT_EQ(r1, 0) << logs;
  EXPECT_EQ(r2, 0) << logs;
  EXPECT_NE(logs.find("is named Station One from the hub"), std::string::npos) << logs;
}

}  // namespace
