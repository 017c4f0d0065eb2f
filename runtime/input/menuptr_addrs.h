// Where the game (version 1.4.0) keeps its menu widgets: the functions the menu-pointer hooks sit on and
// call, the return addresses that name special menus, and the byte offsets of the widget objects.
// Shared with the test fixture that stands for the game.
#pragma once
#include <cstdint>

namespace menuptr_addr {
constexpr uint32_t list_fn = 0x74EE98;     // widget update of a list (r0 object, r1 input word)
constexpr uint32_t grid_fn = 0x7530D4;     // widget update of a grid
constexpr uint32_t grid2_fn = 0x7536E8;    // the second grid update
constexpr uint32_t choice_fn = 0x74FBB0;   // the two-cell choice (step bits in r2 and r3)
constexpr uint32_t slider_fn = 0x8BABE4;   // the tone slider (r2 input word)
constexpr uint32_t spinner_fn = 0x74FA74;  // the quantity spinner (r3 input word)
constexpr uint32_t tradein_fn = 0x9437BC;  // the trade-in wait
constexpr uint32_t list_widget_fn = 0x74C130;     // the list widget, which calls the list update twice
constexpr uint32_t list_call1 = 0x74C4EC, list_call2 = 0x74C514;  // its two calls' return addresses
constexpr uint32_t page_key_next = 0x85F914, page_key_prev = 0x85F8C4;  // (object): the page buttons' bits
constexpr uint32_t slider_setter = 0x745A40;   // (value object, 16, s0 value)

constexpr uint32_t menu_tracked = 0x980064;    // a menu tracked but never pointed at
constexpr uint32_t selector = 0x993D2C;        // the three-way selector
constexpr uint32_t selector_menu = 0x993D04;   // the menu whose column the selector holds
constexpr uint32_t menu_paged_a = 0x981F1C, menu_paged_b = 0x86F8EC;  // menus with page arrows

constexpr uint32_t slider_value = 0x84, slider_value_object = 0x24;
constexpr uint32_t tradein_state = 6;
constexpr uint8_t tradein_waiting = 5;
}  // namespace menuptr_addr
