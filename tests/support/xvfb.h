// An X server of a test's own (Xvfb on a free display number), for cases that change the screen's size or
// take the display away from a program while it runs.
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

struct own_xvfb {
  pid_t pid = -1;
  std::string display;  // ":N", empty when the server did not start
  explicit own_xvfb(const char *screen = "1280x1024x24");
  ~own_xvfb();
  void stop();  // ends the server now (the programs on it lose their connection)
};

// The process ids of the processes whose command line holds `text` and whose parent is `parent`
// (any parent when 0).
std::vector<pid_t> processes_with(const std::string &text, pid_t parent = 0);
