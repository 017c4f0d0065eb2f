// libFuzzer target for a hosted network's station thread: the fuzzed bytes are the stream a station
// sends (the hello frame, then link messages), read through the frame layer. The network's records must
// stay sane whatever comes: node count within its maximum, the station's node cleared when it leaves.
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


static std::string hello(uint8_t kind, uint16_t version) {
  std::string h(HELLO_SIZE, 0);
  memcpy(h.data(), "VRNL\x03\x00", 6);
  h[6] = (char)kind;
  memcpy(h.data() + 8, &version, 2);
  memcpy(h.data() + 16, "fuzz\x01\x7f", 6);
  return h;
}

void fuzz_write_seeds() {
  fuzz_seed("search", fuzz_frame(LINK_HELLO, hello(1, 1)));
  fuzz_seed("join", fuzz_frame(LINK_HELLO, hello(0, 1)) + fuzz_frame(LINK_GAME, std::string(40, 'g')) + fuzz_frame(LINK_AUX, "\xE5xyz") +
                        fuzz_frame(LINK_AUX, "") + fuzz_frame(LINK_INFO, std::string(10, 'i')) + fuzz_frame(9, "x"));
  fuzz_seed("low", fuzz_frame(LINK_HELLO, hello(0, 0)));
  fuzz_seed("bad", std::string("\x00\x00\x00\x00", 4));
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  g_alone.quiet = 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  state_store(ST_HOSTING, 0);
  L_lock();
  memset(L.info, 0, INFO_SIZE);
  L.info[NI_NODE_MAX] = 4;
  L.info[NI_NODE_COUNT] = 1;
  L.info[NI_NODES + ND_CONNECTED] = 1;
  L.version = 1;
  L.net_ip = 0xA9FE0100;
  L.accept_policy = 0;
  L_unlock();
  fuzz_stream stream(data, size);
  ldn_conn *c = (ldn_conn *)calloc(1, sizeof *c);
  c->sock = stream.reader();
  station_thread(c);  // closes the reader's end
  stream.finish();
  L_lock();
  bool sane = L.info[NI_NODE_COUNT] == 1 && !L.links[1].busy && !L.links[1].active;
  for (int n = 1; n < 8; n++)
    for (unsigned i = 0; i < NODE_SIZE; i++) sane = sane && L.info[NI_NODES + NODE_SIZE * n + i] == 0;
  L_unlock();
  if (!sane) abort();
  return 0;
}
