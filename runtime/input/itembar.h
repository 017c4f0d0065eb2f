// Item-bar scrolling, as the touch panels and host input ask for it.
#pragma once

// Scrolls the game's item bar by `dir` (+1 or -1) steps; pending steps are summed within -4 to +4.
void itembar_scroll(int dir);
// The steps waiting for the game (and clears them).
int itembar_take_steps();
