// Stand-in for the file-system service: nothing is being written.
#include "os/fs.h"

bool fs_writing() { return false; }  // stand-in until fs lands
