// The upscaler's shader blobs, compiled on first demand from the GLSL file table with the renderer's
// compiler (which keeps them in cache/spirv), their resources read from the SPIR-V by a scanner of our
// own, and kept for the life of the process. The first request starts eleven threads that build one
// permutation of every pass, so that later requests mostly find their blob ready.
#include "ffx_fsr3_shaderblobs.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "ffx_vk_portable.h"
#include "nvn/vulkan/vk.h"
#include "shell/log.h"

static const uint32_t ERROR_BACKEND = 0x8000000D;

static const char *const k_option_names[6] = {
    "REPROJECT_USE_LANCZOS_TYPE", "HDR_COLOR_INPUT", "LOW_RESOLUTION_MOTION_VECTORS",
    "JITTERED_MOTION_VECTORS",    "INVERTED_DEPTH",  "APPLY_SHARPENING",
};

// ---- Sources ----

static const char *last_component(const char *name) {
  const char *s = name;
  for (const char *p = name; *p; p++)
    if (*p == '/' || *p == '\\') s = p + 1;
  return s;
}

extern "C" const char *ffxFsr3GlslFile(const char *name, size_t *out_size) {
  if (!name) return nullptr;
  const ffx_glsl_file *hit = nullptr;
  for (uint32_t i = 0; i < ffx_fsr3_glsl_file_count && !hit; i++)
    if (strcmp(ffx_fsr3_glsl_files[i].name, name) == 0) hit = &ffx_fsr3_glsl_files[i];
  const char *base = last_component(name);
  for (uint32_t i = 0; i < ffx_fsr3_glsl_file_count && !hit; i++)
    if (strcmp(last_component(ffx_fsr3_glsl_files[i].name), base) == 0) hit = &ffx_fsr3_glsl_files[i];
  if (!hit) return nullptr;
  if (out_size) *out_size = strlen(hit->text);
  return hit->text;
}

uint64_t fsr3_glsl_hash_of(const ffx_glsl_file *files, uint32_t count) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint32_t i = 0; i < count; i++) {
    for (const char *p = files[i].name; *p; p++) h = (h ^ (uint8_t)*p) * 0x100000001B3ull;
    for (const char *p = files[i].text; *p; p++) h = (h ^ (uint8_t)*p) * 0x100000001B3ull;
  }
  return h | 1;
}

extern "C" uint64_t ffxFsr3GlslHash() {
  static const uint64_t h = fsr3_glsl_hash_of(ffx_fsr3_glsl_files, ffx_fsr3_glsl_file_count);
  return h;
}

static const char *resolve_include(const char *name, size_t *out_len) { return ffxFsr3GlslFile(name, out_len); }

// ---- Permutations ----

static bool half_of(uint32_t pass, uint32_t options) { return (options & FSR3_OPT_HALF) && fsr3_passes[pass].half; }

int fsr3_slot(uint32_t pass, uint32_t options) {
  if (pass >= FSR3_PASS_COUNT) return -1;
  return (int)(fsr3_passes[pass].slot * 128 + (half_of(pass, options) ? 64 : 0) + (options & 63));
}

static std::atomic<bool> fsr3_shared_tiles{false};

static int defines_of(uint32_t pass, uint32_t options, bool shared_tiles, char out[][80]) {
  int n = 0;
  snprintf(out[n++], 80, "FFX_GPU=1");
  snprintf(out[n++], 80, "FFX_GLSL=1");
  snprintf(out[n++], 80, "FFX_HALF=%d", half_of(pass, options) ? 1 : 0);
  snprintf(out[n++], 80, "FFX_FSR3UPSCALER_OPTION_UPSAMPLE_SAMPLERS_USE_DATA_HALF=0");
  snprintf(out[n++], 80, "FFX_FSR3UPSCALER_OPTION_ACCUMULATE_SAMPLERS_USE_DATA_HALF=0");
  snprintf(out[n++], 80, "FFX_FSR3UPSCALER_OPTION_REPROJECT_SAMPLERS_USE_DATA_HALF=1");
  snprintf(out[n++], 80, "FFX_FSR3UPSCALER_OPTION_POSTPROCESSLOCKSTATUS_SAMPLERS_USE_DATA_HALF=0");
  snprintf(out[n++], 80, "FFX_FSR3UPSCALER_OPTION_UPSAMPLE_USE_LANCZOS_TYPE=2");
  for (int bit = 0; bit < 6; bit++)
    snprintf(out[n++], 80, "FFX_FSR3UPSCALER_OPTION_%s=%d", k_option_names[bit], (options >> bit) & 1);
  if (shared_tiles) snprintf(out[n++], 80, "VORN_TU_SHARED_TILES=1");
  return n;
}

