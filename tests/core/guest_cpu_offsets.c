/* The generated code's view of the context: byte offsets only, no shared struct. The C++ test writes
   through guest_cpu and checks here, and the other way round. */
#include <stdint.h>
#include <string.h>

#define W32(ctx, off) (*(uint32_t *)((char *)(ctx) + (off)))
#define W64(ctx, off) (*(uint64_t *)((char *)(ctx) + (off)))

/* Each field gets a value made from its offset, so a field at the wrong place reads someone else's. */
static uint32_t mark(uint32_t off) { return 0xA5000000u | off; }

static const uint32_t k_words[] = {0x44, 0x48, 0x4c, 0x50, 0x54, 0x58, 0x5c, 0x60, 0x64, 0x68};

void raw_write_context(void *ctx) {
  for (uint32_t r = 0; r < 16; r++) W32(ctx, 4 * r) = mark(4 * r);
  W32(ctx, 0x40) = mark(0x40);
  for (unsigned i = 0; i < sizeof k_words / sizeof k_words[0]; i++) W32(ctx, k_words[i]) = mark(k_words[i]);
  W64(ctx, 0x70) = 0x1122334455667788ull;
  W64(ctx, 0x78) = 0xdeadbeefcafef00dull;
  for (uint32_t d = 0; d < 32; d++) W64(ctx, 0x100 + 8 * d) = 0x4000000000000000ull | d;
}

/* 0 when every field holds what raw_write_context would have written; else the failing offset + 1. */
int raw_check_context(const void *ctx) {
  for (uint32_t r = 0; r < 16; r++)
    if (W32(ctx, 4 * r) != mark(4 * r)) return (int)(4 * r) + 1;
  if (W32(ctx, 0x40) != mark(0x40)) return 0x41;
  for (unsigned i = 0; i < sizeof k_words / sizeof k_words[0]; i++)
    if (W32(ctx, k_words[i]) != mark(k_words[i])) return (int)k_words[i] + 1;
  if (W64(ctx, 0x70) != 0x1122334455667788ull) return 0x71;
  if (W64(ctx, 0x78) != 0xdeadbeefcafef00dull) return 0x79;
  for (uint32_t d = 0; d < 32; d++)
    if (W64(ctx, 0x100 + 8 * d) != (0x4000000000000000ull | d)) return (int)(0x100 + 8 * d) + 1;
  return 0;
}

/* s1 is the high half of d0 and the second word of q0. */
uint32_t raw_read_s(const void *ctx, unsigned n) { return W32(ctx, 0x100 + 4 * n); }
void raw_write_s(void *ctx, unsigned n, uint32_t bits) { W32(ctx, 0x100 + 4 * n) = bits; }
