// Rich presence from the game: once a second the place (menus, a town, a quest), the quest's monsters and
// map, the hunter's name, rank and weapon class and the party, handed to the desktop chat client's IPC
// link as an activity; the hunter's name kept for the friends thread. Names come from the game's message
// files (GMD) in the layered romfs.
#pragma once
#include <cstddef>
#include <cstdint>

// The controller poll's step (a game thread): one pass at most once a second.
void presence_tick();

// A game message file: its bytes with a NUL appended, the strings in order, their number. All empty when
// the file could not be read.
struct gmd_file {
  char *bytes;
  const char **strings;
  uint32_t count;
};
// Reads the message file at a romfs path; false (and the record empty) on any failure.
bool gmd_load(gmd_file *out, const char *romfs_path);
// The same on a file's bytes held in memory (tests and fuzzing).
bool gmd_parse(gmd_file *out, const uint8_t *data, uint64_t size);
void gmd_free(gmd_file *file);

// What presence asks of the multiplayer layer; tests give their own (null: the real one).
struct presence_link {
  bool (*party)(int *players, int *max, char *id, size_t size);
  bool (*join_secret)(char *out, size_t size);
};
void presence_use_link(const presence_link *link);
// Tests: back to the state of a fresh start (no pass yet, no hunter seen, no files held).
void presence_reset();
