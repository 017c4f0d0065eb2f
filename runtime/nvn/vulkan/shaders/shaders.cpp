// GLSL to SPIR-V: shaderc with one compiler per compiling thread, a disk cache of the results under
// cache/spirv keyed by a hash of the text and everything that changes the words, exact arithmetic for
// vertex shaders, shader modules, and reflection of the descriptor bindings a shader declares.
#include <shaderc/shaderc.h>
#include <spirv-tools/libspirv.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/exit.h"
#include "nvn/vulkan/vk.h"
#include "shell/log.h"
#include "shell/plat.h"

#ifndef VORN_SHADERC_VERSION
#define VORN_SHADERC_VERSION "?"
#endif

static const uint64_t FNV_PRIME = 0x100000001b3ull;
// Raised whenever the passes over the compiler's words change what they write.
enum { SPIRV_PASSES_VERSION = 2 };

// One compiler per thread, made on its first compile and released when the thread ends.
struct thread_compiler {
  shaderc_compiler_t c = nullptr;
  ~thread_compiler() {
    if (c) shaderc_compiler_release(c);
  }
};
static thread_local thread_compiler t_compiler;

static shaderc_compiler_t compiler() {
  if (!t_compiler.c) t_compiler.c = shaderc_compiler_initialize();
  return t_compiler.c;
}

void vk_shaders_init() {
  shaderc_compiler_t c = shaderc_compiler_initialize();
  if (!c) {
    log_printf("FATAL: shaderc_compiler_initialize failed\n");
    rt_fatal_trace();
  }
  shaderc_compiler_release(c);
}

static bool cache_off() {
  static int off = -1;  // read once; a race between first readers gives the same answer
  if (off < 0) off = getenv("VORN_VK_NO_SPIRV_CACHE") ? 1 : 0;
  return off != 0;
}

static uint64_t fnv(uint64_t h, const void *p, size_t n) {
  const unsigned char *b = (const unsigned char *)p;
  for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * FNV_PRIME;
  return h;
}

// The optimisation level a compile uses: 0 none, 1 size, 2 performance.
static int opt_level(bool with_defines, int optimise) {
  if (with_defines) return optimise ? 1 : 0;
  return getenv("VORN_VK_OPT") ? 2 : 0;
}

uint64_t spirv_key(const char *text, size_t length, int stage, const char *const *defines, int define_count,
                   bool has_resolver, uint64_t variant, int optimise) {
  uint64_t h = ((uint64_t)(int64_t)stage ^ 0xcbf29ce484222325ull) + 3;
  h = fnv(h, text, length);
  if (g_vk.api11) h ^= 0x11;
  bool extra = define_count > 0 || has_resolver;
  if (extra) {
    h ^= variant * 0x9e3779b97f4a7c15ull + (uint64_t)optimise + 1;
    for (int i = 0; i < define_count; i++) h = fnv(h, defines[i], strlen(defines[i]) + 1);
  }
  // What else changes the words: the optimisation actually used (VORN_VK_OPT included), the compiler and
  // the passes run over its result, so a cached result is never served to a compile that would produce
  // other code.
  unsigned spv = 0, rev = 0;
  shaderc_get_spv_version(&spv, &rev);
  char id[96];
  int n = snprintf(id, sizeof id, "shaderc %s spv %x.%u opt %d passes %d", VORN_SHADERC_VERSION, spv, rev,
                   opt_level(extra, optimise), SPIRV_PASSES_VERSION);
  return fnv(h, id, (size_t)n);
}

static void cache_path(char *out, size_t size, uint64_t key) {
  snprintf(out, size, "cache/spirv/%016llx.spv", (unsigned long long)key);
}

// ---- What a stored file must be ----
// Every stored result names its key in an OpModuleProcessed instruction ("vorn" and the key in hex), so
// a file holding another valid module (copied, renamed, or written by another build) is not served.

