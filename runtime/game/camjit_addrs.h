// Where the game (version 1.4.0) computes its cameras and makes its screenshot buffers, and the camera
// record's fields the camera hooks read. Shared with the fake game.
#pragma once
#include <cstdint>

namespace camjit_addr {
constexpr uint32_t lookat = 0x21C33C;            // main view: r0 the 16-float view output, r1 the camera
constexpr uint32_t projection = 0x21C358;        // main projection: r0 the 16-float projection output, r1 the camera
constexpr uint32_t event_lookat = 0xB57A10;      // cut-scene view
constexpr uint32_t event_projection = 0xB57FA4;  // cut-scene projection
constexpr uint32_t screenshot_buffers = 0xA6F854;
constexpr uint32_t cam_far = 0x30, cam_near = 0x34, cam_aspect = 0x38;  // f32 of the camera
constexpr uint32_t m8 = 0x20, m9 = 0x24;                                // projection elements 8 and 9
}  // namespace camjit_addr
