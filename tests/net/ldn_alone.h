// Settings of the stand-alone builds of the session code (fuzz and ThreadSanitizer programs).
#pragma once
#include <atomic>

struct ldn_alone_settings {
  int port;
  char join[256];
  char server[256];
  int direct;
  int quiet;  // no log lines
};
extern ldn_alone_settings g_alone;
extern std::atomic<int> g_alone_kernel_signals;

// Moves the program into a network namespace of its own with loopback up (root only; otherwise it stays
// on the machine's loopback).
void alone_namespace();
