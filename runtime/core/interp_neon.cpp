// temporary
#include "core/interp_internal.h"
uint32_t neon_data(guest_cpu *, uint32_t address, uint32_t word) { bad(address, word, "neon dp"); }
uint32_t neon_ldst(guest_cpu *, uint32_t address, uint32_t word) { bad(address, word, "neon ldst type"); }
