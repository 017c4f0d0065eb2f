// The text layout fixes built on their own (the ThreadSanitizer program and the fuzz target): a guest
// window, the hook layer of tsan/fake_fnhook.h, the game's glyph placement as a generated function, the
// settings, clock and log, and the romfs reduced to one archive path the program names.
// textlayout_alone.cpp holds it.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "game/textlayout.h"

// The host file served for the common archive ("" none), and the "[text]" lines logged so far.
extern std::string g_alone_archive;
extern std::atomic<uint32_t> g_alone_text_lines;
// Reserves the window and installs the four hooks.
bool textlayout_alone_start();
// A font definition and an RGBA8 page of two 8 x 16 glyphs 'A' and 'V' the tests' writers make.
void textlayout_alone_font(std::string *def, std::string *page);
// Places glyph `code` of that font through the hook on the calling thread, with the guest stack and
// records below `at` (each thread its own); what the game's placement then holds as the x offset.
float textlayout_alone_place(uint32_t code, uint32_t at);
