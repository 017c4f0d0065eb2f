// The translation driver: the code extent, the per-instruction framing (guards, dispatch), the operand
// texts every translator shares, the rewriting of the emitted notation into GLSL and the assembly of the
// shader text. Declarations are the interface file's, control flow the flow file's.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nvn/maxwell/maxwell_internal.h"

// Drives one translation from guest words to finished GLSL. maxwell_translate copies the code,
// cuts it to its extent, sets up control flow, emits the instructions into c->body in an
// intermediate notation, checks the resources, rewrites the body and assembles the shader around
// it. Handlers found through mx_lookup append to the body and mark the registers, predicates and
// resources they use in the shared context. The body must therefore be complete before mx_assemble
// writes the declarations that precede it. The first failure sets c->failed, which skips the later
// steps and leaves the text null.
uint64_t maxwell_gmem_base = 0x8000000;
uint64_t maxwell_gmem_size = 0xA0000000;

// ---- Text buffer ----

static void text_reserve(mx_text *t, size_t extra) {
  // The extra byte is for the terminator, which len does not count: len 10 plus 20 needs 31 bytes
  // and grows a smaller buffer to 62.
  size_t need = t->len + extra + 1;
  if (need <= t->cap) return;
  t->cap = need * 2;  // doubling keeps appends amortised constant
  t->data = (char *)realloc(t->data, t->cap);
}

void mx_put(mx_text *t, const char *s) {
  size_t n = strlen(s);
  text_reserve(t, n);
  memcpy(t->data + t->len, s, n + 1);
  t->len += n;
}

static void text_vputf(mx_text *t, const char *fmt, va_list ap) {
  char small[256];
  va_list ap2;
  // The first vsnprintf consumes ap, so the second pass, for texts of 256 bytes or more, needs its
  // own copy.
  va_copy(ap2, ap);
  int n = vsnprintf(small, sizeof small, fmt, ap);
  if (n < 0) n = 0;
  text_reserve(t, (size_t)n);
  if ((size_t)n < sizeof small) memcpy(t->data + t->len, small, (size_t)n + 1);
  else vsnprintf(t->data + t->len, (size_t)n + 1, fmt, ap2);
  va_end(ap2);
  t->len += (size_t)n;
}

void mx_putf(mx_text *t, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  text_vputf(t, fmt, ap);
  va_end(ap);
}

static void put_n(mx_text *t, const char *s, size_t n) {
  text_reserve(t, n);
  memcpy(t->data + t->len, s, n);
  t->len += n;
  // The source is a slice without a terminator of its own, so one is added to keep the buffer a
  // valid C string for later readers.
  t->data[t->len] = 0;
}

void mx_text_free(mx_text *t) {
  free(t->data);
  *t = mx_text{};
}

mx_op mx_opf(const char *fmt, ...) {
  mx_op o;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(o.s, sizeof o.s, fmt, ap);
  va_end(ap);
  return o;
}

// ---- Failures ----

void mx_fail(translation_context *c, const char *fmt, ...) {
  if (c->failed) return;  // the first message is the one that explains the rest
  c->failed = true;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(c->res->error, sizeof c->res->error, fmt, ap);
  va_end(ap);
}

// ---- Operands and register writes ----

mx_op mx_reg(translation_context *c, uint32_t r) {
  if (r == MX_RZ) return mx_opf("0u");
  // This mark makes mx_assemble declare the register. Reads and writes both pass through here, so
  // a register named in the body by other means must also have been marked.
  if (r < 256) c->reg_used[r] = 1;
  // r256 and above (consecutive registers running past r254) reach the rewriting pass, which refuses them.
  return mx_opf("r%u", r);
}

mx_op mx_pred(translation_context *c, uint32_t p, bool negate) {
  // PT is the constant true predicate and gets no variable; negated it becomes the text false.
  if (p == MX_PT) return mx_opf(negate ? "false" : "true");
  c->pred_used[p] = 1;
  return mx_opf("%sp%u", negate ? "!" : "", p);
}

mx_op mx_int_b(translation_context *c, uint64_t w) {
  // The top four bits choose the form: 4 is a constant buffer word, whose 14-bit word index is
  // scaled to bytes, and 5 is a register. Other values mean an immediate.
  switch (mx_bits(w, 60, 4)) {
    case 4: return mx_cbuf_fixed(c, mx_bits(w, 34, 5), mx_bits(w, 20, 14) * 4);
    case 5: return mx_reg(c, mx_bits(w, 20, 8));
    default: {
      // Bit 56 is the sign of a 20-bit immediate and fills the upper 13 bits: low bits 0x7FFFF
      // with the sign set give 0xFFFFFFFF, which is -1.
      uint32_t v = mx_bits(w, 20, 19) | (mx_bit(w, 56) ? 0xFFF80000u : 0u);
      return mx_opf("0x%08xu", v);
    }
  }
}

