// Samplers, sampler builders and sampler pools. A sampler record is bytes 8-71 of its builder followed
// by a zero word, and is also what a sampler pool entry holds.
#include <cstdio>

#include "nvn/nvn_frame.h"
#include "nvn/nvn_texture.h"

// ---- Sampler builder (80 bytes, guest only) ----
NVN_FN(nvnSamplerBuilderSetDefaults) {
  // The window check covers the whole 80-byte builder once, so the writes below need no checks of
  // their own. Clearing starts at the minification filter, so the bytes before it keep their
  // values.
  uint64_t b = cpu->r[0];
  if (!b || !nvn_in_window(b, NVN_SB_BYTES)) return;
  nvn_zero_guest(b + NVN_SB_MIN_FILTER, NVN_SB_BYTES - NVN_SB_MIN_FILTER);
  for (uint32_t k = 0; k < 3; k++) nvn_wr32(b + NVN_SB_WRAP + 4 * k, 1);
  nvn_wr32(b + NVN_SB_COMPARE_FUNC, 4);
  // The two floats that default to something other than zero go out as raw 4-byte patterns, since
  // the word writers take integers.
  float max_lod = 1000.0f, anisotropy = 1.0f;
  nvn_copy_out(b + NVN_SB_MAX_LOD, &max_lod, 4);
  nvn_copy_out(b + NVN_SB_MAX_ANISOTROPY, &anisotropy, 4);
}
// The address is widened before the offset is added, so the sum is formed in 64 bits; the other
// setters do the same.
NVN_FN(nvnSamplerBuilderSetDevice) { nvn_wr64((uint64_t)cpu->r[0] + NVN_SB_DEVICE, cpu->r[1]); }
NVN_FN(nvnSamplerBuilderSetMinMagFilter) {
  nvn_wr32((uint64_t)cpu->r[0] + NVN_SB_MIN_FILTER, cpu->r[1]);
  nvn_wr32((uint64_t)cpu->r[0] + NVN_SB_MAG_FILTER, cpu->r[2]);
}
NVN_FN(nvnSamplerBuilderSetWrapMode) {
  // Arguments 1 to 3 land in three consecutive words, in the order that GET_WRAP reads them back.
  for (uint32_t k = 0; k < 3; k++) nvn_wr32((uint64_t)cpu->r[0] + NVN_SB_WRAP + 4 * k, cpu->r[1 + k]);
}
NVN_FN(nvnSamplerBuilderSetCompare) {
  nvn_wr32((uint64_t)cpu->r[0] + NVN_SB_COMPARE_MODE, cpu->r[1]);
  nvn_wr32((uint64_t)cpu->r[0] + NVN_SB_COMPARE_FUNC, cpu->r[2]);
}
NVN_FN(nvnSamplerBuilderSetReductionFilter) { nvn_wr32((uint64_t)cpu->r[0] + NVN_SB_REDUCTION, cpu->r[1]); }
NVN_FN(nvnSamplerBuilderSetLodClamp) {
  nvn_arg_record a;
  // The signature string separates one integer from two floats: the builder address arrives in
  // a.i, the limits in a.f, each numbered from zero.
  nvn_args(cpu, "iff", &a);
  nvn_copy_out(a.i[0] + NVN_SB_MIN_LOD, &a.f[0], 4);
  nvn_copy_out(a.i[0] + NVN_SB_MAX_LOD, &a.f[1], 4);
}
NVN_FN(nvnSamplerBuilderSetLodBias) {
  nvn_arg_record a;
  nvn_args(cpu, "if", &a);
  nvn_copy_out(a.i[0] + NVN_SB_LOD_BIAS, &a.f[0], 4);
}
NVN_FN(nvnSamplerBuilderSetMaxAnisotropy) {
  nvn_arg_record a;
  nvn_args(cpu, "if", &a);
  nvn_copy_out(a.i[0] + NVN_SB_MAX_ANISOTROPY, &a.f[0], 4);
}
namespace {
// The 16 bytes are moved without interpretation, which is why the float, signed and unsigned
// setters can share this helper.
void set_border(guest_cpu *cpu) {
  uint8_t colour[16];
  nvn_copy_in(colour, cpu->r[1], 16);
  nvn_copy_out((uint64_t)cpu->r[0] + NVN_SB_BORDER, colour, 16);
}
}  // namespace
NVN_FN(nvnSamplerBuilderSetBorderColor) { set_border(cpu); }
NVN_FN(nvnSamplerBuilderSetBorderColori) { set_border(cpu); }
NVN_FN(nvnSamplerBuilderSetBorderColorui) { set_border(cpu); }
NVN_NOTHING(nvnSamplerBuilderSetLodSnap)

