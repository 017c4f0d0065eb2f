// The save-commit guard: its start-up call, until it is built.
// Each logs that it is not built yet, so the start-up order can be read from the log.
#include "shell/log.h"
#include "shell/startup_deps.h"

void fs_commit_guard_init() { log_standin("fs_commit_guard_init"); }

// No save file is tracked until the save-commit protocol is built.
#include "shell/abort.h"
int fs_log_open_writes(const char *) { return 0; }