enum { OP_SOURCE_CONTINUED = 2, OP_SOURCE = 3, OP_SOURCE_EXTENSION = 4, OP_NAME = 5, OP_MEMBER_NAME = 6,
       OP_STRING = 7, OP_LINE = 8, OP_EXTENSION = 10, OP_EXT_INST_IMPORT = 11, OP_MEMORY_MODEL = 14,
       OP_ENTRY_POINT = 15, OP_EXECUTION_MODE = 16, OP_CAPABILITY = 17, OP_NO_LINE = 317,
       OP_MODULE_PROCESSED = 330, OP_EXECUTION_MODE_ID = 331, TAG_WORDS = 11 };
enum { TAG_BYTES = (TAG_WORDS - 1) * 4, TAG_KEY_CHARS = 22 };  // "vorn " and 16 digits, then a blank

// "vorn <key> <checksum>": the checksum covers every word of the module but the tag's own, so a file
// changed in place (a binding moved, a location changed) is never served, however valid it still is.
static void tag_text(uint64_t key, uint64_t sum, char out[TAG_BYTES]) {
  memset(out, 0, TAG_BYTES);
  snprintf(out, TAG_BYTES, "vorn %016llx %016llx", (unsigned long long)key, (unsigned long long)sum);
}

// The checksum of the words around the tag at [at, at + TAG_WORDS).
static uint64_t words_sum(const uint32_t *w, size_t n, size_t at) {
  uint64_t h = fnv(0xcbf29ce484222325ull, w, at * 4);
  return fnv(h, w + at + TAG_WORDS, (n - at - TAG_WORDS) * 4);
}

// Where an OpModuleProcessed may stand: after the module's preamble and debug names.
static size_t tag_place(const uint32_t *w, size_t n) {
  size_t i = 5;
  while (i < n) {
    uint32_t len = w[i] >> 16, op = w[i] & 0xffff;
    if (!len || i + len > n) return n;
    switch (op) {
      case OP_SOURCE_CONTINUED: case OP_SOURCE: case OP_SOURCE_EXTENSION: case OP_NAME: case OP_MEMBER_NAME:
      case OP_STRING: case OP_LINE: case OP_EXTENSION: case OP_EXT_INST_IMPORT: case OP_MEMORY_MODEL:
      case OP_ENTRY_POINT: case OP_EXECUTION_MODE: case OP_CAPABILITY: case OP_NO_LINE: case OP_MODULE_PROCESSED:
      case OP_EXECUTION_MODE_ID:
        i += len;
        continue;
      default: return i;
    }
  }
  return n;
}

// The words with the key's tag inserted (a new array of n + TAG_WORDS words).
static uint32_t *with_tag(const uint32_t *w, size_t n, uint64_t key) {
  uint32_t *out = (uint32_t *)malloc((n + TAG_WORDS) * 4);
  size_t at = n >= 5 ? tag_place(w, n) : n;
  memcpy(out, w, at * 4);
  out[at] = ((uint32_t)TAG_WORDS << 16) | OP_MODULE_PROCESSED;
  memcpy(out + at + TAG_WORDS, w + at, (n - at) * 4);
  char text[TAG_BYTES];
  tag_text(key, words_sum(out, n + TAG_WORDS, at), text);
  memcpy(out + at + 1, text, TAG_BYTES);
  return out;
}

// Execution model of each stage number: vertex, fragment, and GLCompute for every other number.
static uint32_t stage_model(int stage) { return stage == 0 ? 0 : stage == 1 ? 4 : 5; }

struct thread_validator {
  spv_context ctx[2] = {nullptr, nullptr};  // Vulkan 1.2, Vulkan 1.1
  ~thread_validator() {
    for (spv_context c : ctx)
      if (c) spvContextDestroy(c);
  }
};
static thread_local thread_validator t_validator;

