// What the shell asks of the multiplayer layer: whether the game is offline, and a state report.
#pragma once

bool ldn_offline();
void ldn_log_state();

#include <cstdint>
// This install's network account id.
uint64_t ldn_account_id();
// The confirmed friends: account ids and, when names is not null, names of 33 bytes each; up to capacity.
int ldn_game_friends(uint64_t *ids, char (*names)[33], int capacity);
int ldn_friend_account_ids(uint64_t *ids, int capacity);
// Stand-in only: the friends the two calls above answer (tests).
void ldn_standin_set_friends(const uint64_t *ids, const char (*names)[33], int count);
