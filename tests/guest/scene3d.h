/* The test title's 3D scene (scene_cases.c), shared by the title, the build-time generator of its
   programs (draw_gen.cpp) and the tests that run it: the scene's layout, its camera for every present and
   the camera jitter the title applies, as the game's camera hooks would (Halton (2, 3) minus 0.5, in
   render pixels, y down, through the projection's m8 and m9). Plain C; the title builds it with VFP
   instructions, the tests with the host's single-precision floats, so both compute the same bits.
   The scene draws only when the test leaves "/scene_case.txt" on the SD card; its line is
   "<width> <height> <frames> <phases> <pan> <scroll> <hold>": the size of the scene's picture, the frames
   it draws, the jitter's phase count (0: no jitter), the camera's pan to the right per frame (in 1/100 of a
   unit), a board's texture scroll per frame (in 1/100 of the texture's width), and the milliseconds to keep
   the last frame shown; an eighth number, when there, moves an object to the right by that much per frame
   (in 1/100 of a unit); a ninth, when 1, hands the game's view function the first frame's camera while the
   title draws the moving one (captures without camera motion).
   Each frame's camera goes through the game's view and projection functions (the title's ARM code at the
   game's addresses, SCENE_LOOKAT and SCENE_PROJECTION), which write the view and the projection into the
   frame's camera block; where the camera hooks sit, the projection comes back with their jitter in m8 and
   m9, and the title uploads it as it is. */
#ifndef SCENE3D_H
#define SCENE3D_H

#define SCENE_MARKER "/scene_case.txt"
/* The largest picture the title's memory holds. */
#define SCENE_MAX_W 960
#define SCENE_MAX_H 540
/* The scene's first frame is the title's 8th present: the graphics API cases and the picture come first
   (draw_scene.h). Frame j is drawn while the present counter is SCENE_FIRST_PRESENT + j. */
#define SCENE_FIRST_PRESENT 7

/* The vertex stage's uniform-buffer bindings: the camera block (the view matrix, then the projection,
   16 floats each, row-major, row vectors) and the draw's texture scroll (u, v). */
#define SCENE_CAMERA_BINDING 1
#define SCENE_SCROLL_BINDING 2
#define SCENE_VIEW_WORD 0
#define SCENE_PROJ_WORD 16
#define SCENE_CAMERA_BYTES 128

/* World units are centimetres. The camera looks down -z from SCENE_EYE (x moves with the pan). */
#define SCENE_EYE_X 0.0f
#define SCENE_EYE_Y 160.0f
#define SCENE_EYE_Z 600.0f
#define SCENE_FOCAL 1.5f /* m5: a vertical field of view of 2 atan(1 / 1.5) */
#define SCENE_NEAR 10.0f
#define SCENE_FAR 20000.0f
/* Depth-writing draws: a floor of 4 x 4 tiles and 6 boards standing on it. */
#define SCENE_TILES 16
#define SCENE_BOARDS 6
#define SCENE_DRAWS (SCENE_TILES + SCENE_BOARDS)
/* The board whose texture scrolls (when the line asks). */
#define SCENE_SCROLL_BOARD 0
/* HUD quads in render pixels of a 320 x 180 picture (scaled with the picture): x0, y0, size, from the top
   left; they show the HUD texture, SCENE_HUD_TEX texels a side, one texel per 2 x 2 pixels of 320 x 180. */
#define SCENE_HUD_QUADS 3
#define SCENE_HUD_TEX 16
#define SCENE_HUD_SIZE 32

/* The moving object (the line's eighth number, `move`, not 0): a triangle strip of 6 vertices (4
   triangles) facing the camera at z SCENE_OBJECT_Z, SCENE_OBJECT_W x SCENE_OBJECT_H units from its lower
   left corner (SCENE_OBJECT_X + move * j / 100, SCENE_OBJECT_Y) in frame j, drawn with depth after the
   boards, in front of them. */
#define SCENE_OBJECT_VERTICES 6
#define SCENE_OBJECT_X -400.0f
#define SCENE_OBJECT_Y 20.0f
#define SCENE_OBJECT_Z 200.0f
#define SCENE_OBJECT_W 150.0f
#define SCENE_OBJECT_H 120.0f

