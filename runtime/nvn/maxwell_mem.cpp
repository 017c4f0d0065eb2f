// Constant-buffer and global-memory instructions, and the constant-buffer bookkeeping that the result
// record reports (which buffers are read, how many bytes each needs bound, which are indexed).
#include "nvn/maxwell_internal.h"

// Keeps the largest byte count any read has asked for, per buffer. A read needs a whole 16-byte
// vector from its offset, rounded up to 256: offset 240 gives 256, offset 244 gives 512.
static void note_cbuf_read(translation_context *c, uint32_t index, uint32_t offset) {
  translation_result *r = c->res;
  r->cbuf_mask |= 1u << index;
  if (index > 17) return;  // refused by the final checks; only 0-17 have bookkeeping entries
  uint32_t need = (offset + 16 + 255) & ~255u;
  if (r->cbuf_bytes[index] < offset + 16) r->cbuf_bytes[index] = need;
}

mx_op mx_cbuf_fixed(translation_context *c, uint32_t index, uint32_t offset) {
  note_cbuf_read(c, index, offset);
  // Offset 20 becomes cb[1][1], the second component of the second vector, so at least 2 vec4s are
  // noted for the buffer.
  if (index <= 17 && c->cbuf_vec4s[index] < offset / 16 + 1) c->cbuf_vec4s[index] = offset / 16 + 1;
  return mx_opf("cb%u[%lld][%lld]", index, (long long)(offset / 16), (long long)((offset / 4) % 4));
}

mx_op mx_cbuf_computed(translation_context *c, uint32_t index, const char *offset_expr, uint32_t fixed) {
  note_cbuf_read(c, index, fixed);
  // The register part is unknown during translation, so the read noted above covers just the fixed
  // part and this bit marks the buffer as indexed.
  c->res->cbuf_indexed_mask |= 1u << index;
  return mx_opf("cbr(cb%u, (%s) + %lldu)", index, offset_expr, (long long)fixed);
}

bool mx_ldc(translation_context *c, uint64_t w) {
  uint32_t rd = mx_bits(w, 0, 8), ra = mx_bits(w, 8, 8), offset = mx_bits(w, 20, 16);
  uint32_t index = mx_bits(w, 36, 5);
  bool two = mx_bits(w, 48, 3) == 5;
  if (ra == MX_RZ) {
    mx_op v = mx_cbuf_fixed(c, index, offset);
    mx_write_reg(c, rd, v.s);
    if (two) {
      mx_op v2 = mx_cbuf_fixed(c, index, offset + 4);
      mx_write_reg(c, rd + 1, v2.s);
    }
    return true;
  }
  // The address register may be overwritten by the first of two words: read it once, first.
  bool save = two && (ra == rd || ra == rd + 1);
  mx_op addr = mx_reg(c, ra);
  if (save) {
    // The emitted brace gives ldc_addr its own scope and is closed after the last register write.
    mx_putf(&c->body, "    { uint ldc_addr = %s;\n", addr.s);
    addr = mx_opf("ldc_addr");
  }
  int indent = save ? 6 : 4;
  mx_op v = mx_cbuf_computed(c, index, addr.s, offset);
  // With the offset decided at run time, the need noted from the fixed part is too small, so the
  // full 64 KiB is asked for.
  if (index <= 17) c->res->cbuf_bytes[index] = 65536;
  mx_write_reg(c, rd, v.s, indent);
  if (two) {
    mx_op v2 = mx_cbuf_computed(c, index, addr.s, offset + 4);
    mx_write_reg(c, rd + 1, v2.s, indent);
  }
  if (save) mx_put(&c->body, "    }\n");
  return true;
}

