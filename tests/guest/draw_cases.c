/* The test title draws a real picture through the graphics API, the way a game sets one up: memory
   pools, a BC1 and an ASTC texture written with WriteTexels, texture and sampler pools, vertex and index
   buffers, a program of a vertex and a fragment shader in console shader words (draw_data.h, made at
   build time by draw_gen), a two-texture window whose textures are the colour targets, and per frame a
   clear, the bound program, vertex state and textures, a DrawElements and a DrawArrays, and a present;
   the last picture then stays in the window for two seconds.
   The picture is laid down in draw_scene.h; the picture test compares the screenshot of a frame with a
   CPU reference of it. Each setup step is reported through `report`. */
#include "title.h"
#include "draw_scene.h"
#include "draw_data.h"
#include "title_gfx.h"

#define PROC(type, name) ((type)gfx_proc(s_device, name))

/* Guest-side objects, at least as large as the console's API objects. */
static unsigned char s_device_builder[64], s_device[64], s_queue_builder[64], s_queue[64], s_sync[64];
static unsigned char s_pool_builder[64], s_data_pool[64], s_cmd_pool[64], s_cb[160];
static unsigned char s_texture_builder[128], s_textures[4][192], s_sampler_builder[96], s_sampler[96];
static unsigned char s_texture_pool[64], s_sampler_pool[64], s_buffer_builder[64], s_vbuf[64], s_ibuf[64];
static unsigned char s_program[256], s_window_builder[64], s_window[64];
static unsigned char s_blend[8], s_channel_mask[4], s_color[4], s_depth[8], s_polygon[4], s_multisample[24];
static unsigned s_attribs[2], s_streams[2][2];

/* Texture memory: the two window textures (the colour targets), the two textures, the pools'
   descriptor memory and the vertex and index buffers, at fixed offsets. */
enum {
  RT_BYTES = 0x50000,  /* at least the storage size of a 320 x 180 RGBA8 texture */
  OFF_BC1 = 2 * RT_BYTES,
  OFF_ASTC = OFF_BC1 + 0x1000,
  OFF_TEXTURE_POOL = OFF_ASTC + 0x1000,
  OFF_SAMPLER_POOL = OFF_TEXTURE_POOL + 0x1000,
  OFF_VERTICES = OFF_SAMPLER_POOL + 0x1000,
  OFF_INDICES = OFF_VERTICES + 0x1000,
  DATA_BYTES = OFF_INDICES + 0x1000,
  CMD_BYTES = 0x10000,
};
static unsigned char s_data[DATA_BYTES] __attribute__((aligned(4096)));
static unsigned char s_cmd[CMD_BYTES] __attribute__((aligned(4096)));
/* Control sections: the renderer takes the word at byte 1792 as the size of the shader's code. */
static u32 s_control[2][512];

/* Window pixels to clip space: x / (W / 2) - 1, all folded at compile time. */
#define NX(x) ((float)(x) * (2.0f / DRAW_W) - 1.0f)
#define NY(y) ((float)(y) * (2.0f / DRAW_H) - 1.0f)
#define CORNER(x0, y0, dx, dy) NX((x0) + (dx) * DRAW_QUAD_SIZE), NY((y0) + (dy) * DRAW_QUAD_SIZE), (float)(dx), (float)(dy)
/* x, y, u, v of both quads' corners: bottom left, bottom right, top left, top right. */
static const float k_vertices[8][4] = {
    {CORNER(DRAW_QUAD0_X0, DRAW_QUAD0_Y0, 0, 0)}, {CORNER(DRAW_QUAD0_X0, DRAW_QUAD0_Y0, 1, 0)},
    {CORNER(DRAW_QUAD0_X0, DRAW_QUAD0_Y0, 0, 1)}, {CORNER(DRAW_QUAD0_X0, DRAW_QUAD0_Y0, 1, 1)},
    {CORNER(DRAW_QUAD1_X0, DRAW_QUAD1_Y0, 0, 0)}, {CORNER(DRAW_QUAD1_X0, DRAW_QUAD1_Y0, 1, 0)},
    {CORNER(DRAW_QUAD1_X0, DRAW_QUAD1_Y0, 0, 1)}, {CORNER(DRAW_QUAD1_X0, DRAW_QUAD1_Y0, 1, 1)},
};
static const unsigned short k_indices[6] = {0, 1, 2, 2, 1, 3};
#define CLEAR(k) {DRAW_CLEAR_R(k) / 255.0f, DRAW_CLEAR_G(k) / 255.0f, DRAW_CLEAR_B(k) / 255.0f, 1.0f}
static const float k_clear[DRAW_FRAMES][4] = {CLEAR(0), CLEAR(1), CLEAR(2), CLEAR(3)};

