// Build-time generator of the test title's picture data: the vertex and fragment programs as console
// shader words (made by the translator tests' assembler, with the 48-byte code header and the program
// header the graphics API reads), and a BC1 and an ASTC 4x4 texture compressed from two small generated
// pictures with stb_dxt and libastcenc. Writes one C header the title includes and the picture test
// reads back, so both see the same bytes. Usage: draw_gen OUTPUT.h
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <stb/stb_dxt.h>
extern "C" {  // Debian's libastcenc exports C names, its header does not say so
#include <astcenc.h>
}

#include "guest/draw_scene.h"
#include "guest/menu2d.h"
#include "guest/scene3d.h"
#include "nvn/maxwell/maxwell_asm.h"

namespace {

uint32_t fbits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

// Program words behind the 128-byte header: bytes 0-47 are the code header (its magic first), the
// program header follows with the shader kind in bits 10-13 of its first word (1 vertex, 5 fragment).
std::vector<uint8_t> with_header(const mxa_program &p, uint32_t kind) {
  std::vector<uint8_t> code = p.bytes();
  const uint32_t magic = 0x12345678u, sph0 = kind << 10;
  memcpy(&code[0], &magic, 4);
  memcpy(&code[48], &sph0, 4);
  return code;
}

// gl_Position = (a0.x, a0.y, 0, 1); v0 = (a1.x, a1.y, 0, 1).
std::vector<uint8_t> vertex_program() {
  mxa_program p;
  p.stage = 0;
  p.op("ALD", {{"rd", 0}, {"attr", 0x80}, {"count", 1}});
  p.op("ALD", {{"rd", 4}, {"attr", 0x90}, {"count", 1}});
  p.op("MOV32I", {{"rd", 2}, {"imm32", 0}});
  p.op("MOV32I", {{"rd", 3}, {"imm32", fbits(1.0f)}});
  p.op("MOV32I", {{"rd", 6}, {"imm32", 0}});
  p.op("MOV32I", {{"rd", 7}, {"imm32", fbits(1.0f)}});
  p.op("AST", {{"rd", 0}, {"attr", 0x70}, {"count", 3}});
  p.op("AST", {{"rd", 4}, {"attr", 0x80}, {"count", 3}});
  return with_header(p, 1);
}

// c0 = (texel.rgb * scale + bias, 1): the texture coordinates from v0, the texel from texture binding 0
// at level zero.
std::vector<uint8_t> fragment_program() {
  mxa_program p;
  p.stage = 1;
  p.output_map = 0xF;
  p.op("IPA", {{"rd", 4}, {"attr", 0x80}});
  p.op("IPA", {{"rd", 5}, {"attr", 0x84}});
  p.op("TEXS", {{"rd", 0}, {"ra", 4}, {"rb", 5}, {"rd2", 2}, {"handle", DRAW_HANDLE_INDEX}, {"info", 2}, {"sel", 4}});
  for (int c = 0; c < 3; c++) {
    p.op("FMUL32I", {{"rd", c}, {"ra", c}, {"imm32", fbits(DRAW_SCALE)}});
    p.op("FADD32I", {{"rd", c}, {"ra", c}, {"imm32", fbits(DRAW_BIAS)}});
  }
  p.op("MOV32I", {{"rd", 3}, {"imm32", fbits(1.0f)}});
  return with_header(p, 5);
}

// Two pictures with detail inside every 4x4 block (no block is one flat colour, so the BC1 blocks all
// use their four-colour mode): a diagonal gradient with rings for BC1, stripes over a gradient for ASTC.
std::vector<uint8_t> picture(int which) {
  std::vector<uint8_t> px(DRAW_TEX * DRAW_TEX * 4);
  for (int y = 0; y < DRAW_TEX; y++)
    for (int x = 0; x < DRAW_TEX; x++) {
      uint8_t *p = &px[(y * DRAW_TEX + x) * 4];
      int d2 = (x - 32) * (x - 32) + (y - 32) * (y - 32);
      if (which == 0) {
        p[0] = (uint8_t)(x * 4);
        p[1] = (uint8_t)(255 - y * 4);
        p[2] = (uint8_t)((d2 / 8) & 64 ? 230 : 40 + x + y);
      } else {
        p[0] = (uint8_t)((x / 8 + y / 8) & 1 ? 220 - y * 2 : 30 + y * 2);
        p[1] = (uint8_t)(x * 3 + y);
        p[2] = (uint8_t)(((x + 2 * y) & 15) * 16);
      }
      p[3] = 255;
    }
  return px;
}

std::vector<uint8_t> bc1(const std::vector<uint8_t> &px) {
  std::vector<uint8_t> out(DRAW_BC1_BYTES);
  const int blocks = DRAW_TEX / 4;
  for (int by = 0; by < blocks; by++)
    for (int bx = 0; bx < blocks; bx++) {
      uint8_t src[64];
      for (int y = 0; y < 4; y++) memcpy(&src[y * 16], &px[((by * 4 + y) * DRAW_TEX + bx * 4) * 4], 16);
      stb_compress_dxt_block(&out[(by * blocks + bx) * 8], src, 0, STB_DXT_HIGHQUAL);
    }
  return out;
}

bool astc(std::vector<uint8_t> px, std::vector<uint8_t> *out) {
  astcenc_config cfg{};
  astcenc_context *ctx = nullptr;
  if (astcenc_config_init(ASTCENC_PRF_LDR, 4, 4, 1, ASTCENC_PRE_MEDIUM, 0, &cfg) != ASTCENC_SUCCESS ||
      astcenc_context_alloc(&cfg, 1, &ctx) != ASTCENC_SUCCESS)
    return false;
  void *slice = px.data();
  astcenc_image img{DRAW_TEX, DRAW_TEX, 1, ASTCENC_TYPE_U8, &slice};
  const astcenc_swizzle swz{ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
  out->assign(DRAW_ASTC_BYTES, 0);
  bool ok = astcenc_compress_image(ctx, &img, &swz, out->data(), out->size(), 0) == ASTCENC_SUCCESS;
  astcenc_context_free(ctx);
  return ok;
}

void array(std::string &text, const char *name, const std::vector<uint8_t> &bytes) {
  text += "static const unsigned char " + std::string(name) + "[" + std::to_string(bytes.size()) +
          "] __attribute__((aligned(256))) = {";
  for (size_t k = 0; k < bytes.size(); k++) {
    if (k % 16 == 0) text += "\n ";
    text += " " + std::to_string(bytes[k]) + ",";
  }
  text += "\n};\n";
}

// ---- The 3D scene's programs (scene_cases.c) ----

// The constant buffer of the vertex stage's uniform-buffer binding b.
int cbuf_of(int binding) { return binding + 3; }

// r[dst + j] = (r[src], r[src + 1], r[src + 2], 1) x M, column j, for the row-major matrix at word `at` of
// the camera block, j = 0 .. n - 1.
void times_matrix(mxa_program &p, int src, int dst, int at, int n) {
  const int cb = cbuf_of(SCENE_CAMERA_BINDING);
  for (int j = 0; j < n; j++) {
    p.op("FMUL_C", {{"rd", dst + j}, {"ra", src}, {"cb_idx", cb}, {"cb_off", at + j}});
    p.op("FFMA_C", {{"rd", dst + j}, {"ra", src + 1}, {"cb_idx", cb}, {"cb_off", at + 4 + j}, {"rc", dst + j}});
    p.op("FFMA_C", {{"rd", dst + j}, {"ra", src + 2}, {"cb_idx", cb}, {"cb_off", at + 8 + j}, {"rc", dst + j}});
    p.op("FADD_C", {{"rd", dst + j}, {"ra", dst + j}, {"cb_idx", cb}, {"cb_off", at + 12 + j}});
  }
}

// gl_Position = (a0.xyz, 1) x view x projection; v0 = (a1.xy + scroll.xy, 0, 1), the scroll from the
// draw's block at binding SCENE_SCROLL_BINDING.
std::vector<uint8_t> scene_vertex_program() {
  mxa_program p;
  p.stage = 0;
  p.op("ALD", {{"rd", 0}, {"attr", 0x80}, {"count", 2}});
  p.op("ALD", {{"rd", 4}, {"attr", 0x90}, {"count", 1}});
  times_matrix(p, 0, 8, SCENE_VIEW_WORD, 3);   // r8-r10: view space
  times_matrix(p, 8, 12, SCENE_PROJ_WORD, 4);  // r12-r15: clip space
  const int scroll = cbuf_of(SCENE_SCROLL_BINDING);
  p.op("FADD_C", {{"rd", 4}, {"ra", 4}, {"cb_idx", scroll}, {"cb_off", 0}});
  p.op("FADD_C", {{"rd", 5}, {"ra", 5}, {"cb_idx", scroll}, {"cb_off", 1}});
  p.op("MOV32I", {{"rd", 6}, {"imm32", 0}});
  p.op("MOV32I", {{"rd", 7}, {"imm32", fbits(1.0f)}});
  p.op("AST", {{"rd", 12}, {"attr", 0x70}, {"count", 3}});
  p.op("AST", {{"rd", 4}, {"attr", 0x80}, {"count", 3}});
  return with_header(p, 1);
}

// c0 = (texel.rgb, 1): the texel of texture binding 0 as it is, at v0 interpolated in perspective (v0
// over w, times w: the position's w through a reciprocal, as compilers make it).
std::vector<uint8_t> texel_fragment_program() {
  mxa_program p;
  p.stage = 1;
  p.output_map = 0xF;
  p.op("IPA", {{"rd", 6}, {"attr", 0x7c}});
  p.op("MUFU", {{"rd", 6}, {"ra", 6}, {"fn", 4}});  // reciprocal
  p.op("IPA", {{"rd", 4}, {"attr", 0x80}, {"mode", 1}, {"rm", 6}});
  p.op("IPA", {{"rd", 5}, {"attr", 0x84}, {"mode", 1}, {"rm", 6}});
  p.op("TEXS", {{"rd", 0}, {"ra", 4}, {"rb", 5}, {"rd2", 2}, {"handle", DRAW_HANDLE_INDEX}, {"info", 2}, {"sel", 4}});
  p.op("MOV32I", {{"rd", 3}, {"imm32", fbits(1.0f)}});
  return with_header(p, 5);
}

// ---- The menu's 2D pieces (menu_cases.c) ----

// The piece's quad in the game's 1280 x 720 screen, y down, as the game's 2D matrix places it: a corner
// (u, v) of 0 or 2 lies at (m12 + m0 u, m13 + m5 v); gl_Position = that point in clip space, w = m15;
// v0 = (u / 2, v / 2, 0, 1). The matrix is the draw's block at uniform-buffer binding MENU_BLOCK_BINDING.
std::vector<uint8_t> menu_vertex_program() {
  mxa_program p;
  p.stage = 0;
  const int cb = cbuf_of(MENU_BLOCK_BINDING);
  p.op("ALD", {{"rd", 0}, {"attr", 0x80}, {"count", 1}});
  p.op("FMUL_C", {{"rd", 8}, {"ra", 0}, {"cb_idx", cb}, {"cb_off", 0}});
  p.op("FMUL_C", {{"rd", 9}, {"ra", 1}, {"cb_idx", cb}, {"cb_off", 5}});
  p.op("FADD_C", {{"rd", 8}, {"ra", 8}, {"cb_idx", cb}, {"cb_off", 12}});
  p.op("FADD_C", {{"rd", 9}, {"ra", 9}, {"cb_idx", cb}, {"cb_off", 13}});
  p.op("FMUL32I", {{"rd", 8}, {"ra", 8}, {"imm32", fbits(1.0f / 640.0f)}});
  p.op("FADD32I", {{"rd", 8}, {"ra", 8}, {"imm32", fbits(-1.0f)}});
  p.op("FMUL32I", {{"rd", 9}, {"ra", 9}, {"imm32", fbits(-1.0f / 360.0f)}});
  p.op("FADD32I", {{"rd", 9}, {"ra", 9}, {"imm32", fbits(1.0f)}});
  p.op("MOV32I", {{"rd", 10}, {"imm32", 0}});
  p.op("MOV32I", {{"rd", 3}, {"imm32", fbits(1.0f)}});
  p.op("FMUL_C", {{"rd", 11}, {"ra", 3}, {"cb_idx", cb}, {"cb_off", 15}});
  p.op("FMUL32I", {{"rd", 4}, {"ra", 0}, {"imm32", fbits(0.5f)}});
  p.op("FMUL32I", {{"rd", 5}, {"ra", 1}, {"imm32", fbits(0.5f)}});
  p.op("MOV32I", {{"rd", 6}, {"imm32", 0}});
  p.op("MOV32I", {{"rd", 7}, {"imm32", fbits(1.0f)}});
  p.op("AST", {{"rd", 8}, {"attr", 0x70}, {"count", 3}});
  p.op("AST", {{"rd", 4}, {"attr", 0x80}, {"count", 3}});
  return with_header(p, 1);
}

// c0 = (v0.x, v0.y, 0.5, 1): a gradient over each piece.
std::vector<uint8_t> menu_fragment_program() {
  mxa_program p;
  p.stage = 1;
  p.output_map = 0xF;
  p.op("IPA", {{"rd", 0}, {"attr", 0x80}});
  p.op("IPA", {{"rd", 1}, {"attr", 0x84}});
  p.op("MOV32I", {{"rd", 2}, {"imm32", fbits(0.5f)}});
  p.op("MOV32I", {{"rd", 3}, {"imm32", fbits(1.0f)}});
  return with_header(p, 5);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
    puts("usage: draw_gen OUTPUT.h\nWrites the test title's shader programs and compressed textures as a C header.");
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-') {
    fprintf(stderr, "draw_gen: expected one output file (see --help)\n");
    return 1;
  }
  std::vector<uint8_t> astc_blocks;
  if (!astc(picture(1), &astc_blocks)) {
    fprintf(stderr, "draw_gen: the ASTC encoder failed\n");
    return 1;
  }
  std::string text = "/* Generated by draw_gen: the test title's programs and textures. */\n";
  array(text, "draw_vs", vertex_program());
  array(text, "draw_fs", fragment_program());
  array(text, "draw_bc1", bc1(picture(0)));
  array(text, "draw_astc", astc_blocks);
  array(text, "scene_vs", scene_vertex_program());
  array(text, "scene_fs", texel_fragment_program());
  array(text, "menu_vs", menu_vertex_program());
  array(text, "menu_fs", menu_fragment_program());
  // Written beside the output and renamed over it, so a failed run never leaves half a header.
  std::string tmp = std::string(argv[1]) + ".tmp";
  FILE *f = fopen(tmp.c_str(), "wb");
  bool ok = f && fwrite(text.data(), 1, text.size(), f) == text.size();
  if (f && fclose(f) != 0) ok = false;
  if (!ok || rename(tmp.c_str(), argv[1]) != 0) {
    remove(tmp.c_str());
    fprintf(stderr, "draw_gen: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
