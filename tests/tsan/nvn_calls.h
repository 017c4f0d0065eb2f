// For the ThreadSanitizer programs over the graphics API sources: finding a host function by its API name
// in the link-time table and calling it on a fresh guest context. Include it in exactly one file.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/guest_cpu.h"
#include "core/hle.h"

// The registered host function of an API name, and a call of it with r0-r3 and a stack.
extern "C" const hle_impl __start_hle_impls[], __stop_hle_impls[];
static host_fn lookup(const char *name) {
  for (const hle_impl *i = __start_hle_impls; i < __stop_hle_impls; i++)
    if (i->name && strcmp(i->name, name) == 0) return i->fn;
  fprintf(stderr, "no %s\n", name);
  abort();
}

static guest_cpu call(host_fn fn, std::vector<uint32_t> r) {
  guest_cpu c;
  memset(&c, 0, sizeof c);
  for (size_t k = 0; k < r.size() && k < 4; k++) c.r[k] = r[k];
  c.r[GUEST_SP] = 0x10000000;
  fn(&c);
  return c;
}
