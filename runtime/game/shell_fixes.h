// The frame-step fixes of mashing, shells, arrows, carrying and the stage view: the mash, shell and arrow
// hooks (mashrate_init, shellstep_init) and the plcarry_push and stageview_skip_push patch calls
// (declared in core/contract.h).
#pragma once

void mashrate_init();
void shellstep_init();

// Tests: empties the mash slots and the shell and arrow tables, puts the slow-down factor back to 1 and
// forgets the switches read so far (shellstep_init again rereads the log level).
void shell_fixes_reset();
