// Texture instructions: the general sample (TEX), the compact sample (TEXS), the compact texel fetch
// (TLDS) and the size query (TXQ). Each handle index met in a program gets the next texture slot, which
// the shader declares as a combined image sampler of the slot's type. glslang 12 lacks the extension that
// adds explicit levels to the array and cube shadow samplers, so those use textureGrad with gradients
// that select the level: exact for level 0, the usual case; above it, lavapipe samples within 0.1 of the
// level asked (other devices may measure gradients differently).
#include <cstdio>
#include <cstring>

#include "nvn/maxwell/maxwell_internal.h"

enum { T_1D = 0, T_2D = 1, T_3D = 2, T_CUBE = 3, T_2D_ARRAY = 4, T_CUBE_ARRAY = 5, T_1D_ARRAY = 6 };
enum { LOD_IMPLICIT = 0, LOD_EXPLICIT = 1, LOD_BIAS = 2 };
enum { MAX_SLOTS = 31 };

// Operand texts are at most a few dozen bytes, so no expression built from them comes near 1,024 bytes;
// the compiler cannot see that bound.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wformat-truncation"
#endif

// Texture expressions outgrow the operand texts; these hold one whole call.
struct tx_op {
  char s[1024];
};

static tx_op tx_f(const char *fmt, ...) MX_PRINTF(1, 2);
static tx_op tx_f(const char *fmt, ...) {
  tx_op o;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(o.s, sizeof o.s, fmt, ap);
  va_end(ap);
  return o;
}

static bool is_array_type(uint32_t t) { return t == T_2D_ARRAY || t == T_CUBE_ARRAY || t == T_1D_ARRAY; }
static int coord_count(uint32_t t) { return t == T_1D || t == T_1D_ARRAY ? 1 : t == T_2D || t == T_2D_ARRAY ? 2 : 3; }

// The slot of a handle index, made on first use; -1 after a failure. A size query does not know the
// type: its slot is provisional until the first sampling use gives it one.
static int texture_slot(translation_context *c, uint32_t handle, uint32_t type, bool shadow, bool query) {
  translation_result *r = c->res;
  uint16_t &entry = c->texture_slot_of[handle & 8191];
  if (entry) {
    int s = entry - 1;
    maxwell_texture_slot &t = r->textures[s];
    if (query) return s;
    if (c->slot_provisional[s]) {
      t.type = (uint8_t)type;
      t.shadow = shadow;
      t.array = is_array_type(type);
      c->slot_provisional[s] = 0;
    } else if (t.type != type || t.shadow != shadow) {
      mx_fail(c, "texture %u used as two types", handle);
      return -1;
    }
    return s;
  }
  if (r->texture_count >= MAX_SLOTS) {
    mx_fail(c, "too many textures");
    return -1;
  }
  int s = (int)r->texture_count++;
  entry = (uint16_t)(s + 1);
  maxwell_texture_slot &t = r->textures[s];
  t.handle_offset = handle * 4;
  t.type = query ? (uint8_t)T_2D : (uint8_t)type;
  t.shadow = query ? 0 : shadow;
  t.array = query ? 0 : is_array_type(type);
  c->slot_provisional[s] = query;
  return s;
}

// Integer texel coordinates of the guest's scale, brought to the render scale of the bound image.
static const char *scaled(translation_context *c, int slot, const char *xy) {
  if (c->stage == MAXWELL_VERTEX) return xy;
  static char scratch[4][1024];
  static int next;
  char *b = scratch[next];
  next = (next + 1) & 3;
  c->uses_rscale = true;
  snprintf(b, sizeof scratch[0], "rsc(%s, rscale[%d])", xy, slot + 1);
  return b;
}

struct tx_sample {
  int slot;
  const char *coord[3];
  const char *index;   // array layer, or null
  const char *ref;     // depth reference, or null
  int lod_mode;
  const char *lod;     // level or bias, or null for "0.0f"
  const char *offset;  // int2 text, or null
};

