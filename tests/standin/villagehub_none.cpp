// The hub's village quests as the program over the controller poll alone sees them (the
// ThreadSanitizer program of input publication): its per-frame step does nothing.
#include "game/enhance_input.h"

void villagehub_tick(guest_cpu *) {}
