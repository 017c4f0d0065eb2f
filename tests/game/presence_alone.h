// Rich presence built on its own (the ThreadSanitizer program and the fuzz target): a guest window with a
// hunter in a town, and small stand-ins for the clock (a second per reading, so every poll is a pass), the
// settings, the log, the romfs, the multiplayer layer and the chat client's link. presence_alone.cpp
// holds it.
#pragma once
#include <atomic>
#include <cstdint>

#include "game/presence.h"

extern std::atomic<uint32_t> g_alone_activities;  // activities handed over
// Reserves the window and lays out the area object, the hunter and its save data.
bool presence_alone_start();
// Writes the save's name (32 bytes, as the game may change it while the friends thread reads).
void presence_alone_name(const char *name32);
