// The developer tools as the control channel's fuzz target sees them: the calls it makes are recorded and
// nothing else happens.
#include "game/enhance_input.h"
#include "game/standin_record.h"

void emtrace_request(int, int, int) { standin_record("emtrace_request"); }
void emtrace_sweep(int, int, int) { standin_record("emtrace_sweep"); }
void dummy_set(float, float) { standin_record("dummy_set"); }
void movelog_request(int, int, int) { standin_record("movelog_request"); }
void movelog_sweep(int, int, int) { standin_record("movelog_sweep"); }
void movelog_snap(int) { standin_record("movelog_snap"); }