mx_op mx_float_b(translation_context *c, uint64_t w) {
  uint32_t form = mx_bits(w, 60, 4);
  if (form == 4 || form == 5) return mx_int_b(c, w);
  // A float immediate keeps only the upper 20 bits of the value, with the sign in bit 56. The
  // field 0x3F800 shifted by 12 gives 0x3F800000, which is 1.0.
  return mx_opf("0x%08xu", mx_bits(w, 20, 19) << 12 | (uint32_t)mx_bit(w, 56) << 31);
}

void mx_ffma_operands(translation_context *c, uint64_t w, mx_op *b, mx_op *cop) {
  // In this form the constant buffer supplies the addend, so the register field at bit 39 becomes
  // b. mx_ffma repeats the test to learn which register b is, and the two must stay alike.
  if (mx_bits(w, 59, 5) == 0x0A && mx_bits(w, 56, 3) != 0) {
    *cop = mx_cbuf_fixed(c, mx_bits(w, 34, 5), mx_bits(w, 20, 14) * 4);
    *b = mx_reg(c, mx_bits(w, 39, 8));
    return;
  }
  *b = mx_float_b(c, w);
  *cop = mx_reg(c, mx_bits(w, 39, 8));
}

mx_op mx_as_float(const char *u, bool abs_flag, bool neg_flag) {
  // The absolute value is taken before the negation, so both flags together give -|x|.
  if (abs_flag && neg_flag) return mx_opf("(-abs(as_type<float>(%s)))", u);
  if (abs_flag) return mx_opf("abs(as_type<float>(%s))", u);
  if (neg_flag) return mx_opf("(-as_type<float>(%s))", u);
  return mx_opf("as_type<float>(%s)", u);
}

void mx_write_reg(translation_context *c, uint32_t d, const char *expr, int indent) {
  // Writes to RZ are dropped, so expr does not reach the shader at all.
  if (d == MX_RZ) return;
  mx_op r = mx_reg(c, d);
  mx_putf(&c->body, "%*s%s = %s;\n", indent, "", r.s, expr);
  if (!c->guarded && d < 256) c->fmz_live[d] = 0;  // a predicated write may not happen
}

// ---- Context ----

void mx_context_init(translation_context *c, int stage, const translation_key *key, translation_result *res) {
  // Zeroing leaves the body empty and the owned pointers null, so mx_context_free works on a
  // context whose arrays were never allocated.
  memset(c, 0, sizeof *c);
  c->stage = stage;
  c->key = key;
  c->res = res;
  c->ipa_mode = -1;
  c->ipa_reg = -1;
}

void mx_context_free(translation_context *c) {
  mx_text_free(&c->body);
  free(c->words);
  free(c->block_start);
  free(c->resolved_target);
  c->block_start = nullptr;
  c->resolved_target = nullptr;
}

// ---- Extent ----

bool mx_is_sched(uint32_t index) { return (index & 3) == 0; }

static uint32_t code_extent(const uint64_t *words, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) {
    // Every fourth word, starting at index 0, holds scheduling data and must not be matched as an
    // instruction.
    if (mx_is_sched(i)) continue;
    uint64_t w = words[i];
    // A byte offset of -8, stored as 0xFFFFF8 in 24 bits, leads back to the branch itself. Such an
    // endless loop marks the end of the code and is left out of the extent.
    bool self_branch = mx_op12(w) == MX_OP_BRA && mx_sext(mx_bits(w, 20, 24), 24) == -8;
    // A self branch in the first instruction slot, or a zero word before index 5, does not end the
    // program.
    if ((self_branch && i != 1) || (w == 0 && i >= 5)) return i;
  }
  return n;
}

// ---- Framing of one instruction ----

static bool ignores_guard(uint64_t w) {
  uint32_t op = mx_op12(w);
  return op == MX_OP_SSY || op == MX_OP_PBK || op == MX_OP_PCNT || op == MX_OP_E27;
}

// In these instructions the low five bits hold a condition code; elsewhere the low bits are
// usually the destination register, so testing them would produce a false guard.
bool mx_has_cc_guard(uint64_t w) {
  uint32_t op = mx_op12(w);
  return op == MX_OP_BRA || op == MX_OP_EXIT || op == MX_OP_KIL || op == MX_OP_BRK || op == MX_OP_CONT ||
         mx_op13(w) == MX_OP13_SYNC;
}

