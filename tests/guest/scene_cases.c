/* The test title's 3D scene, drawn the way a game draws one (scene3d.h lays it down): when the test leaves
   "/scene_case.txt" on the SD card, the title draws, per frame, a floor of 16 tiles and 6 boards with
   depth test and write into a colour texture and a depth texture of the scene's size, its camera's view
   and projection (with the camera jitter) in a uniform buffer; one full-screen draw then takes the scene
   into the picture (where a game grades its scene), the HUD's quads go into the picture, and a last draw
   copies the picture into the window texture it presents. The window's origin is its top left and depth
   runs from 0 at the near plane to 1 at the far plane, as the game sets them. Each setup step is reported through `report`; without the file the scene is skipped. */
#include "title.h"
#include "draw_scene.h"
#include "draw_data.h"
#include "scene3d.h"
#include "title_gfx.h"

#define PROC(type, name) ((type)gfx_proc(s_device, name))

static unsigned char s_device_builder[64], s_device[64], s_queue_builder[64], s_queue[64], s_sync[64];
static unsigned char s_pool_builder[64], s_data_pool[64], s_cmd_pool[64], s_cb[160];
static unsigned char s_texture_builder[128], s_sampler_builder[96], s_sampler[96];
static unsigned char s_texture_pool[64], s_sampler_pool[64], s_buffer_builder[64], s_vbuf[64];
static unsigned char s_programs[2][256], s_window_builder[64], s_window[64];
static unsigned char s_blend[8], s_channel_mask[4], s_color[4], s_depth_on[8], s_depth_off[8], s_polygon[4];
static unsigned char s_multisample[24];
static u32 s_attribs3[2], s_attribs2[2], s_streams3[2], s_streams2[2];

/* The textures: the picture, the scene's depth, the two window textures, the scene, two surface textures
   and the HUD's. */
enum { T_PICTURE, T_DEPTH, T_WINDOW0, T_WINDOW1, T_SCENE, T_SURFACE0, T_SURFACE1, T_HUD, T_COUNT };
static unsigned char s_textures[T_COUNT][192];
enum {
  SURFACE_TEX = 32,
  RT_BYTES = 0x280000, /* a block-linear SCENE_MAX_W x SCENE_MAX_H texture of 4-byte texels, rows padded to 128 */
  OFF_SURFACES = 5 * RT_BYTES,
  OFF_TEXTURE_POOL = OFF_SURFACES + 3 * 0x2000,
  OFF_SAMPLER_POOL = OFF_TEXTURE_POOL + 0x1000,
  OFF_VERTICES = OFF_SAMPLER_POOL + 0x1000,
  VERTEX_BYTES = 0x2000,
  OFF_UNIFORMS = OFF_VERTICES + VERTEX_BYTES,
  OFF_OBJECT = OFF_VERTICES + 0x1000, /* the moving object's vertices, one block per uniform slot */
  OBJECT_SLOT = 128,
  UNIFORM_SLOT = 256, /* one camera block and one scroll block per slot */
  UNIFORM_SLOTS = 8,
  DATA_BYTES = OFF_UNIFORMS + UNIFORM_SLOTS * 2 * UNIFORM_SLOT + UNIFORM_SLOT,
  CMD_BYTES = 0x10000,
};
static unsigned char s_data[DATA_BYTES] __attribute__((aligned(4096)));
static unsigned char s_cmd[CMD_BYTES] __attribute__((aligned(4096)));
static u32 s_control[3][512];

typedef u32 (*fn2p)(void *, const void *);
typedef void (*set1)(void *, u32);
typedef void (*set2)(void *, u32, u32);

/* ---- The marker ---- */

/* Seven integers of the marker's line and an optional eighth and ninth; false unless the seven are there
   and the size fits. */
