// The settings panel's translation lookups (English text in, translated text out), as other
// subsystems use them for their own messages.
#pragma once

const char *settings_text(int language, const char *text);
const char *settings_text_zh(const char *text);
const char *settings_text_ko(const char *text);
