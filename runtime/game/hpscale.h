// Monster HP scaling: the difficulty-row hook (hpscale_init), the per-frame step (hpscale_tick, in
// game/enhance_input.h), the receiver of the hub host's settings (game/net_calls.h), and the village test
// the hub's village quests use. The hub HP settings message has one encoder and one decoder.
#pragma once
#include <cstddef>
#include <cstdint>

struct hp_settings;

void hpscale_init();
// True when the quest id is not 0, is a village quest id and the quest was taken in the hub or the pub.
bool hpscale_village_from_hub(uint32_t quest_id);
// A village quest id: modulo 1,000,000 below 10,000 or from 100,000 to 109,999.
bool hpscale_village_quest(uint32_t quest_id);

// The hub HP settings message (kind 0xE6): 24 + 20 x n bytes, little-endian, IEEE-754 single.
enum { HPSCALE_MSG_KIND = 0xE6, HPSCALE_MSG_MAX = 24 + 20 * 256 };
// Writes the message of a settings block (its entry count, at most 256) into out; answers its length.
size_t hpscale_encode(const hp_settings *settings, uint8_t *out);
// Reads a message into *out (factors, entries, village factor): false when it is not one (short, another
// kind, more than 256 entries, shorter than its entry count says). Values are taken as they are.
bool hpscale_decode(const uint8_t *data, uint32_t length, hp_settings *out);

// The link calls monster HP scaling uses; the multiplayer layer's own unless a test gives others.
struct hpscale_link {
  bool (*up)();
  bool (*hosting)();
  void (*send)(const void *message, int length);
};
void hpscale_use_link(const hpscale_link *link);  // null: the multiplayer layer's own

// Tests: forgets the held host settings, the cache, the town, the link state and the log's quest.
void hpscale_reset();
