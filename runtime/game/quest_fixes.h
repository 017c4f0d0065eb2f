// The equipment check, the event skip and the fast load (equipcheck.cpp), and the quest conveniences:
// the reward box's held A, the shared Urgent and Deviant credit and the title screen's Back
// (quest_conv.cpp). Their initialisers are in shell/startup_deps.h and their patch calls in
// core/contract.h; what is here is for tests.
#pragma once

struct guest_cpu;

// The title menu's update hook ("titleexit:update").
void title_update(guest_cpu *ctx);

// The session test the fast load asks (null: the multiplayer layer's own ldn_net_up).
void fastload_use_net_up(bool (*up)());
// Forget the remembered piece, the log count, the substitutes and the red icons.
void equipcheck_reset();
// Whether an overlay menu is open, as the title exit asks (null: the overlay's own).
void titleexit_use_menu_open(bool (*open)());
// Forget the reward box's timing and the title exit's flags.
void questconv_reset();
