// The fixed contract between a translated shader and the renderer: the prelude every text opens with, the
// resource declarations (sets, bindings, block layouts), the three stage interfaces and the code that
// opens and closes each stage.
#include <cstring>

#include "nvn/maxwell/maxwell_internal.h"

// glslang 12 (Debian 12) does not know GL_EXT_texture_shadow_lod; the build leaves the line out there and
// the texture translators use the core forms instead.
#if defined(MAXWELL_SHADOW_LOD) && MAXWELL_SHADOW_LOD
#define MX_SHADOW_LOD_LINE "#extension GL_EXT_texture_shadow_lod : require\n"
#else
// Both branches must give a string literal, because the macro is pasted between the adjacent
// literals of glsl_prelude.
#define MX_SHADOW_LOD_LINE ""
#endif

// Emitted code calls these helpers by name, so signatures and callers must change together. cbr
// turns a byte offset into a row and component and clamps the row to the last one: offset 0x24
// reads row 2, component 1. The bit-field helpers take the position from the low byte of ctl and
// the length from the next: bfe_u(0xABC, 0x0804) gives 0xAB. They cut the length at bit 32 and
// treat a full-width field apart, since GLSL leaves a shift by 32 undefined.
const char *const glsl_prelude =
    "#version 460\n"
    "#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require\n"
    "#extension GL_KHR_shader_subgroup_basic : require\n"
    "#extension GL_KHR_shader_subgroup_shuffle : require\n"
    "#extension GL_KHR_shader_subgroup_shuffle_relative : require\n" MX_SHADOW_LOD_LINE
    "#define cbr(cb, off) cb[min(uint(off) >> 4u, uint(cb.length()) - 1u)][(uint(off) >> 2u) & 3u]\n"
    "uint as_u(float v) { return floatBitsToUint(v); }\n"
    "uint as_u(uint v) { return v; }\n"
    "uint as_u(int v) { return uint(v); }\n"
    "float as_f(uint v) { return uintBitsToFloat(v); }\n"
    "float as_f(int v) { return intBitsToFloat(v); }\n"
    "float as_f(float v) { return v; }\n"
    "int as_i(uint v) { return int(v); }\n"
    "int as_i(float v) { return floatBitsToInt(v); }\n"
    "int sx8(uint v) { return int(v << 24) >> 24; }\n"
    "int sx8(int v) { return (v << 24) >> 24; }\n"
    "int sx16(uint v) { return int(v << 16) >> 16; }\n"
    "int sx16(int v) { return (v << 16) >> 16; }\n"
    "float nv_saturate(float v) { return isnan(v) ? 0.0 : clamp(v, 0.0, 1.0); }\n"
    "vec2 nv_saturate(vec2 v) { return vec2(nv_saturate(v.x), nv_saturate(v.y)); }\n"
    "float nv_fmin(float a, float b) { return isnan(a) ? b : isnan(b) ? a : min(a, b); }\n"
    "float nv_fmax(float a, float b) { return isnan(a) ? b : isnan(b) ? a : max(a, b); }\n"
    "float fmz_mul(float a, float b) { return (a == 0.0 || b == 0.0) ? 0.0 : a * b; }\n"
    "float fmz_fma(float a, float b, float c) { return (a == 0.0 || b == 0.0) ? c : fma(a, b, c); }\n"
    "uint nv_clz(uint v) { return v == 0u ? 32u : uint(31 - findMSB(v)); }\n"
    "uint nv_popcount(uint v) { return uint(bitCount(v)); }\n"
    "uint nv_mulhi(uint a, uint b) { uint hi, lo; umulExtended(a, b, hi, lo); return hi; }\n"
    "int nv_mulhi(int a, int b) { int hi, lo; imulExtended(a, b, hi, lo); return hi; }\n"
    "uint bfe_u(uint v, uint ctl) { uint pos = ctl & 0xFFu, len = (ctl >> 8) & 0xFFu;\n"
    "  if (len == 0u || pos >= 32u) return 0u; len = min(len, 32u - pos);\n"
    "  return len == 32u ? v : (v >> pos) & ((1u << len) - 1u); }\n"
    "uint bfe_s(uint v, uint ctl) { uint pos = ctl & 0xFFu, len = (ctl >> 8) & 0xFFu;\n"
    "  if (len == 0u) return 0u; if (pos >= 32u) return int(v) < 0 ? 0xFFFFFFFFu : 0u;\n"
    "  len = min(len, 32u - pos); return uint(int(v << (32u - pos - len)) >> (32u - len)); }\n"
    "uint bfi(uint ins, uint ctl, uint base) { uint pos = ctl & 0xFFu, len = (ctl >> 8) & 0xFFu;\n"
    "  if (len == 0u || pos >= 32u) return base; len = min(len, 32u - pos);\n"
    "  uint m = (len == 32u ? 0xFFFFFFFFu : ((1u << len) - 1u)) << pos; return (base & ~m) | ((ins << pos) & m); }\n"
    "float fswzadd(float a, float b, uint swz, uint lane) { uint m = (swz >> (2u * (lane & 3u))) & 3u;\n"
    "  float ma = m == 1u ? -1.0 : (m == 3u ? 0.0 : 1.0); float mb = m == 2u ? -1.0 : 1.0; return a * ma + b * mb; }\n"
    "uvec2 rsc(uvec2 c, vec4 s) { if (s.x == 1.0 && s.y == 1.0) return c; return uvec2(floor((vec2(c) + 0.5) * s.xy)); }\n"
    "ivec2 rsc(ivec2 c, vec4 s) { if (s.x == 1.0 && s.y == 1.0) return c; return ivec2(floor((vec2(c) + 0.5) * s.xy)); }\n"
    "float h2f(uint h) { uint s = (h >> 15) & 1u, e = (h >> 10) & 31u, m = h & 0x3FFu;\n"
    "  if (e == 0u) { float f = float(m) * exp2(-24.0); return s != 0u ? -f : f; }\n"
    "  if (e == 31u) return uintBitsToFloat((s << 31) | 0x7F800000u | (m << 13));\n"
    "  return uintBitsToFloat((s << 31) | ((e + 112u) << 23) | (m << 13)); }\n"
    "vec2 unpack_h2(uint v) { return vec2(h2f(v & 0xFFFFu), h2f(v >> 16)); }\n"
    "vec2 hx(uint v, uint swz) { if (swz == 1u) return vec2(uintBitsToFloat(v));\n"
    "  vec2 h = unpack_h2(v); return swz == 2u ? h.xx : (swz == 3u ? h.yy : h); }\n"
    "uint hpack(vec2 r, uint merge, uint old) { if (merge == 1u) return floatBitsToUint(r.x);\n"
    "  if (merge == 2u) return (old & 0xFFFF0000u) | (packHalf2x16(vec2(r.x, 0.0)) & 0xFFFFu);\n"
    "  if (merge == 3u) return (old & 0xFFFFu) | (packHalf2x16(vec2(0.0, r.y)) & 0xFFFF0000u);\n"
    "  return packHalf2x16(r); }\n"
    "uint prmt(uint a, uint b, uint sel) { uint r = 0u; for (uint i = 0u; i < 4u; i++) {\n"
    "  uint s = (sel >> (4u * i)) & 7u; uint v = s < 4u ? (a >> (8u * s)) : (b >> (8u * (s - 4u)));\n"
    "  r |= (v & 0xFFu) << (8u * i); } return r; }\n";

