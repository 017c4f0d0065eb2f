// Stand-ins for the parts of input not built yet, each answering "nothing there".
#include "input/update_deps.h"

void menulearn_request_log(int) {}                                 // stand-in until menulearn lands
