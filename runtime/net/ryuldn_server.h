// The local RyuLDN server: the plain entry points the session calls, the server object, its socket
// functions and the brace formatter its log lines use. The server is a module of its own (classes and
// threads) so that tests can run it alone as a peer.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "net/ryuldn_wire.h"

// Starts the process-wide server on port (true at once when one runs); on failure copies the reason
// into error (cut to size) and returns false.
bool ryusrv_start(int port, char *error, size_t size);
void ryusrv_stop();
bool ryusrv_running();
// Writes "[ryusrv] <text>" and a line feed to the error stream.
void ryusrv_log(const char *text);

namespace Network::RyuLdn {

// ---- A minimal brace formatter: "{}" and "{:08X}"; no escapes; extra arguments are ignored ----
namespace fmt::detail {
template <class T>
void One(std::string &out, std::string_view spec, const T &value) {
  using V = std::decay_t<T>;
  if constexpr (std::is_integral_v<V>) {
    if (spec == ":08X") {
      char buf[16];
      snprintf(buf, sizeof buf, "%08X", (unsigned)(uint32_t)(uint64_t)value);
      out += buf;
    } else if constexpr (std::is_signed_v<V>) {
      out += std::to_string((long long)value);
    } else {
      out += std::to_string((unsigned long long)value);
    }
  } else {
    out += std::string_view(value);  // texts are inserted as they are, whatever the spec
  }
}

inline void Fill(std::string &out, std::string_view text) { out += text; }

template <class First, class... Rest>
void Fill(std::string &out, std::string_view text, const First &first, const Rest &...rest) {
  size_t open = text.find('{');
  if (open == std::string_view::npos) {
    out += text;
    return;
  }
  out += text.substr(0, open);
  size_t close = text.find('}', open);
  std::string_view spec = text.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
  One(out, spec, first);
  if (close == std::string_view::npos) return;
  Fill(out, text.substr(close + 1), rest...);
}
}  // namespace fmt::detail

template <class... Args>
std::string Format(std::string_view text, const Args &...args) {
  std::string out;
  fmt::detail::Fill(out, text, args...);
  return out;
}

template <class... Args>
void Log(std::string_view text, const Args &...args) {
  ryusrv_log(Format(text, args...).c_str());
}

// ---- Socket functions (POSIX) ----
using Socket = int;
void EnsureSockets();
Socket ListenTcp(const std::string &host, uint16_t port, std::string &error);
Socket AcceptTcp(Socket listener, uint32_t &peer_address);
Socket ConnectTcp(const std::string &host, uint16_t port, int timeout_ms, std::string &error);
bool SendAll(Socket s, std::span<const uint8_t> bytes);
// Reads packets until the connection ends; returns why it ended.
std::string ReadMessages(Socket s, const std::function<void(Packet &)> &handler, const std::atomic<bool> *stop);
void CloseSocket(Socket s);
void ShutdownSocket(Socket s);
int LastSocketError();

struct ServerStatus {
  bool running = false;
  uint16_t port = 0;
  uint64_t sessions = 0, lobbies = 0, members = 0;
};

class Server {
 public:
  struct Impl;
  Server();
  ~Server();
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;
  bool Start(const std::string &host, uint16_t port, std::string &error);
  void Stop();
  ServerStatus GetStatus();
  Impl &impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace Network::RyuLdn