// Vertex and fragment stages share a pipeline and reuse the same binding numbers, so separate sets
// keep their resources apart.
int mx_descriptor_set(int stage) { return stage == MAXWELL_FRAGMENT ? 1 : 0; }

// Code 1 picks the signed text and 2 the unsigned one; any other value reads as float.
static const char *type_name(uint8_t coding, const char *f, const char *i, const char *u) {
  return coding == 1 ? i : coding == 2 ? u : f;
}

static bool target0_float(const translation_context *c) { return c->key->target_type[0] == 0; }

// The tint reads and rewrites c0.rgb, so target 0 must be float with its three colour bits set.
// Declaration and epilogue both ask here, which keeps the Tint block and the code reading it in
// step.
static bool tint_declared(const translation_context *c) {
  return c->stage == MAXWELL_FRAGMENT && target0_float(c) && (c->frag_output_map & 7) == 7;
}

// A function outside 1 to 7 turns the test off. The test reads c0.a, so bit 3 of the map must be
// set and target 0 must be float.
static bool alpha_test_active(const translation_context *c) {
  uint8_t f = c->key->alpha_func;
  return c->stage == MAXWELL_FRAGMENT && f >= 1 && f <= 7 && (c->frag_output_map & 8) && target0_float(c);
}

// Takes the larger of the known size in whole vec4s and the count in cbuf_vec4s. A buffer in the
// indexed mask gets at least 4096 rows, or 64 KiB. So 256 bytes with a count of 20 gives 20 rows,
// or 4096 when indexed. The result is at least 1 because GLSL has no zero-length arrays.
static uint32_t cbuf_length(const translation_context *c, int i) {
  uint32_t n = c->res->cbuf_bytes[i] / 16;
  if (c->cbuf_vec4s[i] > n) n = c->cbuf_vec4s[i];
  if ((c->res->cbuf_indexed_mask >> i & 1) && n <= 4096) n = 4096;
  return n ? n : 1;
}

