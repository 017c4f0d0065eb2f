// Stand-in for the start-up module's save-folder value, so that the shell links without it.
#include "shell/ui.h"

const char *g_save_dir = "save";  // stand-in until main lands
