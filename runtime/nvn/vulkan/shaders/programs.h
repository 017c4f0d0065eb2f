// Programs as the renderer draws with them: both stages translated, compiled and reflected, with their
// descriptor set layouts and pipeline layout, found by an identity key (addresses, valid within one run)
// or by a content key (what the code is, the same in every run) that names them in the disk cache.
#pragma once
#include <vulkan/vulkan.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "nvn/maxwell/maxwell.h"
#include "nvn/vulkan/shaders/spirv_reflect.h"

struct nvn_program;
struct pipeline_entry;

// The word-wise hash behind program keys, pipeline keys and the pipeline list.
uint64_t hash_words(uint64_t seed, const void *bytes, size_t n);
// Content hash of one stage's code (128-byte program header, then 8-byte words up to the end word).
uint64_t code_hash_bytes(const uint8_t *code, uint64_t size);
uint64_t code_hash(uint64_t address, uint64_t size);  // of guest code; 0 when not readable
uint64_t prog_identity_key(uint64_t vs_code, uint64_t fs_code, const translation_key &vs_key,
                           const translation_key &fs_key);
uint64_t prog_content_key(const uint64_t code_hashes[2], const translation_key &vs_key,
                          const translation_key &fs_key);

enum : int { PROG_BUILDING = 0, PROG_READY = 1, PROG_FAILED = 2, PROG_CACHED = 3 };
enum : uint32_t { PROG_SLOTS = 16384, PROG_BINDINGS = 96, PROG_CODE_DEFAULT = 0x10000 };

struct vk_program {
  translation_result *vs_result, *fs_result;
  uint64_t vs_code, fs_code;
  uint64_t vs_size, fs_size;
  translation_key vs_key, fs_key;
  VkShaderModule vs_module, fs_module;
  spirv_binding bindings[PROG_BINDINGS];
  uint32_t binding_count;
  VkDescriptorSetLayout set_layouts[2];
  VkPipelineLayout layout;
  std::atomic<int> status;
  uint64_t requested_ns;
  uint64_t code_hashes[2];
  uint64_t content_key;
  uint64_t src_offset;
  uint32_t vs_len, fs_len;
  uint8_t in_cache;
  uint8_t requested;
  uint8_t prewarm;  // made by the prewarm, which counts it off when it is compiled
  uint8_t from_list;  // made for a pipeline-list record before any draw asked for it
  uint8_t stored_text;  // the texts being compiled were read from programs.src
  uint64_t rec_offset;  // where its record stands in programs.bin (0: none)
  std::atomic<uint64_t> spirv_cached[2];  // SPIR-V keys of stages made from cache/spirv words (0: fresh)
  // While no pipeline has been built from them, the texts of stages made from cache/spirv words, so a
  // pipeline that fails from them can have them compiled again; and the modules' users (pipeline builds
  // under way) and replaced modules, destroyed once nobody builds with them. All under module_lock.
  std::mutex module_lock;
  char *stage_text[2];
  uint32_t vs_binding_count;
  uint32_t module_users;
  VkShaderModule retired[2];
  pipeline_entry *pending;
  void *fsr_capture;
};

struct prog_slot {
  uint64_t key;
  vk_program *program;
};
extern prog_slot prog_tab[PROG_SLOTS];
extern prog_slot progcache_tab[PROG_SLOTS];
// The slot holding the key or the first empty one on its probe path; null after PROG_SLOTS probes.
prog_slot *prog_probe(prog_slot *tab, uint64_t key);

// Null without both a vertex and a fragment stage, or when no further program fits the table (the
// draw is skipped).
vk_program *get_program(const nvn_program *program, const translation_key &vs_key, const translation_key &fs_key);
vk_program *new_program();
// The program a pipeline-list record names, found by its content key or made from the code the prewarm
// met: a cached program nobody asked for yet is queued for loading; a new one (*fresh set) is entered
// in the cache table and left for the caller to queue for translation once its entries are attached.
vk_program *prog_for_list(const uint64_t code[2], const uint64_t size[2], const uint64_t code_hashes[2],
                          const translation_key &vs_key, const translation_key &fs_key, bool *fresh);
