// Programs: the draw path finds them by an identity key, the disk cache and the prewarm by a content
// key; translation runs on the translate worker, compilation and layouts on the compile workers.
#include "nvn/vulkan/shaders/programs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "core/contract.h"
#include "nvn/nvn_program.h"
#include "nvn/vulkan/hdr/hdr.h"
#include "nvn/vulkan/shaders/pipelines.h"
#include "nvn/vulkan/shaders/shader_jobs.h"
#include "nvn/vulkan/vk.h"
#include "shell/config.h"
#include "shell/log.h"
#include "shell/plat.h"

// Turns guest shader code into Vulkan modules and layouts on worker queues while draws look the
// programs up. get_program tries prog_tab, then progcache_tab; a program found in neither runs
// through translate_program and compile_program, while a cached one starts at load_program. The
// status field carries the progress between threads, and whatever a draw needs is written before
// PROG_READY is set. Prewarm enters its programs in progcache_tab alone, where a later draw finds
// them by content. Compute shaders take a shorter path through translate_compute and
// build_compute.
prog_slot prog_tab[PROG_SLOTS];
// Lookups and insertions hold progcache_lock. Two identity keys with equal code and equal key
// material share one vk_program here.
prog_slot progcache_tab[PROG_SLOTS];
std::mutex progcache_lock;
static std::mutex translate_lock;  // the translator is not reentrant

std::atomic<uint64_t> stat_prog_cached, stat_compiles, stat_skip_prog, stat_skip_pipe, stat_skipped,
    stat_skip_frames, stat_pw_failed, pw_total_new, pw_total_known, pw_created;
std::atomic<uint64_t> stat_job_n, stat_job_ns, stat_job_max, stat_latency_n, stat_latency_ns, stat_latency_max;
// Prewarm jobs not yet finished: raised by backend_program_created, lowered once for each job by
// count_off.
std::atomic<int64_t> stat_pw_left;
std::atomic<uint64_t> stat_pw_new, stat_pw_known;
std::atomic<uint64_t> stat_spirv_n, stat_spirv_ns, stat_spirv_max;
static std::atomic<uint64_t> pw_t0;

// Takes eight bytes at a time, then the rest singly: 20 bytes are two words and four bytes. The
// seed h lets calls be chained. Stored content keys and the fragment hash compared in
// compile_program depend on the exact arithmetic.
uint64_t hash_words(uint64_t h, const void *bytes, size_t n) {
  const uint8_t *b = (const uint8_t *)bytes;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    memcpy(&w, b + i, 8);
    h = (h ^ w) * 0x9e3779b97f4a7c15ull;
    h ^= h >> 29;
  }
  for (; i < n; i++) h = (h ^ b[i]) * 0x100000001b3ull;
  return h ^ (h >> 32);
}

// Bits 0 to 19 and 44 to 51 of the word may hold anything.
static bool self_branch(uint64_t w) { return (w & 0xfff00ffffff00000ull) == 0xe2400fffff800000ull; }

// Hashes the 128 bytes of header and the code up to its end, as the given size may reach far
// beyond it. The result 0 stands for code too short to hash.
uint64_t code_hash_bytes(const uint8_t *code, uint64_t size) {
  if (size < 129) return 0;
  uint64_t max = (size - 128) / 8;
  // At most 512 KiB of code is scanned and hashed.
  if (max > 65536) max = 65536;
  uint64_t count = max;
  for (uint64_t i = 0; i < max; i++) {
    uint64_t w;
    memcpy(&w, code + 128 + 8 * i, 8);
    // Words 2 and 3 end the code only as a self branch; from word 5 on a zero word ends it as
    // well. Every fourth word, counted from 0, is not tested.
    bool end = (i == 2 || i == 3) ? self_branch(w) : (i >= 5 && i % 4 != 0 && (self_branch(w) || w == 0));
    if (end) {
      // The ending word is included: an end at word 6 gives 7 words, so 128 + 56 = 184 bytes are
      // hashed.
      count = i + 1;
      break;
    }
  }
  return hash_words(count ^ 0x84222325cbf29ce4ull, code, 128 + 8 * count);
}

// Guest code as host bytes, the size cut to the 32-bit guest space; null outside it.
static const uint8_t *guest_code(uint64_t address, uint64_t *size) {
  if (!g_guest_base || address >= (1ull << 32)) return nullptr;
  // Address 0xfffff000 with size 0x2000 is cut to 0x1000.
  if (*size > (1ull << 32) - address) *size = (1ull << 32) - address;
  return g_guest_base + address;
}

