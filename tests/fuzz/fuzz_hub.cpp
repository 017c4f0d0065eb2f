// libFuzzer target for the hub server client's readers: hub list payloads with the NetworkInfo check after
// them, the replies of the list, join and code look-up exchanges (a loopback server of the target's own
// answers every connection with the fuzzed bytes), and session codes with join secrets. The first byte
// picks the reader. A kept hub list never holds more than 24 hubs, each code it keeps is a valid code, and
// what info_sane accepts stays sane.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "fuzz/fuzz_ldn.h"
#include "fuzz/fuzz_seeds.h"
#include "net/hub.h"
#include "net/hub_internal.h"
#include "net/ldn.h"
#include "net/ldn_alone.h"

enum : uint8_t { M_CODED, M_PLAIN, M_LIST, M_JOIN, M_FIND, M_TEXT, M_COUNT };

static std::string entry(uint64_t id, uint16_t version, const char *code) {
  std::string info(INFO_SIZE, 0);
  info[NI_NODE_MAX] = 4;
  info[NI_NODE_COUNT] = 1;
  info[NI_NODES + ND_CONNECTED] = 1;
  std::string e((const char *)&id, 8);
  std::string c(8, 0);
  memcpy(c.data(), code, strnlen(code, 8));
  e += std::string((const char *)&version, 2) + c;
  return e + info;
}

void fuzz_write_seeds() {
  std::string two = std::string("\x02\0\0\0", 4) + entry(5, 4, "ABCD1234") + entry(6, 2, "abcd-123");
  fuzz_seed("coded", std::string(1, (char)M_CODED) + two);
  fuzz_seed("plain", std::string(1, (char)M_PLAIN) + std::string("\x01\0\0\0", 4) + entry(7, 4, "").substr(0, 8) +
                         entry(7, 4, "").substr(18));
  fuzz_seed("list", std::string(1, (char)M_LIST) + fuzz_frame(LOBBY_HUBS_CODED, two));
  fuzz_seed("refused", std::string(1, (char)M_LIST) + fuzz_frame(LOBBY_REFUSED, std::string("\x03\0\0\0", 4)));
  fuzz_seed("linked", std::string(1, (char)M_JOIN) + fuzz_frame(LOBBY_LINKED, std::string(12, 'r')));
  fuzz_seed("join_refused", std::string(1, (char)M_JOIN) + fuzz_frame(LOBBY_REFUSED, std::string("\x02\0\0\0", 4)));
  fuzz_seed("find", std::string(1, (char)M_FIND) + fuzz_frame(LOBBY_HUBS_CODED, std::string("\x01\0\0\0", 4) + entry(9, 3, "ZZZZ9999")));
  fuzz_seed("secret", std::string(1, (char)M_TEXT) + "abcd-efgh@hub.example");
  fuzz_seed("code", std::string(1, (char)M_TEXT) + "0O0O 1IL1");
}

// ---- A server that answers each connection with the current input ----
static int s_listener = -1;
static sockaddr_in s_addr;
static std::mutex s_mu;
static std::string s_reply;

static void serve() {
  for (;;) {
    int c = accept(s_listener, nullptr, nullptr);
    if (c < 0) continue;
    std::string reply;
    {
      std::lock_guard<std::mutex> hold(s_mu);
      reply = s_reply;
    }
    // The request first, so that the client's send never meets a closed connection.
    char head[64];
    pollfd p = {c, POLLIN, 0};
    if (poll(&p, 1, 2000) == 1) recv(c, head, sizeof head, 0);
    size_t off = 0;
    while (off < reply.size()) {
      ssize_t n = send(c, reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += (size_t)n;
    }
    shutdown(c, SHUT_WR);
    char sink[4096];
    while (recv(c, sink, sizeof sink, 0) > 0) {
    }
    close(c);
  }
}

static char s_server[64];

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  g_alone.quiet = 1;
  s_listener = socket(AF_INET, SOCK_STREAM, 0);
  memset(&s_addr, 0, sizeof s_addr);
  s_addr.sin_family = AF_INET;
  s_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof s_addr;
  if (bind(s_listener, (sockaddr *)&s_addr, sizeof s_addr) != 0 || listen(s_listener, 8) != 0) abort();
  getsockname(s_listener, (sockaddr *)&s_addr, &len);
  snprintf(s_server, sizeof s_server, "127.0.0.1:%d", ntohs(s_addr.sin_port));
  snprintf(g_alone.server, sizeof g_alone.server, "%s", s_server);
  std::thread(serve).detach();
  return 0;
}

static void check_list(const hub_list &l) {
  if (l.count < 0 || l.count > (int)HUB_LIST_MAX) abort();
  for (int i = 0; i < l.count; i++) {
    char again[9];
    if (l.codes[i][0] && (!ldn_code_normalize(l.codes[i], again) || strcmp(again, l.codes[i]) != 0)) abort();
    if (l.versions[i] < 3 || l.versions[i] > 4) abort();
    uint8_t info[INFO_SIZE];
    memcpy(info, l.infos[i], INFO_SIZE);
    if (info_sane(info)) {
      uint8_t twice[INFO_SIZE];
      memcpy(twice, info, INFO_SIZE);
      if (!info_sane(twice) || memcmp(twice, info, INFO_SIZE) != 0) abort();
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  uint8_t mode = data[0] % M_COUNT;
  // An exact copy, so that reading past the end is caught.
  size_t n = size - 1;
  uint8_t *d = (uint8_t *)malloc(n ? n : 1);
  memcpy(d, data + 1, n);
  static hub_list l;
  switch (mode) {
    case M_CODED:
    case M_PLAIN:
      lobby_hubs(d, n, mode == M_CODED ? LOBBY_HUBS_CODED : LOBBY_HUBS, &l);
      check_list(l);
      break;
    case M_LIST:
    case M_JOIN:
    case M_FIND: {
      {
        std::lock_guard<std::mutex> hold(s_mu);
        s_reply.assign((const char *)d, n);
      }
      if (mode == M_LIST) {
        int state = lobby_list(s_server, nullptr, 1500, &l);
        if (state < HUB_OK || state > HUB_REFUSED) abort();
        if (state == HUB_OK) check_list(l);
      } else if (mode == M_JOIN) {
        static ldn_found entry;
        entry.addr = s_addr;
        entry.hub_id = 1;
        memcpy(entry.code, "ABCD1234", 9);
        int sock = -1;
        uint32_t relay_id;
        uint8_t token[8];
        uint32_t r = hub_join(&entry, &sock, &relay_id, token);
        if ((r == LDN_OK) != (sock >= 0)) abort();
        if (sock >= 0) close(sock);
      } else {
        ldn_join_code("ABCD-1234", s_server);
        for (int i = 0; i < 5000 && ldn_invite_state(nullptr, 0) == 1; i++) usleep(1000);
        if (ldn_invite_state(nullptr, 0) == 1) abort();
      }
      break;
    }
    case M_TEXT: {
      std::string text((const char *)d, n);
      text = text.substr(0, strnlen(text.c_str(), text.size()));
      char code[9];
      if (ldn_code_normalize(text.c_str(), code)) {
        char again[9];
        if (strlen(code) != 8 || !ldn_code_normalize(code, again) || strcmp(again, code) != 0) abort();
      }
      // Secrets naming this target's own server start a look-up; others are another server's.
      ldn_join_from_secret(text.c_str());
      for (int i = 0; i < 5000 && ldn_invite_state(nullptr, 0) == 1; i++) usleep(1000);
      break;
    }
  }
  free(d);
  return 0;
}