// Makes the upscaler's capture variant of a vertex text for a compiled program (kept in fsr_capture);
// set by object motion when it is on, null otherwise.
extern void *(*prog_capture_new)(const char *vertex_glsl);
// Jobs of the shader queues.
bool translate_core(vk_program *p, bool prewarm);
void translate_program(void *p);
void compile_program(void *p);
void prewarm_compile(void *p);
// The modules a pipeline build uses, taken before it and given back after it (built: the pipeline was
// made, so the modules are good and their texts no longer kept).
void prog_modules_take(vk_program *p, VkShaderModule used[2]);
void prog_modules_give(vk_program *p, bool built);
// A pipeline failed with these modules: stages made from cache/spirv words drop their files and are
// compiled again from their texts, once. True when the program now has other modules to try (made here
// or by another build that failed the same way); failures from fresh words stay failures.
bool prog_modules_again(vk_program *p, const VkShaderModule used[2]);
// Queues the pipeline builds that waited for this program, or fails them with it.
void prewarm_pipelines(vk_program *p);
// Adds the time since the program was requested to the latency statistics.
void prog_add_latency(vk_program *p);

// The compute entry made per compute shader: its program, the compute translation, the pipeline and
// the three local sizes given to the shader as specialisation constants 0, 1 and 2.
struct vk_compute {
  vk_program prog;
  translation_result *result;
  VkPipeline pipeline;
  uint32_t local_size[3];
};
void build_compute(void *entry);
// Translates compute code (0x10000 bytes when the program gives no size) under the translate lock, with
// the global-memory window the graphics stages use; never null, text null on failure.
translation_result *translate_compute(uint64_t code, uint64_t size);

// Prewarm progress for the loading screen: true while prewarm work is left; either output may be null.
bool shader_prewarm_progress(uint64_t *done, uint64_t *created);
void skip_draw(std::atomic<uint64_t> &counter, uint64_t frame);

extern std::mutex progcache_lock;
extern std::atomic<uint64_t> stat_prog_cached, stat_compiles, stat_skip_prog, stat_skip_pipe, stat_skipped,
    stat_skip_frames, stat_pw_failed, pw_total_new, pw_total_known, pw_created;
extern std::atomic<int64_t> stat_pw_left;
// Translation jobs and the time from a draw first needing a program to its readiness, and the programs
// the prewarm translated or found cached (read and reset by the renderer's report).
extern std::atomic<uint64_t> stat_job_n, stat_job_ns, stat_job_max, stat_latency_n, stat_latency_ns,
    stat_latency_max, stat_pw_new, stat_pw_known;
// SPIR-V compilation of programs (both stages of a graphics program, or a compute shader), per job.
extern std::atomic<uint64_t> stat_spirv_n, stat_spirv_ns, stat_spirv_max;

// ---- program_cache.cpp ----
struct progcache_header {
  char magic[8];     // "VORNPRG"
  uint64_t version;  // changes with every runtime build
};
const char *progcache_build_id();
uint64_t progcache_version();
progcache_header progcache_expected_header();
// Opens cache/programs.bin and cache/programs.src on the first program lookup (once); marks the cache
// ready for the prewarm workers, which wait for it.
void progcache_open();
void progcache_wait_ready();
bool progcache_on();
// Appends a translated program's texts and record; sets in_cache, src_offset and the lengths.
void progcache_append(vk_program *p);
// Rebuilds a cached program from its stored texts (a compile-queue job).
void load_program(void *p);
// Marks the program's record in programs.bin dropped (its texts do not compile): later runs skip it and
// the program's next translation is stored anew.
void progcache_drop(vk_program *p);
