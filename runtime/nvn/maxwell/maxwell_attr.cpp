// Attribute instructions: interpolated fragment inputs (IPA), attribute loads (ALD) and stores (AST). A
// fragment input the vertex stage never writes is not declared at all and reads as the default varying
// (0, 0, 0, 1), so the two stages' interfaces always match.
#include "nvn/maxwell/maxwell_internal.h"

// Turns attribute loads, interpolations and stores into assignments in the body text. Reads go
// through attr_read and stores through attr_write, which choose a text from the stage and the byte
// address. Both also record in the context what the shader touches, such as the input and output
// masks. An interpolation hands its mode and multiplier register to fragment_varying through
// ipa_mode and ipa_reg, which are -1 at other times.
enum {
  ATTR_POINT_SIZE = 0x6C, ATTR_POS = 0x70, ATTR_GENERIC = 0x80, ATTR_GENERIC_END = 0x280, ATTR_POINT_COORD = 0x2E0,
  ATTR_INSTANCE = 0x2F8, ATTR_VERTEX = 0x2FC, ATTR_FRONT_FACING = 0x3FC
};
enum { IPA_PASS = 0, IPA_MULTIPLY = 1, IPA_CONSTANT = 2, IPA_SCREEN = 3 };

static mx_op fragment_position(translation_context *c, uint32_t comp) {
  if (comp >= 2) return mx_opf("as_type<uint>(in.pos[%u])", comp);
  c->uses_rscale = true;
  // The render target may be scaled (and mirrored); the guest sees its own pixel grid.
  if (comp == 0 && c->key->flip_x) return mx_opf("as_type<uint>(rscale[65][0] - (in.pos[0] - rscale[0][2]) / rscale[0][0])");
  // Offset and scale share row 0 of rscale, offsets two places after scales. With offset 0 and
  // scale 2, host x 101 reads as 50.5.
  return mx_opf("as_type<uint>((in.pos[%u] - rscale[0][%u]) / rscale[0][%u])", comp, comp + 2, comp);
}

static mx_op fragment_varying(translation_context *c, uint32_t n, uint32_t comp) {
  if (!(c->key->vertex_outputs >> n & 1)) return mx_opf(comp == 3 ? "0x3f800000u" : "0u");
  c->input_mask |= 1u << n;
  // in.pos.w becomes gl_FragCoord.w, which holds 1/w, so this yields v/w times the register; a
  // register holding w gives back v. An RZ multiplier falls through to the plain value.
  if (c->ipa_mode == IPA_MULTIPLY && c->ipa_reg >= 0 && c->ipa_reg != MX_RZ) {
    mx_op m = mx_reg(c, (uint32_t)c->ipa_reg);
    return mx_opf("as_type<uint>(in.v%u[%u] * in.pos.w * as_type<float>(%s))", n, comp, m.s);
  }
  if (c->ipa_mode == IPA_PASS) return mx_opf("as_type<uint>(in.v%u[%u] * in.pos.w)", n, comp);
  return mx_opf("as_type<uint>(in.v%u[%u])", n, comp);
}

// The value of attribute address a as a uint text, in the stage being translated.
static mx_op attr_read(translation_context *c, uint32_t a) {
  bool generic = a >= ATTR_GENERIC && a < ATTR_GENERIC_END;
  // Each generic attribute spans 16 bytes, so 0x94 gives n 1 and comp 1. Below 0x80 the
  // subtraction wraps, so n may be used only when generic holds.
  uint32_t n = (a - ATTR_GENERIC) / 16, comp = (a / 4) & 3;
  if (c->stage == MAXWELL_FRAGMENT) {
    if (a >= ATTR_POS && a < ATTR_POS + 16) return fragment_position(c, comp);
    if (a == ATTR_FRONT_FACING) {
      c->uses_front_facing = true;
      c->uses_rscale = true;
      // Going through int lets a negative factor such as -1.0 become 0xFFFFFFFF; GLSL leaves a
      // direct conversion of a negative float to uint undefined.
      return mx_opf("(front_facing ? uint(int(rscale[66][0])) : 0u)");
    }
    if (a == ATTR_POINT_COORD || a == ATTR_POINT_COORD + 4) return mx_opf("as_type<uint>(point_coord[%u])", (a >> 2) & 1);
    if (generic) return fragment_varying(c, n, comp);
  } else if (c->stage == MAXWELL_VERTEX) {
    if (generic) {
      c->input_mask |= 1u << n;
      return mx_opf("as_type<uint>(in.a%u[%u])", n, comp);
    }
    if (a == ATTR_VERTEX) return mx_opf("vid");
    if (a == ATTR_INSTANCE) return mx_opf("iid");
  }
  // An address with no case here reads as zero instead of failing the translation.
  return mx_opf("0u /* attr %#x */", a);
}

