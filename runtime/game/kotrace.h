// The KO tracer (kotrace_init in shell/startup_deps.h): what is here is for tests.
#pragma once

// Forgets the first event's time and the table of stunned monsters.
void kotrace_reset();
