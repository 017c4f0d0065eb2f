/* What the enhancements' case of the test title (enh_cases.c) and its game library (enh_gen.cpp)
   share: the game's hate update address, the game's monster-step and frame-step offsets, and where the
   library's update counts its runs in the monster record (the title's own layout); the game's title-menu
   update, the menu object's page byte (0x10: the Main Menu) and where the library counts its runs, and
   the SD-card marker that asks for the title menu (its text: the number of frames to show it). The chat
   case (enh_chat.c): the hunter's chat record and its sender's offset, the peer count the title's
   network answers, the chat channel's kind, the game's message size and the case's SD-card marker. */
#ifndef VORN_GUEST_ENH_TITLE_H
#define VORN_GUEST_ENH_TITLE_H
#define ENH_HATE_UPDATE 0x2BBF98u
#define ENH_MONSTER_STEP 0x1C
#define ENH_TIMING_STEP 0x68
#define ENH_HATE_RUNS 0x1600
#define ENH_HATE_STEP_SEEN 0x1604
#define ENH_MONSTER_SIZE 0x1800
#define ENH_FRAMES 20u
#define ENH_TITLE_UPDATE 0x87B544u
#define ENH_TITLE_PAGE 0x04
#define ENH_TITLE_RUNS 0x10
#define ENH_TITLE_SIZE 0x40
#define ENH_TITLE_MARKER "/enh_title.txt"
/* The monster-action tracer's case: the game's per-frame monster function and set-action function (both
   generated functions of the library), the monster's action word (the game's) and where the library's
   set-action records its calls (the title's own layout: group, index, mode, count), the SD-card marker
   that asks for the case (its text: the most frames to wait for a forced action), and the monster and
   body record sizes. */
#define ENH_EM_FRAME 0xDA5824u
#define ENH_EM_SET_ACTION 0x276154u
#define ENH_EM_ACTION 0x73E0
#define ENH_EM_SEEN 0x8000
#define ENH_EM_MARKER "/enh_emtrace.txt"
#define ENH_EM_MONSTER_SIZE 0x9000
#define ENH_EM_BODY 0x1428
#define ENH_EM_KIND 0x1B6
/* The quick hunt's case: the game's town idle update, quest update and damage function (generated
   functions of the library; the damage takes r2 off the HP of r0's body record), the body's HP, the quest
   selector's quest and state fields, and the SD-card marker that asks for the case (its text: the most
   frames to run, then the quest id the test orders, 0 for the town alone). */
#define ENH_TOWN_IDLE 0x8BD0FCu
#define ENH_QUEST_UPDATE 0x59F8B8u
#define ENH_DAMAGE 0x29D6F8u
#define ENH_BODY_HP 0x370
#define ENH_SELECTOR_QUEST 0xD68
#define ENH_SELECTOR_STATE 0xD65
#define ENH_HUNT_MARKER "/enh_hunt.txt"
#define ENH_CHAT_RECORD 0x13C4
#define ENH_CHAT_SENDER 0x514
#define ENH_CHAT_PEER 3
#define ENH_CHAT_CHANNEL_KIND 107
#define ENH_CHAT_TEXT_MAX 120
#define ENH_CHAT_MARKER "/enh_chat.txt"
#endif
