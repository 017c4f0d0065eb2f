// What the virtual sockets' fuzz targets share: a guest window whose only accessible part is the mapped
// range kernel_mapped answers for, so that any write the operations make outside it faults, and the
// game's words the hit synchronisation reads for port 47318's datagrams (read-only, zero: no game).
#pragma once
#include <sys/mman.h>

#include <cstdlib>

#include "core/contract.h"
#include "net/ldn_alone.h"
#include "net/netsync_addrs.h"

enum : uint32_t { FUZZ_GUEST_LO = 0x8000000, FUZZ_GUEST_SIZE = 0x100000 };

inline void fuzz_guest_window() {
  void *p = mmap(nullptr, 1ull << 32, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) abort();
  g_guest_base = (uint8_t *)p;
  if (mprotect(g_guest_base + FUZZ_GUEST_LO, FUZZ_GUEST_SIZE, PROT_READ | PROT_WRITE) != 0) abort();
  g_alone.mapped_lo = FUZZ_GUEST_LO;
  g_alone.mapped_hi = FUZZ_GUEST_LO + FUZZ_GUEST_SIZE;
  for (uint32_t w : {sync_addr::monster_list_word, sync_addr::hunter_list_word, sync_addr::slot_word})
    if (mprotect(g_guest_base + (w & ~0xFFFu), 0x1000, PROT_READ) != 0) abort();
}

// A guest socket address at a guest address.
inline uint32_t fuzz_sockaddr(uint32_t at, uint32_t addr, uint16_t port) {
  uint8_t a[16] = {16, 2, (uint8_t)(port >> 8), (uint8_t)port, (uint8_t)(addr >> 24), (uint8_t)(addr >> 16),
                   (uint8_t)(addr >> 8), (uint8_t)addr};
  for (int i = 0; i < 16; i++) g_guest_base[at + i] = a[i];
  return at;
}
