// The pause clock the guest counter reads, until the pause module lands (its header then replaces this one).
#pragma once
#include <cstdint>

uint64_t pause_clock_ns();