// Indexed by 2 * type + shadow. GLSL has no 3D shadow sampler, so that pair repeats sampler3D to
// keep the stride.
static const char *const sampler_names[14] = {
    "sampler1D",     "sampler1DShadow",     "sampler2D",        "sampler2DShadow",       "sampler3D",
    "sampler3D",     "samplerCube",         "samplerCubeShadow", "sampler2DArray",       "sampler2DArrayShadow",
    "samplerCubeArray", "samplerCubeArrayShadow", "sampler1DArray", "sampler1DArrayShadow"};

static void declare_texture(mx_text *out, int set, uint32_t n, const maxwell_texture_slot *t) {
  // Types above 6 become 2D, which keeps the lookup inside the 14 names.
  uint32_t type = t->type > 6 ? 1 : t->type;
  mx_putf(out, "layout(set = %d, binding = %d) uniform %s t%d;\n", set, 32 + (int)n,
          sampler_names[2 * type + (t->shadow ? 1 : 0)], (int)n);
  // textureSize returns one to three components depending on the sampler; tsizeN pads them to an
  // ivec3 so that callers can treat every kind alike.
  switch (type) {
    case 0: mx_putf(out, "ivec3 tsize%d(int l) { return ivec3(textureSize(t%d, l), 1, 1); }\n", n, n); break;
    case 2:
    case 4:
    case 5: mx_putf(out, "ivec3 tsize%d(int l) { return textureSize(t%d, l); }\n", n, n); break;
    case 6:
      // The layer count moves to z, where 2D arrays have it: width 256 with 8 layers gives (256,
      // 1, 8).
      mx_putf(out, "ivec3 tsize%d(int l) { ivec2 s = textureSize(t%d, l); return ivec3(s.x, 1, s.y); }\n", n, n);
      break;
    default: mx_putf(out, "ivec3 tsize%d(int l) { return ivec3(textureSize(t%d, l), 1); }\n", n, n); break;
  }
}

void mx_declarations(translation_context *c, mx_text *out) {
  translation_result *r = c->res;
  int set = mx_descriptor_set(c->stage);
  for (int i = 0; i < 18; i++)
    if (r->cbuf_mask >> i & 1)
      mx_putf(out, "layout(std140, set = %d, binding = %d) uniform CB%d { uvec4 cb%d[%u]; };\n", set, i, i, i,
              cbuf_length(c, i));
  if (r->uses_gmem)
    mx_putf(out, "layout(std430, set = %d, binding = %d) %sbuffer GMem { uint w[]; } gmem_;\n", set, 17,
            c->gmem_written ? "" : "readonly ");
  // gmap[16].x counts the ranges, and rows 0 to 15 describe one each: start address, byte length
  // and first word in gfast_.
  if (c->stage == MAXWELL_COMPUTE && r->uses_gfast) {
    mx_putf(out, "layout(std140, set = %d, binding = %d) uniform GMap { uvec4 gmap[%d]; };\n", set, 20, 17);
    mx_putf(out, "layout(std430, set = %d, binding = %d) %sbuffer GFast { uint w[]; } gfast_;\n", set, 21,
            r->writes_gfast ? "" : "readonly ");
    // Returns a word index, or all ones when no range holds the address. The subtraction wraps for
    // addresses below the start, so the g >= start test is needed. With start 0x1000, length 0x100
    // and first word 64, address 0x1010 gives 64 + 4 = 68.
    mx_putf(out,
            "uint gfind(uint g) { uint n = gmap[%d].x; for (uint i = 0u; i < n; i++) { uint o = g - gmap[i].x; "
            "if (g >= gmap[i].x && o < gmap[i].y) return gmap[i].z + (o >> 2); } return 0xFFFFFFFFu; }\n",
            16);
  }
  if (c->uses_rscale && (c->stage == MAXWELL_FRAGMENT || c->stage == MAXWELL_COMPUTE)) {
    // The largest case is tested first, so a flipped shader that also uses front facing still gets
    // 67 rows.
    int entries = c->uses_front_facing ? 67 : (c->stage == MAXWELL_FRAGMENT && c->key->flip_x) ? 66 : 65;
    mx_putf(out, "layout(std140, set = %d, binding = 18) uniform RScale { vec4 rscale[%d]; };\n", set, entries);
    r->uses_rscale = 1;
  }
  if (tint_declared(c)) mx_putf(out, "layout(std140, set = %d, binding = 19) uniform Tint { vec4 ltint[2]; };\n", set);
  if (alpha_test_active(c))
    mx_putf(out, "layout(std140, set = %d, binding = %d) uniform AlphaRef { vec4 alpha_ref; };\n", set, 22);
  // Slot n takes binding 32 + n, and the limit of 31 slots ends the range at 62.
  for (uint32_t n = 0; n < r->texture_count && n < 31; n++) declare_texture(out, set, n, &r->textures[n]);
}

