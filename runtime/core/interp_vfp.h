// Conversion routines of the interpreter's floating-point unit, shared by the VFP and Advanced SIMD
// executors and their tests. None of them touches the host's floating-point control register.
#pragma once
#include <cstdint>

#include "core/guest_cpu.h"

// Single to half precision: nearest-even, quiet NaNs, no alternative half format.
uint16_t f2h(float value);
// Half to single precision, exact; a signalling NaN stays signalling.
float h2f(uint16_t half);
// The value rounded to an integral value by FPSCR's rounding mode (bits 23..22).
double vfp_round_mode(const guest_cpu *ctx, double value);
// Float to 16- or 32-bit fixed point, truncated toward zero with saturation; NaN gives 0. A 16-bit
// signed result comes sign-extended to 32 bits.
uint32_t vcvt_fx_u(int fraction_bits, int size, double value);
uint32_t vcvt_fx_s(int fraction_bits, int size, double value);
// An integral value to a 32-bit integer with saturation; NaN gives 0.
uint32_t vfp_sat_u32(double integral);
uint32_t vfp_sat_s32(double integral);
