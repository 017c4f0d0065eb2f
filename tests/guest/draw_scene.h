/* The picture the test title draws, shared by the title (draw_cases.c), the build-time generator of its
   shaders and textures (draw_gen.cpp) and the CPU reference the picture test compares with. Plain C
   constants only: the title is freestanding and soft-float, so every float here is folded at compile
   time. Window coordinates have their origin at the bottom left, as the console's default window origin
   mode has it. */
#ifndef DRAW_SCENE_H
#define DRAW_SCENE_H

/* The colour target (also the presented window texture) and the two textures. */
#define DRAW_W 320
#define DRAW_H 180
#define DRAW_TEX 64          /* both textures are DRAW_TEX x DRAW_TEX texels */
#define DRAW_BC1_BYTES ((DRAW_TEX / 4) * (DRAW_TEX / 4) * 8)
#define DRAW_ASTC_BYTES ((DRAW_TEX / 4) * (DRAW_TEX / 4) * 16)
#define DRAW_FORMAT_RGBA8 37
#define DRAW_FORMAT_BC1 65
#define DRAW_FORMAT_ASTC_4X4 121

/* Frames the title presents with the picture, after the three of the graphics API cases. */
#define DRAW_FRAMES 4
#define DRAW_FRAMES_BEFORE 3
/* How long the title waits after the last picture frame, with the picture in the window. */
#define DRAW_HOLD_NS 2000000000ll

/* The two quads in window pixels: x0, y0, x1, y1 (x1 and y1 excluded). Quad 0 shows the BC1 texture and
   is drawn with DrawElements (16-bit indices, triangles), quad 1 the ASTC texture with DrawArrays
   (triangle strip). Texture coordinate (0, 0) is at (x0, y0), (1, 1) at (x1, y1): each texel covers
   2 x 2 pixels and no pixel centre lies on a texel or quad edge. */
#define DRAW_QUAD0_X0 24
#define DRAW_QUAD0_Y0 26
#define DRAW_QUAD1_X0 168
#define DRAW_QUAD1_Y0 26
#define DRAW_QUAD_SIZE 128

/* The fragment program: colour = texel * DRAW_SCALE + DRAW_BIAS for red, green and blue, alpha 1. */
#define DRAW_SCALE 0.75f
#define DRAW_BIAS 0.125f

/* Clear colour of picture frame k (0 to DRAW_FRAMES - 1), in 1/255 steps so that the target stores it
   exactly. */
#define DRAW_CLEAR_R(k) (16 + 40 * (k))
#define DRAW_CLEAR_G(k) (96 - 20 * (k))
#define DRAW_CLEAR_B(k) (200 - 30 * (k))

/* Texture handle index the fragment program's texture instruction names: the renderer finds the
   handle of texture binding 0 at byte 32 of the stage's handle block, i.e. index 8. */
#define DRAW_HANDLE_INDEX 8
#endif
