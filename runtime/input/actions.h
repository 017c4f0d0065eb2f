// What other subsystems read of the action layer's live profile.
#pragma once

// The pad button bound as the menus' confirm: 1 south, 2 east, -1 other or none.
int act_menu_confirm_policy();