// Getters of a builder and of a sampler record read the same fields: `fields` points at byte 8 of
// the builder or at the record.
namespace {
// Offsets are given as builder positions, and 8 is taken off because `fields` starts at builder
// byte 8. Builder offset 8 therefore reads record byte 0, and an offset below 8 must not be
// passed. The memcpy avoids any alignment demand on the pointer.
uint32_t field32(const uint8_t *fields, uint32_t offset) {
  uint32_t v;
  memcpy(&v, fields + offset - 8, 4);
  return v;
}
float fieldf(const uint8_t *fields, uint32_t offset) {
  float v;
  memcpy(&v, fields + offset - 8, 4);
  return v;
}
// Copies the stored four bytes unchanged, so it serves integer and float fields alike.
void out32(uint64_t out, const uint8_t *fields, uint32_t offset) { nvn_copy_out(out, fields + offset - 8, 4); }

enum sampler_get { GET_MIN_MAG, GET_WRAP, GET_LOD_CLAMP, GET_LOD_BIAS, GET_COMPARE, GET_BORDER, GET_ANISOTROPY, GET_REDUCTION };
// Results leave in two ways: the bias, anisotropy and reduction cases return a value, while the
// others write through the guest pointers in arguments 1 to 3.
void sampler_getter(guest_cpu *cpu, const uint8_t *fields, sampler_get what) {
  uint64_t o1 = cpu->r[1], o2 = cpu->r[2], o3 = cpu->r[3];
  switch (what) {
    case GET_MIN_MAG:
      out32(o1, fields, NVN_SB_MIN_FILTER);
      out32(o2, fields, NVN_SB_MAG_FILTER);
      break;
    case GET_WRAP:
      out32(o1, fields, NVN_SB_WRAP);
      out32(o2, fields, NVN_SB_WRAP + 4);
      out32(o3, fields, NVN_SB_WRAP + 8);
      break;
    case GET_LOD_CLAMP:
      out32(o1, fields, NVN_SB_MIN_LOD);
      out32(o2, fields, NVN_SB_MAX_LOD);
      break;
    case GET_LOD_BIAS: nvn_retf(cpu, fieldf(fields, NVN_SB_LOD_BIAS)); break;
    case GET_COMPARE:
      out32(o1, fields, NVN_SB_COMPARE_MODE);
      out32(o2, fields, NVN_SB_COMPARE_FUNC);
      break;
    case GET_BORDER: nvn_copy_out(o1, fields + NVN_SB_BORDER - 8, 16); break;
    case GET_ANISOTROPY: nvn_retf(cpu, fieldf(fields, NVN_SB_MAX_ANISOTROPY)); break;
    case GET_REDUCTION: nvn_ret32(cpu, field32(fields, NVN_SB_REDUCTION)); break;
  }
}
// Takes a host copy of the builder from byte 8 on, which gives it the shape of a sampler record,
// then uses the shared getter. The 80 - 8 = 72 bytes copied fill the buffer exactly, so a larger
// builder would need a larger buffer.
void builder_getter(guest_cpu *cpu, sampler_get what) {
  uint8_t fields[NVN_SAMPLER_RECORD_BYTES] = {};
  nvn_copy_in(fields, (uint64_t)cpu->r[0] + 8, NVN_SB_BYTES - 8);
  sampler_getter(cpu, fields, what);
}
}  // namespace
// Each use defines one guest entry point that differs from the others only in the selector it
// passes.
#define SB_GET(name, what) \
  NVN_FN(name) { builder_getter(cpu, what); }
