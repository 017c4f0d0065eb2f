// Settings of the stand-alone builds of the session code (fuzz and ThreadSanitizer programs).
#pragma once
#include <atomic>
#include <cstdint>

struct ldn_alone_settings {
  int port;
  char join[256];
  char server[256];
  int direct;
  int quiet;  // no log lines
  uint64_t mapped_lo, mapped_hi;  // the guest range kernel_mapped answers for (none by default)
  int friend_requests;
  char save_dir[256];
};
extern ldn_alone_settings g_alone;
extern std::atomic<int> g_alone_kernel_signals;