// A stored file is served only when it is valid SPIR-V for the target, its entry point is of the stage
// and it carries its key's tag with the checksum of its words.
static bool cached_words_fit(const uint32_t *w, size_t n, uint64_t key, int stage) {
  char want[TAG_BYTES];
  tag_text(key, 0, want);
  bool tagged = false, model = false;
  for (size_t i = 5; i < n;) {
    uint32_t len = w[i] >> 16, op = w[i] & 0xffff;
    if (!len || i + len > n) return false;
    if (op == OP_MODULE_PROCESSED && len == TAG_WORDS && !memcmp(w + i + 1, want, TAG_KEY_CHARS)) {
      char sum[TAG_BYTES];
      tag_text(key, words_sum(w, n, i), sum);
      if (memcmp(w + i + 1, sum, TAG_BYTES) != 0) return false;
      tagged = true;
    }
    if (op == OP_ENTRY_POINT && len >= 3 && w[i + 1] == stage_model(stage)) model = true;
    i += len;
  }
  if (!tagged || !model) return false;
  spv_context &c = t_validator.ctx[g_vk.api11 ? 1 : 0];
  if (!c) c = spvContextCreate(g_vk.api11 ? SPV_ENV_VULKAN_1_1 : SPV_ENV_VULKAN_1_2);
  if (!c) return false;
  spv_diagnostic diag = nullptr;
  spv_result_t r = spvValidateBinary(c, w, n, &diag);
  spvDiagnosticDestroy(diag);
  return r == SPV_SUCCESS;
}

static thread_local struct {
  bool cached;
  uint64_t key;
} t_last;

bool vk_spirv_last_cached(uint64_t *key) {
  if (key) *key = t_last.key;
  return t_last.cached;
}

void vk_spirv_drop(uint64_t key, const char *name) {
  char path[64];
  cache_path(path, sizeof path, key);
  log_printf("[shader] %s: %s does not build: dropped\n", name ? name : "shader", path);
  unlink(path);
}

// The cached words of a key, or null when the file is missing or fails a check (it is then replaced by
// the next result of that key).
static uint32_t *cache_read(uint64_t key, int stage, size_t *out_words) {
  char path[64];
  cache_path(path, sizeof path, key);
  FILE *f = fopen(path, "rb");
  if (!f) return nullptr;
  struct stat st;
  uint32_t *words = nullptr;
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 21 && st.st_size % 4 == 0 &&
      st.st_size < (64 << 20)) {
    size_t n = (size_t)st.st_size / 4;
    words = (uint32_t *)malloc(n * 4);
    if (words && (fread(words, 4, n, f) != n || words[0] != SPIRV_MAGIC || !cached_words_fit(words, n, key, stage))) {
      static std::atomic<int> told;
      if (told.fetch_add(1) < 20) log_printf("[shader] %s is damaged or not this shader's: compiling again\n", path);
      free(words);
      words = nullptr;
    }
    if (words) *out_words = n;
  }
  fclose(f);
  return words;
}

static void cache_write(uint64_t key, const uint32_t *words, size_t n) {
  static bool made;
  if (!made) {
    mkdir("cache", 0755);
    mkdir("cache/spirv", 0755);
    made = true;
  }
  static std::atomic<uint64_t> counter;
  char path[64], tmp[96];
  cache_path(path, sizeof path, key);
  snprintf(tmp, sizeof tmp, "%s.%llx", path, (unsigned long long)(((uint64_t)getpid() << 32) ^ counter.fetch_add(1)));
  FILE *f = fopen(tmp, "wb");
  if (!f && errno == ENOENT) {
    // The folders went away since they were made (removed while running): make them again, once.
    mkdir("cache", 0755);
    mkdir("cache/spirv", 0755);
    f = fopen(tmp, "wb");
  }
  if (!f) return;
  bool whole = fwrite(words, 4, n, f) == n;
  whole = fclose(f) == 0 && whole;
  if (!whole || rename(tmp, path) != 0) unlink(tmp);
}

// ---- Compilation ----

struct include_ctx {
  shaderc_include_result result;
};