static int parse_params(const char *s, struct scene_params *p) {
  int v[9] = {0};
  for (int k = 0; k < 9; k++) {
    while (*s == ' ') s++;
    int sign = 1, digits = 0, x = 0;
    if (*s == '-') sign = -1, s++;
    while (*s >= '0' && *s <= '9') x = x * 10 + (*s++ - '0'), digits++;
    if (!digits) {
      if (k < 7) return 0;
      break;
    }
    v[k] = sign * x;
  }
  p->move = v[7];
  p->still = v[8] == 1;
  p->w = (unsigned)v[0], p->h = (unsigned)v[1], p->frames = (unsigned)v[2], p->phases = (unsigned)v[3];
  p->pan = v[4], p->scroll = v[5], p->hold_ms = (unsigned)v[6];
  return p->w >= 16 && p->h >= 16 && p->w <= SCENE_MAX_W && p->h <= SCENE_MAX_H && p->frames > 0;
}

/* ---- Graphics objects ---- */

static u32 init_texture(int t, u32 format, u32 width, u32 height, u32 offset, u32 room) {
  return gfx_init_texture(s_device, s_texture_builder, s_data_pool, s_textures[t], format, width, height, offset, room);
}

/* Texels of the surface and HUD textures, made here: checkers with a gradient, rings, and the HUD's
   framed icon. */
static unsigned char s_texels[SURFACE_TEX * SURFACE_TEX * 4];
static void make_texels(int which, u32 size) {
  for (u32 y = 0; y < size; y++)
    for (u32 x = 0; x < size; x++) {
      unsigned char *p = &s_texels[(y * size + x) * 4];
      int dx = (int)x * 2 - (int)size + 1, dy = (int)y * 2 - (int)size + 1;
      u32 d2 = (u32)(dx * dx + dy * dy);
      if (which == 0) {
        int on = ((x / 8) + (y / 8)) & 1;
        p[0] = (unsigned char)(on ? 230 - x * 3 : 40 + y * 2);
        p[1] = (unsigned char)(on ? 200 : 60 + x * 4);
        p[2] = (unsigned char)(on ? 90 + y * 4 : 30);
      } else if (which == 1) {
        int ring = (d2 / 320) & 1;
        p[0] = (unsigned char)(ring ? 250 : 20);
        p[1] = (unsigned char)(ring ? 120 + x * 3 : 40);
        p[2] = (unsigned char)(ring ? 30 : 200 - y * 3);
      } else {
        int edge = x == 0 || y == 0 || x == size - 1 || y == size - 1;
        int dot = d2 < size * size / 4;
        p[0] = (unsigned char)(edge ? 255 : dot ? 250 : 16);
        p[1] = (unsigned char)(edge ? 255 : dot ? 200 : 40 + x * 8);
        p[2] = (unsigned char)(edge ? 255 : dot ? 20 : 90 + y * 8);
      }
      p[3] = 255;
    }
  int region[6] = {0, 0, 0, (int)size, (int)size, 1};
  PROC(void (*)(void *, const void *, const void *, const void *), "nvnTextureWriteTexels")(
      s_textures[T_SURFACE0 + which], 0, region, s_texels);
}

