// Namespaces for networked tests: a bridge namespace and one namespace per host joined to it by a veth
// pair, a centre namespace with leaves joined only to it, or two players behind translating routers, all
// made with iproute2 (and nftables) and removed again.
#include "support/netns.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "support/child.h"

// Builds throwaway network layouts by running the ip tool once per step, and nft for router rules.
// Each constructor chains its steps with &&, so the first failure skips the rest, leaves ok false
// and puts the failed command with its output in error. Nothing is remembered about how far a
// layout got: the destructors work the names out again from the prefix and delete them, passing a
// null error so that failures go unreported. A test builds a fixture, checks ok, then has a child
// process enter one of the namespaces by name.
static bool ip(const std::vector<std::string> &args, std::string *error) {
  std::vector<std::string> argv = {"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  child_result r = run_program(argv, {}, "", 30);
  if (r.exit_code != 0 && error) {
    for (auto &a : argv) *error += a + " ";
    *error += ": " + r.output;
  }
  return r.exit_code == 0;
}

// Opens the handle that "ip netns add" leaves under /var/run/netns and switches to it. setns moves
// only the calling thread, so call this before starting others; threads and children made
// afterwards inherit the namespace. The handle can be closed at once, since membership does not
// depend on it.
static bool enter_named(const std::string &name) {
  int fd = open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool entered = setns(fd, CLONE_NEWNET) == 0;
  close(fd);
  return entered;
}

// The bridge's namespace comes first because every host's veth pair puts its far end there. With
// pid 4242 the names are vorn4242b, vorn4242h0, vorn4242h1 and so on, so two of these in one
// process at the same time would clash.
netns_bridge::netns_bridge(int n) : hosts(n), prefix("vorn" + std::to_string(getpid())) {
  std::string br = prefix + "b";
  ok = ip({"netns", "add", br}, &error) && ip({"-n", br, "link", "add", "br0", "type", "bridge"}, &error) &&
       ip({"-n", br, "link", "set", "br0", "up"}, &error) && ip({"-n", br, "link", "set", "lo", "up"}, &error);
  for (int i = 0; ok && i < n; i++) {
    // Only namespace names are machine-wide and need the pid. Link names are local to a namespace,
    // so every host can call its end eth0, while the far ends share the bridge's namespace and are
    // numbered.
    std::string ns = prefix + "h" + std::to_string(i), peer = "v" + std::to_string(i);
    ok = ip({"netns", "add", ns}, &error) &&
         ip({"-n", ns, "link", "add", "eth0", "type", "veth", "peer", "name", peer, "netns", br}, &error) &&
         ip({"-n", br, "link", "set", peer, "master", "br0"}, &error) && ip({"-n", br, "link", "set", peer, "up"}, &error) &&
         ip({"-n", ns, "addr", "add", address(i) + "/24", "dev", "eth0"}, &error) &&
         ip({"-n", ns, "link", "set", "eth0", "up"}, &error) && ip({"-n", ns, "link", "set", "lo", "up"}, &error) &&
         ip({"-n", ns, "route", "add", "default", "dev", "eth0"}, &error);
  }
}

// Covers every host asked for, including those a failed constructor never made. Deleting a
// namespace takes its veth end along, which removes the other end too.
netns_bridge::~netns_bridge() {
  for (int i = 0; i < hosts; i++) ip({"netns", "del", prefix + "h" + std::to_string(i)}, nullptr);
  ip({"netns", "del", prefix + "b"}, nullptr);
}

bool netns_bridge::enter(int i) const { return enter_named(prefix + "h" + std::to_string(i)); }

// The centre's address sits on its loopback as a /32, so it belongs to no single link and every
// leaf reaches the same address through its own. Forwarding is switched off explicitly because a
// new namespace can start with the host's setting.
netns_star::netns_star(int n) : leaves(n), prefix("vorn" + std::to_string(getpid()) + "s") {
  std::string c = prefix + "c";
  ok = ip({"netns", "add", c}, &error) && ip({"-n", c, "link", "set", "lo", "up"}, &error) &&
       ip({"-n", c, "addr", "add", centre() + "/32", "dev", "lo"}, &error) &&
       ip({"netns", "exec", c, "sh", "-c", "echo 0 > /proc/sys/net/ipv4/ip_forward"}, &error);
  for (int i = 0; ok && i < n; i++) {
    std::string ns = prefix + "l" + std::to_string(i), side = "l" + std::to_string(i);
    std::string net = "10.78." + std::to_string(i + 1) + ".";
    // The default route comes last: its gateway is accepted only once eth0 has an address in that
    // subnet and is up.
    ok = ip({"netns", "add", ns}, &error) &&
         ip({"-n", ns, "link", "add", "eth0", "type", "veth", "peer", "name", side, "netns", c}, &error) &&
         ip({"-n", c, "addr", "add", net + "1/24", "dev", side}, &error) && ip({"-n", c, "link", "set", side, "up"}, &error) &&
         ip({"-n", ns, "addr", "add", leaf(i) + "/24", "dev", "eth0"}, &error) &&
         ip({"-n", ns, "link", "set", "eth0", "up"}, &error) && ip({"-n", ns, "link", "set", "lo", "up"}, &error) &&
         ip({"-n", ns, "route", "add", "default", "via", net + "1"}, &error);
  }
}

netns_star::~netns_star() {
  for (int i = 0; i < leaves; i++) ip({"netns", "del", prefix + "l" + std::to_string(i)}, nullptr);
  ip({"netns", "del", prefix + "c"}, nullptr);
}

bool netns_star::enter_centre() const { return enter_named(prefix + "c"); }
bool netns_star::enter_leaf(int i) const { return enter_named(prefix + "l" + std::to_string(i)); }

// A negative i leaves the number off, for the namespaces that exist once: "b" and "s" against "r0"
// or "p1".
static std::string nat_ns(const std::string &prefix, const char *what, int i = -1) {
  return prefix + what + (i >= 0 ? std::to_string(i) : "");
}

// nft takes a file as one transaction, so a ruleset with an error changes nothing. Nothing is
// flushed first: the text adds to what the router already has, including the tables the
// constructor loaded.
bool netns_nat::rules(int router, const std::string &text) {
  temp_dir dir;
  write_file(dir / "rules.nft", text);
  child_result r = run_program({"ip", "netns", "exec", nat_ns(prefix, "r", router), "nft", "-f", dir / "rules.nft"}, {}, "", 30);
  if (r.exit_code != 0) error += "nft: " + r.output;
  return r.exit_code == 0;
}

// Sets up the public side first, bridge and server, then each router with its player. The server
// gets no route to the 192.168 networks, so it can answer a player only at the router's translated
// address.
netns_nat::netns_nat(bool random_ports0, bool random_ports1) : prefix("vorn" + std::to_string(getpid()) + "n") {
  std::string br = nat_ns(prefix, "b"), srv = nat_ns(prefix, "s");
  ok = ip({"netns", "add", br}, &error) && ip({"-n", br, "link", "add", "br0", "type", "bridge"}, &error) &&
       ip({"-n", br, "link", "set", "br0", "up"}, &error) && ip({"netns", "add", srv}, &error) &&
       ip({"-n", srv, "link", "add", "eth0", "type", "veth", "peer", "name", "vs", "netns", br}, &error) &&
       ip({"-n", br, "link", "set", "vs", "master", "br0"}, &error) && ip({"-n", br, "link", "set", "vs", "up"}, &error) &&
       ip({"-n", srv, "addr", "add", server_address() + "/24", "dev", "eth0"}, &error) &&
       ip({"-n", srv, "link", "set", "eth0", "up"}, &error) && ip({"-n", srv, "link", "set", "lo", "up"}, &error);
  for (int i = 0; ok && i < 2; i++) {
    std::string r = nat_ns(prefix, "r", i), p = nat_ns(prefix, "p", i), v = "vr" + std::to_string(i);
    std::string lan = "192.168." + std::to_string(i + 1) + ".";
    ok = ip({"netns", "add", r}, &error) && ip({"netns", "add", p}, &error) &&
         ip({"-n", r, "link", "add", "eth0", "type", "veth", "peer", "name", v, "netns", br}, &error) &&
         ip({"-n", br, "link", "set", v, "master", "br0"}, &error) && ip({"-n", br, "link", "set", v, "up"}, &error) &&
         ip({"-n", r, "addr", "add", router_address(i) + "/24", "dev", "eth0"}, &error) &&
         ip({"-n", r, "link", "set", "eth0", "up"}, &error) && ip({"-n", r, "link", "set", "lo", "up"}, &error) &&
         ip({"-n", r, "link", "add", "eth1", "type", "veth", "peer", "name", "eth0", "netns", p}, &error) &&
         ip({"-n", r, "addr", "add", lan + "1/24", "dev", "eth1"}, &error) && ip({"-n", r, "link", "set", "eth1", "up"}, &error) &&
         ip({"-n", p, "addr", "add", lan + "2/24", "dev", "eth0"}, &error) && ip({"-n", p, "link", "set", "eth0", "up"}, &error) &&
         ip({"-n", p, "link", "set", "lo", "up"}, &error) && ip({"-n", p, "route", "add", "default", "via", lan + "1"}, &error) &&
         ip({"netns", "exec", r, "sysctl", "-qw", "net.ipv4.ip_forward=1"}, &error) &&
         rules(i, std::string("table ip nat {\n chain post {\n  type nat hook postrouting priority 100;\n"
                              "  oifname \"eth0\" masquerade") +
                      ((i == 0 ? random_ports0 : random_ports1) ? " fully-random" : "") +
                      "\n }\n}\n"
                      // What no one behind the router asked for is dropped before it is tracked, as a home
                      // router's firewall does: a tracked stray would make the router move the next
                      // outgoing flow to that address onto another port.
                      "table ip filter {\n chain input {\n  type filter hook input priority 0;\n"
                      "  iifname \"eth0\" ct state new drop\n }\n}\n");
  }
}

netns_nat::~netns_nat() {
  for (int i = 0; i < 2; i++) {
    ip({"netns", "del", nat_ns(prefix, "p", i)}, nullptr);
    ip({"netns", "del", nat_ns(prefix, "r", i)}, nullptr);
  }
  ip({"netns", "del", nat_ns(prefix, "s")}, nullptr);
  ip({"netns", "del", nat_ns(prefix, "b")}, nullptr);
}

// Any negative number means the server; 0 and 1 are the players. The routers are not entered this
// way, only configured through rules().
bool netns_nat::enter(int who) const { return enter_named(who < 0 ? nat_ns(prefix, "s") : nat_ns(prefix, "p", who)); }

bool netns_alone() {
  if (unshare(CLONE_NEWNET) != 0) return false;
  // The socket carries no traffic, it only gives ioctl something to act on. It must be opened
  // after unshare, because a socket stays with the namespace it was created in.
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return false;
  ifreq ifr = {};
  strcpy(ifr.ifr_name, "lo");
  // Reads the flags first so that setting IFF_UP keeps the others; if the read fails, nothing is
  // written.
  bool up = ioctl(s, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
  close(s);
  return up;
}
