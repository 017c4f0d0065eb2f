// What the plugin host's readers need of guest memory in a fuzz target: a 64 KiB window at guest
// 0x10000, the only mapped range.
#pragma once
#include <cstdint>
#include <cstring>

uint8_t *g_guest_base;
static uint8_t fuzz_guest_mem[0x10000];
constexpr uint32_t kFuzzGuest = 0x10000;

bool hle_allocated(uint32_t, uint32_t) { return false; }
bool kernel_mapped(uint32_t address, uint32_t length) {
  return address >= kFuzzGuest && (uint64_t)address + length <= kFuzzGuest + sizeof fuzz_guest_mem;
}

inline void fuzz_guest_window() { g_guest_base = (uint8_t *)((uintptr_t)fuzz_guest_mem - kFuzzGuest); }
