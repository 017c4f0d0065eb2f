  /* The game's view and projection functions that the camera hooks take (scene_cam.S: every title main but
     the far one has them). Then the game functions the plugin host hooks, at their offsets from main's code
     (the plugin host's game constants), and before them the rest of the title's plugin case: only the
     title main built with forge_cases.c (main_forge) has these sections; in other modules they are empty
     and take no room. */
  .game.cam_lookat 0x1C33C : { KEEP(*(.game.cam_lookat)) } :text
  .game.cam_projection 0x1C358 : { KEEP(*(.game.cam_projection)) } :text
  .game.title 0x300000 : { KEEP(*(.game.title)) } :text
  .game.frame_update 0x3DA8FC : { KEEP(*(.game.frame_update)) } :text
  .game.save_mount 0x878DA0 : { KEEP(*(.game.save_mount)) } :text
  .game.system_ctor 0x887810 : { KEEP(*(.game.system_ctor)) } :text
  .game.system_dtor 0x88784C : { KEEP(*(.game.system_dtor)) } :text
  .game.app_run 0xB8692C : { KEEP(*(.game.app_run)) } :text