static void translate_one(translation_context *c, uint64_t w) {
  uint32_t pred = mx_bits(w, 16, 3);
  bool pred_neg = mx_bit(w, 19);
  bool pred_guard = false;
  // The listed flow instructions are translated whatever their predicate field says, so even a
  // negated PT does not drop them.
  if (!ignores_guard(w)) {
    if (pred == MX_PT && pred_neg) return;  // never executes: not even an empty block
    if (pred != MX_PT) {
      mx_op p = mx_pred(c, pred, pred_neg);
      mx_putf(&c->body, "  if (%s) {\n", p.s);
      pred_guard = true;
    }
  }
  // Tells mx_write_reg whether the write is certain; only a certain write may clear a register's
  // fmz_live mark.
  c->guarded = pred_guard;
  bool cc_guard = false;
  if (mx_has_cc_guard(w)) {
    mx_op t = mx_cc_test(c, mx_bits(w, 0, 5));
    // A condition that holds for certain gets no block of its own.
    if (strcmp(t.s, "true") != 0) {
      mx_putf(&c->body, "  if (%s) {\n", t.s);
      cc_guard = true;
    }
  }
  const mx_row *row = mx_lookup(w);
  // A handler returns false to reject an encoding. If it has already reported a failure itself,
  // mx_fail keeps that first message.
  if (!row || !row->handler(c, w)) mx_fail(c, "unknown instruction %016llx at %#x", (unsigned long long)w, c->pc);
  if (cc_guard) mx_put(&c->body, "  }\n");
  if (pred_guard) mx_put(&c->body, "  }\n");
  c->guarded = false;
}

static bool save_msl() {
  // The environment is read once, on the first call. The setting adds only comment lines, which
  // mx_rewrite copies unchanged.
  static const bool on = getenv("VORN_SAVE_MSL") != nullptr;
  return on;
}

static void emit_body(translation_context *c) {
  for (uint32_t i = 0; i < c->count && !c->failed; i++) {
    if (mx_is_sched(i)) continue;
    // The address is in bytes and counts scheduling words too, so index 5 is 0x28. The case labels
    // use the same numbering.
    c->pc = i * 8;
    if (c->flow_mode && c->block_start[i]) {
      mx_putf(&c->body, "  case %uu:\n", c->pc);
      for (int r = 0; r < 256; r++) c->fmz_live[r] |= c->fmz_ever[r];  // a value may arrive from another path
    }
    if (save_msl()) mx_putf(&c->body, "    // pc %x: %016llx\n", c->pc, (unsigned long long)c->words[i]);
    translate_one(c, c->words[i]);
    c->res->insn_count++;
  }
}

// ---- Final checks ----

void mx_final_checks(translation_context *c) {
  translation_result *r = c->res;
  // Global memory occupies binding 17, so a shader that also reads constant buffer 17 cannot be
  // bound and is refused.
  if (r->uses_gmem && (r->cbuf_mask >> 17 & 1)) mx_fail(c, "cbuf %d clashes with gmem", 17);
  // The limit has 18 bits set, for buffers 0 to 17, matching the 18 entries of cbuf_bytes.
  if (r->cbuf_mask > 0x3FFFF) mx_fail(c, "cbuf index out of range");
  // The second bound keeps the loop inside the 64-entry slot array. GLSL has no shadow sampler for
  // 3D textures, hence the refusal.
  for (uint32_t s = 0; s < r->texture_count && s < 64; s++)
    if (r->textures[s].type == 2 && r->textures[s].shadow) mx_fail(c, "3d shadow texture");
}

// ---- Rewriting the notation into GLSL ----

static bool is_alpha(char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_'; }
static bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }
static bool is_word(char ch) { return is_alpha(ch) || is_digit(ch); }

static bool ident_is(const char *s, size_t n, const char *name) { return strlen(name) == n && !memcmp(s, name, n); }