int fsr3_defines(uint32_t pass, uint32_t options, char out[][80]) {
  return defines_of(pass, options, fsr3_shared_tiles.load(), out);
}

// ---- The scanner ----

namespace {
struct id_info {
  uint32_t op;  // the instruction that defined the id (0 none)
  uint32_t a, b;  // its operands of interest
  bool has_binding, used;
  uint32_t binding, set;
  const char *name;
  uint32_t name_len;
};
}  // namespace

bool fsr3_scan(const uint32_t *words, size_t count, fsr3_var *out, uint32_t cap, uint32_t *out_count) {
  *out_count = 0;
  if (!words || count < 5 || words[0] != 0x07230203) return false;
  uint32_t bound = words[3];
  if (bound == 0 || bound > count) return false;  // every id is defined by an instruction of 2 words or more
  std::vector<id_info> ids(bound);
  auto id = [&](uint32_t i) -> id_info * { return i < bound ? &ids[i] : nullptr; };
  for (size_t at = 5; at < count;) {
    uint32_t wc = words[at] >> 16, op = words[at] & 0xFFFF;
    if (wc == 0 || at + wc > count) return false;
    const uint32_t *w = words + at;
    id_info *r;
    switch (op) {
      case 5:  // OpName
        if (wc >= 3 && (r = id(w[1]))) {
          r->name = (const char *)(w + 2);
          r->name_len = (uint32_t)strnlen(r->name, (wc - 2) * 4);
        }
        break;
      case 71:  // OpDecorate
        if (wc >= 4 && (r = id(w[1]))) {
          if (w[2] == 33) r->has_binding = true, r->binding = w[3];
          if (w[2] == 34) r->set = w[3];
        }
        break;
      case 25:  // OpTypeImage: result, sampled type, dim, depth, arrayed, ms, sampled
        if (wc >= 9 && (r = id(w[1]))) r->op = op, r->a = w[7];
        break;
      case 26:  // OpTypeSampler
      case 30:  // OpTypeStruct
        if (wc >= 2 && (r = id(w[1]))) r->op = op;
        break;
      case 28:  // OpTypeArray: result, element, length id
        if (wc >= 4 && (r = id(w[1]))) r->op = op, r->a = w[2], r->b = w[3];
        break;
      case 32:  // OpTypePointer: result, storage class, pointee
        if (wc >= 4 && (r = id(w[1]))) r->op = op, r->a = w[2], r->b = w[3];
        break;
      case 43:  // OpConstant: type, result, value
        if (wc >= 4 && (r = id(w[2]))) r->op = op, r->a = w[3];
        break;
      case 59:  // OpVariable: type, result, storage class
        if (wc >= 4 && (r = id(w[2]))) r->op = op, r->a = w[1], r->b = w[3];
        break;
      case 61:  // OpLoad: type, result, pointer
      case 60:  // OpImageTexelPointer: type, result, image
      case 65:  // OpAccessChain: type, result, base
      case 66:  // OpInBoundsAccessChain
        if (wc >= 4 && (r = id(w[3]))) r->used = true;
        break;
      case 62:  // OpStore: pointer, object
        if (wc >= 3 && (r = id(w[1]))) r->used = true;
        break;
      case 57:  // OpFunctionCall: type, result, function, arguments
        for (uint32_t k = 4; k < wc; k++)
          if ((r = id(w[k]))) r->used = true;
        break;
    }
    at += wc;
  }
  for (uint32_t v = 0; v < bound; v++) {
    const id_info &var = ids[v];
    if (var.op != 59 || !var.has_binding) continue;
    const id_info *ptr = id(var.a);
    if (!ptr || ptr->op != 32) return false;
    uint32_t type = ptr->b, n = 1;
    for (int depth = 0; depth < 8; depth++) {
      const id_info *t = id(type);
      if (!t || t->op != 28) break;
      const id_info *len = id(t->b);
      if (!len || len->op != 43) return false;
      n *= len->a;
      type = t->a;
    }
    const id_info *t = id(type);
    if (!t) return false;
    uint32_t cls;
    if (t->op == 25) {
      if (t->a == 1)
        cls = 1;
      else if (t->a == 2)
        cls = 2;
      else
        return false;
      if (var.b != 0) return false;
    } else if (t->op == 26) {
      cls = 3;
    } else if (t->op == 30 && var.b == 2) {
      cls = 0;
    } else {
      return false;  // storage buffers, runtime arrays, anything else
    }
    if (*out_count >= cap) return false;
    fsr3_var &o = out[(*out_count)++];
    o.set = var.set;
    o.binding = var.binding;
    o.count = n;
    o.cls = cls;
    o.used = var.used;
    uint32_t len = std::min<uint32_t>(var.name ? var.name_len : 0, sizeof o.name - 1);
    if (len) memcpy(o.name, var.name, len);
    o.name[len] = 0;
  }
  return true;
}

