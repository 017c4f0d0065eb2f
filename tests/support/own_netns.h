// A network namespace of the calling process's own with its loopback device up, for the programs that
// run outside the test harness (ThreadSanitizer programs, benchmarks). Not root: the machine's loopback.
#pragma once
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

inline void own_loopback_namespace() {
  if (unshare(CLONE_NEWNET) != 0) return;
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr = {};
  strcpy(ifr.ifr_name, "lo");
  if (ioctl(s, SIOCGIFFLAGS, &ifr) == 0) ifr.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &ifr);
  close(s);
}
