// Rich presence's IPC thread talking to a test server while a game thread hands over activities in a
// loop: the wanted text is shared only under its lock.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "game/discord.h"

// A stream socket may hand over fewer bytes than asked, so this loops until n have arrived. End of
// stream and errors both give false, even after part of the data; n of 0 gives true without a
// read, so an empty body passes.
static bool read_full(int fd, void *p, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = recv(fd, (char *)p + done, n - done, 0);
    if (r <= 0) return false;
    done += (size_t)r;
  }
  return true;
}

int main() {
  char dir[] = "/tmp/vorn_tsan_discord_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::string path = std::string(dir) + "/discord-ipc-0";
  int lfd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  // The socket listens before discord_init runs, so a connection attempt finds it there.
  if (bind(lfd, (sockaddr *)&a, sizeof a) != 0 || listen(lfd, 2) != 0) return 1;
  static const char *bases[1] = {dir};
  discord_test_setup(nullptr, bases, 1);
  std::atomic<int> activities{0};
  std::atomic<bool> stop{false};
  std::thread server([&] {
    int c = accept(lfd, nullptr, nullptr);
    unsigned char h[8];
    while (c >= 0 && read_full(c, h, 8)) {
      // The length is little-endian: bytes 44, 1, 0, 0 give 44 + 256 = 300. The top byte is
      // widened to unsigned first, so its shift cannot run into an int's sign bit.
      uint32_t op = h[0], len = h[4] | h[5] << 8 | h[6] << 16 | (uint32_t)h[7] << 24;
      std::string text(len, '\0');
      if (!read_full(c, text.data(), len)) break;
      if (op == 0) {
        const char ready[] = "{\"evt\":\"READY\"}";
        // sizeof counts the closing null, which is not sent: 16 - 1 = 15 bytes of text after the
        // 8-byte header.
        unsigned char out[8 + sizeof ready - 1] = {1, 0, 0, 0, (unsigned char)(sizeof ready - 1), 0, 0, 0};
        memcpy(out + 8, ready, sizeof ready - 1);
        (void)!write(c, out, sizeof out);
        const char ping[] = "{\"p\":1}";
        unsigned char po[8 + sizeof ping - 1] = {3, 0, 0, 0, (unsigned char)(sizeof ping - 1), 0, 0, 0};
        memcpy(po + 8, ping, sizeof ping - 1);
        (void)!write(c, po, sizeof po);
      }
      // Both strings must be present, so handshakes, other replies and activities without details
      // do not count.
      if (text.find("SET_ACTIVITY") != std::string::npos && text.find("\"details\"") != std::string::npos) activities++;
    }
    if (c >= 0) close(c);
  });
  discord_init();
  std::thread game([&] {
    discord_activity act{};
    for (unsigned i = 0; !stop; i++) {
      snprintf(act.details, sizeof act.details, "pass %u", i);
      discord_set_activity(&act);
      usleep(1000);
    }
  });
  for (int i = 0; i < 600 && activities < 2; i++) usleep(100000);  // up to 60 s
  stop = true;
  game.join();
  int got = activities;
  shutdown(lfd, SHUT_RDWR);
  printf("tsan_discord: %d activities\n", got);
  unlink(path.c_str());
  rmdir(dir);
  // Leaving through _exit also skips destructors: server is never joined, and destroying a
  // joinable std::thread would call std::terminate.
  _exit(got >= 2 ? 0 : 1);  // the IPC thread never ends
}
