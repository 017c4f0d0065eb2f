// Village quests at the hub's quest counter: L or R switches the counter's list between the hub and the
// village quests (VillageQuestsInHub), and what the game gets wrong for a village quest in the hub is
// mended: its categories and rows, a posted quest missing from the joining player's list, the village
// texts, the monsters its opening cutscene holds back, and the Maps of its supply box. The initialiser is
// villagehub_init (shell/startup_deps.h), the per-frame step villagehub_tick (game/enhance_input.h).
#pragma once
#include <cstdint>

// A quest of a village group (ids 0-9,999, 30,000-39,999 and 100,000-109,999): listed or joined only when
// unlocked in the own save.
bool villagehub_village_group(uint32_t quest_id);
// A quest whose texts are in the village-quest text archive ((id / 10,000) mod 100 is 0, 3, 10 or 13).
bool villagehub_needs_text(uint32_t quest_id);

// Tests: forgets the list switch, the prompt, the held archive, the reload flags, the lookup and trace
// memory and the released monsters, and reads VORN_VQ_TRACE and VORN_VQ_DEMO_TEST again (VORN_LANGUAGE
// at the next list load). The hooks stay.
void villagehub_reset();
// Tests: whether the village list is selected, and the held text archive's handle (0 none).
bool villagehub_village_selected();
uint32_t villagehub_text_archive();
