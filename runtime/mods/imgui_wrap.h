// What the ImGui bridge's wrappers share: reading the guest call's words, the checks every wrapper makes
// before it calls ImGui, and storing results. The generated wrappers (one per host function the
// plugins' ImGui version shares) and the hand-written ones are built on these.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "core/guest_cpu.h"
#include "core/hle.h"
#include "mods/imgui_bridge.h"

// One wrapper's state: its cimgui name, whether plugins may call it outside their ImGui callbacks, and
// which of its once-only lines were written.
struct ig_fn {
  const char *name;
  uint8_t any_time;
  uint8_t told_outside, told_unresolved, told_pointer;
};

// Reads the call's arguments as the guest's soft-float convention places them: per kind letter one slot
// ('w' a word; 'l' a 64-bit value at an even word; '2' and '4' a record's words, one slot each; 'T' a
// texture reference at an even word: its data pointer and its 64-bit id, two slots).
void ig_decode(const guest_cpu *c, const char *kinds, uint64_t *out);
// The words of the hand-written calls that take more than r0-r3: ImFont_CalcTextSizeA (out pointer, font,
// size, maximum width, wrap width, text start and end, remaining text), igImFileRead and igImFileWrite
// (data, the 64-bit item size and count, handle), ImDrawList_AddPolyline (list, points, count, colour,
// thickness, flags: 1.92.8's order) and igImage (the texture reference, size, two UV corners).
// The texture-reference forms: ImDrawList_AddImage, _AddImageQuad, _AddImageRounded and igImageButton.
inline constexpr const char *kCalcTextSizeWords = "wwwwwwww", *kFileIoWords = "wllw", *kPolylineWords = "wwwwww",
                             *kImageWords = "T222", *kAddImageWords = "wT2222w", *kAddImageQuadWords = "wT22222222w",
                             *kAddImageRoundedWords = "wT2222www", *kImageButtonWords = "wT22244";

// The call may go on: a plugin callback is running on this thread (or the function may be called any
// time). Sets t_cpu and pushes the hot mirrors; refused calls answer r0 = r1 = 0 with one line per function.
bool ig_open(guest_cpu *c, ig_fn *f);
void ig_null_self(guest_cpu *c, ig_fn *f);
// Tests: the null-receiver report's list emptied.
void ig_null_self_forget();
void ig_unresolved(guest_cpu *c, ig_fn *f);
inline void ig_skip(guest_cpu *c) { c->r[0] = c->r[1] = 0; }
// Whether this thread is inside the plugins' ImGui callbacks (forge_imgui_init or forge_imgui_run).
extern thread_local int t_in_callbacks;

inline float ig_f32(uint64_t w) {
  uint32_t u = (uint32_t)w;
  float f;
  memcpy(&f, &u, 4);
  return f;
}
inline double ig_f64(uint64_t w) {
  double d;
  memcpy(&d, &w, 8);
  return d;
}
inline void *ig_gptr(uint64_t a) { return a ? (void *)(g_guest_base + (uint32_t)a) : nullptr; }
// A text ImGui requires (a label, an id): 0 reads as the empty text.
inline const char *ig_text(uint64_t a) { return a ? (const char *)g_guest_base + (uint32_t)a : ""; }
// A guest buffer mapped for its whole size.
bool ig_mapped(uint32_t address, uint32_t size);
// A text with an end pointer: the text given, and the end (when given) after it in mapped memory.
inline bool ig_text_range(uint32_t text, uint32_t end) { return text && (!end || (end >= text && ig_mapped(text, end - text))); }
// A plugin's file name as the host opens it: "app:/" and "rom:/" names through the layered romfs (for
// reading only), every other name inside the calling plugin's own folder cache/imgui/<plugin file>/;
// absolute names, names with a ".." component and names through a link are refused (null).
const char *ig_path(const guest_cpu *c, uint32_t name, bool write);
// An ImGuiContext argument must be the overlay's own.
bool ig_overlay_context(uint32_t guest);
// After the call: an object argument's mirror pulled (described types), or dropped after a destructor.
void ig_pull_arg(uint32_t guest);
void ig_drop_arg(uint32_t guest);

inline void ig_ret(guest_cpu *c, uint32_t v) { c->r[0] = v; }
inline void ig_ret64(guest_cpu *c, uint64_t v) { c->r[0] = (uint32_t)v, c->r[1] = (uint32_t)(v >> 32); }
inline void ig_ret_f32(guest_cpu *c, float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  c->r[0] = u;
}
inline void ig_ret_f64(guest_cpu *c, double d) {
  uint64_t u;
  memcpy(&u, &d, 8);
  ig_ret64(c, u);
}
void ig_ret_enum(guest_cpu *c, const ig_enum_map *m, int32_t host);
// A record result written through the out pointer (n floats); r0 keeps the pointer.
void ig_ret_rec(guest_cpu *c, uint32_t out, const float *v, int n);
// A pointer into ImGui's own memory: the guest address when it lies in the guest window, else 0 with a
// once-per-function line.
void ig_ret_ptr(guest_cpu *c, ig_fn *f, const void *p);
// 1.92.8's English name of an ImGuiKey (or of one modifier flag): "None", the key's name, or "Unknown".
const char *ig_key_name(uint32_t key);
// 1.92.8's text of a key chord (modifiers, then the key).
std::string ig_key_chord_name(uint32_t chord);
