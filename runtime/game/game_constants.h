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

// Game functions and data the Forge plugin host uses, as offsets from the start of main's code: the
// frame update, the system-object base class's constructor and destructor, the application's run
// method, the save-data mount function and the save-data flag byte; and the class id of the save-data
// singleton.
#ifndef VORN_FORGE_FRAME_UPDATE
#define VORN_FORGE_FRAME_UPDATE 0x3DA8FCu
#endif
#ifndef VORN_FORGE_SYSTEM_CTOR
#define VORN_FORGE_SYSTEM_CTOR 0x887810u
#endif
#ifndef VORN_FORGE_SYSTEM_DTOR
#define VORN_FORGE_SYSTEM_DTOR 0x88784Cu
#endif
#ifndef VORN_FORGE_APP_RUN
#define VORN_FORGE_APP_RUN 0xB8692Cu
#endif
#ifndef VORN_FORGE_SAVE_MOUNT
#define VORN_FORGE_SAVE_MOUNT 0x878DA0u
#endif
#ifndef VORN_FORGE_SAVE_FLAG
#define VORN_FORGE_SAVE_FLAG 0x212041Cu
#endif
#ifndef VORN_FORGE_SAVE_SINGLETON
#define VORN_FORGE_SAVE_SINGLETON 0x26AE9DABu
#endif

// Where the button prompts find the game's button sheets, its decorative font and its archives. The
// sheets are below each language's folder ("nativeNX/<language>/<sheet>"); archive entries are matched
// by the same paths written with backslashes and without their extension. The common resident archive
// is in "nativeNX/loc/arc", each language's resident and quest archives in "nativeNX/<language>/arc".
#ifndef VORN_PROMPTS_SHEET_FONT
#define VORN_PROMPTS_SHEET_FONT "ui/font/button_glyph.tex"
#endif
#ifndef VORN_PROMPTS_SHEET_PANEL
#define VORN_PROMPTS_SHEET_PANEL "ui/panel/hunter_art_panel.tex"
#endif
#ifndef VORN_PROMPTS_SHEET_HUD
#define VORN_PROMPTS_SHEET_HUD "ui/hud/hud_button.tex"
#endif
#ifndef VORN_PROMPTS_SHEET_WINDOW
#define VORN_PROMPTS_SHEET_WINDOW "ui/window/window_button.tex"
#endif
#ifndef VORN_PROMPTS_FONT_DEF
#define VORN_PROMPTS_FONT_DEF "ui/font/decor_font.gfd"
#endif
#ifndef VORN_PROMPTS_FONT_PAGE
#define VORN_PROMPTS_FONT_PAGE "ui/font/decor_font_00.tex"
#endif
#ifndef VORN_PROMPTS_COMMON_ARC
#define VORN_PROMPTS_COMMON_ARC "common_resident.arc"
#endif
#ifndef VORN_PROMPTS_RESIDENT_ARC
#define VORN_PROMPTS_RESIDENT_ARC "resident.arc"
#endif
#ifndef VORN_PROMPTS_QUEST_ARC
#define VORN_PROMPTS_QUEST_ARC "quest.arc"
#endif

// The text font the text layout fixes measure: its definition's and its texture page 0's entry names in
// the common resident archive (VORN_PROMPTS_COMMON_ARC), compared over their first 64 bytes.
#ifndef VORN_TEXT_FONT_DEF
#define VORN_TEXT_FONT_DEF "ui\\font\\text_font"
#endif
#ifndef VORN_TEXT_FONT_PAGE
#define VORN_TEXT_FONT_PAGE "ui\\font\\text_font_00"
#endif

// Rich presence's game data: the eight town names by area type (5 has none: "In a village"), the 27 map
// names by map id 1-27 (15 has none), the weapon classes 0-14 (5 has none) with their display names and
// the chat client's asset keys, the English monster-name message file and the quest message files (by
// the seven-digit quest id). The classes are the game's own numbers, not the action layer's order above.
#ifndef VORN_PRESENCE_TOWNS
#define VORN_PRESENCE_TOWNS "Hub", "Village 1", "Village 2", "Village 3", "Village 4", "", "Academy", "Pub"
#endif
#ifndef VORN_PRESENCE_MAPS
#define VORN_PRESENCE_MAPS                                                                                 \
  "Map 1", "Map 2", "Map 3", "Map 4", "Map 5", "Map 6", "Map 7", "Map 8", "Map 9", "Map 10", "Map 11",     \
      "Map 12", "Map 13", "Map 14", "", "Map 16", "Map 17", "Map 18", "Map 19", "Map 20", "Map 21",       \
      "Map 22", "Map 23", "Map 24", "Map 25", "Map 26", "Map 27"