// ---- The blob cache ----

namespace {
enum { BUILDING = 0, READY = 1, FAILED = 2 };
enum { MAX_VARS = 32 };
struct blob_class {
  uint32_t n;
  char names[MAX_VARS][64];
  const char *name_ptrs[MAX_VARS];
  uint32_t bindings[MAX_VARS], counts[MAX_VARS], sets[MAX_VARS];
};
struct blob_entry {
  int state;
  uint32_t *words;
  size_t word_count;
  blob_class cls[4];
  ffx_shader_blob blob;
};
}  // namespace

// Never destroyed: warm-up threads may still be building when the process exits.
static std::mutex &cache_lock() {
  static std::mutex *m = new std::mutex;
  return *m;
}
static std::condition_variable &cache_cond() {
  static std::condition_variable *c = new std::condition_variable;
  return *c;
}
static blob_entry *s_slots[FSR3_ENTRY_COUNT * 2 * 64 * 2];  // the second half: the shared tiles' blobs
void fsr3_set_shared_tiles(bool on) { fsr3_shared_tiles.store(on); }
static std::atomic<uint32_t> s_builds;

uint32_t fsr3_builds() { return s_builds.load(); }

static bool reflect(blob_entry *e, const uint32_t *named, size_t named_count, const char *label) {
  fsr3_var names[64], vars[64];
  uint32_t nn = 0, nv = 0;
  bool ok = fsr3_scan(named, named_count, names, 64, &nn) && fsr3_scan(e->words, e->word_count, vars, 64, &nv);
  if (ok) {
    std::sort(vars, vars + nv, [](const fsr3_var &a, const fsr3_var &b) {
      return a.set != b.set ? a.set < b.set : a.binding < b.binding;
    });
    for (uint32_t i = 0; i < nv && ok; i++) {
      const fsr3_var &v = vars[i];
      if (!v.used) continue;
      const char *name = nullptr;
      for (uint32_t k = 0; k < nn && !name; k++)
        if (names[k].set == v.set && names[k].binding == v.binding && names[k].name[0]) name = names[k].name;
      blob_class &c = e->cls[v.cls];
      if (!name || c.n >= MAX_VARS) {
        ok = false;
        break;
      }
      snprintf(c.names[c.n], sizeof c.names[c.n], "%s", name);
      c.name_ptrs[c.n] = c.names[c.n];
      c.bindings[c.n] = v.binding;
      c.counts[c.n] = v.count;
      c.sets[c.n] = v.set;
      c.n++;
    }
  }
  if (!ok) log_printf("[fsr] %s: its resources could not be read from the SPIR-V\n", label);
  return ok;
}

