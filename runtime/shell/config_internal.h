// Shared between the settings modules only: the long-lived copies of the record and the small parsers
// the file reader and the environment overrides reuse.
#pragma once
#include <cstdio>

#include "shell/config.h"

extern Config config_saved;      // last values read from or written to the file
extern bool config_have_saved;   // config_saved was ever set
extern Config config_startup;    // config_saved as it was when the runtime became ready

// Bounded copy that always terminates and never splits a multi-byte character.
void config_copy_text(char *dst, size_t capacity, const char *src);
// `cut`, a prefix of `whole` that config_copy_text cut short, loses the blanks the cut left at its end:
// a reload of the saved value would trim them, and the value must read back as it was saved.
void config_trim_cut(char *cut, const char *whole);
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

// ---- The file itself (shared by the load and the save) ----

enum {
  CONFIG_OPEN_OK,
  CONFIG_OPEN_MISSING,
  CONFIG_OPEN_NOT_REGULAR,  // a folder, FIFO, device or socket: never read, never replaced
  CONFIG_OPEN_FAILED,
};
// Opens the settings file for reading. Only a regular file is opened, and without blocking, so that a
// FIFO or a device at the path cannot hang start-up. *out is set only for CONFIG_OPEN_OK.
int config_open_file(const char *path, FILE **out);

// The file a save replaces: the path with symbolic links at its end followed (a missing target is
// fine), so that a link the user set up stays a link. False with errno ENAMETOOLONG when the result
// does not fit, ELOOP when the links go round, or readlink's error.
bool config_file_target(const char *path, char *out, size_t capacity);

enum {
  CONFIG_REWRITE_OK,
  CONFIG_REWRITE_PATH,    // the temporary path would be too long
  CONFIG_REWRITE_TEMP,    // the temporary file cannot be created
  CONFIG_REWRITE_READ,    // the existing file cannot be opened, or is not a regular file
  CONFIG_REWRITE_FAILED,  // a read or write error, fsync or rename: the temporary file is removed
};
// Writes a new settings file through an exclusive temporary file beside the one it replaces, synced and
// renamed over it, so that a failure at any point leaves the old file whole. `fill` gets the old file
// (null when there is none) and the new one, and returns whether it read and wrote everything. The old
// file's mode is kept; a new file is its owner's only (it holds passwords). Callers hold the file lock.
int config_rewrite(const char *path, bool (*fill)(void *context, FILE *in, FILE *out), void *context);
