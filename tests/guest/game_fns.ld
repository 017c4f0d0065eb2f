  /* The game functions the plugin host hooks, at their offsets from main's code (the plugin host's game
     constants): only the title main has these sections (forge_cases.c); in other modules they are empty
     and take no room. */
  .game.frame_update 0x3DA8FC : { KEEP(*(.game.frame_update)) } :text
  .game.system_ctor 0x887810 : { KEEP(*(.game.system_ctor)) } :text
  .game.system_dtor 0x88784C : { KEEP(*(.game.system_dtor)) } :text
  .game.app_run 0xB8692C : { KEEP(*(.game.app_run)) } :text
