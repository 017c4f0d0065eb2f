// The context layout as generated code sees it: a C translation unit writes and checks raw byte offsets,
// this side goes through guest_cpu and its register views.
#include <gtest/gtest.h>

#include <cstring>

#include "core/guest_cpu.h"

extern "C" {
void raw_write_context(void *ctx);
int raw_check_context(const void *ctx);
uint32_t raw_read_s(const void *ctx, unsigned n);
void raw_write_s(void *ctx, unsigned n, uint32_t bits);
}

static uint32_t mark(uint32_t off) { return 0xA5000000u | off; }

TEST(GuestCpu, RawOffsetsReadThroughTheStruct) {
  guest_cpu c;
  memset(&c, 0, sizeof c);
  raw_write_context(&c);
  for (unsigned r = 0; r < 16; r++) EXPECT_EQ(c.r[r], mark(4 * r)) << "r" << r;
  EXPECT_EQ(c.r[GUEST_SP], mark(0x34));
  EXPECT_EQ(c.r[GUEST_LR], mark(0x38));
  EXPECT_EQ(c.r[GUEST_PC], mark(0x3c));
  const struct { uint32_t guest_cpu::*field; uint32_t off; } words[] = {
      {&guest_cpu::target, 0x40}, {&guest_cpu::n, 0x44},        {&guest_cpu::z, 0x48},
      {&guest_cpu::c, 0x4c},      {&guest_cpu::v, 0x50},        {&guest_cpu::q, 0x54},
      {&guest_cpu::ge, 0x58},     {&guest_cpu::fpscr, 0x5c},    {&guest_cpu::tpidruro, 0x60},
      {&guest_cpu::tpidrurw, 0x64}, {&guest_cpu::excl_addr, 0x68},
  };
  for (const auto &w : words) EXPECT_EQ(c.*w.field, mark(w.off)) << std::hex << w.off;
  EXPECT_EQ(c.excl_value, 0x1122334455667788ull);
  EXPECT_EQ((uint64_t)(uintptr_t)c.thread, 0xdeadbeefcafef00dull);
  for (unsigned d = 0; d < 32; d++) EXPECT_EQ(cpu_d_bits(&c, d), 0x4000000000000000ull | d) << "d" << d;
}

TEST(GuestCpu, StructWritesReadAtRawOffsets) {
  guest_cpu c;
  memset(&c, 0, sizeof c);
  for (unsigned r = 0; r < 16; r++) c.r[r] = mark(4 * r);
  c.target = mark(0x40);
  c.n = mark(0x44), c.z = mark(0x48), c.c = mark(0x4c), c.v = mark(0x50), c.q = mark(0x54);
  c.ge = mark(0x58), c.fpscr = mark(0x5c), c.tpidruro = mark(0x60), c.tpidrurw = mark(0x64);
  c.excl_addr = mark(0x68);
  c.excl_value = 0x1122334455667788ull;
  c.thread = (guest_thread *)(uintptr_t)0xdeadbeefcafef00dull;
  for (unsigned d = 0; d < 32; d++) cpu_set_d_bits(&c, d, 0x4000000000000000ull | d);
  EXPECT_EQ(raw_check_context(&c), 0);
}

TEST(GuestCpu, SingleDoubleAndQuadViewsShareBytes) {
  guest_cpu c;
  memset(&c, 0, sizeof c);
  cpu_set_s(&c, 1, 1.5f);  // the high half of d0
  uint32_t bits;
  float f = 1.5f;
  memcpy(&bits, &f, 4);
  EXPECT_EQ(raw_read_s(&c, 1), bits);
  EXPECT_EQ(cpu_d_bits(&c, 0), (uint64_t)bits << 32);
  uint8_t q[16];
  cpu_q(&c, 0, q);
  uint32_t q_word1;
  memcpy(&q_word1, q + 4, 4);
  EXPECT_EQ(q_word1, bits);
  // q(n)'s low half is d(2n): writing q1 shows in d2 and d3, and in s4..s7.
  uint8_t in[16];
  for (int i = 0; i < 16; i++) in[i] = (uint8_t)(0x10 + i);
  cpu_set_q(&c, 1, in);
  EXPECT_EQ(cpu_d_bits(&c, 2), 0x1716151413121110ull);
  EXPECT_EQ(cpu_d_bits(&c, 3), 0x1f1e1d1c1b1a1918ull);
  EXPECT_EQ(raw_read_s(&c, 7), 0x1f1e1d1cu);
  raw_write_s(&c, 31, 0x40490fdbu);  // pi, the last single: high half of d15
  EXPECT_FLOAT_EQ(cpu_s(&c, 31), 3.14159265f);
  EXPECT_EQ(cpu_d_bits(&c, 15) >> 32, 0x40490fdbu);
}