// Vertex outputs and fragment inputs both use the name vN at location N, so the two stages link by
// number.
void mx_stage_interface(translation_context *c, mx_text *out) {
  const translation_key *k = c->key;
  switch (c->stage) {
    case MAXWELL_COMPUTE:
      // The workgroup size comes from specialization constants 0 to 2, so it is fixed at pipeline
      // creation and not in the text.
      mx_put(out, "layout(local_size_x_id = 0, local_size_y_id = 1, local_size_z_id = 2) in;\n");
      break;
    case MAXWELL_FRAGMENT:
      for (int n = 0; n < 32; n++)
        if (c->input_mask >> n & 1)
          mx_putf(out, "layout(location = %d) %sin vec4 v%d;\n", n, (c->flat_mask >> n & 1) ? "flat " : "", n);
      // Each target owns four bits of the map, one per component, and any set bit declares the
      // whole output: 0xF7 declares c0 and c1.
      for (int t = 0; t < 8; t++)
        if (c->frag_output_map >> (4 * t) & 0xF)
          mx_putf(out, "layout(location = %d) out %s c%d;\n", t, type_name(k->target_type[t], "vec4", "ivec4", "uvec4"),
                  t);
      break;
    default:
      for (int n = 0; n < 32; n++)
        if (c->input_mask >> n & 1)
          mx_putf(out, "layout(location = %d) in %s a%d;\n", n, type_name(k->attr_type[n], "vec4", "ivec4", "uvec4"), n);
      // Invariance lets different shaders with the same position arithmetic produce identical
      // depths, which equal-depth passes rely on.
      mx_put(out, "invariant gl_Position;\nprecise gl_Position;\n");
      for (int n = 0; n < 32; n++)
        if (c->output_mask >> n & 1) mx_putf(out, "layout(location = %d) out vec4 v%d;\n", n, n);
      break;
  }
}

// Gives every declared output a defined value first, since the body may write only some components
// or skip a write on some paths.
void mx_prologue(translation_context *c, mx_text *out) {
  if (c->stage != MAXWELL_VERTEX) return;
  mx_put(out, "  gl_Position = vec4(0, 0, 0, 1);\n");
  for (int n = 0; n < 32; n++)
    if (c->output_mask >> n & 1) mx_putf(out, "  v%d = vec4(0, 0, 0, 1);\n", n);
  if (c->res->writes_point_size) mx_put(out, "  gl_PointSize = 0.0f;\n");
}

// The text is the condition for keeping a fragment, so callers negate it to discard. Entry 0 is
// not reached, because alpha_test_active demands 1 to 7.
static const char *alpha_pass(int f) {
  static const char *const pass[8] = {"",    "false", "c0.a < alpha_ref.x", "c0.a == alpha_ref.x", "c0.a <= alpha_ref.x",
                                      "c0.a > alpha_ref.x", "c0.a != alpha_ref.x", "c0.a >= alpha_ref.x"};
  return pass[f & 7];
}