#endif
#ifndef VORN_PRESENCE_WEAPONS
#define VORN_PRESENCE_WEAPONS                                                                              \
  "Weapon 0", "Weapon 1", "Weapon 2", "Weapon 3", "Weapon 4", "", "Weapon 6", "Weapon 7", "Weapon 8",      \
      "Weapon 9", "Weapon 10", "Weapon 11", "Weapon 12", "Weapon 13", "Weapon 14"
#endif
#ifndef VORN_PRESENCE_WEAPON_KEYS
#define VORN_PRESENCE_WEAPON_KEYS                                                                          \
  "weapon_0", "weapon_1", "weapon_2", "weapon_3", "weapon_4", "", "weapon_6", "weapon_7", "weapon_8",      \
      "weapon_9", "weapon_10", "weapon_11", "weapon_12", "weapon_13", "weapon_14"
#endif
#ifndef VORN_PRESENCE_MONSTER_NAMES
#define VORN_PRESENCE_MONSTER_NAMES "nativeNX/eng/message/monster_name_eng.gmd"
#endif
#ifndef VORN_PRESENCE_QUEST_MESSAGES
#define VORN_PRESENCE_QUEST_MESSAGES "nativeNX/eng/message/quest/q%07u_eng.gmd"
#endif

// The desktop chat client's application id sent in its IPC handshake (a decimal number; the placeholder
// is no registered application) and the id of that client's Flatpak package, whose folders hold its socket.
#ifndef VORN_DISCORD_APP_ID
#define VORN_DISCORD_APP_ID "100000000000000000"
#endif
#ifndef VORN_DISCORD_FLATPAK_ID
#define VORN_DISCORD_FLATPAK_ID "com.discordapp.Discord"
#endif

// The hub server's default host and the salts of the hub server protocol, which the protocol leaves to
// each build. They are compatibility constants, not secrets: every copy of the program and the hub server
// must share them, and changing a salt orphans every key hash, friend code and account id made with it. A
// build for a real hub server sets all four. ".invalid" never resolves, so a default build asks no one.
#ifndef VORN_HUB_HOST
#define VORN_HUB_HOST "hub.invalid"
#endif
#ifndef VORN_HUB_KEY_SALT
#define VORN_HUB_KEY_SALT "VORNRecomp hub key salt v1."
#endif
#ifndef VORN_FRIEND_SALT
#define VORN_FRIEND_SALT "VORNRecomp friend."
#endif
#ifndef VORN_ACCOUNT_SALT
#define VORN_ACCOUNT_SALT "VORNRecomp account."
#endif
static_assert(sizeof(VORN_HUB_KEY_SALT) - 1 == 27, "the hub key salt is 27 bytes");
static_assert(sizeof(VORN_FRIEND_SALT) - 1 == 18, "the friend salt is 18 bytes");
static_assert(sizeof(VORN_ACCOUNT_SALT) - 1 == 19, "the account salt is 19 bytes");
static_assert(sizeof(VORN_HUB_HOST) - 1 <= 255, "the hub host is a name of at most 255 characters");
// The hub's village quests: the village-quest text archive the game loads for their texts, and the quest
// data path that the seven-digit zero-padded quest id follows (a posted quest is loaded from it).
#ifndef VORN_VQ_TEXT_ARCHIVE
#define VORN_VQ_TEXT_ARCHIVE "village/quest_text.arc"
#endif
#ifndef VORN_VQ_QUEST_DATA
#define VORN_VQ_QUEST_DATA "quest/data/q"
#endif

// The equipment check's log lines: the phrase naming weapon class 0 (by the game's own name for it) as
// the substitute a hunter gets.
#ifndef VORN_EQUIP_SUBSTITUTE
#define VORN_EQUIP_SUBSTITUTE "given a Class0 weapon instead"
#endif
