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

// Whether config_runtime_init has run.
bool config_runtime_ready();

// SDL's answers: false / 0 when it has none.
bool config_desktop_size(int *w, int *h);
int config_preferred_locales(char (*out)[64], int max);

// Whether a section name (the text after "[") starts an actions section, which subsystem 6 owns.
bool config_is_actions_section(const char *name);
// A quest override line: key "Quest<id>" and one or four factors. Writes `out` only on success.
bool config_parse_quest(const char *key, const char *value, hp_quest *out);

// Publishes the player's binding i (the live words the input layer reads).
void config_publish_bind(int index, const int32_t pair[2]);
