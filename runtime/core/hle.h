// Host-replacement registry, host functions at guest addresses, the host-allocated guest area, and the
// lookups between host code addresses and generated guest functions.
#pragma once
#include <cstdint>

#include "core/contract.h"

// ---- From host code addresses to generated functions ----
// Builds the host-to-guest index from the accepted tables (start-up, never in a signal handler), so the
// crash path only reads it. Each function's extent ends where the next generated function begins; the
// last one ends with its symbol (or after 1 MiB when its size is unknown).
void host_fn_index_build(const game_tables *tables);
// Guest entry address of the generated function whose host code holds the address, with the address's
// offset from that function's start; 0 when none. Lock-free and allocation-free.
uint32_t host_fn_lookup(uintptr_t host_addr, uintptr_t *offset);
uint32_t rt_host_fn_addr(uintptr_t host_addr);
// "f_%x" naming that generated function (a 32-byte thread-local buffer), or null.
const char *rt_host_fn_name(uintptr_t host_addr, uintptr_t *offset);
