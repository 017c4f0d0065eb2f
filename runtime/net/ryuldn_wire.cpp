// The RyuLDN wire protocol: names of packets and errors, the encoder, pass phrases and the reassembler.
#include "net/ryuldn_wire.h"

#include "net/ryuldn_server.h"

namespace Network::RyuLdn {

namespace {
// One row of the tables below; value is an int so that the same row type holds byte-sized packet
// ids and the negative error code -1.
struct named {
  int value;
  const char *name;
};
const named k_packets[] = {
    {0, "Initialize"}, {1, "Passphrase"}, {2, "CreateAccessPoint"}, {3, "CreateAccessPointPrivate"},
    {4, "ExternalProxy"}, {5, "ExternalProxyToken"}, {6, "ExternalProxyState"}, {7, "SyncNetwork"},
    {8, "Reject"}, {9, "RejectReply"}, {10, "Scan"}, {11, "ScanReply"}, {12, "ScanReplyEnd"}, {13, "Connect"},
    {14, "ConnectPrivate"}, {15, "Connected"}, {16, "Disconnect"}, {17, "ProxyConfig"}, {18, "ProxyConnect"},
    {19, "ProxyConnectReply"}, {20, "ProxyData"}, {21, "ProxyDisconnect"}, {22, "SetAcceptPolicy"},
    {23, "SetAdvertiseData"}, {254, "Ping"}, {255, "NetworkError"},
};
const named k_errors[] = {
    {0, "None"}, {1, "PortUnreachable"}, {2, "TooManyPlayers"}, {3, "VersionTooLow"}, {4, "VersionTooHigh"},
    {5, "ConnectFailure"}, {6, "ConnectNotFound"}, {7, "ConnectTimeout"}, {8, "ConnectRejected"},
    {9, "RejectFailed"}, {127, "BannedByServer"}, {-1, "Unknown"},
};
template <size_t N>
const char *lookup(const named (&table)[N], int value, const char *otherwise) {
  for (const named &n : table)
    if (n.value == value) return n.name;
  return otherwise;
}
}  // namespace

const char *PacketName(PacketId id) { return lookup(k_packets, (int)id, "Unknown"); }
const char *ErrorName(NetworkError code) { return lookup(k_errors, (int)code, "?"); }

// Fills exactly HeaderSize bytes, so out must have room for 12; size counts the payload alone,
// without the header.
void WriteHeader(uint8_t *out, PacketId type, uint32_t size) {
  Put32(out, Magic);
  out[4] = (uint8_t)type;
  out[5] = ProtocolVersion;
  Put16(out + 6, 0);
  Put32(out + 8, size);
}

std::vector<uint8_t> Encode(PacketId type, std::span<const uint8_t> payload) {
  std::vector<uint8_t> out(HeaderSize + payload.size());
  WriteHeader(out.data(), type, (uint32_t)payload.size());
  // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (!payload.empty()) memcpy(out.data() + HeaderSize, payload.data(), payload.size());
  return out;
}

std::array<uint8_t, 128> MakePassphrase(const std::string &text) {
  std::array<uint8_t, 128> out{};
  // Copying at most 127 bytes into the zeroed array leaves at least one zero at the end; a
  // 200-byte text keeps its first 127.
  memcpy(out.data(), text.data(), text.size() < 127 ? text.size() : 127);
  return out;
}

// Packets completed ahead of a bad header are already in out when this returns false, and
// ReadMessages still handles them before it gives up.
bool Framer::Feed(std::span<const uint8_t> bytes, std::vector<Packet> &out) {
  if (failed_) return false;
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  size_t at = 0;
  while (buffer_.size() - at >= HeaderSize) {
    const uint8_t *h = buffer_.data() + at;
    uint32_t magic = Get32(h), size = Get32(h + 8);
    // The header is checked before its payload is awaited, so an oversized length is refused at
    // once instead of growing the buffer.
    if (magic != Magic) error_ = Format("bad magic 0x{:08X}", magic);
    else if (h[5] != ProtocolVersion) error_ = Format("protocol version {} (expected {})", h[5], ProtocolVersion);
    else if (size > MaxPayload) error_ = Format("bad payload size {}", (int32_t)size);
    if (!error_.empty()) {
      failed_ = true;
      return false;
    }
    // A Ping takes 12 + 2 = 14 bytes; with 13 buffered the loop stops and keeps them for the next
    // Feed.
    if (buffer_.size() - at < HeaderSize + size) break;
    out.push_back({(PacketId)h[4], std::vector<uint8_t>(h + HeaderSize, h + HeaderSize + size)});
    at += HeaderSize + size;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + (ptrdiff_t)at);
  return true;
}

// error_ has to be cleared along with failed_, since Feed takes any text left in it as a failure
// of the next header.
void Framer::Reset() {
  buffer_.clear();
  error_.clear();
  failed_ = false;
}

}  // namespace Network::RyuLdn
