// Texture decoders for the compressed formats a device may not sample: BC1-BC5 (S3TC and RGTC) and ASTC
// (LDR profile, 2D blocks), decoded to tightly packed texels on upload. Both take the input length: blocks
// the input does not hold come out magenta, so a short texture can never make a decoder read past it.
#pragma once
#include <cstddef>
#include <cstdint>

// BC kinds, shared with the renderer's image record (0 = not BC-decoded).
enum bcn_kind : int {
  BCN_BC1 = 1,
  BCN_BC2 = 2,
  BCN_BC3 = 3,
  BCN_BC4U = 4,
  BCN_BC4S = 5,
  BCN_BC5U = 6,
  BCN_BC5S = 7,
};

// Bytes per decoded texel of a BC kind: 4 (RGBA) for BC1-BC3, 1 for BC4, 2 (RG) for BC5.
int bcn_texel_size(int kind);
// Bytes per compressed 4x4 block of a BC kind (8 or 16; 0 for an unknown kind).
int bcn_block_size(int kind);

// Decodes a width x height image of `size` input bytes (4x4 blocks row by row, ceil(width / 4) per row) into
// `out` (width x height texels of bcn_texel_size(kind) bytes, rows tightly packed). Nothing is written for a
// zero dimension or an unknown kind. Texels of blocks beyond the input get the first bytes of magenta
// (255, 0, 255, 255).
void bcn_decode(int kind, const uint8_t *data, size_t size, uint32_t width, uint32_t height, uint8_t *out);

// Decodes a width x height ASTC image (16-byte blocks of block_w x block_h texels, row by row) to R8G8B8A8.
// block_w and block_h must each lie within 4-12, otherwise nothing is written; nothing is written for a zero
// dimension either. Error blocks and blocks beyond the input are magenta.
void astc_decode_ldr(const uint8_t *data, size_t size, uint32_t width, uint32_t height, int block_w, int block_h,
                     bool srgb, uint8_t *out);

// Decodes one block into block_w x block_h RGBA8 texels (row length block_w x 4); returns whether it was
// valid (an invalid block is all magenta). block_w and block_h must lie within 4-12.
bool astc_decode_block(const uint8_t block[16], int block_w, int block_h, bool srgb, uint8_t *out);

// The same block as 16-bit channel values before the final truncation to 8 bits (4 x u16 per texel). The
// byte output is the top 8 bits of these; tools and checks that want other rounding start from here.
bool astc_decode_block16(const uint8_t block[16], int block_w, int block_h, bool srgb, uint16_t *out);
