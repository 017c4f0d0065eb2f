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
