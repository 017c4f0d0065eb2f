/* The test title's menu (menu2d.h lays it down): when the test leaves "/menu_case.txt" on the SD card, the
   title draws, per frame, a panel, a cursor bar and the row labels of a five-row list as a game draws its
   2D menus: one draw per piece, depth test off, the piece's 2D matrix in a uniform block at vertex slot 0.
   Each frame the title's list update runs on the list's widget object, with the "next" bit (0x40) of its
   input word every few frames, and the bar is drawn at the row the update leaves. Frames are paced at
   about 60 a second. Each setup step is reported through `report`; without the file the menu is skipped. */
#include "title.h"
#include "draw_scene.h"
#include "draw_data.h"
#include "menu2d.h"
#include "title_gfx.h"

#define PROC(type, name) ((type)gfx_proc(s_device, name))

static unsigned char s_device_builder[64], s_device[64], s_queue_builder[64], s_queue[64], s_sync[64];
static unsigned char s_pool_builder[64], s_data_pool[64], s_cmd_pool[64], s_cb[160];
static unsigned char s_texture_builder[128], s_textures[2][192], s_buffer_builder[64], s_vbuf[64];
static unsigned char s_program[256], s_window_builder[64], s_window[64];
static unsigned char s_blend[8], s_channel_mask[4], s_color[4], s_depth[8], s_polygon[4], s_multisample[24];
static u32 s_attrib, s_stream[2];

enum {
  RT_BYTES = 0x50000, /* at least the storage size of a MENU_W x MENU_H RGBA8 texture */
  OFF_VERTICES = 2 * RT_BYTES,
  OFF_BLOCKS = OFF_VERTICES + 0x1000,
  BLOCK_BYTES = 256, /* one piece's block, at the uniform alignment */
  BLOCK_SETS = 8,    /* frames whose blocks are in memory at once */
  DATA_BYTES = OFF_BLOCKS + BLOCK_SETS * MENU_PIECES * BLOCK_BYTES,
  CMD_BYTES = 0x10000,
};
static unsigned char s_data[DATA_BYTES] __attribute__((aligned(4096)));
static unsigned char s_cmd[CMD_BYTES] __attribute__((aligned(4096)));
static u32 s_control[2][512];

typedef u32 (*fn2p)(void *, const void *);
typedef void (*set1)(void *, u32);
typedef void (*set2)(void *, u32, u32);

/* The list update (menu_widget.c). */
void menu_list_update(unsigned char *object, unsigned input);

/* Three integers of the marker's line; false unless all are there. */
static int parse_params(const char *s, unsigned v[3]) {
  for (int k = 0; k < 3; k++) {
    while (*s == ' ') s++;
    unsigned x = 0, digits = 0;
    while (*s >= '0' && *s <= '9') x = x * 10 + (unsigned)(*s++ - '0'), digits++;
    if (!digits) return 0;
    v[k] = x;
  }
  return v[0] > 0 && v[1] > 0;
}

/* The states at their defaults (no depth test); one vertex attribute, the corner (u, v) as two 32-bit
   floats, 8-byte vertices. */
static void init_states(void) {
  PROC(void (*)(void *), "nvnBlendStateSetDefaults")(s_blend);
  PROC(void (*)(void *), "nvnChannelMaskStateSetDefaults")(s_channel_mask);
  PROC(void (*)(void *), "nvnColorStateSetDefaults")(s_color);
  PROC(void (*)(void *), "nvnDepthStencilStateSetDefaults")(s_depth);
  PROC(void (*)(void *), "nvnPolygonStateSetDefaults")(s_polygon);
  PROC(void (*)(void *), "nvnMultisampleStateSetDefaults")(s_multisample);
  PROC(void (*)(void *), "nvnVertexAttribStateSetDefaults")(&s_attrib);
  PROC(set2, "nvnVertexAttribStateSetFormat")(&s_attrib, 22, 0);
  PROC(set1, "nvnVertexAttribStateSetStreamIndex")(&s_attrib, 0);
  PROC(void (*)(void *), "nvnVertexStreamStateSetDefaults")(s_stream);
  PROC(set1, "nvnVertexStreamStateSetStride")(s_stream, 8);
}

/* ---- Frames ---- */

static u64 s_data_address;
static const float k_bar_y[MENU_ROWS] = {MENU_BAR_Y, MENU_BAR_Y + MENU_ROW_STEP, MENU_BAR_Y + 2 * MENU_ROW_STEP,
                                         MENU_BAR_Y + 3 * MENU_ROW_STEP, MENU_BAR_Y + 4 * MENU_ROW_STEP};
