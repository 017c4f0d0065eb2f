// SPIR-V read without a device: the reflected descriptor bindings of a shader and the NoContraction pass
// for vertex shaders. Words may come from the disk cache, so every length and id is checked against
// the words and the id bound before use.
#include "nvn/vulkan/shaders/spirv_reflect.h"

#include <vulkan/vulkan_core.h>

#include <algorithm>
#include <cstring>
#include <vector>

// ---- NoContraction for vertex shaders ----

enum {
  OP_EXT_INST_IMPORT = 11,
  OP_EXT_INST = 12,
  OP_DECORATE = 71,
  DEC_NO_CONTRACTION = 42,
  GLSL_FMA = 50,
};

// The gaps in the numbers are deliberate: 126, 128, 130, 132, 134 and 135 are the integer forms,
// which have nothing to contract.
static bool contractable(uint32_t op) {
  switch (op) {
    case 127: case 129: case 131: case 133: case 136:  // FNegate FAdd FSub FMul FDiv
    case 142: case 143: case 144: case 145: case 146:  // the vector and matrix products
    case 148:                                          // Dot
      return true;
    default: return false;
  }
}

// One walk marks the result ids to decorate and those already decorated. The output is then
// written in three pieces: the words before the first type, the new decorations, and the rest.
// `out` must not overlap `w`.
size_t spirv_no_contraction(const uint32_t *w, size_t count, uint32_t *out) {
  if (count < 5 || w[0] != SPIRV_MAGIC) {
    memcpy(out, w, count * 4);
    return count;
  }
  uint32_t bound = w[3];
  std::vector<uint8_t> decorated(bound), wanted(bound);
  std::vector<uint32_t> glsl_sets;
  size_t first_type = 0;
  for (size_t i = 5; i < count;) {
    // The high half is the instruction's length including this word, the low half its opcode:
    // 0x00030047 is three words of opcode 71. A zero length would loop forever, and one past the
    // end would read outside the words.
    uint32_t len = w[i] >> 16, op = w[i] & 0xffff;
    if (len == 0 || i + len > count) break;
    if (op == OP_EXT_INST_IMPORT && len >= 3 && !strncmp((const char *)&w[i + 2], "GLSL.std.450", (len - 2) * 4))
      glsl_sets.push_back(w[i + 1]);
    if (op == OP_DECORATE && len >= 3 && w[i + 2] == DEC_NO_CONTRACTION && w[i + 1] < bound) decorated[w[i + 1]] = 1;
    // Annotations must precede all type declarations in a module, so the first opcode from 19 to
    // 39 marks where decorations can still go. Zero can mean "none found" because instructions
    // start at word 5.
    if (!first_type && op >= 19 && op <= 39) first_type = i;
    bool fma = false;
    // Instruction numbers belong to their set, so 50 counts as Fma only when word 3 names an
    // imported GLSL set.
    if (op == OP_EXT_INST && len >= 5 && w[i + 4] == GLSL_FMA)
      for (uint32_t s : glsl_sets) fma |= s == w[i + 3];
    if ((contractable(op) || fma) && len >= 3 && w[i + 2] < bound) wanted[w[i + 2]] = 1;
    i += len;
  }
  size_t n = 0;
  if (first_type) {
    memcpy(out, w, first_type * 4);
    n = first_type;
    for (uint32_t id = 0; id < bound; id++) {
      if (!wanted[id] || decorated[id]) continue;
      out[n++] = (3u << 16) | OP_DECORATE;
      out[n++] = id;
      out[n++] = DEC_NO_CONTRACTION;
    }
  }
  // Without a type, n and first_type are both 0 and this copies the whole module unchanged. With
  // 100 words, the first type at 40 and two new decorations, n is 46 and the result is 106 words.
  memcpy(out + n, w + first_type, (count - first_type) * 4);
  return n + count - first_type;
}

// ---- Invariant outputs ----

