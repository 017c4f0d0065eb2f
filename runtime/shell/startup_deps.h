// What start-up calls of the other subsystems, in the order it calls them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/gamelib.h"
#include "core/owners.h"

struct guest_cpu;

void ui_capture_launch_args(int argc, char **argv);
void sampler_init();

// Mods, cheats and engine modules.
int mods_make_dir();
void cheats_make_dir();
void engine_modules_make_dir();
void engine_modules_init(const char *version);
void mods_patch_code();
void forge_init();

// Renderer and overlay.
void overlay_init_early();
void backend_init();
void backend_loading_screen(int ignored);

// Guest execution, loader, kernel, main loop; rtld_init_sdk and rtld_init_main (the two module
// initialisers the guest's start function calls) are declared with the loader's module table.
#include "core/dispatch.h"
#include "core/fnprof.h"
#include "core/hle.h"
#include "os/kernel/kernel.h"
#include "os/loader/loader.h"
#include "shell/ui.h"

// The feature initialisers (start-up calls them in a fixed order).
void hpscale_init();
void equipcheck_init();
void villagehub_init();
void rewardbox_init();
void urgentcredit_init();
void mashrate_init();
void hatestep_init();
void shellstep_init();
void atkstep_init();
void inflate_init();
void fastload_init();
void movelog_init();
void quickhunt_init();
void camjit_init();
void fs_commit_guard_init();
void mousecam_init();
void itembar_init();
void menuptr_init();
void prompts_init();
void input_view_init();
void title_exit_init();
void textlayout_init();
void chat_init();
void emtrace_init();
void camtrace_init();
void kotrace_init();
void dummy_init();
void hitsync_init();
void partsync_init();
void emsync_init();
void netrate_init();
void cheats_init();
void discord_init();
void ldn_friends_start();
