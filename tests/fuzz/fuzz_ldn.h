// What the session's stream fuzz targets share: frames written from the link protocol's table, and a
// socket that yields the fuzzed bytes and then the end of the stream.
#pragma once
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

inline std::string fuzz_frame(uint8_t type, const std::string &payload) {
  std::string f(5, 0);
  uint32_t len = (uint32_t)payload.size() + 1;
  memcpy(f.data(), &len, 4);
  f[4] = (char)type;
  return f + payload;
}

// A socket pair whose writer thread sends the bytes, ends its half and drains what comes back.
struct fuzz_stream {
  int sv[2];
  std::thread writer;
  fuzz_stream(const uint8_t *data, size_t size) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
    writer = std::thread([this, data, size] {
      size_t off = 0;
      while (off < size) {
        ssize_t n = send(sv[1], data + off, size - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += (size_t)n;
      }
      shutdown(sv[1], SHUT_WR);
      char sink[4096];
      while (recv(sv[1], sink, sizeof sink, 0) > 0) {
      }
    });
  }
  int reader() const { return sv[0]; }
  // Waits for the writer (the reader end must be closed or shut down first) and closes the writer's end.
  void finish() {
    writer.join();
    close(sv[1]);
  }
};
