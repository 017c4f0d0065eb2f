// A lossy relay of the tests' own between a station and its host: TCP connections passed through as
// they are, UDP datagrams forwarded with seeded loss, random delay within a window (which reorders
// them) and a switch that drops every datagram while a control file exists.
#pragma once
#include <cstdint>
#include <string>

struct relay_settings {
  int port;                   // listened on for TCP and UDP
  std::string upstream;       // the host's address (dotted)
  int upstream_port;
  int loss_pct;               // datagrams dropped, each way, while lossy_file exists
  std::string lossy_file;
  int delay_ms, jitter_ms;    // each datagram held delay + [0, jitter) ms
  uint32_t seed;
  std::string drop_all_file;  // while this file exists every datagram is dropped
  std::string counts_file;    // written with "forwarded dropped" after every change
};

// Runs until stop_fd reads its end; 0, or a failure code.
int relay_run(const relay_settings &s, int stop_fd);