typedef u32 (*fn1)(void *);
typedef u32 (*fn2p)(void *, const void *);
typedef void (*set1)(void *, u32);
typedef void (*set2)(void *, u32, u32);

static void copy_bytes(unsigned char *to, const void *from, unsigned n) {
  const unsigned char *f = (const unsigned char *)from;
  for (unsigned i = 0; i < n; i++) to[i] = f[i];
}

static u32 init_pool(unsigned char *pool, void *storage, u32 size) {
  return gfx_init_pool(s_device, s_pool_builder, pool, storage, size);
}

/* A 2D texture in the data pool at `offset`; returns 1 when it fits its place and initialises. */
static u32 init_texture(unsigned char *texture, u32 format, u32 width, u32 height, u32 offset, u32 room) {
  return gfx_init_texture(s_device, s_texture_builder, s_data_pool, texture, format, width, height, offset, room);
}

static void write_texels(unsigned char *texture, const unsigned char *data) {
  static const int region[6] = {0, 0, 0, DRAW_TEX, DRAW_TEX, 1};
  PROC(void (*)(void *, const void *, const void *, const void *), "nvnTextureWriteTexels")(texture, 0, region, data);
}

/* A buffer in the data pool filled with `bytes`; returns its GPU address. */
static u64 init_buffer(unsigned char *buffer, u32 offset, const void *bytes, u32 size) {
  PROC(void (*)(void *, void *), "nvnBufferBuilderSetDevice")(s_buffer_builder, s_device);
  PROC(void (*)(void *), "nvnBufferBuilderSetDefaults")(s_buffer_builder);
  PROC(void (*)(void *, void *, u32, u32), "nvnBufferBuilderSetStorage")(s_buffer_builder, s_data_pool, offset, size);
  if (!PROC(fn2p, "nvnBufferInitialize")(buffer, s_buffer_builder)) return 0;
  copy_bytes((unsigned char *)PROC(fn1, "nvnBufferMap")(buffer), bytes, size);
  PROC(void (*)(void *, u32, u32), "nvnBufferFlushMappedRange")(buffer, 0, size);
  return PROC(u64 (*)(void *), "nvnBufferGetAddress")(buffer);
}

static u32 init_program(void) {
  struct {
    u64 code;
    u32 control, pad;
  } shaders[2] = {{(u32)draw_vs, (u32)s_control[0], 0}, {(u32)draw_fs, (u32)s_control[1], 0}};
  s_control[0][1792 / 4] = sizeof draw_vs;
  s_control[1][1792 / 4] = sizeof draw_fs;
  if (!PROC(fn2p, "nvnProgramInitialize")(s_program, s_device)) return 0;
  return PROC(u32 (*)(void *, u32, const void *), "nvnProgramSetShaders")(s_program, 2, shaders);
}

/* The fixed-function states at their defaults; vertex attributes 0 (position) and 1 (texture
   coordinates), two 32-bit floats each, from stream 0 with 16-byte vertices. */
static void init_states(void) {
  PROC(void (*)(void *), "nvnBlendStateSetDefaults")(s_blend);
  PROC(void (*)(void *), "nvnChannelMaskStateSetDefaults")(s_channel_mask);
  PROC(void (*)(void *), "nvnColorStateSetDefaults")(s_color);
  PROC(void (*)(void *), "nvnDepthStencilStateSetDefaults")(s_depth);
  PROC(void (*)(void *), "nvnPolygonStateSetDefaults")(s_polygon);
  PROC(void (*)(void *), "nvnMultisampleStateSetDefaults")(s_multisample);
  for (int a = 0; a < 2; a++) {
    PROC(void (*)(void *), "nvnVertexAttribStateSetDefaults")(&s_attribs[a]);
    PROC(set2, "nvnVertexAttribStateSetFormat")(&s_attribs[a], 22, 8 * a);
    PROC(set1, "nvnVertexAttribStateSetStreamIndex")(&s_attribs[a], 0);
  }
  PROC(void (*)(void *), "nvnVertexStreamStateSetDefaults")(s_streams[0]);
  PROC(set1, "nvnVertexStreamStateSetStride")(s_streams[0], 16);
}

