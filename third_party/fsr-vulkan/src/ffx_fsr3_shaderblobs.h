// Shader blobs of the upscaler's passes, compiled from GLSL at run time: the file table of the upscaler's
// sources, the pass table, permutation defines, a blob cache filled once per permutation (with warm-up
// threads), and a small SPIR-V scanner that reads each blob's resource bindings.
#pragma once
#include <cstddef>
#include <cstdint>

// One pass permutation: SPIR-V and the resources it binds, by class, each with names, binding numbers,
// array counts and descriptor sets (the arrays live in the blob entry and stay valid for the process).
struct ffx_shader_blob {
  const uint8_t *data;
  uint32_t size;  // bytes
  uint32_t cbv_count;
  const char *const *cbv_names;
  const uint32_t *cbv_bindings, *cbv_counts, *cbv_sets;
  uint32_t srv_texture_count;
  const char *const *srv_texture_names;
  const uint32_t *srv_texture_bindings, *srv_texture_counts, *srv_texture_sets;
  uint32_t uav_texture_count;
  const char *const *uav_texture_names;
  const uint32_t *uav_texture_bindings, *uav_texture_counts, *uav_texture_sets;
  uint32_t srv_buffer_count, uav_buffer_count;  // always 0: the scanner refuses storage buffers
  uint32_t sampler_count;
  const char *const *sampler_names;
  const uint32_t *sampler_bindings, *sampler_counts, *sampler_sets;
};

// Permutation word: bits 0-5 the options below, bit 6 wave64, bit 7 half precision.
enum {
  FSR3_OPT_LANCZOS = 1,
  FSR3_OPT_HDR = 2,
  FSR3_OPT_LOW_RES_MV = 4,
  FSR3_OPT_JITTERED_MV = 8,
  FSR3_OPT_INVERTED_DEPTH = 16,
  FSR3_OPT_SHARPENING = 32,
  FSR3_OPT_WAVE64 = 64,
  FSR3_OPT_HALF = 128,
};
enum { FSR3_PASS_COUNT = 11, FSR3_ENTRY_COUNT = 10 };
// The passes the runtime's upscaler runs; the others are pass-through shaders it never dispatches.
enum { FSR3_PASS_DILATE = 0, FSR3_PASS_ACCUMULATE = 6, FSR3_PASS_ACCUMULATE_SHARPEN = 7, FSR3_PASS_SHARPEN = 8 };

struct ffx_glsl_file {
  const char *name;
  const char *text;
};
extern const ffx_glsl_file ffx_fsr3_glsl_files[];
extern const uint32_t ffx_fsr3_glsl_file_count;

struct fsr3_pass {
  const char *entry;  // file of the pass's main
  uint32_t slot;      // index of that entry among the distinct entries (passes 6 and 7 share one)
  bool half;          // half-precision capable
};
extern const fsr3_pass fsr3_passes[FSR3_PASS_COUNT];

extern "C" {
// 0, or 0x8000000D (the blob cleared) for an unknown pass or a permutation that failed to build.
uint32_t fsr3UpscalerGetPermutationBlobByIndex(uint32_t pass, uint32_t options, ffx_shader_blob *out);
uint32_t fsr3UpscalerIsWave64(uint32_t options, bool *out);
// The text of a source file by exact name, else by the last path component of both names; null if none.
const char *ffxFsr3GlslFile(const char *name, size_t *out_size);
// FNV-1a 64 over every file's name and text in table order, lowest bit set; computed once.
uint64_t ffxFsr3GlslHash();
}

// The same hash over any table (the sources' hash is this over ffx_fsr3_glsl_files).
uint64_t fsr3_glsl_hash_of(const ffx_glsl_file *files, uint32_t count);
// The defines of a permutation, in order, into out (at most 16); returns how many.
int fsr3_defines(uint32_t pass, uint32_t options, char out[][80]);
// The cache slot of (pass, options): entry x 128 + half x 64 + options bits 0-5; -1 for an unknown pass.
int fsr3_slot(uint32_t pass, uint32_t options);
// How many blobs were compiled so far (each build counts once, whatever its outcome).
uint32_t fsr3_builds();

// SPIR-V scanner: the variables of a module that have a Binding decoration.
struct fsr3_var {
  uint32_t set, binding, count;
  uint32_t cls;  // 0 constant buffer, 1 sampled image, 2 storage image, 3 sampler
  bool used;
  char name[64];
};
// False for a malformed module or a bound variable of another kind (storage buffer, runtime array ...).
bool fsr3_scan(const uint32_t *words, size_t count, fsr3_var *out, uint32_t cap, uint32_t *out_count);

// Benchmark seam: blobs requested while this is on are built (and kept apart) with the passes sharing
// their workgroup's texels through workgroup memory (VORN_TU_SHARED_TILES).
void fsr3_set_shared_tiles(bool on);

// Test seam: the thread starter of the warm-up threads (throws std::system_error as std::thread does).
typedef void (*fsr3_thread_starter)(void (*fn)(uint32_t pass, uint32_t options), uint32_t pass, uint32_t options);
extern fsr3_thread_starter fsr3_start_thread;
