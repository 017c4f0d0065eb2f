// The console GPU's shader translator: one Maxwell program (64-bit instruction words, with the 128-byte
// program header of graphics stages) becomes the text of one GLSL 460 shader for Vulkan, plus a record of
// the resources it uses. The record is stored byte for byte in the program cache, so its layout is fixed.
#pragma once
#include <cstddef>
#include <cstdint>

enum { MAXWELL_VERTEX = 0, MAXWELL_FRAGMENT = 1, MAXWELL_COMPUTE = 5 };

// One texture slot of a translated shader; slot n is bound at binding 32 + n.
struct maxwell_texture_slot {
  uint32_t handle_offset;  // handle index x 4: byte offset of the handle word in the handle buffer
  uint8_t type;            // 0 1D, 1 2D, 2 3D, 3 cube, 4 2D array, 5 cube array, 6 1D array
  uint8_t shadow;
  uint8_t array;
  uint8_t reserved[13];
};
static_assert(sizeof(maxwell_texture_slot) == 20);

// The pipeline state that changes the text. Built by the draw path; bytes not read by a stage stay zero.
struct translation_key {
  uint8_t attr_type[32];    // vertex: generic attribute n is 0 float, 1 int, 2 uint
  uint8_t target_type[8];   // fragment: render target t, same coding
  uint8_t depth_remap;      // vertex: clip z from [-w, w] to [0, w]
  uint8_t flip_y;           // vertex: negate clip y
  uint8_t flip_x;           // vertex: negate clip x; fragment: mirror the fragment x coordinate
  uint8_t unused43;
  uint32_t vertex_outputs;  // fragment: varyings the vertex stage writes
  uint8_t form;             // always 1
  uint8_t alpha_func;       // fragment: 0 none, 1 never ... 7 greater or equal
  uint8_t alpha_samples;    // fragment: samples of the coverage form of the alpha test (2 or more)
  uint8_t variant;          // not read: a renderer variant that only keys the program
};
static_assert(sizeof(translation_key) == 52);
static_assert(offsetof(translation_key, target_type) == 32 && offsetof(translation_key, depth_remap) == 40);
static_assert(offsetof(translation_key, flip_x) == 42 && offsetof(translation_key, vertex_outputs) == 44);
static_assert(offsetof(translation_key, form) == 48 && offsetof(translation_key, alpha_func) == 49);
static_assert(offsetof(translation_key, alpha_samples) == 50 && offsetof(translation_key, variant) == 51);

struct translation_result {
  uint32_t stage;  // 0 vertex, 1 fragment, 5 compute
  uint32_t reserved0;
  char *text;  // NUL-terminated GLSL (malloc), null when translation failed
  uint32_t cbuf_mask;
  uint32_t cbuf_bytes[18];
  uint32_t cbuf_indexed_mask;
  uint32_t texture_count;
  maxwell_texture_slot textures[64];
  uint32_t input_mask;
  uint32_t output_mask;
  uint8_t writes_depth;
  uint8_t uses_discard;
  uint8_t writes_point_size;
  uint8_t uses_gmem;
  uint8_t uses_gfast;
  uint8_t writes_gfast;
  uint8_t uses_tint;
  uint8_t uses_rscale;
  uint32_t reserved1;
  uint32_t insn_count;
  char error[256];
  uint32_t reserved2;
};
static_assert(sizeof(translation_result) == 1664);
static_assert(offsetof(translation_result, text) == 8 && offsetof(translation_result, cbuf_mask) == 16);
static_assert(offsetof(translation_result, cbuf_bytes) == 20 && offsetof(translation_result, cbuf_indexed_mask) == 92);
static_assert(offsetof(translation_result, texture_count) == 96 && offsetof(translation_result, textures) == 100);
static_assert(offsetof(translation_result, input_mask) == 1380 && offsetof(translation_result, output_mask) == 1384);
static_assert(offsetof(translation_result, writes_depth) == 1388 && offsetof(translation_result, uses_discard) == 1389);
static_assert(offsetof(translation_result, writes_point_size) == 1390 && offsetof(translation_result, uses_gmem) == 1391);
static_assert(offsetof(translation_result, uses_gfast) == 1392 && offsetof(translation_result, writes_gfast) == 1393);
static_assert(offsetof(translation_result, uses_tint) == 1394 && offsetof(translation_result, uses_rscale) == 1395);
static_assert(offsetof(translation_result, insn_count) == 1400 && offsetof(translation_result, error) == 1404);
static_assert(offsetof(translation_result, reserved2) == 1660);

// Never null. size counts the header of graphics stages (at least 128 for them). Success: text != null.
// Not reentrant: callers hold the renderer's translate lock.
translation_result *maxwell_translate(const void *code, size_t size, int stage, const translation_key *key);
void maxwell_free(translation_result *result);

// The guest global-memory window that binding 17 stands for; read while global accesses are translated.
extern uint64_t maxwell_gmem_base;
extern uint64_t maxwell_gmem_size;