// The names the notation renames; lengths are kept so the pass compares them without strlen.
#define R(from, to) {from, sizeof(from) - 1, to}
static const struct {
  const char *from;
  size_t len;
  const char *to;
} renames[] = {
    R("float2", "vec2"),
    R("float3", "vec3"),
    R("float4", "vec4"),
    R("int2", "ivec2"),
    R("int3", "ivec3"),
    R("int4", "ivec4"),
    R("uint2", "uvec2"),
    R("uint3", "uvec3"),
    R("uint4", "uvec4"),
    R("bool2", "bvec2"),
    R("ulong", "uint64_t"),
    R("rsqrt", "inversesqrt"),
    R("rint", "roundEven"),
    R("front_facing", "gl_FrontFacing"),
    R("point_coord", "gl_PointCoord"),
    R("lane", "gl_SubgroupInvocationID"),
    R("vid", "uint(gl_VertexIndex)"),
    R("iid", "uint(gl_InstanceIndex)"),
    R("fmin", "nv_fmin"),
    R("fmax", "nv_fmax"),
    R("saturate", "nv_saturate"),
    R("clz", "nv_clz"),
    R("popcount", "nv_popcount"),
    R("mulhi", "nv_mulhi"),
};
#undef R

bool mx_rewrite(translation_context *c, const char *in, mx_text *out) {
  const char *p = in;
  while (*p) {
    // Comments are copied whole, so that words inside them are not renamed.
    if (p[0] == '/' && p[1] == '/') {
      const char *e = strchr(p, '\n');
      size_t n = e ? (size_t)(e - p) : strlen(p);
      put_n(out, p, n);
      p += n;
      continue;
    }
    if (p[0] == '/' && p[1] == '*') {
      const char *e = strstr(p + 2, "*/");
      size_t n = e ? (size_t)(e + 2 - p) : strlen(p);
      put_n(out, p, n);
      p += n;
      continue;
    }
    // A number takes its letters and dots along, as in 0x3f800000u or 0.5f; otherwise its tail
    // would be scanned as an identifier.
    if (is_digit(*p)) {
      const char *s = p;
      while (is_word(*p) || *p == '.') p++;
      put_n(out, s, (size_t)(p - s));
      continue;
    }
    // The run stops at a slash so that a comment start is seen, and taking the first character
    // unconditionally keeps a lone division sign from stalling the loop.
    if (!is_alpha(*p)) {
      // Copy a run of punctuation and spaces in one piece.
      const char *s = p++;
      while (*p && !is_word(*p) && *p != '/') p++;
      put_n(out, s, (size_t)(p - s));
      continue;
    }
    const char *s = p;
    while (is_word(*p)) p++;
    size_t n = (size_t)(p - s);
    // A name after a dot is a member or swizzle and must keep its spelling.
    if (n > 63 || (s > in && s[-1] == '.')) {
      put_n(out, s, n);
      continue;
    }
    // Only the name and the bracketed type are replaced; the argument list follows unchanged, so
    // as_type<uint>(x) becomes as_u(x).
    if (ident_is(s, n, "as_type") && *p == '<') {
      const char *e = strchr(p, '>');
      if (!e) {
        mx_fail(c, "glsl: bad as_type");
        return false;
      }
      const char *ty = p + 1;
      size_t tn = (size_t)(e - ty);
      const char *to = ident_is(ty, tn, "int")     ? "as_i"
                       : ident_is(ty, tn, "uint")  ? "as_u"
                       : ident_is(ty, tn, "float") ? "as_f"
                       : ident_is(ty, tn, "half2") ? "unpack_h2"
                                                    : nullptr;
      if (!to) {
        mx_fail(c, "glsl: as_type<%.*s>", (int)tn, ty);
        return false;
      }
      mx_put(out, to);
      p = e + 1;
      continue;
    }
    // The prefix is dropped because GLSL stage variables are globals: in.v3[1] becomes v3[1],
    // while pos and psize map to built-ins.
    if ((ident_is(s, n, "in") || ident_is(s, n, "out")) && *p == '.') {
      p++;
      const char *m = p;
      while (is_word(*p)) p++;
      size_t mn = (size_t)(p - m);
      if (ident_is(m, mn, "pos")) mx_put(out, c->stage == MAXWELL_FRAGMENT ? "gl_FragCoord" : "gl_Position");
      else if (ident_is(m, mn, "psize")) mx_put(out, "gl_PointSize");
      else put_n(out, m, mn);
      continue;
    }
    if ((ident_is(s, n, "char") || ident_is(s, n, "short")) && *p == '(') {
      mx_put(out, n == 4 ? "sx8" : "sx16");
      continue;
    }
    if (ident_is(s, n, "tid") || ident_is(s, n, "ctaid")) {
      // The compute built-ins do not exist in graphics stages, where a zero vector stands in.
      if (c->stage != MAXWELL_COMPUTE) mx_put(out, "uvec3(0u)");
      else mx_put(out, n == 3 ? "gl_LocalInvocationID" : "gl_WorkGroupID");
      continue;
    }
    // Catches the registers mx_reg let through, such as r256. A name like rint clears digits, so
    // its meaningless v is ignored.
    if (s[0] == 'r' && n >= 2 && n <= 5) {
      bool digits = true;
      uint32_t v = 0;
      for (size_t k = 1; k < n; k++) {
        digits = digits && is_digit(s[k]);
        v = v * 10 + (uint32_t)(s[k] - '0');
      }
      if (digits && v >= 256) {
        mx_fail(c, "register %.*s out of range", (int)n, s);
        return false;
      }
    }
    const char *to = nullptr;
    for (const auto &r : renames)
      if (r.len == n && r.from[0] == s[0] && !memcmp(s, r.from, n)) to = r.to;
    if (to) mx_put(out, to);
    else put_n(out, s, n);
  }
  return true;
}