static shaderc_include_result *inc_resolve(void *user, const char *requested, int, const char *, size_t) {
  glsl_include_resolver resolver = (glsl_include_resolver)user;
  include_ctx *ctx = new include_ctx{};
  size_t len = 0;
  const char *text = resolver(requested, &len);
  if (text) {
    ctx->result.source_name = requested;
    ctx->result.source_name_length = strlen(requested);
    ctx->result.content = text;
    ctx->result.content_length = len;
  } else {
    ctx->result.source_name = "";
    ctx->result.source_name_length = 0;
    ctx->result.content = "file not found";
    ctx->result.content_length = 14;
  }
  return &ctx->result;
}

// The contents belong to the resolver: only the record is ours.
static void inc_release(void *, shaderc_include_result *r) { delete (include_ctx *)r; }

static bool readable(unsigned char c) { return (c >= 0x20 && c < 0x7f) || c == '\n' || c == '\t' || c == '\r'; }

// The compiler's message and the text, as long as they are text: bytes of a damaged file never reach the
// log (the message's are escaped, a text holding any is named unreadable).
static void log_compile_failure(const char *name, const char *message, const char *text, size_t length) {
  std::string msg;
  for (const unsigned char *m = (const unsigned char *)(message ? message : ""); *m; m++) {
    if (readable(*m)) {
      msg += (char)*m;
    } else {
      char esc[8];
      snprintf(esc, sizeof esc, "\\x%02x", *m);
      msg += esc;
    }
  }
  size_t bad = 0;
  for (size_t i = 0; i < length; i++) bad += !readable((unsigned char)text[i]);
  if (bad)
    log_printf("[shader] %s: GLSL compile failed:\n%s\n(the text is unreadable: %zu of its %zu bytes are not text)\n",
               name ? name : "shader", msg.c_str(), bad, length);
  else
    log_printf("[shader] %s: GLSL compile failed:\n%s\n%.*s\n", name ? name : "shader", msg.c_str(), (int)length, text);
}

uint32_t *glsl_compile(const char *text, size_t length, int stage, const char *name, const char *const *defines,
                       int define_count, glsl_include_resolver resolver, uint64_t variant, int optimise,
                       size_t *out_word_count) {
  bool extra = define_count > 0 || resolver;
  uint64_t key = spirv_key(text, length, stage, defines, define_count, resolver != nullptr, variant, optimise);
  t_last = {false, key};
  if (!cache_off()) {
    if (uint32_t *words = cache_read(key, stage, out_word_count)) {
      t_last.cached = true;
      return words;
    }
  }
  shaderc_compiler_t c = compiler();
  if (!c) return nullptr;
  shaderc_compile_options_t opts = shaderc_compile_options_initialize();
  shaderc_compile_options_set_target_env(opts, shaderc_target_env_vulkan,
                                         g_vk.api11 ? shaderc_env_version_vulkan_1_1 : shaderc_env_version_vulkan_1_2);
  int level = opt_level(extra, optimise);
  shaderc_compile_options_set_optimization_level(opts, level == 1   ? shaderc_optimization_level_size
                                                       : level == 2 ? shaderc_optimization_level_performance
                                                                    : shaderc_optimization_level_zero);
  for (int i = 0; i < define_count; i++) {
    const char *d = defines[i];
    const char *eq = strchr(d, '=');
    if (eq)
      shaderc_compile_options_add_macro_definition(opts, d, (size_t)(eq - d), eq + 1, strlen(eq + 1));
    else
      shaderc_compile_options_add_macro_definition(opts, d, strlen(d), "1", 1);
  }
  if (resolver) shaderc_compile_options_set_include_callbacks(opts, inc_resolve, inc_release, (void *)resolver);
  shaderc_shader_kind kind = stage == 0   ? shaderc_glsl_vertex_shader
                             : stage == 1 ? shaderc_glsl_fragment_shader
                                          : shaderc_glsl_compute_shader;
  shaderc_compilation_result_t res =
      shaderc_compile_into_spv(c, text, length, kind, name ? name : "shader", "main", opts);
  shaderc_compile_options_release(opts);
  if (shaderc_result_get_compilation_status(res) != shaderc_compilation_status_success) {
    static std::atomic<int> told;
    if (told.fetch_add(1) < 20) log_compile_failure(name, shaderc_result_get_error_message(res), text,
                                                    define_count > 0 ? 0 : length);
    shaderc_result_release(res);
    return nullptr;
  }
  size_t n = shaderc_result_get_length(res) / 4;
  const uint32_t *spv = (const uint32_t *)shaderc_result_get_bytes(res);
  uint32_t *words;
  if (stage == 0) {
    // Room for one three-word decoration per id: at most the id bound.
    size_t cap = n + (n >= 5 ? (size_t)spv[3] * 3 : 0);
    uint32_t *exact = (uint32_t *)malloc(cap * 4);
    n = spirv_no_contraction(spv, n, exact);
    words = (uint32_t *)malloc(n * 4);
    n = spirv_invariant_variables(exact, n, words);
    free(exact);
  } else {
    words = (uint32_t *)malloc(n * 4);
    memcpy(words, spv, n * 4);
  }
  shaderc_result_release(res);
  uint32_t *tagged = with_tag(words, n, key);
  free(words);
  words = tagged;
  n += TAG_WORDS;
  if (!cache_off()) cache_write(key, words, n);
  *out_word_count = n;
  return words;
}

