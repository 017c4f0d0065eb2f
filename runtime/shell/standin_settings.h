// The settings the shell reads, until the settings record lands: the load itself, the live getters it
// uses, and plain accessors for the few [Display]/[Application]/[Save Backups] values of the record.
#pragma once

void config_load();
int config_language();
int config_confirm_exit();
int config_live_background_input();

// Stand-ins for reading g_config's fields (Mode 0 Windowed, 1 Fullscreen, 2 Borderless).
int standin_config_mode();
int standin_config_resolution_w();
int standin_config_resolution_h();
const char *standin_config_save_location();
const char *standin_config_backup_location();