struct scene_params {
  unsigned w, h, frames, phases;
  int pan, scroll;
  unsigned hold_ms;
  int move;
  int still;
};

/* The game's camera functions (r0 the 16-float output, r1 the camera record) as main's offsets (the title's
   linker script places them) and guest addresses (main at 0x200000), and the camera record: the eye at 0,
   4 and 8 (the title's own layout), far, near and aspect where the game keeps them. */
#define SCENE_LOOKAT_OFFSET 0x1C33C
#define SCENE_PROJECTION_OFFSET 0x1C358
#define SCENE_LOOKAT (0x200000u + SCENE_LOOKAT_OFFSET)
#define SCENE_PROJECTION (0x200000u + SCENE_PROJECTION_OFFSET)
#define SCENE_CAM_EYE 0x00
#define SCENE_CAM_FAR 0x30
#define SCENE_CAM_NEAR 0x34
#define SCENE_CAM_ASPECT 0x38
#define SCENE_CAM_BYTES 0x40

/* The view of an eye (no rotation, the translation row minus the eye) and the projection of near, far and
   aspect (m8 and m9 zero): what the game's two camera functions compute. */
static inline void scene_view(const float eye[3], float view[16]) {
  for (int k = 0; k < 16; k++) view[k] = 0.0f;
  view[0] = view[5] = view[10] = view[15] = 1.0f;
  view[12] = -eye[0];
  view[13] = -eye[1];
  view[14] = -eye[2];
}
static inline void scene_projection(float near_plane, float far_plane, float aspect, float proj[16]) {
  for (int k = 0; k < 16; k++) proj[k] = 0.0f;
  proj[0] = SCENE_FOCAL / aspect;
  proj[5] = SCENE_FOCAL;
  proj[10] = far_plane / (near_plane - far_plane);
  proj[11] = -1.0f;
  proj[14] = near_plane * far_plane / (near_plane - far_plane);
}
/* The eye of scene frame j. */
static inline void scene_eye(const struct scene_params *p, unsigned j, float eye[3]) {
  eye[0] = SCENE_EYE_X + (float)(p->pan * (int)j) / 100.0f;
  eye[1] = SCENE_EYE_Y;
  eye[2] = SCENE_EYE_Z;
}

/* The object's motion on the picture from one frame to the next, in its pixels, as the upscaler's vectors
   give it (the previous position minus this one, x; y is 0): it faces the camera, so all of it moves alike. */
static inline float scene_object_motion_x(const struct scene_params *p) {
  float units = (float)(p->move - p->pan) / 100.0f;
  return -units * (SCENE_FOCAL / ((float)p->w / (float)p->h)) / (SCENE_EYE_Z - SCENE_OBJECT_Z) * 0.5f * (float)p->w;
}

/* Radical inverse of i in base b. */
static inline float scene_halton(unsigned i, unsigned b) {
  float f = 1.0f, r = 0.0f;
  while (i) {
    f = f / (float)b;
    r = r + f * (float)(i % b);
    i = i / b;
  }
  return r;
}

/* The jitter of present n with `phases` phases (0: none): Halton (2, 3) of (n mod phases) + 1, minus 0.5. */
static inline void scene_jitter(unsigned phases, unsigned n, float *jx, float *jy) {
  *jx = *jy = 0.0f;
  if (!phases) return;
  unsigned i = n % phases + 1;
  *jx = scene_halton(i, 2) - 0.5f;
  *jy = scene_halton(i, 3) - 0.5f;
}

/* The camera of scene frame j: view (no rotation, the translation row minus the eye), projection with m8
   and m9 zero (unjittered), and the jittered m8 and m9 the title writes into its camera block. */
static inline void scene_camera(const struct scene_params *p, unsigned j, float view[16], float proj[16],
                                float *jx, float *jy, float *m8j, float *m9j) {
  float eye[3];
  scene_eye(p, j, eye);
  scene_view(eye, view);
  scene_projection(SCENE_NEAR, SCENE_FAR, (float)p->w / (float)p->h, proj);
  scene_jitter(p->phases, SCENE_FIRST_PRESENT + j, jx, jy);
  *m8j = proj[8] - 2.0f * *jx / (float)p->w;
  *m9j = proj[9] + 2.0f * *jy / (float)p->h;
}
#endif