// ---- Assembly ----

char *mx_assemble(translation_context *c, const char *body) {
  mx_text out{};
  // Everything outside the body goes straight to the output without passing mx_rewrite, so it must
  // already be GLSL.
  mx_put(&out, glsl_prelude);
  mx_declarations(c, &out);
  mx_stage_interface(c, &out);
  mx_put(&out, "void main() {\n");
  mx_prologue(c, &out);
  // RZ needs no variable, since mx_reg writes it as 0u. Starting the others at zero defines reads
  // on paths that never wrote them.
  for (int r = 0; r < 255; r++)
    if (c->reg_used[r]) mx_putf(&out, "  uint r%d = 0u;\n", r);
  for (int p = 0; p < 7; p++)
    if (c->pred_used[p]) mx_putf(&out, "  bool p%d = false;\n", p);
  if (c->uses_cc) mx_put(&out, "  uint cc = 0u; bool ccz = false, ccs = false;\n");
  if (c->uses_lmem) mx_putf(&out, "  uint lmem[%d]; for (int li_ = 0; li_ < %d; li_++) lmem[li_] = 0u;\n", 256, 256);
  mx_flow_skeleton(c, &out, body);
  mx_epilogue(c, &out);
  mx_put(&out, "}\n");
  // The buffer passes to the caller and is released by maxwell_free as the result's text.
  return out.data;
}

translation_result *maxwell_translate(const void *code, size_t size, int stage, const translation_key *key) {
  // Zeroed memory matters because the record is cached byte for byte: reserved fields and unused
  // slots must not vary between runs.
  translation_result *res = (translation_result *)calloc(1, sizeof *res);
  res->stage = (uint32_t)stage;
  static const translation_key zero_key{};
  if (!key) key = &zero_key;
  translation_context *c = (translation_context *)malloc(sizeof *c);
  mx_context_init(c, stage, key, res);
  c->code_addr = code;
  bool graphics = stage != MAXWELL_COMPUTE;
  const uint8_t *bytes = (const uint8_t *)code;
  if (graphics && size >= 128 && stage == MAXWELL_FRAGMENT) {
    uint32_t map, flags;
    memcpy(&map, bytes + 120, 4);
    memcpy(&flags, bytes + 124, 4);
    c->frag_output_map = map;
    c->frag_writes_depth = (flags >> 1) & 1;
  }
  // A graphics program shorter than its header yields no code instead of wrapping around; 200
  // bytes leave 72, which is 9 words.
  size_t code_bytes = graphics ? (size >= 128 ? size - 128 : 0) : size;
  size_t n = code_bytes / 8;
  if (n > MX_MAX_WORDS) n = MX_MAX_WORDS;
  // A private copy: guest code need not be 8-byte aligned in host memory.
  c->words = (uint64_t *)malloc(n ? n * 8 : 8);
  if (code && n) memcpy(c->words, bytes + (graphics ? 128 : 0), n * 8);
  c->count = code ? code_extent(c->words, (uint32_t)n) : 0;

  // Must run before emission, which reads flow_mode and block_start.
  mx_flow_setup(c);
  emit_body(c);
  if (!c->failed) mx_final_checks(c);
  mx_text body{};
  // The return value can be ignored because mx_rewrite also sets c->failed, which the next line
  // tests.
  if (!c->failed) mx_rewrite(c, c->body.data ? c->body.data : "", &body);
  if (!c->failed) res->text = mx_assemble(c, body.data ? body.data : "");
  mx_text_free(&body);
  res->input_mask = c->input_mask;
  // A fragment shader reports the output map of its program header; other stages report the
  // attributes they stored.
  res->output_mask = stage == MAXWELL_FRAGMENT ? c->frag_output_map : c->output_mask;
  mx_context_free(c);
  free(c);
  return res;
}

void maxwell_free(translation_result *result) {
  if (!result) return;
  free(result->text);
  free(result);
}
