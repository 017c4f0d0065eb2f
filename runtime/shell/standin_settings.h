// Settings functions the shell calls that the settings module has not landed yet: the load and the live
// getters. The record itself (Config, g_config) is the settings module's, in shell/config.h.
#pragma once

void config_load();
int config_language();
int config_confirm_exit();
int config_live_background_input();
