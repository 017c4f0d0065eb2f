// libFuzzer target for the RyuLDN reassembler: the fuzzed bytes are a received stream, fed whole and
// again in pieces whose sizes come from the stream itself. Both ways must give the same packets and the
// same verdict, and every packet must be one the header allowed.
#include <cstring>

#include "fuzz/fuzz_seeds.h"
#include "net/ryuldn_server.h"

using namespace Network::RyuLdn;

uint64_t net_now() { return 0; }

void fuzz_write_seeds() {
  std::vector<uint8_t> stream = Encode(PacketId::Initialize, InitializeMessage{});
  std::vector<uint8_t> scan(ScanFilterSize);
  std::vector<uint8_t> more = Encode(PacketId::Scan, scan);
  stream.insert(stream.end(), more.begin(), more.end());
  more = Encode(PacketId::Ping, PingMessage{0, 3});
  stream.insert(stream.end(), more.begin(), more.end());
  fuzz_seed("three", stream);
  const uint8_t data[4] = {1, 2, 3, 4};
  std::vector<uint8_t> proxy = Encode(PacketId::ProxyData, ProxyDataHeader{{0, 1, 0xFFFFFFFF, 2, 17}, 4}, data);
  proxy.resize(proxy.size() + 5);  // and the start of a next header
  fuzz_seed("proxy", proxy);
  std::vector<uint8_t> bad = Encode(PacketId::Connect, std::span<const uint8_t>());
  Put32(bad.data() + 8, MaxPayload + 1);
  fuzz_seed("bad-size", bad);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Framer whole, pieces;
  std::vector<Packet> a, b;
  bool ok_whole = whole.Feed(std::span(data, size), a);
  bool ok_pieces = true;
  size_t at = 0, step = size ? data[0] % 17 + 1 : 1;
  while (at < size && ok_pieces) {
    size_t n = step < size - at ? step : size - at;
    ok_pieces = pieces.Feed(std::span(data + at, n), b);
    at += n;
    step = step * 5 % 23 + 1;
  }
  if (ok_whole != ok_pieces || a.size() != b.size()) abort();
  if (!ok_whole && whole.Error() != pieces.Error()) abort();
  for (size_t i = 0; i < a.size(); i++) {
    if (a[i].type != b[i].type || a[i].data != b[i].data || a[i].data.size() > MaxPayload) abort();
  }
  std::vector<Packet> after;
  if (!ok_whole && whole.Feed(std::span(data, size), after)) abort();  // broken stays broken
  whole.Reset();
  return 0;
}
