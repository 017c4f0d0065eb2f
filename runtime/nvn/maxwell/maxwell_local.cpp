// Local memory (LDL, STL): 1 KiB of words per invocation. Addresses wrap inside it, so a guest program
// that runs past the end (or uses a negative offset) touches its own words and never anything else.
#include "nvn/maxwell/maxwell_internal.h"

enum { LMEM_MASK = 255 };

static uint32_t access_words(uint32_t size) { return size == 4 ? 1u : size == 5 ? 2u : 4u; }

// Opens the block that names the byte address "la".
static void open_local(translation_context *c, uint64_t w) {
  c->uses_lmem = true;
  uint32_t ra = mx_bits(w, 8, 8);
  int32_t offset = mx_sext(mx_bits(w, 20, 24), 24);
  mx_op addr = ra == MX_RZ ? mx_opf("%du", offset) : mx_opf("(%s + %du)", mx_reg(c, ra).s, offset);
  mx_putf(&c->body, "    { uint la = %s;\n", addr.s);
}

bool mx_stl(translation_context *c, uint64_t w) {
  uint32_t rs = mx_bits(w, 0, 8), size = mx_bits(w, 48, 3);
  open_local(c, w);
  if (size >= 4) {
    for (uint32_t k = 0; k < access_words(size); k++) {
      mx_op v = mx_reg(c, rs == MX_RZ ? (uint32_t)MX_RZ : rs + k);
      mx_putf(&c->body, "      lmem[((la >> 2) + %du) & %du] = %s;\n", (int)k, LMEM_MASK, v.s);
    }
  } else {
    uint32_t mask = size < 2 ? 0xffu : 0xffffu;
    mx_op v = mx_reg(c, rs);
    mx_putf(&c->body,
            "      uint sh = (la & 3u) * 8u; uint i = (la >> 2) & %du; lmem[i] = (lmem[i] & ~(0x%xu << sh)) | ((%s & 0x%xu) << sh);\n",
            LMEM_MASK, mask, v.s, mask);
  }
  mx_put(&c->body, "    }\n");
  return true;
}

bool mx_ldl(translation_context *c, uint64_t w) {
  uint32_t rd = mx_bits(w, 0, 8), size = mx_bits(w, 48, 3);
  open_local(c, w);
  if (size >= 4) {
    for (uint32_t k = 0; k < access_words(size) && rd + k < MX_RZ; k++) {
      mx_op v = mx_opf("lmem[((la >> 2) + %du) & %du]", (int)k, LMEM_MASK);
      mx_write_reg(c, rd + k, v.s, 6);
    }
  } else if (rd != MX_RZ) {
    static const char *const extract[4] = {"(v >> sh) & 0xFFu", "uint(int(char((v >> sh) & 0xFFu)))",
                                           "(v >> sh) & 0xFFFFu", "uint(int(short((v >> sh) & 0xFFFFu)))"};
    mx_op d = mx_reg(c, rd);
    mx_putf(&c->body, "      uint v = lmem[(la >> 2) & %du]; uint sh = (la & 3u) * 8u; %s = %s;\n", LMEM_MASK, d.s,
            extract[size]);
    if (!c->guarded) c->fmz_live[rd] = 0;
  }
  mx_put(&c->body, "    }\n");
  return true;
}