SB_GET(nvnSamplerBuilderGetMinMagFilter, GET_MIN_MAG)
SB_GET(nvnSamplerBuilderGetWrapMode, GET_WRAP)
SB_GET(nvnSamplerBuilderGetLodClamp, GET_LOD_CLAMP)
SB_GET(nvnSamplerBuilderGetLodBias, GET_LOD_BIAS)
SB_GET(nvnSamplerBuilderGetCompare, GET_COMPARE)
SB_GET(nvnSamplerBuilderGetBorderColor, GET_BORDER)
SB_GET(nvnSamplerBuilderGetBorderColori, GET_BORDER)
SB_GET(nvnSamplerBuilderGetBorderColorui, GET_BORDER)
SB_GET(nvnSamplerBuilderGetMaxAnisotropy, GET_ANISOTROPY)
SB_GET(nvnSamplerBuilderGetReductionFilter, GET_REDUCTION)
NVN_FN(nvnSamplerBuilderGetDevice) { nvn_ret32(cpu, nvn_rd32((uint64_t)cpu->r[0] + NVN_SB_DEVICE)); }
// Answers a constant because the snap setter above stores nothing.
NVN_FN(nvnSamplerBuilderGetLodSnap) { nvn_retf(cpu, 0.0f); }

// ---- Sampler (host record) ----
namespace {
// Bytes 8-71 of a guest sampler builder followed by a zero word.
void record_from_builder(nvn_sampler *s, uint64_t builder) {
  // Builder bytes 72-79 are left out. The closing word is written explicitly because the target
  // may be a pool entry that held another sampler before.
  nvn_copy_in(s, builder + 8, 64);
  s->zero = 0;
}
}  // namespace
NVN_FN(nvnSamplerInitialize) {
  uint32_t object = cpu->r[0];
  // The object address is checked before a record is allocated, so a bad address costs no record.
  // Both failures arrive below as a null pointer and return 0.
  nvn_sampler *s = object && nvn_in_window(object, 8) ? (nvn_sampler *)nvn_live_alloc(NVN_KIND_SAMPLER) : nullptr;
  if (!s) {
    nvn_ret32(cpu, 0);
    return;
  }
  // The record is filled before it is bound, so the guest object does not refer to a half-written
  // one.
  record_from_builder(s, cpu->r[1]);
  nvn_object_bind(object, s);
  nvn_ret32(cpu, 1);
}
NVN_FN(nvnSamplerFinalize) {
  uint32_t object = cpu->r[0];
  if (void *s = NVN_RECORD(NVN_KIND_SAMPLER, object)) {
    nvn_live_free(NVN_KIND_SAMPLER, s);
    // Clearing the object's first 8 bytes drops its reference to the freed record. An object
    // without a live record is left untouched.
    nvn_wr64(object, 0);
  }
}
NVN_NOTHING(nvnSamplerSetDebugLabel)
#define SAMPLER_GET(name, what)                                                  \
  NVN_FN(name) {                                                                 \
    if (void *s = NVN_RECORD(NVN_KIND_SAMPLER, cpu->r[0])) sampler_getter(cpu, (const uint8_t *)s, what); \
  }