size_t spirv_invariant_variables(const uint32_t *w, size_t count, uint32_t *out) {
  enum { OP_MEMBER_DECORATE = 72, OP_POINTER = 32, OP_VAR = 59, DEC_INVARIANT = 18, STORAGE_OUTPUT = 3 };
  if (count < 5 || w[0] != SPIRV_MAGIC) {
    memcpy(out, w, count * 4);
    return count;
  }
  uint32_t bound = w[3];
  std::vector<uint32_t> pointee(bound), var_of(bound);  // output pointer -> struct; struct -> its output variable
  std::vector<uint8_t> invariant(bound);
  // Member decorations come before the types and variables they concern, so this walk only gathers
  // the links and a second one rewrites.
  for (size_t i = 5; i < count;) {
    uint32_t len = w[i] >> 16, op = w[i] & 0xffff;
    if (len == 0 || i + len > count) break;
    if (op == OP_MEMBER_DECORATE && len == 4 && w[i + 3] == DEC_INVARIANT && w[i + 1] < bound) invariant[w[i + 1]] = 1;
    if (op == OP_POINTER && len == 4 && w[i + 1] < bound && w[i + 2] == STORAGE_OUTPUT && w[i + 3] < bound)
      pointee[w[i + 1]] = w[i + 3];
    if (op == OP_VAR && len >= 4 && w[i + 1] < bound && w[i + 3] == STORAGE_OUTPUT) {
      // Id 0 is never valid in SPIR-V, so a zero here means the variable's type is not a known
      // output pointer.
      uint32_t s = pointee[w[i + 1]];
      if (s && !var_of[s]) var_of[s] = w[i + 2];
    }
    i += len;
  }
  size_t n = 0, i = 5;
  memcpy(out, w, 5 * 4);
  n = 5;
  for (; i < count;) {
    uint32_t len = w[i] >> 16, op = w[i] & 0xffff;
    if (len == 0 || i + len > count) break;
    if (op == OP_MEMBER_DECORATE && len == 4 && w[i + 3] == DEC_INVARIANT && w[i + 1] < bound) {
      uint32_t s = w[i + 1];
      // The new decoration takes the place of the old one and so stays in the annotation section.
      // Four words become three, or none for later members, because the flag is cleared below.
      if (invariant[s] && var_of[s]) {  // the first member of the block stands for all of them
        out[n++] = (3u << 16) | OP_DECORATE;
        out[n++] = var_of[s];
        out[n++] = DEC_INVARIANT;
      }
      invariant[s] = 0;
      i += len;
      continue;
    }
    memcpy(out + n, w + i, len * 4);
    n += len;
    i += len;
  }
  memcpy(out + n, w + i, (count - i) * 4);  // whatever could not be walked stays as it was
  return n + count - i;
}

// ---- Reflection ----

enum {
  OP_TYPE_IMAGE = 25,
  OP_TYPE_SAMPLER = 26,
  OP_TYPE_SAMPLED_IMAGE = 27,
  OP_TYPE_ARRAY = 28,
  OP_TYPE_RUNTIME_ARRAY = 29,
  OP_TYPE_STRUCT = 30,
  OP_TYPE_POINTER = 32,
  OP_VARIABLE = 59,
  DEC_BLOCK = 2,
  DEC_BUFFER_BLOCK = 3,
  DEC_BINDING = 33,
  DEC_SET = 34,
  SC_UNIFORM = 2,
  SC_STORAGE_BUFFER = 12,
  // Caps the table whatever bound the header claims: 4194304 records of 24 bytes are 96 MiB. Ids
  // past the cap are ignored.
  MAX_IDS = 1 << 22,
  DIM_BUFFER = 5,
};

// Decorations arrive before the declaration they name, so one zeroed record per id collects both
// in either order. A kind of 0 means no declaration of interest was seen.
struct id_info {
  uint32_t kind;   // the type opcode, or OP_VARIABLE
  uint32_t inner;  // pointee, element or pointer type
  uint32_t storage;
  uint32_t set, binding;
  uint8_t has_binding, buffer_block;
  uint8_t dim, sampled;  // of an image type: its Dim and Sampled operands
};