// Explicit levels and biases on the shadow samplers glslang 12 has no such forms for: gradients that
// give the level (L = log2 of the footprint in texels) or scale the implicit ones by exp2(bias).
static tx_op shadow_grad(int slot, uint32_t type, const char *p, const char *extra, const char *coords, int mode,
                         const char *lod) {
  const char *v = type == T_2D_ARRAY ? "vec2" : "vec3";
  if (mode == LOD_BIAS)
    return tx_f("textureGrad(t%d, %s%s, dFdx(%s) * exp2(%s), dFdy(%s) * exp2(%s))", slot, p, extra, coords, lod, coords, lod);
  if (!lod || !*lod || !strcmp(lod, "0.0f"))
    return tx_f("textureGrad(t%d, %s%s, %s(0.0f), %s(0.0f))", slot, p, extra, v, v);
  if (type == T_2D_ARRAY)
    return tx_f("textureGrad(t%d, %s%s, vec2(exp2(%s) / float(tsize%d(0).x), 0.0f), vec2(0.0f, exp2(%s) / float(tsize%d(0).y)))",
                slot, p, extra, lod, slot, lod, slot);
  // A cube face spans 2 |major axis| of direction for its width. The gradients lie along x and along z:
  // every face has one of them in its plane (two for the Y faces, one in each gradient), so the footprint
  // is one gradient's length whether the device measures gradients by length or by largest component.
  return tx_f("textureGrad(t%d, %s%s, vec3(exp2(%s) * 2.0f * max(max(abs(%s.x), abs(%s.y)), abs(%s.z)) / float(tsize%d(0).x), 0.0f, 0.0f), "
              "vec3(0.0f, 0.0f, exp2(%s) * 2.0f * max(max(abs(%s.x), abs(%s.y)), abs(%s.z)) / float(tsize%d(0).x)))",
              slot, p, extra, lod, coords, coords, coords, slot, lod, coords, coords, coords, slot);
}

static tx_op sample_expr(translation_context *c, const tx_sample *q) {
  if (c->failed || q->slot < 0) return tx_f("vec4(0.0f)");
  const maxwell_texture_slot &t = c->res->textures[q->slot];
  uint32_t type = t.type;
  int s = q->slot;
  if (type == T_3D && t.shadow) {
    mx_fail(c, "3d shadow texture");
    return tx_f("vec4(0.0f)");
  }
  if (q->index && !is_array_type(type)) {
    mx_fail(c, "array lookup on a 3d texture");
    return tx_f("vec4(0.0f)");
  }
  bool fragment = c->stage == MAXWELL_FRAGMENT;
  bool implicit = fragment && (q->lod_mode == LOD_IMPLICIT || q->lod_mode == LOD_BIAS);
  const char *lod = q->lod ? q->lod : "0.0f";
  tx_op size_lod = implicit ? tx_f("0") : tx_f("int(%s)", lod);
  int n = coord_count(type);
  tx_op co;
  if (n == 1) {
    co = q->offset ? tx_f("(%s + float((%s).x) / float(tsize%d(%s).x))", q->coord[0], q->offset, s, size_lod.s)
                   : tx_f("%s", q->coord[0]);
  } else if (n == 2) {
    co = q->offset ? tx_f("(vec2(%s, %s) + vec2(%s) / vec2(tsize%d(%s).xy))", q->coord[0], q->coord[1], q->offset, s, size_lod.s)
                   : tx_f("vec2(%s, %s)", q->coord[0], q->coord[1]);
  } else if (type == T_3D && q->offset) {
    co = tx_f("vec3(vec2(%s, %s) + vec2(%s) / vec2(tsize%d(%s).xy), %s)", q->coord[0], q->coord[1], q->offset, s, size_lod.s,
              q->coord[2]);
  } else {
    co = tx_f("vec3(%s, %s, %s)", q->coord[0], q->coord[1], q->coord[2]);  // cube lookups take no offset
  }
  tx_op p, extra = tx_f("%s", "");
  if (t.shadow && type == T_CUBE_ARRAY) {
    p = tx_f("vec4(%s, float(%s))", co.s, q->index ? q->index : "0u");
    extra = tx_f(", %s", q->ref ? q->ref : "0.0f");
  } else if (t.shadow && type == T_1D) {
    p = tx_f("vec3(%s, 0.0f, %s)", co.s, q->ref ? q->ref : "0.0f");
  } else if (t.shadow && q->index) {
    p = tx_f("vec%d(%s, float(%s), %s)", n + 2, co.s, q->index, q->ref ? q->ref : "0.0f");
  } else if (t.shadow) {
    p = tx_f("vec%d(%s, %s)", n + 1, co.s, q->ref ? q->ref : "0.0f");
  } else if (q->index) {
    p = tx_f("vec%d(%s, float(%s))", n + 1, co.s, q->index);
  } else {
    p = co;
  }
  bool no_core_lod = t.shadow && (type == T_2D_ARRAY || type == T_CUBE || type == T_CUBE_ARRAY);
  tx_op call;
  if (fragment && q->lod_mode == LOD_IMPLICIT)
    call = tx_f("texture(t%d, %s%s)", s, p.s, extra.s);
  else if (fragment && q->lod_mode == LOD_BIAS && !(no_core_lod && type != T_CUBE))
    call = tx_f("texture(t%d, %s%s, %s)", s, p.s, extra.s, lod);
  else if (no_core_lod)
    call = shadow_grad(s, type, p.s, extra.s, co.s, fragment ? q->lod_mode : LOD_EXPLICIT, lod);
  else
    call = tx_f("textureLod(t%d, %s%s, %s)", s, p.s, extra.s, lod);
  if (t.shadow) return tx_f("vec4(%s)", call.s);
  return call;
}

