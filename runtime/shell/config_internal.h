// Shared between the settings modules only: the long-lived copies of the record and the small parsers
// the file reader and the environment overrides reuse.
#pragma once
#include "shell/config.h"

extern Config config_saved;      // last values read from or written to the file
extern bool config_have_saved;   // config_saved was ever set
extern Config config_startup;    // config_saved as it was when the runtime became ready

// Bounded copy that always terminates and never splits a multi-byte character.
void config_copy_text(char *dst, size_t capacity, const char *src);
// Parsers on normalised text (see config_normalize); each writes only on success.
bool config_parse_size_text(const char *norm, int32_t *w, int32_t *h);
bool config_parse_aspect_text(const char *norm, float *out);
bool config_parse_factor_text(const char *norm, float lo, float *out);
