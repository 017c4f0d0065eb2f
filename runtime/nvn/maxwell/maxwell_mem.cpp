// Constant-buffer and global-memory instructions, and the constant-buffer bookkeeping that the result
// record reports (which buffers are read, how many bytes each needs bound, which are indexed).
#include "nvn/maxwell/maxwell_internal.h"

static void note_cbuf_read(translation_context *c, uint32_t index, uint32_t offset) {
  translation_result *r = c->res;
  r->cbuf_mask |= 1u << index;
  if (index > 17) return;  // refused by the final checks; only 0-17 have bookkeeping entries
  uint32_t need = (offset + 16 + 255) & ~255u;
  if (r->cbuf_bytes[index] < offset + 16) r->cbuf_bytes[index] = need;
}

mx_op mx_cbuf_fixed(translation_context *c, uint32_t index, uint32_t offset) {
  note_cbuf_read(c, index, offset);
  if (index <= 17 && c->cbuf_vec4s[index] < offset / 16 + 1) c->cbuf_vec4s[index] = offset / 16 + 1;
  return mx_opf("cb%u[%lld][%lld]", index, (long long)(offset / 16), (long long)((offset / 4) % 4));
}

mx_op mx_cbuf_computed(translation_context *c, uint32_t index, const char *offset_expr, uint32_t fixed) {
  note_cbuf_read(c, index, fixed);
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
    mx_putf(&c->body, "    { uint ldc_addr = %s;\n", addr.s);
    addr = mx_opf("ldc_addr");
  }
  int indent = save ? 6 : 4;
  mx_op v = mx_cbuf_computed(c, index, addr.s, offset);
  if (index <= 17) c->res->cbuf_bytes[index] = 65536;
  mx_write_reg(c, rd, v.s, indent);
  if (two) {
    mx_op v2 = mx_cbuf_computed(c, index, addr.s, offset + 4);
    mx_write_reg(c, rd + 1, v2.s, indent);
  }
  if (save) mx_put(&c->body, "    }\n");
  return true;
}

// Global memory: "ga" is the byte offset into the window that binding 17 stands for, "ok" says the first
// byte lies inside it. Every further word of a multi-word access is checked on its own, and every GMem
// index against the bound buffer's length as well, so an address near the window's end (or a buffer
// smaller than the window) reads 0 and writes nothing instead of reaching past the buffer.
static void open_global(translation_context *c, uint64_t w) {
  uint32_t ra = mx_bits(w, 8, 8);
  long long offset = mx_sext(mx_bits(w, 20, 24), 24);
  c->res->uses_gmem = 1;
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
  mx_putf(&c->body, "    { ulong ga = %s - 0x%llxul; bool ok = ga < 0x%llxul;\n", addr.s,
          (unsigned long long)maxwell_gmem_base, (unsigned long long)maxwell_gmem_size);
  if (c->stage == MAXWELL_COMPUTE) {
    c->res->uses_gfast = 1;
    mx_put(&c->body, "      uint fw = ok ? gfind(uint(ga)) : 0xFFFFFFFFu;\n");
  }
}

static uint32_t global_words(uint32_t size) { return size == 4 ? 1u : size == 5 ? 2u : 4u; }

// Word k of the access lies inside the window.
static mx_op in_window(uint32_t k) {
  if (k == 0) return mx_opf("ok");
  return mx_opf("(ok && ga + %uul < 0x%llxul)", 4 * k, (unsigned long long)maxwell_gmem_size);
}

// Word k of the access lies inside the window and inside the bound GMem buffer.
static mx_op gmem_ok(uint32_t k) {
  mx_op win = in_window(k);
  return mx_opf("(%s && (ga >> 2) + %uul < ulong(gmem_.w.length()))", win.s, k);
}

// In compute shaders the fast ranges are looked up again for every word after the first: the next word
// may lie past the end of the range the first one hit.
static void next_fast_word(translation_context *c, uint32_t k) {
  if (k == 0 || c->stage != MAXWELL_COMPUTE) return;
  mx_op win = in_window(k);
  mx_putf(&c->body, "      fw = %s ? gfind(uint(ga) + %uu) : 0xFFFFFFFFu;\n", win.s, 4 * k);
}

