// Host-replacement registry and lookups between host code and generated guest functions.
#pragma once
#include <cstdint>

// "f_%x" naming the generated guest function whose host code holds the address (a 32-byte thread-local
// buffer), or null; *offset gets the address's offset from that function's start.
const char *rt_host_fn_name(uintptr_t host_addr, uintptr_t *offset);
