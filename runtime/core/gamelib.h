// The generated code's tables: linked into the executable (weak vorngame_tables) or loaded from the
// library file beside it or at VORN_GAME_LIB, accepted only when built for this very runtime.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/contract.h"

extern const game_tables *g_tables;         // the accepted record; null until gamelib_load succeeds
extern const char *volatile g_gamelib_loading;  // the library path while it is being loaded

// 1 when tables are available, else 0 with a one-line reason in the buffer. A damaged library file
// (cut short) shows the error box and exits with code 30 from in here.
int gamelib_load(char *reason, size_t size);
const game_tables *gamelib_tables();
// The runtime build's own hash text, which the tables must carry.
const char *gamelib_runtime_hash();

// Size check of a library file's first bytes: 0 when no check applies, else the size the file must
// have at least (UINT64_MAX when its headers are cut off). `n` is the number of bytes read.
uint64_t gamelib_expected_size(const uint8_t *head, size_t n);
