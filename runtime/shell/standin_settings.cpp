// Stand-in for the settings load until the settings record lands: reads the handful of keys the shell
// uses from the settings file ("Key = Value" lines, any section), with the built-in defaults otherwise.
#include <SDL.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "shell/standin_settings.h"

static int s_mode = 2, s_res_w, s_res_h, s_confirm_exit = 1, s_background_input = 1;
static char s_save_location[256], s_backup_location[256];

static bool on_value(const char *v) { return !strcasecmp(v, "on") || !strcasecmp(v, "true") || !strcmp(v, "1"); }

// stand-in until config lands
void config_load() {
  const char *path = getenv("VORN_CONFIG");
  FILE *f = fopen(path && path[0] ? path : "vornrecomp.ini", "r");
  char line[512];
  while (f && fgets(line, sizeof line, f)) {
    char *cut = strpbrk(line, ";#\r\n");
    if (cut) *cut = 0;
    char *eq = strchr(line, '=');
    if (!eq) continue;
    *eq = 0;
    char key[64], value[256] = "";
    if (sscanf(line, " %63s", key) != 1) continue;
    char *v = eq + 1;
    while (isspace((unsigned char)*v)) v++;
    size_t n = strlen(v);
    while (n && isspace((unsigned char)v[n - 1])) v[--n] = 0;
    snprintf(value, sizeof value, "%s", v);
    if (!strcasecmp(key, "Mode")) s_mode = !strncasecmp(value, "window", 6) ? 0 : !strcasecmp(value, "Fullscreen") ? 1 : 2;
    else if (!strcasecmp(key, "Resolution")) {
      if (sscanf(value, "%dx%d", &s_res_w, &s_res_h) != 2) s_res_w = s_res_h = 0;
    } else if (!strcasecmp(key, "ConfirmExit")) s_confirm_exit = on_value(value);
    else if (!strcasecmp(key, "BackgroundInput")) s_background_input = on_value(value);
    else if (!strcasecmp(key, "SaveLocation")) snprintf(s_save_location, sizeof s_save_location, "%s", value);
    else if (!strcasecmp(key, "BackupLocation")) snprintf(s_backup_location, sizeof s_backup_location, "%s", value);
  }
  if (f) fclose(f);
  if (s_res_w <= 0 || s_res_h <= 0) {  // Desktop
    SDL_DisplayMode m;
    bool known = SDL_WasInit(SDL_INIT_VIDEO) && SDL_GetDesktopDisplayMode(0, &m) == 0 && m.w > 0 && m.h > 0;
    s_res_w = known ? m.w : 1920;
    s_res_h = known ? m.h : 1080;
  }
}

int config_language() { return 0; }  // stand-in until config lands
int config_confirm_exit() { return s_confirm_exit; }  // stand-in until config lands
int config_live_background_input() { return s_background_input; }  // stand-in until config lands

int standin_config_mode() { return s_mode; }  // stand-in until config lands
int standin_config_resolution_w() { return s_res_w; }  // stand-in until config lands
int standin_config_resolution_h() { return s_res_h; }  // stand-in until config lands
const char *standin_config_save_location() { return s_save_location; }  // stand-in until config lands
const char *standin_config_backup_location() { return s_backup_location; }  // stand-in until config lands
