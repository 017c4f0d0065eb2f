// stand-in until menu-pointer lands: no cursor widget hook has run.
#include <cstdint>

bool menuptr_cursor_ran(uint64_t) { return false; }  // stand-in until menu-pointer lands