// The first walk fills the id table; the second loop follows each bound variable through its
// pointer and arrays to a type. Records come out in ascending id order, one per variable even for
// an array, and stop at max_records.
uint32_t vk_reflect(const uint32_t *w, size_t count, spirv_binding *records, uint32_t max_records) {
  if (count < 5 || w[0] != SPIRV_MAGIC) return 0;
  uint32_t bound = w[3] < (uint32_t)MAX_IDS ? w[3] : (uint32_t)MAX_IDS;
  std::vector<id_info> ids(bound);
  auto at = [&](uint32_t id) -> id_info * { return id < bound ? &ids[id] : nullptr; };
  for (size_t i = 5; i < count;) {
    uint32_t len = w[i] >> 16, op = w[i] & 0xffff;
    if (len == 0 || i + len > count) break;
    // Operands start after the opcode word, so reading a[k] needs a len of at least k + 2; a[6]
    // needs 8.
    const uint32_t *a = &w[i + 1];
    id_info *x;
    switch (op) {
      case OP_DECORATE:
        if (len >= 3 && (x = at(a[0]))) {
          if (a[1] == DEC_SET && len >= 4) x->set = a[2];
          if (a[1] == DEC_BINDING && len >= 4) {
            x->binding = a[2];
            x->has_binding = 1;
          }
          if (a[1] == DEC_BUFFER_BLOCK) x->buffer_block = 1;
        }
        break;
      case OP_TYPE_IMAGE: case OP_TYPE_SAMPLER: case OP_TYPE_SAMPLED_IMAGE: case OP_TYPE_STRUCT:
        if (len >= 2 && (x = at(a[0]))) {
          x->kind = op;
          if (op == OP_TYPE_SAMPLED_IMAGE && len >= 3) x->inner = a[1];
          if (op == OP_TYPE_IMAGE && len >= 8) {
            // Clamped rather than truncated: a Dim of 261 cut to eight bits would become 5 and
            // pass for a buffer image.
            x->dim = (uint8_t)std::min<uint32_t>(a[2], 255);
            x->sampled = (uint8_t)std::min<uint32_t>(a[6], 255);
          }
        }
        break;
      case OP_TYPE_ARRAY: case OP_TYPE_RUNTIME_ARRAY:
        if (len >= 3 && (x = at(a[0]))) {
          x->kind = op;
          x->inner = a[1];
        }
        break;
      case OP_TYPE_POINTER:
        if (len >= 4 && (x = at(a[0]))) {
          x->kind = op;
          x->storage = a[1];
          x->inner = a[2];
        }
        break;
      case OP_VARIABLE:
        // A variable's result type comes first and its own id second, whereas the type
        // instructions above start with their id.
        if (len >= 4 && (x = at(a[1]))) {
          x->kind = op;
          x->inner = a[0];
          x->storage = a[2];
        }
        break;
      default: break;
    }
    i += len;
  }
  uint32_t n = 0;
  for (uint32_t id = 0; id < bound && n < max_records; id++) {
    const id_info &v = ids[id];
    if (v.kind != OP_VARIABLE || !v.has_binding) continue;
    const id_info *ptr = at(v.inner);
    if (!ptr || ptr->kind != OP_TYPE_POINTER) continue;
    uint32_t t = ptr->inner;
    const id_info *ty = at(t);
    // The depth limit ends the walk when array types refer to each other in a circle; what is
    // still an array then gets no record.
    for (int depth = 0; ty && (ty->kind == OP_TYPE_ARRAY || ty->kind == OP_TYPE_RUNTIME_ARRAY) && depth < 8; depth++)
      ty = at(ty->inner);
    if (!ty) continue;
    // Zero is a real descriptor type (sampler), so "none" has to be negative.
    int type = -1;
    switch (ty->kind) {
      // Images read without a sampler (Sampled 2) are storage images, and buffer images (Dim Buffer)
      // texel buffers: a layout that called them sampled images would not match the shader.
      case OP_TYPE_IMAGE:
        if (ty->dim == DIM_BUFFER)
          type = ty->sampled == 2 ? VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER : VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
        else
          type = ty->sampled == 2 ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
        break;
      case OP_TYPE_SAMPLER: type = VK_DESCRIPTOR_TYPE_SAMPLER; break;
      case OP_TYPE_SAMPLED_IMAGE: {
        const id_info *image = at(ty->inner);
        bool buffer = image && image->kind == OP_TYPE_IMAGE && image->dim == DIM_BUFFER;
        type = buffer ? VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        break;
      }
      case OP_TYPE_STRUCT:
        // Storage buffers come in two forms: the StorageBuffer class, or the older Uniform class
        // with a BufferBlock struct. This test must precede the Uniform one, or the older form
        // would be reported as a uniform buffer.
        if (v.storage == SC_STORAGE_BUFFER || ty->buffer_block) type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        else if (v.storage == SC_UNIFORM) type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        break;
      default: break;
    }
    if (type < 0) continue;
    records[n++] = {v.set, v.binding, (uint32_t)type};
  }
  return n;
}