static u64 s_vertices, s_indices, s_handles[2];

static u64 record_frame(int frame, int index) {
  void *cb = s_cb;
  const void *targets[1] = {s_textures[index]};
  PROC(void (*)(void *, void *, u32, u32), "nvnCommandBufferAddCommandMemory")(cb, s_cmd_pool, 0, CMD_BYTES);
  PROC(void (*)(void *), "nvnCommandBufferBeginRecording")(cb);
  PROC(void (*)(void *, u32, const void *, const void *, const void *, const void *),
       "nvnCommandBufferSetRenderTargets")(cb, 1, targets, 0, 0, 0);
  PROC(void (*)(void *, u32, u32, u32, u32), "nvnCommandBufferSetViewport")(cb, 0, 0, DRAW_W, DRAW_H);
  PROC(void (*)(void *, u32, u32, u32, u32), "nvnCommandBufferSetScissor")(cb, 0, 0, DRAW_W, DRAW_H);
  PROC(void (*)(void *, u32, const float *, u32), "nvnCommandBufferClearColor")(cb, 0, k_clear[frame], 15);
  PROC(fn2p, "nvnCommandBufferBindBlendState")(cb, s_blend);
  PROC(fn2p, "nvnCommandBufferBindChannelMaskState")(cb, s_channel_mask);
  PROC(fn2p, "nvnCommandBufferBindColorState")(cb, s_color);
  PROC(fn2p, "nvnCommandBufferBindDepthStencilState")(cb, s_depth);
  PROC(fn2p, "nvnCommandBufferBindPolygonState")(cb, s_polygon);
  PROC(fn2p, "nvnCommandBufferBindMultisampleState")(cb, s_multisample);
  PROC(void (*)(void *, const void *, u32), "nvnCommandBufferBindProgram")(cb, s_program, 3);
  PROC(void (*)(void *, u32, const void *), "nvnCommandBufferBindVertexAttribState")(cb, 2, s_attribs);
  PROC(void (*)(void *, u32, const void *), "nvnCommandBufferBindVertexStreamState")(cb, 1, s_streams);
  PROC(void (*)(void *, const void *), "nvnCommandBufferSetTexturePool")(cb, s_texture_pool);
  PROC(void (*)(void *, const void *), "nvnCommandBufferSetSamplerPool")(cb, s_sampler_pool);
  PROC(void (*)(void *, u32, u64, u32), "nvnCommandBufferBindVertexBuffer")(cb, 0, s_vertices, sizeof k_vertices);
  void (*bind_texture)(void *, u32, u32, u64) = PROC(void (*)(void *, u32, u32, u64), "nvnCommandBufferBindTexture");
  bind_texture(cb, 1, 0, s_handles[0]);
  PROC(void (*)(void *, u32, u32, u32, u64), "nvnCommandBufferDrawElements")(cb, 4, 1, 6, s_indices);
  bind_texture(cb, 1, 0, s_handles[1]);
  PROC(void (*)(void *, u32, u32, u32), "nvnCommandBufferDrawArrays")(cb, 5, 4, 4);
  return PROC(u64 (*)(void *), "nvnCommandBufferEndRecording")(cb);
}

