// The monster-side frame-rate fixes: jump integration over fractional frames, stall and turn scaling
// (patch calls of the generated code, declared in core/contract.h) and the hate and notice updates held
// to the 30-fps rate (hooks installed by hatestep_init).
#pragma once
#include <cstdint>

void hatestep_init();

// Tests: empties the turn carries and the gate tables and forgets the switches read so far.
void monster_fixes_reset();