// Size 0 means the default size, as in get_program. The result is 0 when the address lies outside
// the guest space or the code is too short.
uint64_t code_hash(uint64_t address, uint64_t size) {
  if (size == 0) size = PROG_CODE_DEFAULT;
  const uint8_t *code = guest_code(address, &size);
  return code ? code_hash_bytes(code, size) : 0;
}

// The key material after the first step: the vertex key whole, and of the fragment key the render
// target types, the alpha test and (only when set) the variant bytes.
static uint64_t key_tail(uint64_t h, const translation_key &vs_key, const translation_key &fs_key) {
  const uint8_t *f = (const uint8_t *)&fs_key;
  h = hash_words(h, &vs_key, sizeof vs_key);
  // Bytes 44 to 47 must stay out of the hash: translate_core writes the vertex output mask there
  // after the key was made, and the same program would then get a second key.
  h = hash_words(h, f + 32, 8);
  h = hash_words(h, f + 49, 1);
  if (f[50]) h = hash_words(h, f + 50, 1);
  if (f[51]) h = hash_words(h, f + 51, 1);
  return h > 1 ? h : 1;  // 0 marks an empty slot
}

// Hashes the code addresses rather than the code, so a lookup for a draw reads no guest memory.
uint64_t prog_identity_key(uint64_t vs_code, uint64_t fs_code, const translation_key &vs_key,
                           const translation_key &fs_key) {
  uint64_t h = hash_words(0xcbf29ce484222325ull, &vs_code, 8);
  h = hash_words(h, &fs_code, 8);
  return key_tail(h, vs_key, fs_key);
}

// Independent of where the code lies, which is what lets a record from another run match.
uint64_t prog_content_key(const uint64_t code_hashes[2], const translation_key &vs_key,
                          const translation_key &fs_key) {
  return key_tail(hash_words(0xcbf29ce484222325ull, code_hashes, 16), vs_key, fs_key);
}

// Bounded: a full table answers null instead of probing for ever.
prog_slot *prog_probe(prog_slot *tab, uint64_t key) {
  // The mask works only while PROG_SLOTS is a power of two.
  uint64_t s = (key ^ (key >> 31)) & (PROG_SLOTS - 1);
  for (uint32_t n = 0; n < PROG_SLOTS; n++) {
    // Callers get either the key's slot or the empty one where it belongs, and have to compare the
    // key to tell which.
    if (tab[s].key == key || tab[s].key == 0) return &tab[s];
    s = (s + 1) & (PROG_SLOTS - 1);
  }
  return nullptr;
}

vk_program *new_program() { return new vk_program(); }

void prog_add_latency(vk_program *p) {
  // No draw has asked for this program, so there is no wait to measure.
  if (!p->requested_ns) return;
  uint64_t dt = plat_now_ns() - p->requested_ns;
  stat_timed(stat_latency_n, stat_latency_ns, stat_latency_max, dt);
}

static void fill_program(vk_program *p, uint64_t vc, uint64_t fc, uint64_t vsz, uint64_t fsz,
                         const uint64_t hashes[2], uint64_t content_key, const translation_key &vk,
                         const translation_key &fk) {
  p->vs_code = vc;
  p->fs_code = fc;
  p->vs_size = vsz;
  p->fs_size = fsz;
  p->code_hashes[0] = hashes[0];
  p->code_hashes[1] = hashes[1];
  p->content_key = content_key;
  p->vs_key = vk;
  p->fs_key = fk;
}

