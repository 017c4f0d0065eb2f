// What the shell asks of the multiplayer layer: whether the game is offline, and a state report.
#pragma once

bool ldn_offline();
void ldn_log_state();
