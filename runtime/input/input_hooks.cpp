// Hooks on the game's own input and menu code: their initialisers, until they are built. Each logs that
// it is not built yet, so the start-up order can be read from the log. The translators' start-up already
// loads the player's bindings and reports their problems.
#include <cstdio>

#include "input/act_live.h"
#include "shell/config.h"
#include "shell/log.h"
#include "shell/startup_deps.h"

void menuptr_init() { log_standin("menuptr_init"); }
void prompts_init() { log_standin("prompts_init"); }

static void log_line(const char *message) { log_printf("%s\n", message); }

void input_view_init() {
  char path[CONFIG_PATH_MAX];
  bool have_path = config_path(path, sizeof path);
  act_set_log(log_line);
  act_init(have_path ? path : nullptr);
  log_standin("input_view_init");  // the translators' hooks
}