void draw_cases_run(void (*report)(const char *name, unsigned got, unsigned want)) {
  if (!gfx_proc(s_device, "nvnDeviceInitialize")) return;
  PROC(void (*)(void *), "nvnDeviceBuilderSetDefaults")(s_device_builder);
  report("draw_device", PROC(fn2p, "nvnDeviceInitialize")(s_device, s_device_builder), 1);
  PROC(void (*)(void *), "nvnQueueBuilderSetDefaults")(s_queue_builder);
  PROC(void (*)(void *, void *), "nvnQueueBuilderSetDevice")(s_queue_builder, s_device);
  report("draw_queue", PROC(fn2p, "nvnQueueInitialize")(s_queue, s_queue_builder), 1);
  report("draw_sync", PROC(fn2p, "nvnSyncInitialize")(s_sync, s_device), 1);
  report("draw_pools",
         init_pool(s_data_pool, s_data, sizeof s_data) * 10 + init_pool(s_cmd_pool, s_cmd, sizeof s_cmd), 11);
  report("draw_command_buffer", PROC(fn2p, "nvnCommandBufferInitialize")(s_cb, s_device), 1);

  u32 made = 0;
  for (int t = 0; t < 2; t++) made += init_texture(s_textures[t], DRAW_FORMAT_RGBA8, DRAW_W, DRAW_H, t * RT_BYTES, RT_BYTES);
  made += init_texture(s_textures[2], DRAW_FORMAT_BC1, DRAW_TEX, DRAW_TEX, OFF_BC1, DRAW_BC1_BYTES);
  made += init_texture(s_textures[3], DRAW_FORMAT_ASTC_4X4, DRAW_TEX, DRAW_TEX, OFF_ASTC, DRAW_ASTC_BYTES);
  report("draw_textures", made, 4);
  write_texels(s_textures[2], draw_bc1);
  write_texels(s_textures[3], draw_astc);

  PROC(void (*)(void *, void *), "nvnSamplerBuilderSetDevice")(s_sampler_builder, s_device);
  PROC(void (*)(void *), "nvnSamplerBuilderSetDefaults")(s_sampler_builder);
  report("draw_sampler", PROC(fn2p, "nvnSamplerInitialize")(s_sampler, s_sampler_builder), 1);
  u32 (*pool_init)(void *, void *, u32, u32) = PROC(u32 (*)(void *, void *, u32, u32), "nvnTexturePoolInitialize");
  u32 pools = pool_init(s_texture_pool, s_data_pool, OFF_TEXTURE_POOL, 8);
  pool_init = PROC(u32 (*)(void *, void *, u32, u32), "nvnSamplerPoolInitialize");
  pools = pools * 10 + pool_init(s_sampler_pool, s_data_pool, OFF_SAMPLER_POOL, 4);
  report("draw_descriptor_pools", pools, 11);
  /* Texture ids 3 and 5, sampler id 2: the handles carry both. */
  void (*register_texture)(void *, u32, const void *, const void *) =
      PROC(void (*)(void *, u32, const void *, const void *), "nvnTexturePoolRegisterTexture");
  register_texture(s_texture_pool, 3, s_textures[2], 0);
  register_texture(s_texture_pool, 5, s_textures[3], 0);
  PROC(void (*)(void *, u32, const void *), "nvnSamplerPoolRegisterSampler")(s_sampler_pool, 2, s_sampler);
  u64 (*handle)(void *, u32, u32) = PROC(u64 (*)(void *, u32, u32), "nvnDeviceGetTextureHandle");
  s_handles[0] = handle(s_device, 3, 2);
  s_handles[1] = handle(s_device, 5, 2);
  report("draw_texture_handle", (u32)s_handles[1], (2u << 20) | 5);

  s_vertices = init_buffer(s_vbuf, OFF_VERTICES, k_vertices, sizeof k_vertices);
  s_indices = init_buffer(s_ibuf, OFF_INDICES, k_indices, sizeof k_indices);
  report("draw_buffers", (u32)s_vertices == (u32)s_data + OFF_VERTICES && (u32)s_indices == (u32)s_data + OFF_INDICES, 1);
  report("draw_program", init_program(), 1);
  init_states();

  u32 texture_list[2] = {(u32)s_textures[0], (u32)s_textures[1]};
  PROC(void (*)(void *, void *), "nvnWindowBuilderSetDevice")(s_window_builder, s_device);
  PROC(void (*)(void *), "nvnWindowBuilderSetDefaults")(s_window_builder);
  PROC(void (*)(void *, u32, const u32 *), "nvnWindowBuilderSetTextures")(s_window_builder, 2, texture_list);
  report("draw_window", PROC(fn2p, "nvnWindowInitialize")(s_window, s_window_builder), 1);

  u32 order = 0;
  for (int frame = 0; frame < DRAW_FRAMES; frame++) {
    int index = -1;
    PROC(u32 (*)(void *, void *, int *), "nvnWindowAcquireTexture")(s_window, s_sync, &index);
    order = order * 10 + (u32)index;
    u64 list = record_frame(frame, index & 1);
    PROC(u32 (*)(void *, u32, const u64 *), "nvnQueueSubmitCommands")(s_queue, 1, &list);
    PROC(u32 (*)(void *, void *, int), "nvnQueuePresentTexture")(s_queue, s_window, index);
  }
  PROC(void (*)(void *), "nvnQueueFinish")(s_queue);
  report("draw_frames_presented", order, 101);
  /* The last picture stays in the window for two seconds, so that whoever runs the title sees it. */
  svc_sleep_thread(DRAW_HOLD_NS);
}