static void init_states(void) {
  PROC(void (*)(void *), "nvnBlendStateSetDefaults")(s_blend);
  PROC(void (*)(void *), "nvnChannelMaskStateSetDefaults")(s_channel_mask);
  PROC(void (*)(void *), "nvnColorStateSetDefaults")(s_color);
  PROC(void (*)(void *), "nvnPolygonStateSetDefaults")(s_polygon);
  PROC(void (*)(void *), "nvnMultisampleStateSetDefaults")(s_multisample);
  PROC(void (*)(void *), "nvnDepthStencilStateSetDefaults")(s_depth_off);
  PROC(void (*)(void *), "nvnDepthStencilStateSetDefaults")(s_depth_on);
  PROC(set1, "nvnDepthStencilStateSetDepthTestEnable")(s_depth_on, 1);
  PROC(set1, "nvnDepthStencilStateSetDepthWriteEnable")(s_depth_on, 1);
  PROC(set1, "nvnDepthStencilStateSetDepthFunc")(s_depth_on, 2); /* less */
  /* The scene: position (3 floats) and texture coordinates (2 floats), 20-byte vertices; the flat
     draws: position and texture coordinates, 2 floats each, 16-byte vertices. */
  u32 *sets[2] = {s_attribs3, s_attribs2};
  for (int k = 0; k < 2; k++)
    for (int a = 0; a < 2; a++) {
      PROC(void (*)(void *), "nvnVertexAttribStateSetDefaults")(&sets[k][a]);
      PROC(set2, "nvnVertexAttribStateSetFormat")(&sets[k][a], a == 0 && k == 0 ? 34 : 22, a ? (k ? 8 : 12) : 0);
      PROC(set1, "nvnVertexAttribStateSetStreamIndex")(&sets[k][a], 0);
    }
  PROC(void (*)(void *), "nvnVertexStreamStateSetDefaults")(s_streams3);
  PROC(set1, "nvnVertexStreamStateSetStride")(s_streams3, 20);
  PROC(void (*)(void *), "nvnVertexStreamStateSetDefaults")(s_streams2);
  PROC(set1, "nvnVertexStreamStateSetStride")(s_streams2, 16);
}

/* ---- Geometry ---- */

/* Scene vertices: 4 a quad (triangle strip), x y z u v; then the flat quads: x y u v. */
static float *s_v3, *s_v2;
static u32 s_n3, s_n2;

static void put3(float x, float y, float z, float u, float v) {
  float *p = s_v3 + 5 * s_n3++;
  p[0] = x, p[1] = y, p[2] = z, p[3] = u, p[4] = v;
}
static void put2(float x, float y, float u, float v) {
  float *p = s_v2 + 4 * s_n2++;
  p[0] = x, p[1] = y, p[2] = u, p[3] = v;
}

/* Floor tiles of 300 x 400 units at y 0, from z 560 to -1040; boards standing on the floor. */
static const float k_boards[SCENE_BOARDS][4] = {
    /* x, z, width, height */
    {-260, -100, 180, 220}, {140, -350, 220, 160}, {-60, -700, 260, 300},
    {330, -900, 200, 380},  {-420, -1100, 240, 260}, {60, -1300, 300, 200},
};

static void make_geometry(void) {
  s_v3 = (float *)(s_data + OFF_VERTICES);
  s_v2 = s_v3 + 5 * 4 * SCENE_DRAWS;
  s_n3 = s_n2 = 0;
  for (int t = 0; t < SCENE_TILES; t++) {
    float x0 = -600.0f + 300.0f * (float)(t % 4), z0 = 560.0f - 400.0f * (float)(t / 4);
    put3(x0, 0, z0, 0, 1);
    put3(x0 + 300.0f, 0, z0, 1, 1);
    put3(x0, 0, z0 - 400.0f, 0, 0);
    put3(x0 + 300.0f, 0, z0 - 400.0f, 1, 0);
  }
  for (int b = 0; b < SCENE_BOARDS; b++) {
    float x = k_boards[b][0], z = k_boards[b][1], w = k_boards[b][2], h = k_boards[b][3];
    put3(x, 0, z, 0, 1);
    put3(x + w, 0, z, 1, 1);
    put3(x, h, z, 0, 0);
    put3(x + w, h, z, 1, 0);
  }
  /* HUD quads in the picture's pixels of 320 x 180 from the top left (NDC y up at the top). */
  static const int hud[SCENE_HUD_QUADS][2] = {{8, 8}, {280, 8}, {8, 140}};
  for (int q = 0; q < SCENE_HUD_QUADS; q++) {
    float x0 = (float)hud[q][0] / 160.0f - 1.0f, x1 = (float)(hud[q][0] + SCENE_HUD_SIZE) / 160.0f - 1.0f;
    float y0 = 1.0f - (float)hud[q][1] / 90.0f, y1 = 1.0f - (float)(hud[q][1] + SCENE_HUD_SIZE) / 90.0f;
    put2(x0, y1, 0, 1);
    put2(x1, y1, 1, 1);
    put2(x0, y0, 0, 0);
    put2(x1, y0, 1, 0);
  }
  /* The copy into the window texture: texture row 0 at the top. */
  put2(-1, -1, 0, 1);
  put2(1, -1, 1, 1);
  put2(-1, 1, 0, 0);
  put2(1, 1, 1, 0);
}