// Distributes the enabled components of the sampled vec4 over the destinations, in order.
static void write_tex_result(translation_context *c, const char *expr, uint32_t mask, const uint32_t dst[4], bool half) {
  mx_putf(&c->body, "    { float4 t = %s;\n", expr);
  int comps[4], n = 0;
  for (int k = 0; k < 4; k++)
    if (mask >> k & 1) comps[n++] = k;
  auto put = [&](uint32_t d, const char *v) {
    if (d == MX_RZ) return;
    mx_op r = mx_reg(c, d);
    mx_putf(&c->body, "      %s = %s;\n", r.s, v);
    if (c->stage == MAXWELL_VERTEX && d < 256) c->fmz_live[d] = c->fmz_ever[d] = 1;
    else if (!c->guarded && d < 256) c->fmz_live[d] = 0;
  };
  if (!half) {
    for (int k = 0; k < n; k++) {
      mx_op v = mx_opf("as_type<uint>(t[%d])", comps[k]);
      put(dst[k], v.s);
    }
  } else {
    int pairs = n ? (n + 1) / 2 : 1;
    for (int k = 0; k < pairs; k++) {
      mx_op lo = 2 * k < n ? mx_opf("t[%d]", comps[2 * k]) : mx_opf("0.0f");
      mx_op hi = 2 * k + 1 < n ? mx_opf("t[%d]", comps[2 * k + 1]) : mx_opf("0.0f");
      mx_op v = mx_opf("packHalf2x16(vec2(%s, %s))", lo.s, hi.s);
      put(dst[k], v.s);
    }
  }
  mx_put(&c->body, "    }\n");
}

static mx_op as_float_reg(translation_context *c, uint32_t r) {
  mx_op u = mx_reg(c, r);
  return mx_opf("as_type<float>(%s)", u.s);
}

bool mx_tex_bindless(translation_context *c, uint64_t w) {
  (void)w;
  mx_fail(c, "bindless tex");
  return true;
}