// Colours must be stored first, because the tint and the alpha test read c0 back.
static void fragment_epilogue(translation_context *c, mx_text *out) {
  const translation_key *k = c->key;
  // The next colour register. It advances only for enabled components, so colours are packed: map
  // 0xF7 reads c0.rgb from r0 to r2 and c1 from r3 to r6.
  int l = 0;
  for (int t = 0; t < 8; t++)
    for (int comp = 0; comp < 4; comp++) {
      if (!(c->frag_output_map >> (4 * t + comp) & 1)) continue;
      // Only registers marked as used are named; a component without one gets 0, so the output is
      // still defined.
      if (l <= 255 && c->reg_used[l]) {
        if (k->target_type[t] == 0) mx_putf(out, "  c%d[%d] = as_f(r%d);\n", t, comp, l);
        else mx_putf(out, "  c%d[%d] = %s(r%d);\n", t, comp, k->target_type[t] == 1 ? "int" : "uint", l);
      } else {
        mx_putf(out, "  c%d[%d] = 0;\n", t, comp);
      }
      l++;
    }
  // A weight of 0 in ltint[0].w skips the tint. White has luminance 1, so at full weight it
  // becomes ltint[0].rgb + ltint[1].rgb. Alpha stays as the shader wrote it.
  if (tint_declared(c)) {
    mx_put(out,
           "  if (ltint[0].w > 0.0f) { vec3 g = c0.rgb; float l = dot(g, vec3(0.299f, 0.587f, 0.114f));\n"
           "    c0.rgb = mix(g, ltint[0].rgb * pow(l, ltint[1].w) + ltint[1].rgb * l, ltint[0].w); }\n");
    c->res->uses_tint = 1;
  }
  if (alpha_test_active(c)) {
    int f = k->alpha_func;
    // Only the four ordered comparisons have a direction in which coverage can fade; the others
    // discard outright.
    if (k->alpha_samples >= 2 && (f == 2 || f == 4 || f == 5 || f == 7)) {
      // d is positive on the passing side, and w is the alpha change across a pixel, floored to
      // avoid dividing by zero. A passing fragment keeps all samples. With 4 samples, a failing
      // one at d = -w / 4 gets 0.25 * 4 + 0.5 = 1.5, so n is 1 and the mask 1.
      mx_putf(out,
              "  { float d = %s, w = max(fwidth(c0.a), 1.0e-4f);\n"
              "    int n = (%s) ? %d : int(clamp(d / w + 0.5f, 0.0f, 1.0f) * %d.0f + 0.5f);\n"
              "    if (n <= 0) discard;\n"
              "    gl_SampleMask[0] = (1 << n) - 1; }\n",
              f < 5 ? "alpha_ref.x - c0.a" : "c0.a - alpha_ref.x", alpha_pass(f), k->alpha_samples, k->alpha_samples);
    } else {
      mx_putf(out, "  if (!(%s)) discard;\n", alpha_pass(f));
    }
  }
  if (c->frag_writes_depth) {
    // The depth register is l + 1 as the formula says, although the prose calls it the register after the
    // last colour register (that would be l): the formula is the more specific statement.
    int d = l + 1;
    // Once a shader writes gl_FragDepth it must do so on every path, so the fragment's own depth
    // is stored when the register is unused.
    if (d <= 254 && c->reg_used[d]) mx_putf(out, "  gl_FragDepth = as_f(r%d);\n", d);
    else mx_put(out, "  gl_FragDepth = gl_FragCoord.z;\n");
    c->res->writes_depth = 1;
  }
}

// These position changes must follow the body's last write to gl_Position, or the body would
// overwrite them.
void mx_epilogue(translation_context *c, mx_text *out) {
  if (c->stage == MAXWELL_FRAGMENT) {
    fragment_epilogue(c, out);
  } else if (c->stage == MAXWELL_VERTEX) {
    if (c->key->flip_y) mx_put(out, "  gl_Position.y = -gl_Position.y;\n");
    if (c->key->flip_x) mx_put(out, "  gl_Position.x = -gl_Position.x;\n");
    // Maps clip depth from -w..w to 0..w: z = -w becomes 0 and z = w stays w.
    if (c->key->depth_remap) mx_put(out, "  gl_Position.z = (gl_Position.z + gl_Position.w) * 0.5f;\n");
  }
}
