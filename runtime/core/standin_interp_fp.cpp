// Stand-ins for the interpreter's VFP and Advanced SIMD executors until they are built (the lead deletes
// this file when they land): every such word stops as unsupported.
#include "core/interp_internal.h"

// stand-in until interp_vfp lands
void vfp(guest_cpu *, uint32_t address, uint32_t word) { bad(address, word, "vfp other"); }
// stand-in until interp_neon lands
uint32_t neon_data(guest_cpu *, uint32_t address, uint32_t word) { bad(address, word, "neon dp"); }
// stand-in until interp_neon lands
uint32_t neon_ldst(guest_cpu *, uint32_t address, uint32_t word) { bad(address, word, "neon ldst type"); }