// Returns at once, often with a program that is still being built, so the caller has to look at
// its status. Null means that a stage is missing or the table is full.
vk_program *get_program(const nvn_program *po, const translation_key &vs_key, const translation_key &fs_key) {
  if ((po->stage_mask & 3) != 3) return nullptr;
  uint64_t vc = po->stages[NVN_STAGE_VERTEX].code, fc = po->stages[NVN_STAGE_FRAGMENT].code;
  uint64_t vsz = po->stages[NVN_STAGE_VERTEX].code_size, fsz = po->stages[NVN_STAGE_FRAGMENT].code_size;
  if (!vsz) vsz = PROG_CODE_DEFAULT;
  if (!fsz) fsz = PROG_CODE_DEFAULT;
  uint64_t id = prog_identity_key(vc, fc, vs_key, fs_key);
  prog_slot *slot = prog_probe(prog_tab, id);
  if (!slot) {
    // The table never shrinks: a program beyond it is refused, so its draws are skipped.
    if (LOG_FIRST_TIME()) log_printf("[shader] program table full (%u programs): further programs are not drawn\n",
                                     (unsigned)PROG_SLOTS);
    return nullptr;
  }
  // The usual case: a known program costs one probe. The code is hashed only on a miss below.
  if (slot->key == id) return slot->program;
  progcache_open();
  uint64_t hashes[2] = {0, 0}, ck = 0;
  vk_program *p = nullptr;
  if (progcache_on()) {
    hashes[0] = code_hash(vc, vsz);
    hashes[1] = code_hash(fc, fsz);
    ck = prog_content_key(hashes, vs_key, fs_key);
    // Held from the probe to the insertion, so that prewarm or prog_for_list cannot enter a second
    // program for the same content in between.
    std::unique_lock<std::mutex> g(progcache_lock);
    prog_slot *cs = prog_probe(progcache_tab, ck);
    if (cs && cs->key == ck && cs->program) {
      p = cs->program;
      g.unlock();
      slot->key = id;
      slot->program = p;
      stat_prog_cached++;
      int was;
      {
        // prewarm_compile decides under the same lock whether to free the texts. Either it sees
        // requested and compiles, or this draw sees PROG_CACHED and loads them again.
        std::lock_guard<std::mutex> r(ready_lock);
        p->requested = 1;
        was = p->status.load();
        if (was == PROG_CACHED) p->status.store(PROG_BUILDING);
        if (p->status.load() == PROG_BUILDING) p->requested_ns = plat_now_ns();
      }
      // Only the caller that moved the status from PROG_CACHED to PROG_BUILDING queues the load.
      if (was == PROG_CACHED) vk_run_job(load_program, p);
      return p;
    }
    p = new_program();
    fill_program(p, vc, fc, vsz, fsz, hashes, ck, vs_key, fs_key);
    p->requested = 1;
    p->requested_ns = plat_now_ns();
    // With the content table full, the program lives in prog_tab alone.
    if (cs) {
      cs->key = ck;
      cs->program = p;
    }
  } else {
    p = new_program();
    // With the cache off the hashes and the content key stay 0; compile_program computes the
    // fragment hash when it needs it.
    fill_program(p, vc, fc, vsz, fsz, hashes, ck, vs_key, fs_key);
    p->requested = 1;
    p->requested_ns = plat_now_ns();
  }
  slot->key = id;
  slot->program = p;
  // The third argument is false for work that a draw waits for and true for prewarm.
  enqueue(translate_q, JOB_TRANSLATE_WORKERS, false, translate_program, p);
  return p;
}

// Finds or makes a program by content, without an entry in prog_tab. A cached one is sent to load;
// a new one is only entered in the table, and fresh tells the caller that nothing has been queued
// for it.
vk_program *prog_for_list(const uint64_t code[2], const uint64_t size[2], const uint64_t hashes[2],
                          const translation_key &vs_key, const translation_key &fs_key, bool *fresh) {
  uint64_t ck = prog_content_key(hashes, vs_key, fs_key);
  *fresh = false;
  std::unique_lock<std::mutex> g(progcache_lock);
  prog_slot *cs = prog_probe(progcache_tab, ck);
  if (cs && cs->key == ck && cs->program) {
    vk_program *p = cs->program;
    g.unlock();
    bool load = false;
    {
      std::lock_guard<std::mutex> r(ready_lock);
      // A requested program is left alone, as get_program has already dealt with its loading.
      if (p->status.load() == PROG_CACHED && !p->requested) {
        p->status.store(PROG_BUILDING);
        load = true;
      }
    }
    if (load) vk_run_job(load_program, p);
    return p;
  }
  vk_program *p = new_program();
  fill_program(p, code[0], code[1], size[0], size[1], hashes, ck, vs_key, fs_key);
  p->from_list = 1;
  if (cs) {
    cs->key = ck;
    cs->program = p;
  }
  *fresh = true;
  return p;
}

static void save_glsl(const char *text, uint64_t code, const char *stage) {
  static int on = -1;
  if (on < 0) on = getenv("VORN_SAVE_GLSL") != nullptr;
  if (!on || !text) return;
  mkdir("build", 0755);
  mkdir("build/glsl", 0755);
  char path[128];
  // Named by code address: a vertex shader at 0x1234 goes to build/glsl/1234_vs.glsl, and a later
  // text for the same address and stage name replaces it.
  snprintf(path, sizeof path, "build/glsl/%llx_%s.glsl", (unsigned long long)code, stage);
  if (FILE *f = fopen(path, "wb")) {
    fputs(text, f);
    fclose(f);
  }
}

