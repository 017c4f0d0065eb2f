// Network namespaces a test makes for several copies of the multiplayer code: N hosts on one bridge
// (10.77.0.1 .. 10.77.0.N, each with a default route, so that a broadcast to 255.255.255.255 reaches the
// others), named with the test's pid and removed when the fixture goes away. Needs root.
#pragma once
#include <string>

struct netns_bridge {
  int hosts = 0;
  std::string prefix;  // "vorn<pid>"
  bool ok = false;
  std::string error;
  explicit netns_bridge(int n);
  ~netns_bridge();
  // Moves the calling process (a child) into host i's namespace; false when that fails.
  bool enter(int i) const;
  static std::string address(int i) { return "10.77.0." + std::to_string(i + 1); }
};

// Two players behind address-translating routers: a public bridge with the server's namespace
// (10.78.0.1) and two routers (public 10.78.0.2 and .3); behind router i, player i at 192.168.(i+1).2.
// A router masquerades what leaves its public side, keeping ports where it can, or with random_ports
// giving each destination a port of its own. Needs root and nftables.
struct netns_nat {
  std::string prefix;  // "vorn<pid>n"
  bool ok = false;
  std::string error;
  explicit netns_nat(bool random_ports0 = false, bool random_ports1 = false);
  ~netns_nat();
  // Moves the calling process into the server's namespace (-1) or player i's.
  bool enter(int who) const;
  // Loads more nftables rules (a whole ruleset text) into router i.
  bool rules(int router, const std::string &text);
  static std::string server_address() { return "10.78.0.1"; }
  static std::string router_address(int i) { return "10.78.0." + std::to_string(i + 2); }
};

// A centre namespace (10.78.0.1) and N leaves, each joined only to the centre by a veth pair of its own
// (leaf i is 10.78.<i+1>.2, its default route the centre). The centre forwards nothing, so the leaves
// reach the centre and never one another, not even by broadcast. Needs root.
struct netns_star {
  int leaves = 0;
  std::string prefix;  // "vorn<pid>s"
  bool ok = false;
  std::string error;
  explicit netns_star(int n);
  ~netns_star();
  bool enter_centre() const;
  bool enter_leaf(int i) const;
  static std::string centre() { return "10.78.0.1"; }
  static std::string leaf(int i) { return "10.78." + std::to_string(i + 1) + ".2"; }
};

// Puts the calling process (a child) into a namespace of its own with only the loopback device up.
bool netns_alone();
