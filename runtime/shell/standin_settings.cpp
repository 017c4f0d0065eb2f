// Stand-in for the settings file load until it lands: "Key = Value" lines of the settings file go
// through the real table into g_config (sections are not told apart); Desktop takes the desktop's size.
#include <SDL.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/config.h"
#include "shell/standin_settings.h"

// stand-in until config_load lands
void config_load() {
  const char *path = getenv("VORN_CONFIG");
  FILE *f = fopen(path && path[0] ? path : "vornrecomp.ini", "r");
  char line[512];
  while (f && fgets(line, sizeof line, f)) {
    char *cut = strpbrk(line, ";#\r\n");
    if (cut) *cut = 0;
    char *eq = strchr(line, '=');
    if (!eq || line[0] == '[') continue;
    *eq = 0;
    char *v = eq + 1;
    while (isspace((unsigned char)*v)) v++;
    size_t n = strlen(v);
    while (n && isspace((unsigned char)v[n - 1])) v[--n] = 0;
    if (const setting_def *row = config_setting(line)) config_parse(row, v, &g_config);
  }
  if (f) fclose(f);
  if (g_config.Resolution[0] <= 0 || g_config.Resolution[1] <= 0) {
    SDL_DisplayMode m;
    bool known = SDL_WasInit(SDL_INIT_VIDEO) && SDL_GetDesktopDisplayMode(0, &m) == 0 && m.w > 0 && m.h > 0;
    g_config.Resolution[0] = known ? m.w : 1920;
    g_config.Resolution[1] = known ? m.h : 1080;
  }
}

int config_language() { return g_config.Language; }  // stand-in until config live values land
int config_confirm_exit() { return g_config.ConfirmExit != 0; }  // stand-in until config live values land
int config_live_background_input() { return g_config.BackgroundInput != 0; }  // stand-in until config live values land