bool mx_tex(translation_context *c, uint64_t w) {
  uint32_t rd = mx_bits(w, 0, 8), ra = mx_bits(w, 8, 8), rb = mx_bits(w, 20, 8), handle = mx_bits(w, 36, 13);
  uint32_t dim = mx_bits(w, 29, 2), mask = mx_bits(w, 31, 4), lodm = mx_bits(w, 55, 3);
  bool array = mx_bit(w, 28), offset = mx_bit(w, 54), dc = mx_bit(w, 50);
  static const uint32_t types[4][2] = {{T_1D, T_1D_ARRAY}, {T_2D, T_2D_ARRAY}, {T_3D, T_3D}, {T_CUBE, T_CUBE_ARRAY}};
  uint32_t type = types[dim][array];
  int slot = texture_slot(c, handle, type, dc, false);
  auto next_a = [&](uint32_t k) { return ra == MX_RZ ? (uint32_t)MX_RZ : ra + k; };
  auto next_b = [&](uint32_t k) { return rb == MX_RZ ? (uint32_t)MX_RZ : rb + k; };
  uint32_t ai = 0, bi = 0;
  mx_op index, coords[3], lod, off, ref;
  tx_sample q{};
  q.slot = slot;
  if (array) {
    mx_op r = mx_reg(c, next_a(ai++));
    index = mx_opf("min(uint(%s), uint(tsize%d(0).z) - 1u)", r.s, slot < 0 ? 0 : slot);  // past the last layer: the last
    q.index = index.s;
  }
  for (int k = 0; k < coord_count(type); k++) {
    coords[k] = as_float_reg(c, next_a(ai++));
    q.coord[k] = coords[k].s;
  }
  q.lod_mode = LOD_IMPLICIT;
  if (lodm == 1) {
    q.lod_mode = LOD_EXPLICIT;
    q.lod = "0.0f";
  } else if (lodm & 2) {
    lod = as_float_reg(c, next_b(bi++));
    q.lod = lod.s;
    q.lod_mode = (lodm & 3) == 2 ? LOD_BIAS : LOD_EXPLICIT;
  }
  if (offset) {
    mx_op r = mx_reg(c, next_b(bi++));
    off = mx_opf("int2(int(%s << 28) >> 28, int(%s << 24) >> 28)", r.s, r.s);
    q.offset = off.s;
  }
  if (dc) {
    ref = as_float_reg(c, next_b(bi++));
    q.ref = ref.s;
  }
  tx_op e = sample_expr(c, &q);
  if (c->failed) return true;
  uint32_t dst[4];
  for (uint32_t k = 0; k < 4; k++) dst[k] = rd == MX_RZ ? (uint32_t)MX_RZ : rd + k;
  write_tex_result(c, e.s, mask, dst, false);
  return true;
}

// Operands and destinations shared by TEXS and TLDS.
struct tx_compact {
  uint32_t rd, rd2, info, mask, handle;
  bool full;
  mx_op a0, a1, b0, b1;
  uint32_t dst[4];
};

static tx_compact compact_fields(translation_context *c, uint64_t w) {
  static const uint8_t one_dst[8] = {1, 2, 4, 8, 3, 9, 10, 12}, two_dst[8] = {7, 11, 13, 14, 15, 15, 15, 15};
  tx_compact f;
  f.rd = mx_bits(w, 0, 8);
  f.rd2 = mx_bits(w, 28, 8);
  f.info = mx_bits(w, 53, 4);
  f.handle = mx_bits(w, 36, 13);
  f.full = mx_bit(w, 59);
  uint32_t sel = mx_bits(w, 50, 3), ra = mx_bits(w, 8, 8), rb = mx_bits(w, 20, 8);
  f.mask = f.rd2 == MX_RZ ? one_dst[sel] : two_dst[sel];
  f.a0 = mx_reg(c, ra);
  f.a1 = ra == MX_RZ || ra == 254 ? mx_opf("0u") : mx_reg(c, ra + 1);
  f.b0 = mx_reg(c, rb);
  f.b1 = rb == MX_RZ || rb == 254 ? mx_opf("0u") : mx_reg(c, rb + 1);
  if (f.full) {
    f.dst[0] = f.rd;
    f.dst[1] = f.rd == MX_RZ ? (uint32_t)MX_RZ : f.rd + 1;
    f.dst[2] = f.rd2;
    f.dst[3] = f.rd2 == MX_RZ ? (uint32_t)MX_RZ : f.rd2 + 1;
  } else {
    f.dst[0] = f.rd;  // half-precision pairs: first pair to Rd, second to Rd2
    f.dst[1] = f.rd2;
    f.dst[2] = f.dst[3] = MX_RZ;
  }
  return f;
}

