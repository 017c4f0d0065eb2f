// The RyuLDN wire protocol of the local RyuLDN server: the 12-byte packet header, packet ids and error
// codes with their names, the protocol's own records (written and read field by field, little-endian),
// the encoder and the stream reassembler.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace Network::RyuLdn {

constexpr uint32_t Magic = 0x4E444C52;  // "RLDN"
constexpr uint8_t ProtocolVersion = 1;
constexpr size_t HeaderSize = 12;
constexpr uint32_t MaxPayload = 0x1FFF3;  // header and payload together at most 0x1FFFF bytes

enum class PacketId : uint8_t {
  Initialize = 0,
  Passphrase = 1,
  CreateAccessPoint = 2,
  CreateAccessPointPrivate = 3,
  ExternalProxy = 4,
  ExternalProxyToken = 5,
  ExternalProxyState = 6,
  SyncNetwork = 7,
  Reject = 8,
  RejectReply = 9,
  Scan = 10,
  ScanReply = 11,
  ScanReplyEnd = 12,
  Connect = 13,
  ConnectPrivate = 14,
  Connected = 15,
  Disconnect = 16,
  ProxyConfig = 17,
  ProxyConnect = 18,
  ProxyConnectReply = 19,
  ProxyData = 20,
  ProxyDisconnect = 21,
  SetAcceptPolicy = 22,
  SetAdvertiseData = 23,
  Ping = 254,
  NetworkError = 255,
};

enum class NetworkError : int32_t {
  None = 0,
  PortUnreachable = 1,
  TooManyPlayers = 2,
  VersionTooLow = 3,
  VersionTooHigh = 4,
  ConnectFailure = 5,
  ConnectNotFound = 6,
  ConnectTimeout = 7,
  ConnectRejected = 8,
  RejectFailed = 9,
  BannedByServer = 127,
  Unknown = -1,
};

const char *PacketName(PacketId id);
const char *ErrorName(NetworkError code);

struct Packet {
  PacketId type;
  std::vector<uint8_t> data;
};

// Little-endian field access inside payloads.
inline uint16_t Get16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
inline uint32_t Get32(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
inline uint64_t Get64(const uint8_t *p) { return Get32(p) | (uint64_t)Get32(p + 4) << 32; }
inline void Put16(uint8_t *p, uint16_t v) { p[0] = (uint8_t)v, p[1] = (uint8_t)(v >> 8); }
inline void Put32(uint8_t *p, uint32_t v) { for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> 8 * i); }
inline void Put64(uint8_t *p, uint64_t v) { Put32(p, (uint32_t)v), Put32(p + 4, (uint32_t)(v >> 32)); }

using Id16 = std::array<uint8_t, 16>;
using Mac = std::array<uint8_t, 6>;

// ---- The protocol's records; each knows its size and writes and reads itself field by field ----
struct InitializeMessage {
  static constexpr size_t Size = 22;
  Id16 id{};
  Mac mac{};
  void Write(uint8_t *p) const { memcpy(p, id.data(), 16), memcpy(p + 16, mac.data(), 6); }
  static InitializeMessage Read(const uint8_t *p) {
    InitializeMessage m;
    memcpy(m.id.data(), p, 16), memcpy(m.mac.data(), p + 16, 6);
    return m;
  }
};

struct NetworkErrorMessage {
  static constexpr size_t Size = 4;
  int32_t error = 0;
  void Write(uint8_t *p) const { Put32(p, (uint32_t)error); }
  static NetworkErrorMessage Read(const uint8_t *p) { return {(int32_t)Get32(p)}; }
};

struct DisconnectMessage {
  static constexpr size_t Size = 4;
  uint32_t reason = 0;
  void Write(uint8_t *p) const { Put32(p, reason); }
  static DisconnectMessage Read(const uint8_t *p) { return {Get32(p)}; }
};

struct ProxyConfig {
  static constexpr size_t Size = 8;
  uint32_t address = 0, mask = 0;
  void Write(uint8_t *p) const { Put32(p, address), Put32(p + 4, mask); }
  static ProxyConfig Read(const uint8_t *p) { return {Get32(p), Get32(p + 4)}; }
};

struct PingMessage {
  static constexpr size_t Size = 2;
  uint8_t requester = 0, id = 0;
  void Write(uint8_t *p) const { p[0] = requester, p[1] = id; }
  static PingMessage Read(const uint8_t *p) { return {p[0], p[1]}; }
};

