// What the local RyuLDN server does with each client packet: ids and MACs, pass phrases, lobbies with
// their addresses and nodes, scans, joins, rejects, and routing of the game's datagrams between members.
// Everything here runs under the server mutex; every packet goes out through Send.
#include <algorithm>

#include "net/ryuldn_internal.h"

// Turns one decoded client packet at a time into changes to the session and its lobby, and queues
// the answers. HandleLocked checks the packet's size and picks the handler; creating or connecting
// works only after Initialize has given the session its id and MAC. CreateGame and ConnectTo both
// end in JoinGame, which gives the session an address and a node in the lobby's NetworkInfo, and
// LeaveGame takes both back, closing the lobby when its owner goes. That NetworkInfo is the shared
// record: scans compare against it, and joins, leaves and the owner's settings change it and send
// it to the members. Route then passes game datagrams between members by the addresses JoinGame
// assigned.
uint64_t net_now();

namespace Network::RyuLdn {

namespace {
constexpr uint32_t k_subnet_mask = 0xFFFF0000, k_lobby_broadcast = 0x0A72FFFF;
constexpr uint64_t k_lobby_listed_ns = 57600ull * 1000000000ull;  // 16 hours

// Stops at the first zero byte or at max, so a field that fills its whole width without a
// terminator is still read within bounds.
std::string text_of(const uint8_t *p, size_t max) {
  size_t n = 0;
  while (n < max && p[n]) n++;
  return std::string((const char *)p, n);
}

// Accepts exactly "Ryujinx-" and eight lowercase hex digits, 16 characters in all:
// "Ryujinx-0a1b2c3d" passes, "Ryujinx-0A1B2C3D" doesn't.
bool passphrase_valid(const std::string &t) {
  if (t.size() != 16 || t.compare(0, 8, "Ryujinx-") != 0) return false;
  for (size_t i = 8; i < 16; i++)
    if (!((t[i] >= '0' && t[i] <= '9') || (t[i] >= 'a' && t[i] <= 'f'))) return false;
  return true;
}

Id16 id_at(const uint8_t *p) {
  Id16 id;
  memcpy(id.data(), p, 16);
  return id;
}
}  // namespace

bool Server::Impl::Tell(Session *s, LogLine line) {
  // The count before this line decides, so counts 0 to 9 are written, then 1000, 2000 and so on:
  // the 1,001st line is the next after the 10th.
  uint64_t n = s->lines[line]++;
  return n < 10 || n % 1000 == 0;
}

// The caller holds the server mutex. Each fixed-size packet is checked against its minimum size
// here, so handlers may read at fixed offsets without checking again; a packet that is too short
// changes nothing but the activity time. HandleReject checks its own size because it answers short
// packets too.
void Server::Impl::HandleLocked(Session *s, const Packet &p) {
  size_t n = p.data.size();
  const uint8_t *d = p.data.data();
  // ProxyData is left out because game traffic would use up the session's count for this line.
  if (p.type != PacketId::ProxyData && Tell(s, LineSentPacket))
    Log("ryuldn server: client #{} sent packet {} ({} bytes)", s->number, (uint8_t)p.type, n);
  s->last_activity = net_now();
  switch (p.type) {
    case PacketId::Initialize:
      if (n >= InitializeMessage::Size) HandleInitialize(s, p);
      break;
    case PacketId::Passphrase:
      if (n >= PassphraseSize) HandlePassphrase(s, p);
      break;
    case PacketId::CreateAccessPoint:
      if (n >= CreateAccessPointSize) HandleCreate(s, p);
      break;
    case PacketId::CreateAccessPointPrivate:
      // The client chooses the lobby id here and can send an address table, which starts the
      // payload. Whatever follows the fixed part is the advertise data, possibly empty.
      if (n >= CreateAccessPointPrivateSize)
        CreateGame(s, id_at(d + 84), d + 148, d + 100, d + 276, d, d + 180,
                   std::span<const uint8_t>(d + CreateAccessPointPrivateSize, n - CreateAccessPointPrivateSize));
      break;
    case PacketId::Reject:
      HandleReject(s, p);
      break;
    case PacketId::Scan:
      if (n >= ScanFilterSize) HandleScan(s, p);
      break;
    case PacketId::Connect:
      if (n >= ConnectSize) ConnectTo(s, id_at(d + 144), d + 68, Get32(d + 116));
      else if (Tell(s, LineShortConnect))
        Log("ryuldn server: client #{} sent a Connect that is too short ({} bytes)", s->number, n);
      break;
    case PacketId::ConnectPrivate:
      if (n >= ConnectPrivateSize) ConnectTo(s, id_at(d + 84), d + 100, Get32(d + 148));
      break;
    case PacketId::Disconnect:
      LeaveGame(s, false);
      break;
    case PacketId::ProxyConnect:
      if (n >= ProxyConnectRequest::Size) Route<ProxyConnectRequest>(s, p);
      break;
    case PacketId::ProxyConnectReply:
      if (n >= ProxyConnectResponse::Size) Route<ProxyConnectResponse>(s, p);
      break;
    case PacketId::ProxyData:
      if (n >= ProxyDataHeader::Size) Route<ProxyDataHeader>(s, p);
      break;
    case PacketId::ProxyDisconnect:
      if (n >= ProxyDisconnectMessage::Size) Route<ProxyDisconnectMessage>(s, p);
      break;
    case PacketId::SetAcceptPolicy:
      // Only the owner may change the lobby. Policy 1 hides it from scans and makes ConnectTo
      // refuse newcomers; members already inside stay.
      if (n >= 1 && s->lobby && s->lobby->owner == s) {
        s->lobby->info.bytes[NetworkInfo::AcceptPolicy] = d[0];
        BroadcastInfo(*s->lobby);
      }
      break;
    case PacketId::SetAdvertiseData:
      if (s->lobby && s->lobby->owner == s) {
        size_t len = std::min<size_t>(n, NetworkInfo::AdvertiseMax);
        uint8_t *info = s->lobby->info.bytes.data();
        Put16(info + NetworkInfo::AdvertiseSize, (uint16_t)len);
        // The whole field is cleared first, so a shorter update leaves no bytes of the previous
        // one behind it.
        memset(info + NetworkInfo::Advertise, 0, NetworkInfo::AdvertiseMax);
        if (len) memcpy(info + NetworkInfo::Advertise, d, len);
        BroadcastInfo(*s->lobby);
      }
      break;
    case PacketId::Ping:
      // An answer counts only if it carries the number of the ping still outstanding. With none
      // outstanding the field is -1, which no byte value equals.
      if (n >= PingMessage::Size && d[0] == 0 && s->pending_ping == d[1]) s->pending_ping = -1;
      break;
    default:
      break;
  }
}

void Server::Impl::HandleInitialize(Session *s, const Packet &p) {
  if (Tell(s, LineInitializes)) Log("ryuldn server: client #{} initializes", s->number);
  // A second Initialize is ignored, since the MAC may already stand in a lobby's node table.
  if (s->initialized) return;
  // Keeps the memory bounded. At 4,096 entries it is rebuilt from the live, initialized sessions,
  // so MACs in use stay known to NewMac; a client that is away at that moment gets a new MAC when
  // it returns.
  if (mac_memory.size() >= 4096) {
    mac_memory.clear();
    macs_given.clear();
    for (auto &other : sessions)
      if (!other->dead && other->initialized) {
        mac_memory[other->id] = other->mac;
        macs_given.insert(other->mac);
      }
  }
  InitializeMessage sent = InitializeMessage::Read(p.data.data());
  auto known = mac_memory.find(sent.id);
  // A returning client keeps its MAC only if it names an earlier id together with the MAC given to
  // that id. It is then stored under this session's new id, which is the one to present next time.
  if (known != mac_memory.end() && known->second == sent.mac) s->mac = sent.mac;
  else s->mac = NewMac();
  mac_memory[s->id] = s->mac;
  Send(s, Encode(PacketId::Initialize, InitializeMessage{s->id, s->mac}));
  s->initialized = true;
}

void Server::Impl::HandlePassphrase(Session *s, const Packet &p) {
  std::string t = text_of(p.data.data(), PassphraseSize);
  // An invalid phrase becomes the empty one, which puts the client among those without a phrase:
  // lobbies are listed and joined only where both phrases are equal.
  s->passphrase = passphrase_valid(t) ? t : std::string();
}

void Server::Impl::HandleCreate(Session *s, const Packet &p) {
  const uint8_t *d = p.data.data();
  CreateGame(s, NewId(), d + 116, d + 68, d + 148, d, nullptr,
             std::span<const uint8_t>(d + CreateAccessPointSize, p.data.size() - CreateAccessPointSize));
}

// Needs an initialized session that is in no lobby. The lobby is filled in completely before the
// owner joins it, because JoinGame reads the node limit and the reserved addresses. addresses may
// be null, which means no reservations.
void Server::Impl::CreateGame(Session *s, const Id16 &id, const uint8_t *config, const uint8_t *user,
                              const uint8_t *ryu, const uint8_t *security, const uint8_t *addresses,
                              std::span<const uint8_t> advertise) {
  if (s->lobby || !s->initialized) return SendError(s, NetworkError::Unknown);
  if (Get16(ryu + 36) != 0) SendError(s, NetworkError::PortUnreachable);
  if (lobbies.count(id)) return SendError(s, NetworkError::Unknown);
  auto g = std::make_shared<Game>();
  g->id = id;
  g->created = net_now();
  g->owner = s;
  g->passphrase = s->passphrase;
  g->game_version = text_of(ryu, 16);
  uint8_t *info = g->info.bytes.data();
  memcpy(info + NetworkInfo::LocalId, config, 8);
  memcpy(info + NetworkInfo::SceneId, config + 10, 2);
  memcpy(info + NetworkInfo::SessionId, id.data(), 16);
  // The owner's MAC serves as the BSSID, and the lobby id as the session id that scans and
  // ConnectTo use.
  memcpy(info + NetworkInfo::Bssid, s->mac.data(), 6);
  info[NetworkInfo::SsidLength] = 32;
  memcpy(info + NetworkInfo::Ssid, "12345678123456781234567812345678", 32);
  memcpy(info + NetworkInfo::Channel, config + 16, 2);
  info[NetworkInfo::LinkLevel] = 3;
  info[NetworkInfo::NetworkType] = 2;
  memcpy(info + NetworkInfo::SecurityMode, security, 2);
  // The node table has eight entries, so a request for 20 nodes becomes 8. A request for 0 makes
  // the owner's own join fail, and the lobby is taken down again below.
  info[NetworkInfo::NodeCountMax] = std::min<uint8_t>(config[18], 8);
  size_t adv = std::min<size_t>(advertise.size(), NetworkInfo::AdvertiseMax);
  Put16(info + NetworkInfo::AdvertiseSize, (uint16_t)adv);
  if (adv) memcpy(info + NetworkInfo::Advertise, advertise.data(), adv);
  // Eight entries of 12 bytes: a u32 address, then the MAC at offset 4. The first zero address
  // ends the table. Entering them in in_use keeps RequestIp from giving a reserved address to
  // another MAC.
  for (int i = 0; addresses && i < 8; i++) {
    const uint8_t *e = addresses + 12 * i;
    uint32_t address = Get32(e);
    if (!address) break;
    Mac mac;
    memcpy(mac.data(), e + 4, 6);
    g->reserved[mac] = address;
    g->in_use.insert(address);
  }
  lobbies[id] = g;
  // The owner joins an empty lobby and so gets node 0, where ConnectTo later looks for the host's
  // version.
  if (JoinGame(g, s, user, Get16(config + 20))) {
    std::string version;
    // The version text comes from the client; control characters become '?' so that it can't break
    // up the log line.
    for (char c : g->game_version) version += (uint8_t)c < 0x20 || c == 0x7F ? '?' : c;
    Log("ryuldn server: lobby opened ({} open, game version '{}')", lobbies.size(), version);
  } else {
    lobbies.erase(id);
    SendError(s, NetworkError::Unknown);
  }
}

// Every refusal comes before the first change, so on false neither the lobby nor the session needs
// undoing. The caller sends the error, and must have taken the session out of its former lobby.
bool Server::Impl::JoinGame(const std::shared_ptr<Game> &g, Session *s, const uint8_t *name, uint16_t version) {
  uint8_t *info = g->info.bytes.data();
  // The closed test matters when the caller still holds a lobby that has just left the map, as
  // ConnectTo can.
  if (g->closed || info[NetworkInfo::NodeCount] >= info[NetworkInfo::NodeCountMax]) return false;
  int slot = -1;
  for (int i = 0; i < 8 && slot < 0; i++)
    if (!g->info.node(i)[NetworkInfo::NodeConnected]) slot = i;
  if (slot < 0) return false;
  // The address comes first because both the ProxyConfig packet and the node entry carry it. The
  // client thus has its address before it hears Connected.
  s->address = RequestIp(*g, s->mac);
  Send(s, Encode(PacketId::ProxyConfig, ProxyConfig{s->address, k_subnet_mask}));
  uint8_t *node = g->info.node(slot);
  memset(node, 0, NetworkInfo::NodeSize);
  Put32(node + NetworkInfo::NodeIp, s->address);
  memcpy(node + NetworkInfo::NodeMac, s->mac.data(), 6);
  node[NetworkInfo::NodeId] = (uint8_t)slot;
  node[NetworkInfo::NodeConnected] = 1;
  memcpy(node + NetworkInfo::NodeName, name, 33);
  Put16(node + NetworkInfo::NodeVersion, version);
  info[NetworkInfo::NodeCount]++;
  s->node_id = slot;
  // Sent before the newcomer is added to members, so the others get SyncNetwork, while the
  // newcomer gets the same information once, in Connected.
  BroadcastInfo(*g);
  s->lobby = g;
  g->members.push_back(s);
  Log("ryuldn server: client #{} joined as node {} ({})", s->number, slot, s->address);
  Send(s, Encode(PacketId::Connected, g->info));
  return true;
}

// Unknown ids and wrong pass phrases get the same answer, so a client can't tell from it that a
// lobby with another phrase exists.
void Server::Impl::ConnectTo(Session *s, const Id16 &id, const uint8_t *user, uint32_t version) {
  if (!s->initialized) return SendError(s, NetworkError::ConnectFailure);
  auto it = lobbies.find(id);
  if (it == lobbies.end() || it->second->passphrase != s->passphrase)
    return SendError(s, NetworkError::ConnectNotFound);
  // Holds the lobby alive through LeaveGame below. If the session owns this very lobby, leaving
  // closes it and erases it from the map; JoinGame then finds it closed and the client gets
  // TooManyPlayers.
  std::shared_ptr<Game> g = it->second;
  if (g->info.bytes[NetworkInfo::AcceptPolicy] == 1) return SendError(s, NetworkError::ConnectRejected);
  uint16_t host = Get16(g->info.node(0) + NetworkInfo::NodeVersion);
  if (Tell(s, LineWantsJoin))
    Log("ryuldn server: client #{} wants to join: its version {}, the host's {}", s->number, version, host);
  // Compared at full width: 0x10001 against a host version of 1 is too high, not equal. Past both
  // tests the values are equal, so the cast to 16 bits loses nothing.
  if (version < host) return SendError(s, NetworkError::VersionTooLow);
  if (version > host) return SendError(s, NetworkError::VersionTooHigh);
  // The old lobby is left before the new one is tried, so a client refused because the new one is
  // full ends up in neither.
  if (s->lobby) LeaveGame(s, false);
  if (!JoinGame(g, s, user, (uint16_t)version)) SendError(s, NetworkError::TooManyPlayers);
}

void Server::Impl::HandleScan(Session *s, const Packet &p) {
  const uint8_t *f = p.data.data();
  uint32_t flags = Get32(f + 92);
  if (Tell(s, LineScans))
    Log("ryuldn server: client #{} scans ({} lobbies, filter flags {})", s->number, lobbies.size(), flags);
  uint64_t now = net_now();
  for (auto &[id, g] : lobbies) {
    const uint8_t *info = g->info.bytes.data();
    // Skips lobbies with another pass phrase and the one the client is in. For a client in no
    // lobby the pointer is null and matches none.
    if (g->passphrase != s->passphrase || g.get() == s->lobby.get() || g->members.empty()) continue;
    if ((int64_t)(now - g->created) > (int64_t)k_lobby_listed_ns || info[NetworkInfo::AcceptPolicy] == 1) continue;
    // Each flag bit switches on one comparison, and a lobby must pass all that are on; flags 0
    // lists every lobby that got this far.
    if ((flags & 0x01) && memcmp(f, info + NetworkInfo::LocalId, 8) != 0) continue;
    if ((flags & 0x20) && memcmp(f + 10, info + NetworkInfo::SceneId, 2) != 0) continue;
    if ((flags & 0x02) && memcmp(f + 16, info + NetworkInfo::SessionId, 16) != 0) continue;
    if (flags & 0x10) {
      // The length is held to 32 to stay within the name field. Lengths must match too, so an
      // 8-character prefix of a 32-character name is no match.
      size_t len = std::min<size_t>(f[42], 32);
      if (len != info[NetworkInfo::SsidLength] || memcmp(f + 43, info + NetworkInfo::Ssid, len) != 0) continue;
    }
    if ((flags & 0x04) && Get32(f + 32) != info[NetworkInfo::NetworkType]) continue;
    Send(s, Encode(PacketId::ScanReply, g->info));
  }
  // Sent even when nothing matched, to mark the end of the replies.
  Send(s, Encode(PacketId::ScanReplyEnd, std::span<const uint8_t>()));
}

// Does nothing for a session without a lobby. send_disconnect is set for a rejected member, who
// didn't ask to leave and has to be told.
void Server::Impl::LeaveGame(Session *s, bool send_disconnect) {
  std::shared_ptr<Game> g = std::move(s->lobby);
  s->lobby.reset();
  if (!g) return;
  // Removed before BroadcastInfo, so the leaver doesn't get the update about its own leaving.
  g->members.erase(std::remove(g->members.begin(), g->members.end(), s), g->members.end());
  ReturnIp(*g, s->address);
  for (int i = 0; i < 8; i++) {
    uint8_t *node = g->info.node(i);
    // The node is found by address, so the session's address may be cleared only after this loop.
    // The entry keeps its other bytes until JoinGame reuses the slot.
    if (node[NetworkInfo::NodeConnected] && Get32(node + NetworkInfo::NodeIp) == s->address) {
      node[NetworkInfo::NodeConnected] = 0;
      g->info.bytes[NetworkInfo::NodeCount]--;
    }
  }
  s->address = 0;
  s->node_id = -1;
  if (send_disconnect) Send(s, Encode(PacketId::Disconnect, DisconnectMessage{0}));
  BroadcastInfo(*g);
  // A lobby doesn't outlive its owner: the remaining members get the updated information first,
  // then a Disconnect from CloseGame.
  if (g->owner == s) CloseGame(g);
}

void Server::Impl::CloseGame(const std::shared_ptr<Game> &g) {
  if (g->closed) return;
  g->closed = true;
  std::shared_ptr<Game> keep = g;  // the map's reference may be the last but one
  lobbies.erase(g->id);
  // Each member's lobby pointer is cleared, so a Disconnect it sends later finds no lobby and
  // LeaveGame returns at once.
  for (Session *m : g->members) {
    Send(m, Encode(PacketId::Disconnect, DisconnectMessage{0}));
    ReturnIp(*g, m->address);
    m->address = 0;
    m->node_id = -1;
    m->lobby.reset();
  }
  g->members.clear();
  Log("ryuldn server: lobby closed ({} open)", lobbies.size());
}

// The reply goes out in both cases, after RejectFailed when nobody was removed. The owner can't
// reject itself, as that would close the lobby.
void Server::Impl::HandleReject(Session *s, const Packet &p) {
  bool done = false;
  if (p.data.size() >= RejectSize && s->lobby && s->lobby->owner == s) {
    uint32_t node = Get32(p.data.data());
    for (Session *m : s->lobby->members)
      if (m != s && m->node_id >= 0 && (uint32_t)m->node_id == node) {
        LeaveGame(m, true);
        done = true;
        // The loop must end here: LeaveGame erased the member from the vector being walked, which
        // invalidates its iterators.
        break;
      }
  }
  if (!done) SendError(s, NetworkError::RejectFailed);
  Send(s, Encode(PacketId::RejectReply, std::span<const uint8_t>()));
}

void Server::Impl::BroadcastInfo(Game &g) {
  // Encoded once for all members; each Send gets its own copy of the bytes.
  std::vector<uint8_t> packet = Encode(PacketId::SyncNetwork, g.info);
  for (Session *m : g.members) Send(m, packet);
}

void Server::Impl::SendError(Session *s, NetworkError code) {
  if (Tell(s, LineError)) Log("ryuldn server: client #{} gets error {}", s->number, (int32_t)code);
  Send(s, Encode(PacketId::NetworkError, NetworkErrorMessage{(int32_t)code}));
}

uint32_t Server::Impl::RequestIp(Game &g, const Mac &mac) {
  auto r = g.reserved.find(mac);
  if (r != g.reserved.end()) return r->second;
  uint32_t a = g.next_address;
  // At most 16 addresses are ever taken in a lobby (8 members, 8 reserved), so a free one is near.
  for (int tries = 0; tries < 0xFFFE && g.in_use.count(a); tries++) a = (a & 0xFFFF) >= 0xFFFE ? 0x0A720001 : a + 1;
  g.in_use.insert(a);
  g.next_address = (a & 0xFFFF) >= 0xFFFE ? 0x0A720001 : a + 1;
  return a;
}

// Reserved addresses stay in in_use after their member leaves, so they are free only for the MAC
// they belong to.
void Server::Impl::ReturnIp(Game &g, uint32_t address) {
  for (auto &[mac, reserved] : g.reserved)
    if (reserved == address) return;
  g.in_use.erase(address);
}

Mac Server::Impl::NewMac() {
  Mac mac;
  do {
    uint64_t draw = random();
    for (int i = 0; i < 6; i++) mac[i] = (uint8_t)(draw >> 8 * i);
    // Locally administered and unicast: a node can't have a group address.
    mac[0] = (uint8_t)((mac[0] | 2) & ~1);
  } while (macs_given.count(mac));
  macs_given.insert(mac);
  return mac;
}

// T is the fixed record at the start of the payload, and HandleLocked has checked that the payload
// is long enough for it. A unicast address that no member has drops the packet without an answer.
template <class T>
void Server::Impl::Route(Session *s, const Packet &p) {
  if (!s->lobby) return;
  T record = T::Read(p.data.data());
  ProxyInfo &info = record.info;
  // A source of 0 means the client left it open and is filled in; any other address than the
  // session's own drops the packet, so receivers can rely on the source.
  if (info.source_ip == 0) info.source_ip = s->address;
  else if (info.source_ip != s->address) {
    if (Tell(s, LineForged))
      Log("ryuldn server: client #{} (ip {}) sent a game packet as {}: dropped", s->number, s->address, info.source_ip);
    return;
  }
  uint32_t dest = info.dest_ip;
  bool broadcast = dest == 0xFFFFFFFF || dest == 0xC0A800FF || dest == k_lobby_broadcast;
  std::vector<uint8_t> packet(HeaderSize + p.data.size());
  WriteHeader(packet.data(), p.type, (uint32_t)p.data.size());
  memcpy(packet.data() + HeaderSize, p.data.data(), p.data.size());
  // Written over the copied payload, so the filled-in source reaches the receivers while the data
  // behind the record stays as sent.
  record.Write(packet.data() + HeaderSize);
  if (log_net) {
    uint32_t &count = broadcast ? s->broadcast_log : s->unicast_log;
    if (count < (broadcast ? 10u : 100u)) {
      count++;
      Log("ryuldn server: game packet from {} to {} ({} -> {}, {} bytes)", info.source_ip, dest, info.source_port,
          info.dest_port, p.data.size());
    }
  }
  // The sender isn't skipped, so its own broadcasts come back to it.
  for (Session *m : s->lobby->members) {
    if (!broadcast && m->address != dest) continue;
    if (log_net && m != s && m->relay_log <= 9) {
      m->relay_log++;
      Log("ryuldn server: relayed {} bytes (to {}:{}) to client #{} ({})", packet.size(), dest, info.dest_port,
          m->number, m->address);
    }
    Send(m, packet);
  }
}

}  // namespace Network::RyuLdn
