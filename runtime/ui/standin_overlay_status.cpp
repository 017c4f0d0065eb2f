// Stand-in for the present pass's own loading frames, until they land: the present pass always draws
// the snapshot.
#include "ui/overlay_internal.h"

bool loading_frame_due() { return false; }  // stand-in until overlay_loading_frames lands
