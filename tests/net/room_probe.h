// An independent room client written against ENet's C API for the room server's tests: it connects, sends
// messages built by hand from the room protocol's tables (big-endian integers, u32-prefixed strings) and
// reads what comes back.
#pragma once
#include <enet/enet.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

using bytes = std::vector<uint8_t>;

inline void be32(bytes &b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back((uint8_t)(v >> s));
}
inline void str(bytes &b, const std::string &s) {
  be32(b, (uint32_t)s.size());
  b.insert(b.end(), s.begin(), s.end());
}
// Message 1: nickname, preferred address, protocol version, password, token.
inline bytes join_request(const std::string &nick, const uint8_t ip[4], uint32_t version, const std::string &password) {
  bytes b = {1};
  str(b, nick);
  b.insert(b.end(), ip, ip + 4);
  be32(b, version);
  str(b, password);
  str(b, "");
  return b;
}
// Message 6: LDN type, source, destination, broadcast, data.
inline bytes ldn_packet(const uint8_t src[4], const uint8_t dst[4], bool broadcast, const std::string &data) {
  bytes b = {6, 1};
  b.insert(b.end(), src, src + 4);
  b.insert(b.end(), dst, dst + 4);
  b.push_back(broadcast);
  be32(b, (uint32_t)data.size());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
// Message 5: families, addresses, ports, protocol, broadcast, data.
inline bytes proxy_packet(const uint8_t src[4], const uint8_t dst[4], bool broadcast, const bytes &data,
                          uint8_t protocol = 17) {
  bytes b = {5, 1};
  b.insert(b.end(), src, src + 4);
  b.push_back(0x12), b.push_back(0x34), b.push_back(1);
  b.insert(b.end(), dst, dst + 4);
  b.push_back(0x56), b.push_back(0x78), b.push_back(protocol), b.push_back(broadcast);
  be32(b, (uint32_t)data.size());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
inline bytes proxy_packet(const uint8_t src[4], const uint8_t dst[4], bool broadcast, const std::string &data) {
  return proxy_packet(src, dst, broadcast, bytes(data.begin(), data.end()));
}

const uint8_t k_any_ip[4] = {0xFF, 0xFF, 0xFF, 0xFF};

struct room_probe {
  ENetHost *host = nullptr;
  ENetPeer *peer = nullptr;
  bool gone = false;  // the server ended the connection

  // Connects to server:port (from bind_ip when given); false when no connection within 5 s.
  bool open(const char *server, int port, const char *bind_ip = nullptr) {
    ENetAddress local = {}, *at = nullptr;
    if (bind_ip) {
      enet_address_set_host_ip(&local, bind_ip);
      at = &local;
    }
    host = enet_host_create(at, 1, 1, 0, 0);
    if (!host) return false;
    ENetAddress a = {};
    enet_address_set_host_ip(&a, server);
    a.port = (uint16_t)port;
    peer = enet_host_connect(host, &a, 1, 0);
    ENetEvent e;
    return peer && enet_host_service(host, &e, 5000) > 0 && e.type == ENET_EVENT_TYPE_CONNECT;
  }
  void send(const bytes &b) {
    enet_peer_send(peer, 0, enet_packet_create(b.data(), b.size(), ENET_PACKET_FLAG_RELIABLE));
    enet_host_flush(host);
  }
  // The next message within the time, or empty (gone tells a disconnect).
  bytes recv(double seconds = 10) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!gone && std::chrono::steady_clock::now() < end) {
      ENetEvent e;
      if (enet_host_service(host, &e, 10) <= 0) continue;
      if (e.type == ENET_EVENT_TYPE_DISCONNECT) gone = true;
      if (e.type != ENET_EVENT_TYPE_RECEIVE) continue;
      bytes b(e.packet->data, e.packet->data + e.packet->dataLength);
      enet_packet_destroy(e.packet);
      return b;
    }
    return {};
  }
  // The next message whose id is not room information (3).
  bytes answer(double seconds = 10) {
    for (;;) {
      bytes b = recv(seconds);
      if (b.empty() || b[0] != 3) return b;
    }
  }
  bytes join(const std::string &nick, const uint8_t ip[4] = k_any_ip, uint32_t version = 1,
             const std::string &password = "pw") {
    send(join_request(nick, ip, version, password));
    return answer();
  }
  // Leaves with a disconnect the server sees at once.
  void leave() {
    enet_peer_disconnect(peer, 0);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!gone && std::chrono::steady_clock::now() < end) {
      ENetEvent e;
      if (enet_host_service(host, &e, 10) <= 0) continue;
      if (e.type == ENET_EVENT_TYPE_DISCONNECT) gone = true;
      if (e.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(e.packet);
    }
  }
  void close() {
    if (host) enet_host_destroy(host);
    host = nullptr;
  }
  ~room_probe() { close(); }
};
