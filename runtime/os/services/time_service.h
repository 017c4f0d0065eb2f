// The clocks and calendar rules of the time services, for their tests and the shared-memory callback.
#pragma once
#include <cstdint>

#include "os/kernel/kernel.h"

int64_t time_steady_seconds();  // the guest counter in whole seconds (stopped while paused)
int64_t time_wall_seconds();    // the host's real time, seconds since 1970
// The 32-byte calendar record of a time, in UTC or in the host's local zone.
void to_calendar(int64_t when, bool utc, uint8_t out[32]);
// u16 year, u8 month, day, hour, minute, second as local time.
int64_t time_from_local_calendar(const uint8_t in[7]);
void time_shmem_map(kernel_shmem *shm);
uint32_t time_shared_memory();