SAMPLER_GET(nvnSamplerGetMinMagFilter, GET_MIN_MAG)
SAMPLER_GET(nvnSamplerGetWrapMode, GET_WRAP)
SAMPLER_GET(nvnSamplerGetLodClamp, GET_LOD_CLAMP)
SAMPLER_GET(nvnSamplerGetLodBias, GET_LOD_BIAS)
SAMPLER_GET(nvnSamplerGetCompare, GET_COMPARE)
SAMPLER_GET(nvnSamplerGetBorderColor, GET_BORDER)
SAMPLER_GET(nvnSamplerGetBorderColori, GET_BORDER)
SAMPLER_GET(nvnSamplerGetBorderColorui, GET_BORDER)
SAMPLER_GET(nvnSamplerGetMaxAnisotropy, GET_ANISOTROPY)
SAMPLER_GET(nvnSamplerGetReductionFilter, GET_REDUCTION)
NVN_FN(nvnSamplerCompare) {
  void *a = NVN_RECORD(NVN_KIND_SAMPLER, cpu->r[0]);
  void *b = NVN_RECORD(NVN_KIND_SAMPLER, cpu->r[1]);
  // Only the 64 bytes taken from the builder are compared, bit by bit, so 0.0 and -0.0 count as
  // different. If either object has no live record the answer is 0, even when both lack one.
  nvn_ret32(cpu, a && b && memcmp(a, b, 64) == 0);
}
// The id is the guest address of the object itself, unlike textures, whose records carry a number
// of their own.
NVN_FN(nvnSamplerGetDebugID) { nvn_ret64(cpu, cpu->r[0]); }

// ---- Sampler pool ----
NVN_FN(nvnSamplerPoolInitialize) {
  // The entry size passed here must match the one used by the two register calls below, since
  // entries are found by multiplying the id by it.
  nvn_desc_pool_init(cpu, NVN_KIND_SAMPLER_POOL, sizeof(nvn_sampler), g_sampler_pools);
}
NVN_FN(nvnSamplerPoolFinalize) { nvn_desc_pool_finalize(cpu, NVN_KIND_SAMPLER_POOL, g_sampler_pools); }
NVN_NOTHING(nvnSamplerPoolSetDebugLabel)
NVN_FN(nvnSamplerPoolGetMemoryPool) { nvn_ret32(cpu, nvn_rd32((uint64_t)cpu->r[0] + NVN_PO_MEMORY_POOL)); }
NVN_FN(nvnSamplerPoolGetMemoryOffset) { nvn_ret32(cpu, nvn_rd32((uint64_t)cpu->r[0] + NVN_PO_OFFSET)); }
// Reads the count from the guest object, where initialization stored the argument as passed, not
// from the host record.
NVN_FN(nvnSamplerPoolGetSize) { nvn_ret32(cpu, nvn_rd32((uint64_t)cpu->r[0] + NVN_PO_COUNT)); }
NVN_FN(nvnSamplerPoolRegisterSampler) {
  auto *pool = (nvn_desc_pool *)NVN_RECORD(NVN_KIND_SAMPLER_POOL, cpu->r[0]);
  // A missing pool or an id outside its count gives a null entry, and the call then changes
  // nothing.
  auto *e = (nvn_sampler *)nvn_desc_pool_entry(pool, (int32_t)cpu->r[1], sizeof(nvn_sampler));
  if (!e) return;
  // A null sampler (or no live one) leaves a zero entry rather than a copy of nothing.
  auto *s = cpu->r[2] ? (const nvn_sampler *)NVN_RECORD(NVN_KIND_SAMPLER, cpu->r[2]) : nullptr;
  // The entry receives a copy by value, so finalizing the sampler afterwards does not disturb the
  // pool.
  if (s)
    *e = *s;
  else
    memset(e, 0, sizeof *e);
}
NVN_FN(nvnSamplerPoolRegisterSamplerBuilder) {
  auto *pool = (nvn_desc_pool *)NVN_RECORD(NVN_KIND_SAMPLER_POOL, cpu->r[0]);
  // Converts the builder straight into the entry, with no sampler object or live record in
  // between.
  if (auto *e = (nvn_sampler *)nvn_desc_pool_entry(pool, (int32_t)cpu->r[1], sizeof(nvn_sampler)))
    record_from_builder(e, cpu->r[2]);
}
