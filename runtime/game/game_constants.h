// Constants of the one supported game version. Each comes from a CMake cache variable of the same name,
// so a build for real game files sets them there; the defaults are neutral placeholders that the test
// fixtures share.
#pragma once

#ifndef VORN_GAME_TITLE
#define VORN_GAME_TITLE "the game"
#endif
#ifndef VORN_GAME_BUILD_ID
#define VORN_GAME_BUILD_ID "0123456789ABCDEF"
#endif
#ifndef VORN_GAME_PROGRAM_ID
#define VORN_GAME_PROGRAM_ID "0100000000010000"
#endif
#ifndef VORN_SHADER_PACKAGE
#define VORN_SHADER_PACKAGE "nativeNX/system/shader/vorn_shaders.pkg"
#endif

// The 14 weapon classes of the game (0-13) and the companion mode (14). They are section names in the
// players' settings files ("[Actions.Kbm.Weapon.<name>]"), so they are never renamed.
#ifndef VORN_WEAPON_NAMES
#define VORN_WEAPON_NAMES                                                                                  \
  "Class0", "Class1", "Class2", "Class3", "Class4", "Class5", "Class6", "Class7", "Class8", "Class9",      \
      "Class10", "Class11", "Class12", "Class13", "Companion"
#endif
// Dodge's shared-with text: the classes whose B-button action is the dodge input (3, 7, 12, the pair 4
// and 5 under one plural word, and the companion mode).
#ifndef VORN_DODGE_SHARED_WITH
#define VORN_DODGE_SHARED_WITH "weapon B-actions (Class3, Class7, Class12, Class4/Class5 users, Companion)"
#endif

// Where the control channel's weapon and depart tools find the game's records: the guest word holding the
// local hunter (and the offset, stride and count of its equipped weapon records) and the guest word
// holding the quest selector (with the quest number's and the state byte's offsets). 0: not known for
// this build, so the tools say the records are missing.
#ifndef VORN_CONTROL_HUNTER_WORD
#define VORN_CONTROL_HUNTER_WORD 0u
#endif
#define VORN_CONTROL_WEAPON_OFFSET 0u
#define VORN_CONTROL_WEAPON_STRIDE 8u
#define VORN_CONTROL_WEAPON_RECORDS 1u
#ifndef VORN_CONTROL_QUEST_SELECTOR_WORD
#define VORN_CONTROL_QUEST_SELECTOR_WORD 0u
#endif
#define VORN_CONTROL_QUEST_OFFSET 0u
#define VORN_CONTROL_QUEST_STATE_OFFSET 4u

#define VORN_VERSION "0.20.5.1-linux"
#define VORN_WINDOW_TITLE "VORN Recomp"