static void fail_program(vk_program *p) {
  prog_add_latency(p);
  set_status(p->status, PROG_FAILED);
  prewarm_pipelines(p);
}

static translation_result *translate_stage(uint64_t code, uint64_t size, int stage, const translation_key *key) {
  const uint8_t *bytes = guest_code(code, &size);
  static const uint8_t none[8] = {};
  // Code outside the guest space goes in as an empty program with a valid pointer.
  return maxwell_translate(bytes ? bytes : none, bytes ? size : 0, stage, key);
}

// Translates both stages and appends the result to the disk cache. On false the program has
// already been marked failed, so callers must not queue it for compiling.
bool translate_core(vk_program *p, bool prewarm) {
  maxwell_gmem_base = 0x8000000;
  maxwell_gmem_size = 0xA0000000;
  uint64_t t0 = plat_now_ns();
  {
    std::lock_guard<std::mutex> g(translate_lock);
    p->vs_result = translate_stage(p->vs_code, p->vs_size, 0, &p->vs_key);
    if (p->vs_result->text) {
      // The fragment translation needs to know which outputs the vertex shader writes, so the
      // vertex stage has to come first.
      memcpy((uint8_t *)&p->fs_key + 44, &p->vs_result->output_mask, 4);
      p->fs_result = translate_stage(p->fs_code, p->fs_size, 1, &p->fs_key);
    }
  }
  uint64_t dt = plat_now_ns() - t0;
  stat_timed(stat_job_n, stat_job_ns, stat_job_max, dt);
  // fs_result can be null here, as a failed vertex stage skips the fragment one.
  if (p->vs_result->text && p->fs_result && p->fs_result->text) {
    static std::atomic<int> gmem_logs;
    if (!prewarm && (p->vs_result->uses_gmem || p->fs_result->uses_gmem) && gmem_logs++ < 10)
      log_printf("[shader] program %llx/%llx reads global memory (not available: zeros)\n",
                 (unsigned long long)p->vs_code, (unsigned long long)p->fs_code);
    const uint8_t *fk = (const uint8_t *)&p->fs_key;
    save_glsl(p->vs_result->text, p->vs_code, "vs");
    if (fk[49]) {
      char name[32];
      // Alpha test byte 7 with byte 50 set gives the name fs_at7c.
      snprintf(name, sizeof name, "fs_at%d%s", fk[49], fk[50] ? "c" : "");
      save_glsl(p->fs_result->text, p->fs_code, name);
    } else {
      save_glsl(p->fs_result->text, p->fs_code, "fs");
    }
    // Has to happen before compiling, which frees the texts; it also sets in_cache, which
    // prewarm_compile looks at.
    progcache_append(p);
    return true;
  }
  if (prewarm) {
    stat_pw_failed++;
  } else if (!p->vs_result->text) {
    log_printf("[shader] VS translate failed: %s (code %llx)\n", p->vs_result->error, (unsigned long long)p->vs_code);
  } else {
    log_printf("[shader] FS translate failed: %s (code %llx)\n", p->fs_result->error, (unsigned long long)p->fs_code);
  }
  fail_program(p);
  return false;
}

// Runs on the caller's thread and waits for the translator's lock. The caller gets the result even
// when its text is null.
translation_result *translate_compute(uint64_t code, uint64_t size) {
  maxwell_gmem_base = 0x8000000;
  maxwell_gmem_size = 0xA0000000;
  translation_result *r;
  {
    std::lock_guard<std::mutex> g(translate_lock);
    r = translate_stage(code, size, MAXWELL_COMPUTE, nullptr);
  }
  save_glsl(r->text, code, "cs");
  return r;
}

void translate_program(void *arg) {
  vk_program *p = (vk_program *)arg;
  if (translate_core(p, false)) enqueue(compile_q, JOB_COMPILE_WORKERS, false, compile_program, p);
}

// Optional hook: while it is null, compile_program builds no capture variant.
void *(*prog_capture_new)(const char *vertex_glsl);

static void free_texts(vk_program *p) {
  for (translation_result *r : {p->vs_result, p->fs_result})
    if (r) {
      // Only the text goes; the rest of the result stays with the program.
      free(r->text);
      r->text = nullptr;
    }
}

