// What the rest of the program asks of the multiplayer layer: the session's status, the party for rich
// presence, the state report, and the friends service's account answers.
#pragma once
#include <cstddef>
#include <cstdint>

// Own virtual address (0 without a network) and the network's broadcast address (all ones without one).
uint32_t ldn_own_ip();
uint32_t ldn_broadcast_ip();
// A network is up (hosting or joined); hosting one.
bool ldn_net_up();
bool ldn_hosting();
// No network and none left in the last 15 s (the pause is refused otherwise).
bool ldn_offline();
// The network runs over a Ryujinx server or a room.
bool ldn_crossplay();
// With a network up: the players, the most players, and a party id of 32 hexadecimal digits.
bool ldn_party(int *players, int *max, char *buf, size_t size);
// Sends one auxiliary message (first byte its kind) to the other players; nothing without a network.
void ldn_send_aux(const void *msg, int len);
// One line on the session for the log (called when the window is closed).
void ldn_log_state();

// This install's network account id.
uint64_t ldn_account_id();
// The confirmed friends: account ids and, when names is not null, names of 33 bytes each; up to capacity.
int ldn_game_friends(uint64_t *ids, char (*names)[33], int capacity);
int ldn_friend_account_ids(uint64_t *ids, int capacity);

// Acts on a join secret handed over by the desktop chat client (called on its IPC thread).
void ldn_join_from_secret(const char *secret);