/* ---- Frames ---- */

static u64 s_data_address, s_handles[T_COUNT];
static struct scene_params s_p;

static float *uniform_slot(u32 slot, u32 which) {
  return (float *)(s_data + OFF_UNIFORMS + (slot * 2 + which) * UNIFORM_SLOT);
}
static u64 uniform_address(u32 slot, u32 which) {
  return s_data_address + OFF_UNIFORMS + (slot * 2 + which) * UNIFORM_SLOT;
}
/* The block of zeros the other draws read as their scroll. */
static u64 zero_address(void) { return s_data_address + OFF_UNIFORMS + UNIFORM_SLOTS * 2 * UNIFORM_SLOT; }

/* ---- The game's camera functions ---- */
void scene_game_lookat(float *out, const unsigned char *camera) __attribute__((used, noinline));
void scene_game_projection(float *out, const unsigned char *camera) __attribute__((used, noinline));
void scene_game_lookat(float *out, const unsigned char *camera) { scene_view((const float *)(camera + SCENE_CAM_EYE), out); }
void scene_game_projection(float *out, const unsigned char *camera) {
  scene_projection(*(const float *)(camera + SCENE_CAM_NEAR), *(const float *)(camera + SCENE_CAM_FAR),
                   *(const float *)(camera + SCENE_CAM_ASPECT), out);
}
/* Their entries at the game's addresses (scene_cam.S); a title main without them (the far variant, whose
   code passes those addresses) calls the functions directly. */
void scene_lookat_entry(float *out, const unsigned char *camera) __attribute__((weak));
void scene_projection_entry(float *out, const unsigned char *camera) __attribute__((weak));

static unsigned char s_camera[SCENE_CAM_BYTES] __attribute__((aligned(16)));

static void write_uniforms(u32 j) {
  u32 slot = j % UNIFORM_SLOTS;
  float *cam = uniform_slot(slot, 0);
  float *eye = (float *)(s_camera + SCENE_CAM_EYE);
  *(volatile float *)(s_camera + SCENE_CAM_NEAR) = SCENE_NEAR;
  *(volatile float *)(s_camera + SCENE_CAM_FAR) = SCENE_FAR;
  *(volatile float *)(s_camera + SCENE_CAM_ASPECT) = (float)s_p.w / (float)s_p.h;
  scene_eye(&s_p, s_p.still ? 0 : j, eye);
  (scene_lookat_entry ? scene_lookat_entry : scene_game_lookat)(cam + SCENE_VIEW_WORD, s_camera);
  (scene_projection_entry ? scene_projection_entry : scene_game_projection)(cam + SCENE_PROJ_WORD, s_camera);
  if (s_p.still) {  /* the captures keep the first frame's view; the picture moves */
    scene_eye(&s_p, j, eye);
    scene_view(eye, cam + SCENE_VIEW_WORD);
  }
  float *scroll = uniform_slot(slot, 1);
  scroll[0] = (float)(s_p.scroll * (int)j) / 100.0f;
  scroll[1] = 0.0f;
  if (!s_p.move) return;
  /* The moving object: its vertices in a block of the frame's own. */
  float *o = (float *)(s_data + OFF_OBJECT + slot * OBJECT_SLOT);
  float x0 = SCENE_OBJECT_X + (float)(s_p.move * (int)j) / 100.0f;
  for (int k = 0; k < SCENE_OBJECT_VERTICES; k++) {
    float *v = o + 5 * k;
    float u = (float)(k / 2) / 2.0f;
    v[0] = x0 + u * SCENE_OBJECT_W;
    v[1] = SCENE_OBJECT_Y + (k & 1 ? SCENE_OBJECT_H : 0.0f);
    v[2] = SCENE_OBJECT_Z;
    v[3] = u;
    v[4] = k & 1 ? 0.0f : 1.0f;
  }
  PROC(void (*)(void *, u32, u32), "nvnBufferFlushMappedRange")(s_vbuf, OFF_OBJECT - OFF_VERTICES + slot * OBJECT_SLOT,
                                                                OBJECT_SLOT);
}