static bool build(blob_entry *e, uint32_t pass, uint32_t options, bool shared_tiles) {
  const fsr3_pass &p = fsr3_passes[pass];
  bool half = half_of(pass, options);
  char label[160];
  snprintf(label, sizeof label, "fsr3 %s%s options %u", p.entry, half ? " half" : "", options & 63);
  size_t len = 0;
  const char *text = ffxFsr3GlslFile(p.entry, &len);
  if (!text) {
    log_printf("[fsr] %s: no GLSL source\n", label);
    return false;
  }
  char defines[16][80];
  const char *def_ptrs[16];
  int nd = defines_of(pass, options, shared_tiles, defines);
  for (int i = 0; i < nd; i++) def_ptrs[i] = defines[i];
  uint64_t variant = ffxFsr3GlslHash();
  e->words = vk_glsl_to_spirv_ex(text, len, label, def_ptrs, nd, resolve_include, variant, 1, &e->word_count);
  if (!e->words) return false;
  char names_label[176];
  snprintf(names_label, sizeof names_label, "%s (names)", label);
  size_t named_count = 0;
  uint32_t *named = vk_glsl_to_spirv_ex(text, len, names_label, def_ptrs, nd, resolve_include, variant, 0, &named_count);
  bool ok = named && reflect(e, named, named_count, label);
  free(named);
  if (!ok) return false;
  ffx_shader_blob &b = e->blob;
  b.data = (const uint8_t *)e->words;
  b.size = (uint32_t)(e->word_count * 4);
  b.cbv_count = e->cls[0].n;
  b.cbv_names = e->cls[0].name_ptrs, b.cbv_bindings = e->cls[0].bindings;
  b.cbv_counts = e->cls[0].counts, b.cbv_sets = e->cls[0].sets;
  b.srv_texture_count = e->cls[1].n;
  b.srv_texture_names = e->cls[1].name_ptrs, b.srv_texture_bindings = e->cls[1].bindings;
  b.srv_texture_counts = e->cls[1].counts, b.srv_texture_sets = e->cls[1].sets;
  b.uav_texture_count = e->cls[2].n;
  b.uav_texture_names = e->cls[2].name_ptrs, b.uav_texture_bindings = e->cls[2].bindings;
  b.uav_texture_counts = e->cls[2].counts, b.uav_texture_sets = e->cls[2].sets;
  b.srv_buffer_count = b.uav_buffer_count = 0;
  b.sampler_count = e->cls[3].n;
  b.sampler_names = e->cls[3].name_ptrs, b.sampler_bindings = e->cls[3].bindings;
  b.sampler_counts = e->cls[3].counts, b.sampler_sets = e->cls[3].sets;
  return true;
}

// The blob of (pass, options), built by this caller when nobody has claimed its slot, else waited for.
static blob_entry *get(uint32_t pass, uint32_t options) {
  bool shared_tiles = fsr3_shared_tiles.load();
  int slot = fsr3_slot(pass, options) + (shared_tiles ? FSR3_ENTRY_COUNT * 2 * 64 : 0);
  blob_entry *e;
  {
    std::unique_lock<std::mutex> lock(cache_lock());
    while ((e = s_slots[slot]) && e->state == BUILDING) cache_cond().wait(lock);
    if (e) return e->state == READY ? e : nullptr;
    e = (blob_entry *)calloc(1, sizeof(blob_entry));
    if (!e) return nullptr;
    e->state = BUILDING;
    s_slots[slot] = e;
  }
  s_builds.fetch_add(1);
  bool ok = build(e, pass, options, shared_tiles);
  {
    std::lock_guard<std::mutex> lock(cache_lock());
    e->state = ok ? READY : FAILED;
  }
  cache_cond().notify_all();
  return ok ? e : nullptr;
}

static void warm(uint32_t pass, uint32_t options) { get(pass, options); }

static void start_detached(void (*fn)(uint32_t, uint32_t), uint32_t pass, uint32_t options) {
  std::thread(fn, pass, options).detach();
}
fsr3_thread_starter fsr3_start_thread = start_detached;

extern "C" uint32_t fsr3UpscalerGetPermutationBlobByIndex(uint32_t pass, uint32_t options, ffx_shader_blob *out) {
  static std::once_flag warm_up;
  std::call_once(warm_up, [options] {
    log_printf("[fsr] upscaler shaders: the runtime's own temporal upscaler (dilate, accumulate, sharpen), "
               "not AMD FSR 3.1, which this platform lacks\n");
    for (uint32_t i = 0; i < FSR3_PASS_COUNT; i++) {
      uint32_t o = i == FSR3_PASS_ACCUMULATE_SHARPEN ? (options | FSR3_OPT_SHARPENING) : (options & ~FSR3_OPT_SHARPENING);
      try {
        fsr3_start_thread(warm, i, o);
      } catch (const std::system_error &) {
        // No thread to be had: this blob is built here and now, the rest are tried on threads still.
        get(i, o);
      }
    }
  });
  blob_entry *e = pass < FSR3_PASS_COUNT ? get(pass, options) : nullptr;
  if (!out) return ERROR_BACKEND;
  if (!e) {
    memset(out, 0, sizeof *out);
    ffxVkPortableNoteError("ffx_fsr3_shaderblobs", 252);
    return ERROR_BACKEND;
  }
  *out = e->blob;
  return 0;
}

extern "C" uint32_t fsr3UpscalerIsWave64(uint32_t options, bool *out) {
  if (out) *out = (options & FSR3_OPT_WAVE64) != 0;
  return 0;
}
