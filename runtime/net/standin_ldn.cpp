// Stand-ins for the multiplayer layer: always offline.
#include "net/ldn.h"

bool ldn_offline() { return true; }  // stand-in until ldn lands
void ldn_log_state() {}  // stand-in until ldn lands