/* The calls that take floats, in VFP registers as the console's ABI passes them. */
typedef void (*clear_depth_fn)(void *, float, u32, u32, u32) __attribute__((pcs("aapcs-vfp")));
typedef void (*depth_range_fn)(void *, float, float) __attribute__((pcs("aapcs-vfp")));

static u64 record_frame(u32 j, int window) {
  void *cb = s_cb;
  u32 slot = j % UNIFORM_SLOTS;
  PROC(void (*)(void *, void *, u32, u32), "nvnCommandBufferAddCommandMemory")(cb, s_cmd_pool, 0, CMD_BYTES);
  PROC(void (*)(void *), "nvnCommandBufferBeginRecording")(cb);
  void (*targets)(void *, u32, const void *, const void *, const void *, const void *) =
      PROC(void (*)(void *, u32, const void *, const void *, const void *, const void *), "nvnCommandBufferSetRenderTargets");
  void (*viewport)(void *, u32, u32, u32, u32) = PROC(void (*)(void *, u32, u32, u32, u32), "nvnCommandBufferSetViewport");
  void (*scissor)(void *, u32, u32, u32, u32) = PROC(void (*)(void *, u32, u32, u32, u32), "nvnCommandBufferSetScissor");
  void (*bind_texture)(void *, u32, u32, u64) = PROC(void (*)(void *, u32, u32, u64), "nvnCommandBufferBindTexture");
  void (*bind_ubo)(void *, u32, u32, u64, u64) = PROC(void (*)(void *, u32, u32, u64, u64), "nvnCommandBufferBindUniformBuffer");
  void (*draw)(void *, u32, u32, u32) = PROC(void (*)(void *, u32, u32, u32), "nvnCommandBufferDrawArrays");
  fn2p bind_depth = PROC(fn2p, "nvnCommandBufferBindDepthStencilState");
  void (*bind_program)(void *, const void *, u32) = PROC(void (*)(void *, const void *, u32), "nvnCommandBufferBindProgram");
  void (*attribs)(void *, u32, const void *) = PROC(void (*)(void *, u32, const void *), "nvnCommandBufferBindVertexAttribState");
  void (*streams)(void *, u32, const void *) = PROC(void (*)(void *, u32, const void *), "nvnCommandBufferBindVertexStreamState");
  void (*vertices)(void *, u32, u64, u32) = PROC(void (*)(void *, u32, u64, u32), "nvnCommandBufferBindVertexBuffer");

  /* The 3D scene and its depth. */
  const void *scene[1] = {s_textures[T_SCENE]}, *picture[1] = {s_textures[T_PICTURE]};
  targets(cb, 1, scene, 0, s_textures[T_DEPTH], 0);
  viewport(cb, 0, 0, s_p.w, s_p.h);
  scissor(cb, 0, 0, s_p.w, s_p.h);
  /* The queue keeps the depth range the graphics API cases left: the scene's is all of 0 to 1. */
  PROC(depth_range_fn, "nvnCommandBufferSetDepthRange")(cb, 0.0f, 1.0f);
  static const float sky[4] = {0.35f, 0.55f, 0.85f, 1.0f};
  PROC(void (*)(void *, u32, const float *, u32), "nvnCommandBufferClearColor")(cb, 0, sky, 15);
  PROC(clear_depth_fn, "nvnCommandBufferClearDepthStencil")(cb, 1.0f, 1, 0, 0);
  PROC(fn2p, "nvnCommandBufferBindBlendState")(cb, s_blend);
  PROC(fn2p, "nvnCommandBufferBindChannelMaskState")(cb, s_channel_mask);
  PROC(fn2p, "nvnCommandBufferBindColorState")(cb, s_color);
  PROC(fn2p, "nvnCommandBufferBindPolygonState")(cb, s_polygon);
  PROC(fn2p, "nvnCommandBufferBindMultisampleState")(cb, s_multisample);
  PROC(void (*)(void *, const void *), "nvnCommandBufferSetTexturePool")(cb, s_texture_pool);
  PROC(void (*)(void *, const void *), "nvnCommandBufferSetSamplerPool")(cb, s_sampler_pool);
  bind_depth(cb, s_depth_on);
  bind_program(cb, s_programs[0], 3);
  attribs(cb, 2, s_attribs3);
  streams(cb, 1, s_streams3);
  u64 v3 = s_data_address + OFF_VERTICES, v2 = v3 + 5 * 4 * 4 * SCENE_DRAWS;
  vertices(cb, 0, v3, 5 * 4 * 4 * SCENE_DRAWS);
  bind_ubo(cb, 0, SCENE_CAMERA_BINDING, uniform_address(slot, 0), SCENE_CAMERA_BYTES);
  bind_ubo(cb, 0, SCENE_SCROLL_BINDING, zero_address(), 16);
  for (u32 d = 0; d < SCENE_DRAWS; d++) {
    int board = (int)d - SCENE_TILES;
    bind_texture(cb, 1, 0, s_handles[d < SCENE_TILES ? T_SURFACE0 + (d & 1) : T_SURFACE0 + (board & 1 ? 0 : 1)]);
    if (board == SCENE_SCROLL_BOARD) bind_ubo(cb, 0, SCENE_SCROLL_BINDING, uniform_address(slot, 1), 16);
    draw(cb, 5, 4 * d, 4);
    if (board == SCENE_SCROLL_BOARD) bind_ubo(cb, 0, SCENE_SCROLL_BINDING, zero_address(), 16);
  }
  if (s_p.move) {
    bind_texture(cb, 1, 0, s_handles[T_SURFACE0]);
    vertices(cb, 0, s_data_address + OFF_OBJECT + slot * OBJECT_SLOT, OBJECT_SLOT);
    draw(cb, 5, 0, SCENE_OBJECT_VERTICES);
  }

  /* The scene into the picture, and the HUD over it, without depth. */
  targets(cb, 1, picture, 0, 0, 0);
  bind_depth(cb, s_depth_off);
  bind_program(cb, s_programs[1], 3);
  attribs(cb, 2, s_attribs2);
  streams(cb, 1, s_streams2);
  vertices(cb, 0, v2, 16 * 4 * (SCENE_HUD_QUADS + 1));
  bind_texture(cb, 1, 0, s_handles[T_SCENE]);
  draw(cb, 5, 4 * SCENE_HUD_QUADS, 4);
  bind_texture(cb, 1, 0, s_handles[T_HUD]);
  for (u32 q = 0; q < SCENE_HUD_QUADS; q++) draw(cb, 5, 4 * q, 4);

  /* The copy into the window texture. */
  const void *shown[1] = {s_textures[T_WINDOW0 + window]};
  targets(cb, 1, shown, 0, 0, 0);
  bind_texture(cb, 1, 0, s_handles[T_PICTURE]);
  draw(cb, 5, 4 * SCENE_HUD_QUADS, 4);
  return PROC(u64 (*)(void *), "nvnCommandBufferEndRecording")(cb);
}

