// Monster HP scaling built on its own (the ThreadSanitizer program and the fuzz target): a guest window,
// the hook layer of tsan/fake_fnhook.h, the game's difficulty-row lookup as a generated function, settings,
// clock, log and a link that the program sets. hpscale_alone.cpp holds it.
#pragma once
#include <atomic>
#include <cstdint>

#include "game/hpscale.h"

extern std::atomic<bool> g_alone_up, g_alone_hosting;
extern std::atomic<uint32_t> g_alone_sent;
// Reserves the window, lays out the game's area, quest, hunters and difficulty table, publishes hunter
// factors of 1.5 and installs the row hook.
bool hpscale_alone_start();
// One lookup of a row of the table through the hook; the row the hook answered.
uint32_t hpscale_alone_lookup(uint32_t kind, uint32_t index);
constexpr uint32_t HPSCALE_ALONE_ROWS = 0x8300000;
