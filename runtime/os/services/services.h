// What the system services share: the one local user, the game's language and the language table.
#pragma once
#include <cstdint>

#include "os/ipc/ipc.h"

// "VORNReco" and 01 00 00 00 00 00 00 01.
extern const uint8_t k_local_user_id[16];

enum { SETTINGS_LANGUAGES = 18 };
// VORN_LANG when set and not empty, else "en-US".
const char *settings_language();
// Row index of the language table, or null past its end.
const char *settings_language_code(uint32_t index);
