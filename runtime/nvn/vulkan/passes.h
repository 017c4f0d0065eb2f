// Render passes over the state's colour and depth targets, and the clears recorded into them.
#pragma once
#include <cstdint>

// Begins a pass over the state's targets when none is open or the targets changed.
void begin_pass();
// Clears colour target `index` of the state with four 32-bit values of `kind` (0 float, 1 signed,
// 2 unsigned) under scissor 0.
void clear_color(uint32_t index, uint32_t kind, const uint32_t value[4], uint32_t mask);
// Clears the depth and/or stencil of the state's depth target to `value` and the low 8 bits of
// `stencil_value` under scissor 0; an aspect the target lacks is not cleared.
void clear_depth_stencil(bool depth, bool stencil, uint32_t stencil_value, uint32_t stencil_mask, float value);
// ClearTexture: the texture (with its view and region) as the only target, cleared, then the state's
// targets and scissor 0 back.
void clear_texture(const uint8_t *payload, uint64_t payload_len, uint32_t mask, uint32_t kind);
bool vk_in_pass();