void scene_cases_run(void (*report)(const char *name, unsigned got, unsigned want)) {
  static char line[128];
  static const char marker[] = SCENE_MARKER;
  if (sd_read_text(marker, sizeof marker, line, sizeof line) < 0) return;
  report("scene_params", parse_params(line, &s_p), 1);
  if (!gfx_proc(s_device, "nvnDeviceInitialize")) return;
  PROC(void (*)(void *), "nvnDeviceBuilderSetDefaults")(s_device_builder);
  report("scene_device", PROC(fn2p, "nvnDeviceInitialize")(s_device, s_device_builder), 1);
  /* As the game has them: the window origin at the top left, depth 0 to 1. */
  PROC(set1, "nvnDeviceSetWindowOriginMode")(s_device, 1);
  PROC(set1, "nvnDeviceSetDepthMode")(s_device, 1);
  PROC(void (*)(void *), "nvnQueueBuilderSetDefaults")(s_queue_builder);
  PROC(void (*)(void *, void *), "nvnQueueBuilderSetDevice")(s_queue_builder, s_device);
  u32 ok = PROC(fn2p, "nvnQueueInitialize")(s_queue, s_queue_builder);
  ok += PROC(fn2p, "nvnSyncInitialize")(s_sync, s_device);
  ok += gfx_init_pool(s_device, s_pool_builder, s_data_pool, s_data, sizeof s_data) +
        gfx_init_pool(s_device, s_pool_builder, s_cmd_pool, s_cmd, sizeof s_cmd);
  ok += PROC(fn2p, "nvnCommandBufferInitialize")(s_cb, s_device);
  report("scene_objects", ok, 5);

  u32 made = 0;
  made += init_texture(T_PICTURE, DRAW_FORMAT_RGBA8, s_p.w, s_p.h, 0, RT_BYTES);
  made += init_texture(T_DEPTH, 52, s_p.w, s_p.h, RT_BYTES, RT_BYTES); /* 32-bit float depth */
  made += init_texture(T_WINDOW0, DRAW_FORMAT_RGBA8, s_p.w, s_p.h, 2 * RT_BYTES, RT_BYTES);
  made += init_texture(T_WINDOW1, DRAW_FORMAT_RGBA8, s_p.w, s_p.h, 3 * RT_BYTES, RT_BYTES);
  made += init_texture(T_SCENE, DRAW_FORMAT_RGBA8, s_p.w, s_p.h, 4 * RT_BYTES, RT_BYTES);
  made += init_texture(T_SURFACE0, DRAW_FORMAT_RGBA8, SURFACE_TEX, SURFACE_TEX, OFF_SURFACES, 0x2000);
  made += init_texture(T_SURFACE1, DRAW_FORMAT_RGBA8, SURFACE_TEX, SURFACE_TEX, OFF_SURFACES + 0x2000, 0x2000);
  made += init_texture(T_HUD, DRAW_FORMAT_RGBA8, SCENE_HUD_TEX, SCENE_HUD_TEX, OFF_SURFACES + 0x4000, 0x2000);
  report("scene_textures", made, T_COUNT);
  if (made != T_COUNT) return;
  make_texels(0, SURFACE_TEX);
  make_texels(1, SURFACE_TEX);
  make_texels(2, SCENE_HUD_TEX);

  PROC(void (*)(void *, void *), "nvnSamplerBuilderSetDevice")(s_sampler_builder, s_device);
  PROC(void (*)(void *), "nvnSamplerBuilderSetDefaults")(s_sampler_builder);
  ok = PROC(fn2p, "nvnSamplerInitialize")(s_sampler, s_sampler_builder);
  ok += PROC(u32 (*)(void *, void *, u32, u32), "nvnTexturePoolInitialize")(s_texture_pool, s_data_pool, OFF_TEXTURE_POOL, 16);
  ok += PROC(u32 (*)(void *, void *, u32, u32), "nvnSamplerPoolInitialize")(s_sampler_pool, s_data_pool, OFF_SAMPLER_POOL, 4);
  report("scene_pools", ok, 3);
  void (*register_texture)(void *, u32, const void *, const void *) =
      PROC(void (*)(void *, u32, const void *, const void *), "nvnTexturePoolRegisterTexture");
  u64 (*handle)(void *, u32, u32) = PROC(u64 (*)(void *, u32, u32), "nvnDeviceGetTextureHandle");
  PROC(void (*)(void *, u32, const void *), "nvnSamplerPoolRegisterSampler")(s_sampler_pool, 1, s_sampler);
  static const int sampled[5] = {T_PICTURE, T_SCENE, T_SURFACE0, T_SURFACE1, T_HUD};
  for (int k = 0; k < 5; k++) {
    register_texture(s_texture_pool, 2 + k, s_textures[sampled[k]], 0);
    s_handles[sampled[k]] = handle(s_device, 2 + k, 1);
  }

  PROC(void (*)(void *, void *), "nvnBufferBuilderSetDevice")(s_buffer_builder, s_device);
  PROC(void (*)(void *), "nvnBufferBuilderSetDefaults")(s_buffer_builder);
  PROC(void (*)(void *, void *, u32, u32), "nvnBufferBuilderSetStorage")(s_buffer_builder, s_data_pool, OFF_VERTICES,
                                                                        DATA_BYTES - OFF_VERTICES);
  ok = PROC(fn2p, "nvnBufferInitialize")(s_vbuf, s_buffer_builder);
  s_data_address = PROC(u64 (*)(void *), "nvnBufferGetAddress")(s_vbuf) - OFF_VERTICES;
  make_geometry();
  PROC(void (*)(void *, u32, u32), "nvnBufferFlushMappedRange")(s_vbuf, 0, VERTEX_BYTES);
  report("scene_buffers", ok && (u32)s_data_address == (u32)s_data, 1);

  ok = gfx_init_program(s_device, s_programs[0], scene_vs, sizeof scene_vs, s_control[0], scene_fs, sizeof scene_fs, s_control[2]);
  ok += gfx_init_program(s_device, s_programs[1], draw_vs, sizeof draw_vs, s_control[1], scene_fs, sizeof scene_fs, s_control[2]);
  report("scene_programs", ok, 2);
  init_states();

  u32 texture_list[2] = {(u32)s_textures[T_WINDOW0], (u32)s_textures[T_WINDOW1]};
  PROC(void (*)(void *, void *), "nvnWindowBuilderSetDevice")(s_window_builder, s_device);
  PROC(void (*)(void *), "nvnWindowBuilderSetDefaults")(s_window_builder);
  PROC(void (*)(void *, u32, const u32 *), "nvnWindowBuilderSetTextures")(s_window_builder, 2, texture_list);
  report("scene_window", PROC(fn2p, "nvnWindowInitialize")(s_window, s_window_builder), 1);

  u32 presented = 0;
  for (u32 j = 0; j < s_p.frames; j++) {
    int index = -1;
    PROC(u32 (*)(void *, void *, int *), "nvnWindowAcquireTexture")(s_window, s_sync, &index);
    write_uniforms(j);
    u64 list = record_frame(j, index & 1);
    PROC(u32 (*)(void *, u32, const u64 *), "nvnQueueSubmitCommands")(s_queue, 1, &list);
    PROC(u32 (*)(void *, void *, int), "nvnQueuePresentTexture")(s_queue, s_window, index);
    /* The next frame's blocks and command memory are written only once this one has been drawn. */
    PROC(void (*)(void *), "nvnQueueFinish")(s_queue);
    presented += index >= 0;
  }
  report("scene_frames_presented", presented, s_p.frames);
  svc_sleep_thread((long long)s_p.hold_ms * 1000000ll);
}
