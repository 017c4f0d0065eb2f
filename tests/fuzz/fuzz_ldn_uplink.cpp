// libFuzzer target for a station's uplink: the fuzzed bytes are the stream the host sends after the
// join, read through the frame layer and handled message by message. The NetworkInfo the station keeps
// must stay one that passes the check, and only a LINK_BYE changes the reason it will report.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "fuzz/fuzz_ldn.h"
#include "fuzz/fuzz_seeds.h"
#include "net/ldn_alone.h"
#include "net/ldn_internal.h"


static std::string sane_info() {
  std::string info(INFO_SIZE, 0);
  info[NI_NODE_MAX] = 8;
  info[NI_NODE_COUNT] = 2;
  info[NI_NODES + ND_CONNECTED] = 1;
  info[NI_NODES + NODE_SIZE + ND_CONNECTED] = 1;
  info[NI_NODES + NODE_SIZE + ND_ID] = 1;
  return info;
}

void fuzz_write_seeds() {
  fuzz_seed("info", fuzz_frame(LINK_INFO, sane_info()) + fuzz_frame(LINK_BYE, std::string("\x05\0\0\0", 4)));
  fuzz_seed("game", fuzz_frame(LINK_GAME, std::string(20, 'g')) + fuzz_frame(LINK_AUX, "\xE9xyzxyz") + fuzz_frame(LINK_AUX, ""));
  fuzz_seed("short", fuzz_frame(LINK_INFO, std::string(100, 1)) + fuzz_frame(LINK_BYE, "ab") + fuzz_frame(LINK_GAME, "h"));
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  g_alone.quiet = 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  state_store(ST_CONNECTED, 0);
  std::string start = sane_info();
  L_lock();
  memcpy(L.info, start.data(), INFO_SIZE);
  L_unlock();
  fuzz_stream stream(data, size);
  uint8_t *buf = frame_buffer();
  uint32_t reason = 6;
  for (;;) {
    uint8_t type = 0;
    int len = frame_recv(stream.reader(), &type, buf);
    if (len < 0) break;
    uint32_t before = reason;
    uplink_message(type, buf, len, &reason);
    if (reason != before && type != LINK_BYE) abort();
  }
  shutdown(stream.reader(), SHUT_RDWR);
  stream.finish();
  close(stream.reader());
  uint8_t info[INFO_SIZE];
  L_lock();
  memcpy(info, L.info, INFO_SIZE);
  L_unlock();
  uint8_t again[INFO_SIZE];
  memcpy(again, info, INFO_SIZE);
  if (!info_sane(again) || memcmp(again, info, INFO_SIZE) != 0) abort();
  return 0;
}