uint32_t *vk_glsl_to_spirv(const char *text, int stage, const char *name, size_t *out_word_count) {
  return glsl_compile(text, strlen(text), stage, name, nullptr, 0, nullptr, 0, 0, out_word_count);
}

uint32_t *vk_glsl_to_spirv_ex(const char *text, size_t length, const char *name, const char *const *defines,
                              int define_count, glsl_include_resolver resolver, uint64_t variant, int optimise,
                              size_t *out_word_count) {
  uint64_t t0 = plat_now_ns();
  uint32_t *w = glsl_compile(text, length, 5, name, defines, define_count, resolver, variant, optimise, out_word_count);
  log_printf("[shader] %s: %s in %.1f ms\n", name, w ? "ready" : "FAILED", (double)(plat_now_ns() - t0) / 1e6);
  return w;
}

VkShaderModule vk_module(const uint32_t *words, size_t word_count) {
  VkShaderModuleCreateInfo ci = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  ci.codeSize = word_count * 4;
  ci.pCode = words;
  VkShaderModule m = VK_NULL_HANDLE;
  if (vkCreateShaderModule(g_vk.dev, &ci, nullptr, &m) != VK_SUCCESS) return VK_NULL_HANDLE;
  return m;
}

VkShaderModule vk_compile_glsl(const char *text, int stage, const char *name) {
  for (int attempt = 0; attempt < 2; attempt++) {
    size_t n = 0;
    uint32_t *w = vk_glsl_to_spirv(text, stage, name, &n);
    if (!w) return VK_NULL_HANDLE;
    VkShaderModule m = vk_module(w, n);
    free(w);
    uint64_t key;
    if (m || !vk_spirv_last_cached(&key)) return m;
    vk_spirv_drop(key, name);
  }
  return VK_NULL_HANDLE;
}

VkDescriptorSetLayout vk_set_layout(const spirv_binding *records, uint32_t record_count, uint32_t set,
                                    VkShaderStageFlags stage_flags) {
  VkDescriptorSetLayoutBinding b[96];
  uint32_t n = 0;
  for (uint32_t i = 0; i < record_count && n < 96; i++) {
    if (records[i].set != set) continue;
    b[n++] = {records[i].binding, (VkDescriptorType)records[i].type, 1, stage_flags, nullptr};
  }
  VkDescriptorSetLayoutCreateInfo ci = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  ci.bindingCount = n;
  ci.pBindings = b;
  VkDescriptorSetLayout l = VK_NULL_HANDLE;
  VkResult r = vkCreateDescriptorSetLayout(g_vk.dev, &ci, NULL, &l);
  if (r != VK_SUCCESS) vk_fail("vkCreateDescriptorSetLayout(g_vk.dev, &ci, NULL, &l)", r, __FILE__, 271);
  return l;
}
