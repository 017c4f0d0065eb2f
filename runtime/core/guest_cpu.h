// The guest CPU context: one 512-byte record per guest thread. Generated code addresses every field by a
// fixed byte offset, so the layout below is an interface format; the static asserts pin each offset.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

struct guest_thread;

struct guest_cpu {
  uint32_t r[16];       // 0x00: r0-r15; r13 sp, r14 lr, r15 pc (not kept current)
  uint32_t target;      // 0x40: branch-target word read by rt_dispatch
  uint32_t n;           // 0x44: flags, each exactly 0 or 1
  uint32_t z;           // 0x48
  uint32_t c;           // 0x4C
  uint32_t v;           // 0x50
  uint32_t q;           // 0x54: sticky saturation
  uint32_t ge;          // 0x58: GE[3:0] in bits 0-3
  uint32_t fpscr;       // 0x5C
  uint32_t tpidruro;    // 0x60: guest address of the thread-local area
  uint32_t tpidrurw;    // 0x64
  uint32_t excl_addr;   // 0x68: 0xFFFFFFFF when no reservation is open
  uint32_t reserved0;   // 0x6C
  uint64_t excl_value;  // 0x70
  guest_thread *thread; // 0x78: owning thread record
  uint8_t reserved1[0x80];  // 0x80-0xFF
  uint8_t vfp[0x100];   // 0x100: d0-d31, with s and q views through the accessors below
};

static_assert(sizeof(void *) == 8, "the context layout assumes 64-bit host pointers");
static_assert(sizeof(guest_cpu) == 512);
static_assert(offsetof(guest_cpu, r) == 0x00);
static_assert(offsetof(guest_cpu, r) + 13 * 4 == 0x34);
static_assert(offsetof(guest_cpu, target) == 0x40);
static_assert(offsetof(guest_cpu, n) == 0x44);
static_assert(offsetof(guest_cpu, z) == 0x48);
static_assert(offsetof(guest_cpu, c) == 0x4C);
static_assert(offsetof(guest_cpu, v) == 0x50);
static_assert(offsetof(guest_cpu, q) == 0x54);
static_assert(offsetof(guest_cpu, ge) == 0x58);
static_assert(offsetof(guest_cpu, fpscr) == 0x5C);
static_assert(offsetof(guest_cpu, tpidruro) == 0x60);
static_assert(offsetof(guest_cpu, tpidrurw) == 0x64);
static_assert(offsetof(guest_cpu, excl_addr) == 0x68);
static_assert(offsetof(guest_cpu, excl_value) == 0x70);
static_assert(offsetof(guest_cpu, thread) == 0x78);
static_assert(offsetof(guest_cpu, vfp) == 0x100);

enum { GUEST_SP = 13, GUEST_LR = 14, GUEST_PC = 15 };

// Register-file views: s(n) at 0x100 + 4n, d(n) at 0x100 + 8n, q(n) at 0x100 + 16n. Copies through
// memcpy, so the views never alias through mistyped pointers.
inline float cpu_s(const guest_cpu *c, unsigned n) { float v; memcpy(&v, c->vfp + 4 * n, 4); return v; }
inline void cpu_set_s(guest_cpu *c, unsigned n, float v) { memcpy(c->vfp + 4 * n, &v, 4); }
inline uint32_t cpu_s_bits(const guest_cpu *c, unsigned n) { uint32_t v; memcpy(&v, c->vfp + 4 * n, 4); return v; }
inline void cpu_set_s_bits(guest_cpu *c, unsigned n, uint32_t v) { memcpy(c->vfp + 4 * n, &v, 4); }
inline double cpu_d(const guest_cpu *c, unsigned n) { double v; memcpy(&v, c->vfp + 8 * n, 8); return v; }
inline void cpu_set_d(guest_cpu *c, unsigned n, double v) { memcpy(c->vfp + 8 * n, &v, 8); }
inline uint64_t cpu_d_bits(const guest_cpu *c, unsigned n) { uint64_t v; memcpy(&v, c->vfp + 8 * n, 8); return v; }
inline void cpu_set_d_bits(guest_cpu *c, unsigned n, uint64_t v) { memcpy(c->vfp + 8 * n, &v, 8); }
inline void cpu_q(const guest_cpu *c, unsigned n, uint8_t out[16]) { memcpy(out, c->vfp + 16 * n, 16); }
inline void cpu_set_q(guest_cpu *c, unsigned n, const uint8_t in[16]) { memcpy(c->vfp + 16 * n, in, 16); }