bool mx_texs(translation_context *c, uint64_t w) {
  tx_compact f = compact_fields(c, w);
  // type, shadow, coordinates (from a0 a1 b0 b1 = 0 1 2 3), level (-1 implicit, 4 "0.0f", else operand),
  // reference operand (-1 none), array index (-1 none, else operand; 8 + operand: not clamped)
  static const struct {
    int8_t type, shadow, c0, c1, c2, lod, ref, index;
  } infos[14] = {
      {T_1D, 0, 0, -1, -1, -1, -1, -1},       {T_2D, 0, 0, 2, -1, -1, -1, -1},        {T_2D, 0, 0, 2, -1, 4, -1, -1},
      {T_2D, 0, 0, 1, -1, 2, -1, -1},         {T_2D, 1, 0, 1, -1, -1, 2, -1},         {T_2D, 1, 0, 1, -1, 2, 3, -1},
      {T_2D, 1, 0, 1, -1, 4, 2, -1},          {T_2D_ARRAY, 0, 1, 2, -1, -1, -1, 0},   {T_2D_ARRAY, 0, 1, 2, -1, 4, -1, 0},
      {T_2D_ARRAY, 1, 1, 2, -1, 4, 3, 8},     {T_3D, 0, 0, 1, 2, -1, -1, -1},         {T_3D, 0, 0, 1, 2, 4, -1, -1},
      {T_CUBE, 0, 0, 1, 2, -1, -1, -1},       {T_CUBE, 0, 0, 1, 2, 3, -1, -1},
  };
  if (f.info >= 14) {
    mx_fail(c, "texs info %d", (int)f.info);
    return true;
  }
  const auto &in = infos[f.info];
  const mx_op *ops[4] = {&f.a0, &f.a1, &f.b0, &f.b1};
  mx_op fl[4];
  for (int k = 0; k < 4; k++) fl[k] = mx_opf("as_type<float>(%s)", ops[k]->s);
  int slot = texture_slot(c, f.handle, (uint32_t)in.type, in.shadow, false);
  tx_sample q{};
  q.slot = slot;
  q.coord[0] = fl[in.c0].s;
  q.coord[1] = in.c1 >= 0 ? fl[in.c1].s : nullptr;
  q.coord[2] = in.c2 >= 0 ? fl[in.c2].s : nullptr;
  q.lod_mode = in.lod < 0 ? LOD_IMPLICIT : LOD_EXPLICIT;
  q.lod = in.lod == 4 ? "0.0f" : in.lod >= 0 ? fl[in.lod].s : nullptr;
  q.ref = in.ref >= 0 ? fl[in.ref].s : nullptr;
  mx_op index;
  if (in.index >= 8) {
    q.index = ops[in.index - 8]->s;
  } else if (in.index >= 0) {
    index = mx_opf("min(%s, uint(tsize%d(0).z) - 1u)", ops[in.index]->s, slot < 0 ? 0 : slot);
    q.index = index.s;
  }
  tx_op e = sample_expr(c, &q);
  if (c->failed) return true;
  write_tex_result(c, e.s, f.mask, f.dst, !f.full);
  return true;
}