bool mx_stg(translation_context *c, uint64_t w) {
  uint32_t rs = mx_bits(w, 0, 8), size = mx_bits(w, 48, 3);
  c->gmem_written = true;
  bool compute = c->stage == MAXWELL_COMPUTE;
  if (compute) c->res->writes_gfast = 1;
  open_global(c, w);
  if (size >= 4) {
    for (uint32_t k = 0; k < global_words(size); k++) {
      mx_op v = mx_reg(c, rs == MX_RZ ? (uint32_t)MX_RZ : rs + k);
      mx_op ok = gmem_ok(k);
      next_fast_word(c, k);
      if (compute)
        mx_putf(&c->body, "      if (fw != 0xFFFFFFFFu) gfast_.w[fw] = %s; else if %s gmem_.w[uint(ga >> 2) + %uu] = %s;\n",
                v.s, ok.s, k, v.s);
      else
        mx_putf(&c->body, "      if %s gmem_.w[uint(ga >> 2) + %uu] = %s;\n", ok.s, k, v.s);
    }
  } else {
    bool bytes = size < 2;
    const char *align = bytes ? "3ul" : "2ul";
    uint32_t mask = bytes ? 0xff : 0xffff;
    mx_op v = mx_reg(c, rs);
    mx_op ok = gmem_ok(0);
    if (compute) {
      mx_putf(&c->body, "      if (ok) { uint sh = uint(ga & %s) * 8u; uint v = (%s & 0x%xu) << sh;\n", align, v.s, mask);
      mx_putf(&c->body, "        if (fw != 0xFFFFFFFFu) { atomicAnd(gfast_.w[fw], ~(0x%xu << sh)); atomicOr(gfast_.w[fw], v); }\n",
              mask);
      mx_putf(&c->body,
              "        else if %s { atomicAnd(gmem_.w[uint(ga >> 2)], ~(0x%xu << sh)); atomicOr(gmem_.w[uint(ga >> 2)], v); } }\n",
              ok.s, mask);
    } else {
      mx_putf(&c->body,
              "      if %s { uint wi = uint(ga >> 2); uint sh = uint(ga & %s) * 8u; atomicAnd(gmem_.w[wi], ~(0x%xu << sh)); "
              "atomicOr(gmem_.w[wi], (%s & 0x%xu) << sh); }\n",
              ok.s, align, mask, v.s, mask);
    }
  }
  mx_put(&c->body, "    }\n");
  return true;
}

bool mx_ldg(translation_context *c, uint64_t w) {
  uint32_t rd = mx_bits(w, 0, 8), size = mx_bits(w, 48, 3);
  bool compute = c->stage == MAXWELL_COMPUTE;
  open_global(c, w);
  if (size >= 4) {
    for (uint32_t k = 0; k < global_words(size) && rd + k < MX_RZ; k++) {
      mx_op ok = gmem_ok(k);
      next_fast_word(c, k);
      mx_op d = mx_reg(c, rd + k);
      if (compute)
        mx_putf(&c->body, "      %s = fw != 0xFFFFFFFFu ? gfast_.w[fw] : %s ? gmem_.w[uint(ga >> 2) + %uu] : 0u;\n", d.s,
                ok.s, k);
      else
        mx_putf(&c->body, "      if %s %s = gmem_.w[uint(ga >> 2) + %uu]; else %s = 0u;\n", ok.s, d.s, k, d.s);
      if (!c->guarded) c->fmz_live[rd + k] = 0;
    }
  } else if (rd != MX_RZ) {
    static const char *const extract[4] = {"(%s >> (uint(ga & 3ul) * 8u)) & 0xFFu", "uint(sx8(%s >> (uint(ga & 3ul) * 8u)))",
                                           "(%s >> (uint(ga & 2ul) * 8u)) & 0xFFFFu",
                                           "uint(sx16(%s >> (uint(ga & 2ul) * 8u)))"};
    mx_op ok = gmem_ok(0);
    mx_op d = mx_reg(c, rd);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    mx_op from_gmem = mx_opf(extract[size], "gmem_.w[uint(ga >> 2)]");
    mx_op from_fast = mx_opf(extract[size], "gfast_.w[fw]");
#pragma GCC diagnostic pop
    if (compute)
      mx_putf(&c->body, "      %s = fw != 0xFFFFFFFFu ? %s : %s ? %s : 0u;\n", d.s, from_fast.s, ok.s, from_gmem.s);
    else
      mx_putf(&c->body, "      if %s %s = %s; else %s = 0u;\n", ok.s, d.s, from_gmem.s, d.s);
    if (!c->guarded) c->fmz_live[rd] = 0;
  }
  mx_put(&c->body, "    }\n");
  return true;
}
