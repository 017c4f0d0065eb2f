// The hunter-side frame-rate fixes: attack hit windows stretched to whole 30-fps frames (a hook
// installed by atkstep_init), the cyclic buff timer's step and the button-combination window (patch calls
// of the generated code, declared in core/contract.h).
#pragma once

void atkstep_init();

// Tests: empties the attack table and the combination state (atkstep_init again rereads the log level).
void hunter_fixes_reset();
