// libFuzzer target for the LAN search datagrams: the searcher's reading of a reply with the NetworkInfo
// check after it, and the host's answer to a "VRNL" datagram. A reply is never answered, nothing is read
// past the datagram, and what info_sane accepts stays sane when checked again.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_seeds.h"
#include "net/ldn_alone.h"
#include "net/ldn_internal.h"

static int s_host = -1, s_sink = -1;
static sockaddr_in s_sink_addr;
static uint64_t s_now = 1000000000000ull;

void fuzz_write_seeds() {
  uint8_t info[INFO_SIZE] = {};
  info[NI_NODE_MAX] = 8;
  info[NI_NODE_COUNT] = 2;
  info[NI_SSID_LEN] = 26;
  info[NI_NODES + NODE_SIZE + ND_CONNECTED] = 2;
  uint8_t reply[LAN_REPLY_SIZE];
  lan_reply_build(reply, 3, 39500, info);
  fuzz_seed("reply", reply, sizeof reply);
  fuzz_seed("query", std::string("VRNL\x03\x00\x00\x00", 8));
  fuzz_seed("short", std::string("VRNL\x04\x00", 6));
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  g_alone.quiet = 1;
  net_set_clock([] { return s_now; }, [](uint64_t) {});
  s_host = socket(AF_INET, SOCK_DGRAM, 0);
  s_sink = socket(AF_INET, SOCK_DGRAM, 0);
  memset(&s_sink_addr, 0, sizeof s_sink_addr);
  s_sink_addr.sin_family = AF_INET;
  s_sink_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof s_sink_addr;
  bind(s_sink, (sockaddr *)&s_sink_addr, sizeof s_sink_addr);
  getsockname(s_sink, (sockaddr *)&s_sink_addr, &len);
  L.port = 39500;
  L.info[NI_NODE_MAX] = L.info[NI_NODE_COUNT] = 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact copy, so that reading past the end is caught.
  uint8_t *d = (uint8_t *)malloc(size ? size : 1);
  memcpy(d, data, size);
  uint8_t info[INFO_SIZE];
  sockaddr_in host;
  if (lan_reply_take(d, size, &s_sink_addr, info, &host) && info_sane(info)) {
    uint8_t again[INFO_SIZE];
    memcpy(again, info, sizeof info);
    if (!info_sane(again) || memcmp(again, info, sizeof info) != 0) abort();
  }
  s_now += 1000000000ull;  // a new second: the answer limit never hides a fault
  bool answered = host_lan_query(s_host, d, size, &s_sink_addr);
  if (answered && (size < 6 || (size >= 8 && rd16(d + 6) != 0))) abort();
  char sink[2048];
  while (recv(s_sink, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
  free(d);
  return 0;
}
