#include "support/xvfb.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstddef>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/child.h"

own_xvfb::own_xvfb(const char *screen) {
  int fds[2];
  if (pipe(fds) != 0) return;
  pid = fork();
  if (pid == 0) {
    close(fds[0]);
    char fd_text[16];
    snprintf(fd_text, sizeof fd_text, "%d", fds[1]);
    int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) dup2(quiet, 2);
    // -displayfd: the server picks a free number and writes it when it is ready for clients.
    execlp("Xvfb", "Xvfb", "-displayfd", fd_text, "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
           (char *)nullptr);
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  pollfd p = {fds[0], POLLIN, 0};
  // A loaded machine (the whole suite at once) can take many seconds to start a server.
  while (pid > 0 && poll(&p, 1, 30000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) return;
  // It names its display a moment before it takes connections on it. Xlib connects to the abstract
  // socket first and gives up when that refuses, so wait for that one.
  std::string socket_name = "/tmp/.X11-unix/X" + number;
  for (int tries = 0; tries < 1500; tries++) {
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path + 1, socket_name.c_str(), socket_name.size());
    socklen_t len = (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + socket_name.size());
    bool up = connect(s, (sockaddr *)&addr, len) == 0;
    close(s);
    if (up) {
      display = ":" + number;
      return;
    }
    usleep(20000);
  }
}

void own_xvfb::stop() {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
  pid = -1;
}

own_xvfb::~own_xvfb() { stop(); }

std::vector<pid_t> processes_with(const std::string &text, pid_t parent) {
  std::vector<pid_t> found;
  DIR *d = opendir("/proc");
  if (!d) return found;
  while (dirent *e = readdir(d)) {
    pid_t pid = (pid_t)atoi(e->d_name);
    if (pid <= 0) continue;
    std::string base = std::string("/proc/") + e->d_name;
    std::string cmd = read_file(base + "/cmdline");
    for (char &c : cmd)
      if (c == 0) c = ' ';
    if (cmd.find(text) == std::string::npos) continue;
    if (parent) {
      // The parent is the fourth field, after "(name)", which may itself hold blanks.
      std::string stat = read_file(base + "/stat");
      size_t close_paren = stat.rfind(')');
      int ppid = 0;
      if (close_paren == std::string::npos || sscanf(stat.c_str() + close_paren + 1, " %*c %d", &ppid) != 1 ||
          ppid != parent)
        continue;
    }
    found.push_back(pid);
  }
  closedir(d);
  return found;
}
