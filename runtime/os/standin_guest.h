// Declarations of the guest-execution functions the kernel calls, until the dispatcher and the host-function
// registry land (their headers then replace this one).
#pragma once
#include <cstdint>

#include "core/guest_cpu.h"

typedef void (*hle_fn)(guest_cpu *ctx);

#include "core/dispatch.h"
#include "core/hle.h"