static char *read_override(uint64_t fs_code) {
  char path[96];
  snprintf(path, sizeof path, "glsl_override/%llx_fs.glsl", (unsigned long long)fs_code);
  FILE *f = fopen(path, "rb");
  if (!f) return nullptr;
  log_printf("[shader] using %s\n", path);
  char *text = nullptr;
  if (fseek(f, 0, SEEK_END) == 0) {
    long n = ftell(f);
    if (n >= 0 && fseek(f, 0, SEEK_SET) == 0) {
      text = (char *)malloc((size_t)n + 1);
      // A short read gives null, and the shader is compiled without the override.
      if (fread(text, 1, (size_t)n, f) == (size_t)n) {
        text[n] = 0;
      } else {
        free(text);
        text = nullptr;
      }
    }
  }
  fclose(f);
  return text;
}

static VkPipelineLayout make_pipeline_layout(const VkDescriptorSetLayout *sets, uint32_t n) {
  VkPipelineLayoutCreateInfo ci = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  ci.setLayoutCount = n;
  ci.pSetLayouts = sets;
  VkPipelineLayout l = VK_NULL_HANDLE;
  VK_CHECK(vkCreatePipelineLayout(g_vk.dev, &ci, nullptr, &l));
  return l;
}

// One stage's words and module. Words from cache/spirv that give no module are dropped and the text is
// compiled again, once. False when the text does not compile.
static bool stage_build(const char *text, int stage, const char *name, uint32_t **words, size_t *n,
                        VkShaderModule *module, std::atomic<uint64_t> &cached) {
  *module = VK_NULL_HANDLE;
  for (int attempt = 0; attempt < 2; attempt++) {
    *words = vk_glsl_to_spirv(text, stage, name, n);
    if (!*words) return false;
    uint64_t key = 0;
    // Asked right after the compile it refers to, before another one can replace the answer.
    bool from_cache = vk_spirv_last_cached(&key);
    // Kept so that a pipeline failure later on can still drop these words from the disk cache.
    cached = from_cache ? key : 0;
    *module = vk_module(*words, *n);
    // True with a null module means that the text compiled but the driver refused the words, so
    // callers check the module as well. The words belong to the caller.
    if (*module || !from_cache || attempt) return true;
    free(*words);
    vk_spirv_drop(key, name);
  }
  return true;
}

// The texts read from programs.src do not compile (the file was damaged): the record is dropped and the
// program translated again from its code, when the code this run has at its addresses is the same.
static void translate_again(vk_program *p) {
  log_printf("[shader] program %016llx: its stored texts do not compile: dropped, translating it again\n",
             (unsigned long long)p->content_key);
  // Dropped first, so that the new translation appends a record of its own.
  progcache_drop(p);
  free_texts(p);
  // The addresses may come from an earlier run, where other code may have been loaded; equal
  // hashes show that the translator would read the same program.
  if (code_hash(p->vs_code, p->vs_size) == p->code_hashes[0] && code_hash(p->fs_code, p->fs_size) == p->code_hashes[1]) {
    enqueue(translate_q, JOB_TRANSLATE_WORKERS, false, translate_program, p);
    return;
  }
  log_printf("[shader] program %016llx: its code is not at %llx/%llx in this run: not drawn\n",
             (unsigned long long)p->content_key, (unsigned long long)p->vs_code, (unsigned long long)p->fs_code);
  prog_add_latency(p);
  set_status(p->status, PROG_FAILED);
  prewarm_pipelines(p);
}

// A game fragment shader as it is compiled: with the guard that keeps NaN and infinite colours out of
// its outputs (the caller frees the result; null when the text needs none).
static char *guarded_fs(const char *text) { return vk_hdr_guard_fs(text); }

