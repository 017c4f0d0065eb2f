// Item-bar scrolling: steps queued by the wheel, keys and touches, applied one per bar update by hooks on
// the game's item bars through the game's own turning functions.
#pragma once
#include <cstdint>

// Installs the two bar hooks (start-up).
void itembar_init();
// Queues steps (negative: towards the previous item); refused while no bar has updated for 200 ms.
void itembar_scroll(int steps);
// A bar hook ran less than 200 ms ago.
bool itembar_active();
// Routes n wheel notches (positive up) to the item bar, the key bindings and the action layer's queue.
void wheel_turn(int n);
// The steps waiting for a bar update (tests and the status line).
int itembar_pending();