bool mx_tlds(translation_context *c, uint64_t w) {
  tx_compact f = compact_fields(c, w);
  static const int8_t types[16] = {T_1D, T_1D, T_2D, -1, T_2D, T_2D, -1, T_3D, T_2D_ARRAY, -1, -1, -1, T_2D, -1, -1, -1};
  if (types[f.info] < 0) {
    mx_fail(c, "tlds info %d", (int)f.info);
    return true;
  }
  int slot = texture_slot(c, f.handle, (uint32_t)types[f.info], false, false);
  if (c->failed) return true;
  const char *a0 = f.a0.s, *a1 = f.a1.s, *b0 = f.b0.s, *b1 = f.b1.s;
  auto offset_form = [&](const char *x, const char *y, const char *o) {
    return tx_f("uint2(int2(%s, %s) + int2(int(%s << 28) >> 28, int(%s << 24) >> 28))", x, y, o, o);
  };
  tx_op xy, e;
  switch (f.info) {
    case 0: e = tx_f("texelFetch(t%d, int(%s), 0)", slot, a0); break;
    case 1: e = tx_f("texelFetch(t%d, int(%s), int(%s))", slot, a0, b0); break;
    case 2:
      xy = tx_f("uint2(%s, %s)", a0, b0);
      e = tx_f("texelFetch(t%d, ivec2(%s), 0)", slot, scaled(c, slot, xy.s));
      break;
    case 4:
      xy = offset_form(a0, a1, b0);
      e = tx_f("texelFetch(t%d, ivec2(%s), 0)", slot, scaled(c, slot, xy.s));
      break;
    case 5:
      xy = tx_f("uint2(%s, %s)", a0, a1);
      e = tx_f("texelFetch(t%d, ivec2(%s), int(%s))", slot, scaled(c, slot, xy.s), b0);
      break;
    case 7: e = tx_f("texelFetch(t%d, ivec3(%s, %s, %s), 0)", slot, a0, a1, b0); break;
    case 8:
      xy = tx_f("uint2(%s, %s)", a1, b0);
      e = tx_f("texelFetch(t%d, ivec3(ivec2(%s), int(%s)), 0)", slot, scaled(c, slot, xy.s), a0);
      break;
    default:  // 12
      xy = offset_form(a0, a1, b1);
      e = tx_f("texelFetch(t%d, ivec2(%s), int(%s))", slot, scaled(c, slot, xy.s), b0);
      break;
  }
  write_tex_result(c, e.s, f.mask, f.dst, !f.full);
  return true;
}

bool mx_txq(translation_context *c, uint64_t w) {
  uint32_t rd = mx_bits(w, 0, 8), ra = mx_bits(w, 8, 8), query = mx_bits(w, 22, 6), mask = mx_bits(w, 31, 4);
  int slot = texture_slot(c, mx_bits(w, 36, 13), T_2D, false, true);
  if (slot < 0) return true;
  if (query != 1) {
    mx_fail(c, "txq type %d", (int)query);
    return true;
  }
  mx_op lv = mx_reg(c, ra);
  if (c->stage == MAXWELL_VERTEX) {
    mx_putf(&c->body,
            "    { uint lv = %s; uvec4 q = uvec4(uint(tsize%d(int(lv)).x), uint(tsize%d(int(lv)).y), 1u, "
            "uint(textureQueryLevels(t%d)));\n",
            lv.s, slot, slot, slot);
  } else {
    // Sizes go back to the guest's scale.
    c->uses_rscale = true;
    mx_putf(&c->body,
            "    { uint lv = %s; uvec4 q = uvec4(uint(floor(float(tsize%d(int(lv)).x) / rscale[%d].x + 0.5f)), "
            "uint(floor(float(tsize%d(int(lv)).y) / rscale[%d].y + 0.5f)), 1u, uint(textureQueryLevels(t%d)));\n",
            lv.s, slot, slot + 1, slot, slot + 1, slot);
  }
  uint32_t d = rd;
  for (int k = 0; k < 4; k++) {
    if (!(mask >> k & 1)) continue;
    if (d != MX_RZ && d < MX_RZ) {
      mx_op r = mx_reg(c, d);
      mx_putf(&c->body, "      %s = q[%d];\n", r.s, k);
      if (!c->guarded) c->fmz_live[d] = 0;
      d++;
    }
  }
  mx_put(&c->body, "    }\n");
  return true;
}