bool mx_stg(translation_context *c, uint64_t w) {
  uint32_t rs = mx_bits(w, 0, 8), ra = mx_bits(w, 8, 8), size = mx_bits(w, 48, 3);
  // The 24-bit offset is signed: a field of 0xFFFFF0 means -16.
  long long offset = mx_sext(mx_bits(w, 20, 24), 24);
  translation_result *r = c->res;
  r->uses_gmem = 1;
  c->gmem_written = true;
  mx_op addr;
  if (ra == MX_RZ) {
    addr = mx_opf("ulong(%lld)", offset);
  } else if (mx_bit(w, 45)) {
    mx_op hi = mx_reg(c, ra + 1), lo = mx_reg(c, ra);
    addr = mx_opf("((ulong(%s) << 32 | ulong(%s)) + ulong(%lld))", hi.s, lo.s, offset);
  } else {
    mx_op lo = mx_reg(c, ra);
    addr = mx_opf("(ulong(%s) + ulong(%lld))", lo.s, offset);
  }
  // The subtraction is unsigned, so an address below the base wraps to a huge value and fails the
  // same single test as one past the end.
  mx_putf(&c->body, "    { ulong ga = %s - 0x%llxul; bool ok = ga < 0x%llxul;\n", addr.s,
          (unsigned long long)maxwell_gmem_base, (unsigned long long)maxwell_gmem_size);
  bool compute = c->stage == MAXWELL_COMPUTE;
  if (compute) {
    r->uses_gfast = 1;
    r->writes_gfast = 1;
    // In compute, a store goes to gfast_ when gfind returns a word index and to gmem_ otherwise;
    // all ones stands for no index.
    mx_put(&c->body, "      uint fw = ok ? gfind(uint(ga)) : 0xFFFFFFFFu;\n");
  }
  if (size >= 4) {
    uint32_t words = size == 4 ? 1u : size == 5 ? 2u : 4u;
    for (uint32_t k = 0; k < words; k++) {
      // RZ is repeated for each word, since RZ + k would name a different register.
      mx_op v = mx_reg(c, rs == MX_RZ ? (uint32_t)MX_RZ : rs + k);
      if (compute)
        mx_putf(&c->body, "      if (fw != 0xFFFFFFFFu) gfast_.w[fw + %uu] = %s; else if (ok) gmem_.w[uint(ga >> 2) + %uu] = %s;\n",
                k, v.s, k, v.s);
      else
        mx_putf(&c->body, "      if (ok) gmem_.w[uint(ga >> 2) + %uu] = %s;\n", k, v.s);
    }
  } else {
    // Narrow stores change part of a 32-bit word. A byte at address offset 3 shifts by 24, a
    // halfword at offset 2 by 16. The atomic AND and OR touch those bits alone, so neighbouring
    // bytes written by other invocations survive.
    bool bytes = size < 2;
    const char *align = bytes ? "3ul" : "2ul";
    uint32_t mask = bytes ? 0xff : 0xffff;
    mx_op v = mx_reg(c, rs);
    if (compute) {
      mx_putf(&c->body, "      if (ok) { uint sh = uint(ga & %s) * 8u; uint v = (%s & 0x%xu) << sh;\n", align, v.s, mask);
      mx_putf(&c->body, "        if (fw != 0xFFFFFFFFu) { atomicAnd(gfast_.w[fw], ~(0x%xu << sh)); atomicOr(gfast_.w[fw], v); }\n",
              mask);
      mx_putf(&c->body,
              "        else { atomicAnd(gmem_.w[uint(ga >> 2)], ~(0x%xu << sh)); atomicOr(gmem_.w[uint(ga >> 2)], v); } }\n",
              mask);
    } else {
      mx_putf(&c->body,
              "      if (ok) { uint wi = uint(ga >> 2); uint sh = uint(ga & %s) * 8u; atomicAnd(gmem_.w[wi], ~(0x%xu << sh)); "
              "atomicOr(gmem_.w[wi], (%s & 0x%xu) << sh); }\n",
              align, mask, v.s, mask);
    }
  }
  mx_put(&c->body, "    }\n");
  return true;
}
