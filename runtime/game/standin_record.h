// Stand-ins of the enhancements and multiplayer that other subsystems call every frame record their
// calls here, in order, so that tests can check who called what and when. Tests only: nothing is recorded
// (and no lock is taken) until a test first calls standin_record_clear().
#pragma once

void standin_record(const char *name);
// Copies up to capacity recorded names, oldest first; returns the count recorded since the last clear.
int standin_recorded(const char **out, int capacity);
// Empties the record and turns recording on.
void standin_record_clear();