// Builds both modules, the bindings and the layouts from the two texts, then frees the texts. It
// ends in PROG_READY or PROG_FAILED, except when stored texts are at fault: then translate_again
// decides.
void compile_program(void *arg) {
  vk_program *p = (vk_program *)arg;
  size_t vn = 0, fn = 0;
  uint32_t *vw = nullptr, *fw = nullptr;
  VkShaderModule vm = VK_NULL_HANDLE, fm = VK_NULL_HANDLE;
  uint64_t t0 = plat_now_ns();
  bool vs_ok = stage_build(p->vs_result->text, 0, "vs", &vw, &vn, &vm, p->spirv_cached[0]);
  uint64_t spirv_ns = plat_now_ns() - t0;
  const uint8_t *fk = (const uint8_t *)&p->fs_key;
  const char *fs_text = p->fs_result->text;
  // Still 0 when the program was made with the cache off; the comparison below needs it.
  if (!p->code_hashes[1]) p->code_hashes[1] = code_hash(p->fs_code, p->fs_size);
  // The game's own FXAA pass is replaced by the renderer's.
  if (p->code_hashes[1] == 0x8530ded68f4407dfull && !fk[49] && !fk[50] && !fk[32] && (fk[44] & 2)) {
    if (const char *fxaa = vk_builtin_source("fxaa.frag.game")) fs_text = fxaa;
  }
  // An HDR pass draws through its variant; every other game fragment shader gets the guard.
  int hdr_pass = fk[51];
  // A replaced text is neither wrapped nor guarded. guard owns the wrapped text and must outlive
  // fs_text, which may point into it.
  char *guard = fs_text != p->fs_result->text ? nullptr : hdr_pass ? vk_hdr_wrap_fs(fs_text, hdr_pass) : guarded_fs(fs_text);
  if (guard) fs_text = guard;
  char *over = getenv("VORN_GLSL_OVERRIDE") ? read_override(p->fs_code) : nullptr;
  // The override wins over the replacement, the HDR variant and the guard.
  if (over) fs_text = over;
  t0 = plat_now_ns();
  // After a vertex failure the fragment stage is not tried and counts as failed.
  bool fs_ok = vs_ok && stage_build(fs_text, 1, hdr_pass ? "fs_hdr" : "fs", &fw, &fn, &fm, p->spirv_cached[1]);
  spirv_ns += plat_now_ns() - t0;
  if (hdr_pass && vs_ok)
    log_printf("[hdr] HDR variant of pass %d (fragment program %016llx): %s%s\n", hdr_pass,
               (unsigned long long)p->code_hashes[1], fs_ok ? "built" : "FAILED to compile", guard ? "" : " (not wrapped)");
  // A fragment text compiled as stored, or wrapped (guard, HDR variant) around the stored one, that fails
  // is the file's damage; the renderer's own replacements and an override are not.
  bool fs_stored = !over && (fs_text == p->fs_result->text || (guard && fs_text == guard));
  bool stored_fault = p->stored_text && (!vs_ok || (!fs_ok && fs_stored));
  // Cleared so that a program translated again ends as failed if it fails once more, instead of
  // going round for ever.
  p->stored_text = 0;
  int status = PROG_FAILED;
  if (vs_ok && fs_ok) {
    uint32_t nv = vk_reflect(vw, vn, p->bindings, PROG_BINDINGS);
    // Fragment bindings follow the vertex ones: with 3 and 5 of them, indices 3 to 7 are the
    // fragment's. prog_modules_again compares each stage by this split.
    uint32_t n = nv + vk_reflect(fw, fn, p->bindings + nv, PROG_BINDINGS - nv);
    p->binding_count = n;
    {
      std::lock_guard<std::mutex> g(p->module_lock);
      p->vs_module = vm;
      p->fs_module = fm;
      p->vs_binding_count = nv;
      const char *texts[2] = {p->vs_result->text, fs_text};
      for (int i = 0; i < 2; i++) {
        free(p->stage_text[i]);
        // The text is kept only for words that came from the disk cache; prog_modules_again
        // compiles it anew if they make no pipeline.
        p->stage_text[i] = p->spirv_cached[i].load() ? strdup(texts[i]) : nullptr;
      }
    }
    p->set_layouts[0] = vk_set_layout(p->bindings, n, 0, VK_SHADER_STAGE_VERTEX_BIT);
    p->set_layouts[1] = vk_set_layout(p->bindings, n, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
    p->layout = make_pipeline_layout(p->set_layouts, 2);
    // With object motion on, the capture variant of the vertex shader (built when a draw first wants it).
    if (prog_capture_new && !p->fsr_capture) p->fsr_capture = prog_capture_new(p->vs_result->text);
    free_texts(p);
    stat_compiles++;
    stat_timed(stat_spirv_n, stat_spirv_ns, stat_spirv_max, spirv_ns);
    // Both texts may compile and a module still be null; the program then stays failed.
    if (p->vs_module && p->fs_module) status = PROG_READY;
  } else {
    if (vm) vkDestroyShaderModule(g_vk.dev, vm, nullptr);
    if (fm) vkDestroyShaderModule(g_vk.dev, fm, nullptr);
  }
  free(over);
  free(guard);
  free(vw);
  free(fw);
  // Returns without setting a status: the program is either on its way through the translator
  // again or marked failed in there.
  if (stored_fault) {
    translate_again(p);
    return;
  }
  prog_add_latency(p);
  // Set last, after the modules, bindings and layouts that a reader of PROG_READY will use.
  set_status(p->status, status);
  prewarm_pipelines(p);
}

void build_compute(void *arg) {
  vk_compute *c = (vk_compute *)arg;
  vk_program &p = c->prog;
  const char *text = c->result ? c->result->text : nullptr;
  size_t n = 0;
  uint32_t *w = nullptr;
  VkShaderModule m = VK_NULL_HANDLE;
  uint64_t t0 = plat_now_ns();
  // A failed translation arrives here as a null text.
  if (!text || !stage_build(text, 5, "cs", &w, &n, &m, p.spirv_cached[0])) {
    set_status(c->prog.status, PROG_FAILED);
    return;
  }
  stat_timed(stat_spirv_n, stat_spirv_ns, stat_spirv_max, plat_now_ns() - t0);
  p.binding_count = vk_reflect(w, n, p.bindings, PROG_BINDINGS);
  free(w);
  p.set_layouts[0] = vk_set_layout(p.bindings, p.binding_count, 0, VK_SHADER_STAGE_COMPUTE_BIT);
  p.layout = make_pipeline_layout(p.set_layouts, 1);
  // Constants 0, 1 and 2 take the three 4-byte values of local_size at offsets 0, 4 and 8.
  VkSpecializationMapEntry map[3] = {{0, 0, 4}, {1, 4, 4}, {2, 8, 4}};
  VkSpecializationInfo spec = {3, map, sizeof c->local_size, c->local_size};
  VkComputePipelineCreateInfo ci = {VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  ci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  ci.stage.module = m;
  ci.stage.pName = "main";
  ci.stage.pSpecializationInfo = &spec;
  ci.layout = p.layout;
  VkResult r = m ? vkCreateComputePipelines(g_vk.dev, g_vk.pcache, 1, &ci, nullptr, &c->pipeline)
                 : VK_ERROR_INITIALIZATION_FAILED;
  // Words from cache/spirv that do not build are dropped and the text compiled again, once.
  if (uint64_t key = p.spirv_cached[0].exchange(0); r != VK_SUCCESS && key) {
    vk_spirv_drop(key, "cs");
    if (m) vkDestroyShaderModule(g_vk.dev, m, nullptr);
    m = VK_NULL_HANDLE;
    // The first words were freed after the reflection, so w holds only the new ones here.
    if (stage_build(text, 5, "cs", &w, &n, &m, p.spirv_cached[0])) free(w);
    ci.stage.module = m;
    r = m ? vkCreateComputePipelines(g_vk.dev, g_vk.pcache, 1, &ci, nullptr, &c->pipeline) : VK_ERROR_INITIALIZATION_FAILED;
  }
  // A compute program keeps its single module in the vertex slot.
  p.vs_module = m;
  stat_compiles++;
  if (r != VK_SUCCESS) log_printf("[compute] pipeline failed: %d\n", r);
  set_status(p.status, r == VK_SUCCESS ? PROG_READY : PROG_FAILED);
}

// ---- prewarm: every graphics program the game creates is translated and compiled in the background ----

struct prewarm_job {
  // Allocated by backend_program_created and deleted by prewarm_translate.
  uint64_t vs_code, fs_code, vs_size, fs_size;
};

static void count_off() {
  // Only the job that brings the count to 0 logs. This can happen several times in a run, with
  // totals that keep growing.
  if (--stat_pw_left != 0) return;
  double s = (double)(plat_now_ns() - pw_t0.load()) / 1e9;
  log_printf("[shader] prewarm: %llu programs translated, %llu already cached, %llu failed, %.1f s after the first one\n",
             (unsigned long long)pw_total_new.load(), (unsigned long long)pw_total_known.load(),
             (unsigned long long)stat_pw_failed.load(), s);
}

// The keys a draw computes for a program with an empty render state: only the form byte is set.
static translation_key empty_key() {
  translation_key k = {};
  k.form = 1;
  return k;
}

static void prewarm_translate(void *arg) {
  prewarm_job *j = (prewarm_job *)arg;
  // Holds the translate worker until progcache_open has finished, since the table cannot be
  // consulted before.
  progcache_wait_ready();
  vk_program *made = nullptr;
  if (progcache_on()) {
    uint64_t hashes[2] = {code_hash(j->vs_code, j->vs_size), code_hash(j->fs_code, j->fs_size)};
    translation_key vk = empty_key(), fk = empty_key();
    uint64_t ck = prog_content_key(hashes, vk, fk);
    plist_prewarm_match(j->vs_code, j->fs_code, j->vs_size, j->fs_size, hashes);
    std::lock_guard<std::mutex> g(progcache_lock);
    prog_slot *cs = prog_probe(progcache_tab, ck);
    // Makes a program only for an empty slot; a full table or an existing entry leaves made null.
    if (cs && !(cs->key == ck && cs->program)) {
      made = new_program();
      fill_program(made, j->vs_code, j->fs_code, j->vs_size, j->fs_size, hashes, ck, vk, fk);
      made->prewarm = 1;
      cs->key = ck;
      cs->program = made;
    }
  }
  delete j;
  if (!made) {
    // Jobs skipped because the cache is off or the table is full are counted as known too.
    stat_pw_known++;
    pw_total_known++;
    count_off();
    return;
  }
  stat_pw_new++;
  pw_total_new++;
  // A translated program is counted off at the end of prewarm_compile, a failed one right here, so
  // each job lowers the count once.
  if (translate_core(made, true))
    enqueue(compile_q, JOB_COMPILE_WORKERS, true, prewarm_compile, made);
  else
    count_off();
}

void prewarm_compile(void *arg) {
  vk_program *p = (vk_program *)arg;
  // Compiling fills the SPIR-V disk cache; the draw that needs the program then only loads it.
  size_t n = 0;
  free(vk_glsl_to_spirv(p->vs_result->text, 0, "vs", &n));
  // Guarded just as compile_program does it, so that the words put in the cache are those for the
  // text a draw will compile.
  char *guard = guarded_fs(p->fs_result->text);
  free(vk_glsl_to_spirv(guard ? guard : p->fs_result->text, 1, "fs", &n));
  free(guard);
  bool compile;
  {
    std::lock_guard<std::mutex> g(ready_lock);
    // Without a record the texts could not be read back later, so such a program is compiled now
    // even if no draw has asked for it.
    compile = p->requested || !p->in_cache;
    if (!compile) {
      free_texts(p);
      // From here on a draw finds PROG_CACHED and queues load_program, which reads the freed texts
      // from disk.
      p->status.store(PROG_CACHED);
    }
  }
  if (compile)
    compile_program(p);
  else
    ready_cond.notify_all();
  count_off();
}

void backend_program_created(void *program) {
  // -1 means not decided yet; the settings are read at the first program created.
  static std::atomic<int> on{-1};
  if (on.load() < 0)
    on = g_config.ShaderPrewarm && !getenv("VORN_NO_PREWARM") && !sync_shaders();
  const nvn_program *po = (const nvn_program *)program;
  if (!on.load() || (po->stage_mask & 3) != 3) return;
  prewarm_job *j = new prewarm_job;
  j->vs_code = po->stages[NVN_STAGE_VERTEX].code;
  j->fs_code = po->stages[NVN_STAGE_FRAGMENT].code;
  // The same default as in get_program, so that both describe a program of unknown size alike.
  j->vs_size = po->stages[NVN_STAGE_VERTEX].code_size ? po->stages[NVN_STAGE_VERTEX].code_size : PROG_CODE_DEFAULT;
  j->fs_size = po->stages[NVN_STAGE_FRAGMENT].code_size ? po->stages[NVN_STAGE_FRAGMENT].code_size : PROG_CODE_DEFAULT;
  pw_created++;
  // The clock starts with the first job of the run and is not restarted for later batches.
  if (stat_pw_left++ == 0 && pw_t0.load() == 0) pw_t0 = plat_now_ns();
  enqueue(translate_q, JOB_TRANSLATE_WORKERS, true, prewarm_translate, j);
}

bool shader_prewarm_progress(uint64_t *done, uint64_t *created) {
  uint64_t c = pw_created.load();
  int64_t left = stat_pw_left.load();
  if (created) *created = c;
  // 10 created with 4 left gives 6 done. The two counters are read one after the other, so left
  // may exceed created for a moment; the result is then 0 instead of wrapping.
  if (done) *done = (int64_t)c - left > 0 ? c - (uint64_t)left : 0;
  return left > 0;
}