// The guest's 1152-byte record of a network, carried as bytes; the offsets the server uses are named.
struct NetworkInfo {
  static constexpr size_t Size = 1152;
  enum : size_t {
    LocalId = 0, SceneId = 10, SessionId = 16, Bssid = 32, SsidLength = 38, Ssid = 39, Channel = 72,
    LinkLevel = 74, NetworkType = 75, SecurityMode = 96, AcceptPolicy = 98, NodeCountMax = 102,
    NodeCount = 103, Nodes = 104, NodeSize = 64, AdvertiseSize = 618, Advertise = 620, AdvertiseMax = 384,
  };
  // Fields of one node record, from its start.
  enum : size_t { NodeIp = 0, NodeMac = 4, NodeId = 10, NodeConnected = 11, NodeName = 12, NodeVersion = 46 };
  std::array<uint8_t, Size> bytes{};
  uint8_t *node(int i) { return bytes.data() + Nodes + NodeSize * (size_t)i; }
  const uint8_t *node(int i) const { return bytes.data() + Nodes + NodeSize * (size_t)i; }
  void Write(uint8_t *p) const { memcpy(p, bytes.data(), Size); }
  static NetworkInfo Read(const uint8_t *p) {
    NetworkInfo n;
    memcpy(n.bytes.data(), p, Size);
    return n;
  }
};

// The address part of every routed packet; packed, with a u32 at offset 6.
struct ProxyInfo {
  static constexpr size_t Size = 16;
  uint32_t source_ip = 0;
  uint16_t source_port = 0;
  uint32_t dest_ip = 0;
  uint16_t dest_port = 0;
  uint32_t protocol = 0;
  void Write(uint8_t *p) const {
    Put32(p, source_ip), Put16(p + 4, source_port), Put32(p + 6, dest_ip), Put16(p + 10, dest_port);
    Put32(p + 12, protocol);
  }
  static ProxyInfo Read(const uint8_t *p) { return {Get32(p), Get16(p + 4), Get32(p + 6), Get16(p + 10), Get32(p + 12)}; }
};

struct ProxyDataHeader {
  static constexpr size_t Size = 20;
  ProxyInfo info;
  uint32_t length = 0;
  void Write(uint8_t *p) const { info.Write(p), Put32(p + 16, length); }
  static ProxyDataHeader Read(const uint8_t *p) { return {ProxyInfo::Read(p), Get32(p + 16)}; }
};

struct ProxyConnectRequest {
  static constexpr size_t Size = 16;
  ProxyInfo info;
  void Write(uint8_t *p) const { info.Write(p); }
  static ProxyConnectRequest Read(const uint8_t *p) { return {ProxyInfo::Read(p)}; }
};

// The answer has the request's layout.
using ProxyConnectResponse = ProxyConnectRequest;

struct ProxyDisconnectMessage {
  static constexpr size_t Size = 20;
  ProxyInfo info;
  uint32_t reason = 0;
  void Write(uint8_t *p) const { info.Write(p), Put32(p + 16, reason); }
  static ProxyDisconnectMessage Read(const uint8_t *p) { return {ProxyInfo::Read(p), Get32(p + 16)}; }
};

// The host's own proxy: the address in network byte order, unlike every other record.
struct ExternalProxyConfig {
  static constexpr size_t Size = 38;
  std::array<uint8_t, 16> address{};  // IPv4 in the first 4 bytes, network order
  uint32_t family = 2;
  uint16_t port = 0;
  std::array<uint8_t, 16> token{};
  void Write(uint8_t *p) const {
    memcpy(p, address.data(), 16), Put32(p + 16, family), Put16(p + 20, port), memcpy(p + 22, token.data(), 16);
  }
  static ExternalProxyConfig Read(const uint8_t *p) {
    ExternalProxyConfig c;
    memcpy(c.address.data(), p, 16), c.family = Get32(p + 16), c.port = Get16(p + 20), memcpy(c.token.data(), p + 22, 16);
    return c;
  }
};

// Sizes of the requests the server reads in place.
enum : size_t {
  PassphraseSize = 128, CreateAccessPointSize = 188, CreateAccessPointPrivateSize = 316, ConnectSize = 1280,
  ConnectPrivateSize = 192, RejectSize = 8, ScanFilterSize = 96,
};

void WriteHeader(uint8_t *out, PacketId type, uint32_t size);

std::vector<uint8_t> Encode(PacketId type, std::span<const uint8_t> payload);

template <class T>
  requires requires { T::Size; }
std::vector<uint8_t> Encode(PacketId type, const T &record, std::span<const uint8_t> extra = {}) {
  std::vector<uint8_t> out(HeaderSize + T::Size + extra.size());
  WriteHeader(out.data(), type, (uint32_t)(T::Size + extra.size()));
  record.Write(out.data() + HeaderSize);
  if (!extra.empty()) memcpy(out.data() + HeaderSize + T::Size, extra.data(), extra.size());
  return out;
}

std::array<uint8_t, 128> MakePassphrase(const std::string &text);

// Reassembles packets from a byte stream; a bad header breaks the stream for good (until Reset).
class Framer {
 public:
  bool Feed(std::span<const uint8_t> bytes, std::vector<Packet> &out);
  void Reset();
  const std::string &Error() const { return error_; }

 private:
  std::vector<uint8_t> buffer_;
  std::string error_;
  bool failed_ = false;
};

}  // namespace Network::RyuLdn
