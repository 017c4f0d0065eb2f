// Inside the local RyuLDN server: its sessions (one per client connection), lobbies and shared state,
// used by the transport (ryuldn_server.cpp) and the packet handlers (ryuldn_lobby.cpp), and by tests that
// drive the handlers with sessions that have no socket.
#pragma once
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <shared_mutex>
#include <thread>

#include "net/ryuldn_server.h"

namespace Network::RyuLdn {

// The lines a client's packets can cause, each counted per session: the first 10, then every 1,000th.
enum LogLine { LineSentPacket, LineInitializes, LineScans, LineWantsJoin, LineShortConnect, LineForged, LineError, LineCount };

struct Server::Impl {
  struct Game;

  struct Session {
    uint64_t number = 0;
    uint32_t broadcast_log = 0, unicast_log = 0, relay_log = 0;
    Socket socket = -1;
    Id16 id{};
    Mac mac{};
    std::string passphrase;
    bool initialized = false;
    uint32_t address = 0;
    int32_t node_id = -1;
    std::shared_ptr<Game> lobby;
    uint64_t last_activity = 0;
    int32_t pending_ping = -1;
    uint64_t ping_time = 0;
    uint8_t ping_counter = 0;
    bool dead = false;
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::vector<uint8_t>> queue;
    uint64_t queued = 0;
    bool closing = false;
    bool sending = false;  // a thread is sending packets taken from the queue
    std::atomic<bool> socket_closed{false};
    std::atomic<bool> stop_reading{false};
    uint32_t peer_address = 0;
    std::thread reader, writer;
    uint64_t lines[LineCount] = {};
  };

  struct Game {
    Id16 id{};
    NetworkInfo info;
    Session *owner = nullptr;
    std::string passphrase;
    std::string game_version;
    std::vector<Session *> members;
    uint64_t created = 0;
    bool closed = false;
    uint32_t next_address = 0x0A720001;
    std::set<uint32_t> in_use;
    std::map<Mac, uint32_t> reserved;
  };

  Impl();

  std::mutex mu;  // the server mutex
  std::list<std::unique_ptr<Session>> sessions;
  std::map<Id16, std::shared_ptr<Game>> lobbies;
  std::map<Id16, Mac> mac_memory;
  std::set<Mac> macs_given;
  std::mt19937_64 random;
  uint64_t next_number = 1;
  Socket listener = -1;
  std::atomic<bool> running{false};
  uint16_t port = 0;
  std::thread accept_thread, housekeeping_thread;
  std::mutex housekeeping_mu;
  std::condition_variable housekeeping_cv;
  bool log_net = false;
  std::shared_mutex wake_guard;  // held shared by handlers sending; exclusively before closing sessions

  // Transport (ryuldn_server.cpp).
  void AcceptLoop();
  void HousekeepingLoop();
  void ReaderLoop(Session *s);
  void WriterLoop(Session *s);
  void Send(Session *s, std::vector<uint8_t> packet);
  bool Flush(Session *s, std::unique_lock<std::mutex> &hold, bool may_wait);
  void Drop(Session *s);
  void EndSession(Session *s);
  void Quiesce();  // waits until no handler is still sending
  // Makes a session as the accept loop does (id, number, times), without a socket or threads; the
  // caller holds the server mutex.
  Session *AddSession(Socket socket, uint32_t peer_address);

  // Packet handling (ryuldn_lobby.cpp), all under the server mutex.
  void Handle(Session *s, const Packet &p);  // takes the server mutex
  void HandleLocked(Session *s, const Packet &p);
  void HandleInitialize(Session *s, const Packet &p);
  void HandlePassphrase(Session *s, const Packet &p);
  void HandleCreate(Session *s, const Packet &p);
  void CreateGame(Session *s, const Id16 &id, const uint8_t *network_config, const uint8_t *user_config,
                  const uint8_t *ryu_config, const uint8_t *security_config, const uint8_t *addresses,
                  std::span<const uint8_t> advertise);
  bool JoinGame(const std::shared_ptr<Game> &g, Session *s, const uint8_t *name, uint16_t version);
  void ConnectTo(Session *s, const Id16 &id, const uint8_t *user_config, uint32_t version);
  void HandleScan(Session *s, const Packet &p);
  void LeaveGame(Session *s, bool send_disconnect);
  void CloseGame(const std::shared_ptr<Game> &g);
  void HandleReject(Session *s, const Packet &p);
  void BroadcastInfo(Game &g);
  void SendError(Session *s, NetworkError code);
  uint32_t RequestIp(Game &g, const Mac &mac);
  void ReturnIp(Game &g, uint32_t address);
  Mac NewMac();
  Id16 NewId();
  template <class T>
  void Route(Session *s, const Packet &p);
  // True when this line of this session is to be written (first 10, then every 1,000th).
  static bool Tell(Session *s, LogLine line);
};

}  // namespace Network::RyuLdn