static const float k_label_y[MENU_ROWS] = {MENU_LABEL_Y, MENU_LABEL_Y + MENU_ROW_STEP, MENU_LABEL_Y + 2 * MENU_ROW_STEP,
                                           MENU_LABEL_Y + 3 * MENU_ROW_STEP, MENU_LABEL_Y + 4 * MENU_ROW_STEP};

static void put_piece(u32 set, u32 k, float x, float y, float z, float sx, float sy) {
  float *m = (float *)(s_data + OFF_BLOCKS + (set * MENU_PIECES + k) * BLOCK_BYTES);
  for (int i = 0; i < 16; i++) m[i] = 0.0f;
  m[0] = sx, m[5] = sy, m[10] = 1.0f;
  m[12] = x, m[13] = y, m[14] = z, m[15] = 1.0f;
}

/* The frame's pieces into block set `set`: the panel, the bar at `row`, the labels. */
static void write_pieces(u32 set, int row) {
  put_piece(set, 0, MENU_PANEL_X, MENU_PANEL_Y, MENU_PANEL_Z, MENU_PANEL_SX, MENU_PANEL_SY);
  put_piece(set, 1, MENU_BAR_X, k_bar_y[row], MENU_BAR_Z, MENU_BAR_SX, MENU_BAR_SY);
  for (int r = 0; r < MENU_ROWS; r++)
    put_piece(set, 2 + (u32)r, MENU_LABEL_X, k_label_y[r], MENU_LABEL_Z, MENU_LABEL_SX, MENU_LABEL_SY);
}

static u64 record_frame(u32 set, int window) {
  void *cb = s_cb;
  const void *targets[1] = {s_textures[window]};
  PROC(void (*)(void *, void *, u32, u32), "nvnCommandBufferAddCommandMemory")(cb, s_cmd_pool, 0, CMD_BYTES);
  PROC(void (*)(void *), "nvnCommandBufferBeginRecording")(cb);
  PROC(void (*)(void *, u32, const void *, const void *, const void *, const void *),
       "nvnCommandBufferSetRenderTargets")(cb, 1, targets, 0, 0, 0);
  PROC(void (*)(void *, u32, u32, u32, u32), "nvnCommandBufferSetViewport")(cb, 0, 0, MENU_W, MENU_H);
  PROC(void (*)(void *, u32, u32, u32, u32), "nvnCommandBufferSetScissor")(cb, 0, 0, MENU_W, MENU_H);
  static const float clear[4] = {0.1f, 0.1f, 0.15f, 1.0f};
  PROC(void (*)(void *, u32, const float *, u32), "nvnCommandBufferClearColor")(cb, 0, clear, 15);
  PROC(fn2p, "nvnCommandBufferBindBlendState")(cb, s_blend);
  PROC(fn2p, "nvnCommandBufferBindChannelMaskState")(cb, s_channel_mask);
  PROC(fn2p, "nvnCommandBufferBindColorState")(cb, s_color);
  PROC(fn2p, "nvnCommandBufferBindDepthStencilState")(cb, s_depth);
  PROC(fn2p, "nvnCommandBufferBindPolygonState")(cb, s_polygon);
  PROC(fn2p, "nvnCommandBufferBindMultisampleState")(cb, s_multisample);
  PROC(void (*)(void *, const void *, u32), "nvnCommandBufferBindProgram")(cb, s_program, 3);
  PROC(void (*)(void *, u32, const void *), "nvnCommandBufferBindVertexAttribState")(cb, 1, &s_attrib);
  PROC(void (*)(void *, u32, const void *), "nvnCommandBufferBindVertexStreamState")(cb, 1, s_stream);
  PROC(void (*)(void *, u32, u64, u32), "nvnCommandBufferBindVertexBuffer")(cb, 0, s_data_address + OFF_VERTICES, 32);
  void (*bind_ubo)(void *, u32, u32, u64, u64) = PROC(void (*)(void *, u32, u32, u64, u64), "nvnCommandBufferBindUniformBuffer");
  void (*draw)(void *, u32, u32, u32) = PROC(void (*)(void *, u32, u32, u32), "nvnCommandBufferDrawArrays");
  for (u32 k = 0; k < MENU_PIECES; k++) {
    bind_ubo(cb, 0, MENU_BLOCK_BINDING, s_data_address + OFF_BLOCKS + (set * MENU_PIECES + k) * BLOCK_BYTES, 64);
    draw(cb, 5, 0, 4);
  }
  return PROC(u64 (*)(void *), "nvnCommandBufferEndRecording")(cb);
}