static void attr_write(translation_context *c, uint32_t a, const char *v) {
  bool generic = a >= ATTR_GENERIC && a < ATTR_GENERIC_END;
  uint32_t n = (a - ATTR_GENERIC) / 16, comp = (a / 4) & 3;
  bool vertex = c->stage == MAXWELL_VERTEX;
  if (a >= ATTR_POS && a < ATTR_POS + 16 && vertex) {
    mx_putf(&c->body, "    out.pos[%u] = as_type<float>(%s);\n", comp, v);
    return;
  }
  if (generic) {
    c->output_mask |= 1u << n;
    if (vertex) {
      mx_putf(&c->body, "    out.v%u[%u] = as_type<float>(%s);\n", n, comp, v);
      return;
    }
  } else if (a == ATTR_POINT_SIZE) {
    c->res->writes_point_size = 1;
    if (vertex) {
      mx_putf(&c->body, "    out.psize = as_type<float>(%s);\n", v);
      return;
    }
  }
  mx_putf(&c->body, "    /* store attr %#x */\n", a);
}

bool mx_ipa(translation_context *c, uint64_t w) {
  bool indexed = mx_bit(w, 38);
  if (!indexed && mx_bits(w, 8, 8) != MX_RZ) return false;
  if (indexed) {
    mx_fail(c, "ipa idx");
    return true;
  }
  uint32_t rd = mx_bits(w, 0, 8), a = mx_bits(w, 28, 10), mode = mx_bits(w, 54, 2);
  if (mode == IPA_CONSTANT && a >= ATTR_GENERIC && a < ATTR_GENERIC_END) c->flat_mask |= 1u << ((a - ATTR_GENERIC) / 16);
  // Set only around attr_read: a later ALD of the same varying must find -1 and get the plain
  // value.
  c->ipa_mode = (int)mode;
  c->ipa_reg = (int)mx_bits(w, 20, 8);
  mx_op v = attr_read(c, a);
  c->ipa_mode = -1;
  c->ipa_reg = -1;
  mx_write_reg(c, rd, v.s);
  // Saturation reads the register back in a second statement, so it is skipped for RZ, where
  // nothing was written.
  if (mx_bit(w, 51) && rd != MX_RZ)
    mx_putf(&c->body, "    r%u = as_type<uint>(saturate(as_type<float>(r%u)));\n", rd, rd);
  return true;
}

bool mx_ald(translation_context *c, uint64_t w) {
  if (mx_bits(w, 8, 8) != MX_RZ) {
    mx_fail(c, "indexed ld a[]");
    return true;
  }
  uint32_t rd = mx_bits(w, 0, 8), a = mx_bits(w, 20, 10), count = mx_bits(w, 47, 2) + 1;
  for (uint32_t k = 0; k < count; k++) {
    mx_op v = attr_read(c, a + 4 * k);
    // attr_read runs even for an RZ destination, so the input is still recorded in the masks.
    if (rd != MX_RZ) mx_write_reg(c, rd + k, v.s);
  }
  return true;
}

bool mx_ast(translation_context *c, uint64_t w) {
  uint32_t rs = mx_bits(w, 0, 8), a = mx_bits(w, 20, 10), count = mx_bits(w, 47, 2) + 1;
  for (uint32_t k = 0; k < count; k++) {
    // An RZ source stores zero in each component instead of counting upward from its number.
    mx_op v = mx_reg(c, rs == MX_RZ ? (uint32_t)MX_RZ : rs + k);
    attr_write(c, a + 4 * k, v.s);
  }
  return true;
}