void menu_cases_run(void (*report)(const char *name, unsigned got, unsigned want)) {
  static char line[64];
  static const char marker[] = MENU_MARKER;
  unsigned p[3];
  if (sd_read_text(marker, sizeof marker, line, sizeof line) < 0) return;
  report("menu_params", parse_params(line, p), 1);
  if (!gfx_proc(s_device, "nvnDeviceInitialize")) return;
  PROC(void (*)(void *), "nvnDeviceBuilderSetDefaults")(s_device_builder);
  u32 ok = PROC(fn2p, "nvnDeviceInitialize")(s_device, s_device_builder);
  PROC(void (*)(void *), "nvnQueueBuilderSetDefaults")(s_queue_builder);
  PROC(void (*)(void *, void *), "nvnQueueBuilderSetDevice")(s_queue_builder, s_device);
  ok += PROC(fn2p, "nvnQueueInitialize")(s_queue, s_queue_builder);
  ok += PROC(fn2p, "nvnSyncInitialize")(s_sync, s_device);
  ok += gfx_init_pool(s_device, s_pool_builder, s_data_pool, s_data, sizeof s_data) +
        gfx_init_pool(s_device, s_pool_builder, s_cmd_pool, s_cmd, sizeof s_cmd);
  ok += PROC(fn2p, "nvnCommandBufferInitialize")(s_cb, s_device);
  for (int t = 0; t < 2; t++)
    ok += gfx_init_texture(s_device, s_texture_builder, s_data_pool, s_textures[t], DRAW_FORMAT_RGBA8, MENU_W, MENU_H,
                           (u32)t * RT_BYTES, RT_BYTES);
  PROC(void (*)(void *, void *), "nvnBufferBuilderSetDevice")(s_buffer_builder, s_device);
  PROC(void (*)(void *), "nvnBufferBuilderSetDefaults")(s_buffer_builder);
  PROC(void (*)(void *, void *, u32, u32), "nvnBufferBuilderSetStorage")(s_buffer_builder, s_data_pool, OFF_VERTICES,
                                                                        DATA_BYTES - OFF_VERTICES);
  ok += PROC(fn2p, "nvnBufferInitialize")(s_vbuf, s_buffer_builder);
  s_data_address = PROC(u64 (*)(void *), "nvnBufferGetAddress")(s_vbuf) - OFF_VERTICES;
  static const float corners[8] = {0, 0, 2, 0, 0, 2, 2, 2};
  float *v = (float *)(s_data + OFF_VERTICES);
  for (int i = 0; i < 8; i++) v[i] = corners[i];
  PROC(void (*)(void *, u32, u32), "nvnBufferFlushMappedRange")(s_vbuf, 0, sizeof corners);
  ok += gfx_init_program(s_device, s_program, menu_vs, sizeof menu_vs, s_control[0], menu_fs, sizeof menu_fs,
                         s_control[1]);
  init_states();
  u32 texture_list[2] = {(u32)s_textures[0], (u32)s_textures[1]};
  PROC(void (*)(void *, void *), "nvnWindowBuilderSetDevice")(s_window_builder, s_device);
  PROC(void (*)(void *), "nvnWindowBuilderSetDefaults")(s_window_builder);
  PROC(void (*)(void *, u32, const u32 *), "nvnWindowBuilderSetTextures")(s_window_builder, 2, texture_list);
  ok += PROC(fn2p, "nvnWindowInitialize")(s_window, s_window_builder);
  /* The widget object lives in the heap, where the game's objects are. */
  unsigned heap = 0;
  ok += svc_set_heap_size(0x200000, &heap) == 0 && heap;
  report("menu_setup", ok, 12);
  if (ok != 12) return;
  unsigned char *list = (unsigned char *)heap;
  for (int i = 0; i < 0x20; i++) list[i] = 0;
  list[0x0E] = MENU_ROWS;
  list[0x12] = 1;        /* one page */
  list[0x14] = MENU_ROWS; /* items */

  u32 presented = 0, moves = 0;
  for (u32 j = 0; j < p[0]; j++) {
    unsigned input = 0;
    if (j > 0 && j % p[1] == 0 && moves < p[2]) input = 0x40, moves++;
    menu_list_update(list, input);
    int index = -1;
    PROC(u32 (*)(void *, void *, int *), "nvnWindowAcquireTexture")(s_window, s_sync, &index);
    write_pieces(j % BLOCK_SETS, list[0x0D] < MENU_ROWS ? list[0x0D] : 0);
    u64 cmds = record_frame(j % BLOCK_SETS, index & 1);
    PROC(u32 (*)(void *, u32, const u64 *), "nvnQueueSubmitCommands")(s_queue, 1, &cmds);
    PROC(u32 (*)(void *, void *, int), "nvnQueuePresentTexture")(s_queue, s_window, index);
    PROC(void (*)(void *), "nvnQueueFinish")(s_queue);
    presented += index >= 0;
    svc_sleep_thread(16000000LL);
  }
  report("menu_frames_presented", presented, p[0]);
  report("menu_cursor_row", list[0x0D], p[2] < MENU_ROWS ? p[2] : MENU_ROWS - 1);
}
