/* The test title's shared drawing helpers (title_gfx.h). */
#include "title.h"
#include "title_gfx.h"

/* Looks up graphics API functions by name to set up memory pools, textures and shader programs,
   and reads SD card files through fsp-srv requests. The lookups start at this loader, which
   supplies nvnDeviceGetProcAddress; the names after that go through the device. The file helpers
   stack: a mount gives a file system handle, an open gives a file handle, and a read needs only
   the second. */
extern proc_t nvnBootstrapLoader(const char *name);

typedef u32 (*fn1)(void *);
typedef u32 (*fn2p)(void *, const void *);
typedef void (*set1)(void *, u32);
typedef void (*set2)(void *, u32, u32);

proc_t gfx_proc(void *device, const char *name) {
  static proc_t (*get)(void *device, const char *name);
  /* The pointer is kept for later calls; while the loader returns null, each call asks it again. */
  if (!get) get = (proc_t (*)(void *, const char *))nvnBootstrapLoader("nvnDeviceGetProcAddress");
  return get ? get(device, name) : 0;
}

#define PROC(type, name) ((type)gfx_proc(device, name))

u32 gfx_init_pool(void *device, void *builder, void *pool, void *storage, u32 size) {
  PROC(void (*)(void *), "nvnMemoryPoolBuilderSetDefaults")(builder);
  PROC(void (*)(void *, void *), "nvnMemoryPoolBuilderSetDevice")(builder, device);
  PROC(void (*)(void *, void *, u32), "nvnMemoryPoolBuilderSetStorage")(builder, storage, size);
  return PROC(fn2p, "nvnMemoryPoolInitialize")(pool, builder);
}

u32 gfx_init_texture(void *device, void *b, void *pool, void *texture, u32 format, u32 width, u32 height, u32 offset,
                     u32 room) {
  PROC(void (*)(void *, void *), "nvnTextureBuilderSetDevice")(b, device);
  PROC(void (*)(void *), "nvnTextureBuilderSetDefaults")(b);
  PROC(set1, "nvnTextureBuilderSetTarget")(b, 1);
  PROC(set1, "nvnTextureBuilderSetFormat")(b, format);
  PROC(set2, "nvnTextureBuilderSetSize2D")(b, width, height);
  PROC(void (*)(void *, void *, u32), "nvnTextureBuilderSetStorage")(b, pool, offset);
  /* Checked before the texture is initialised, so an oversized one is never created; a size equal
     to room still fits. */
  if (PROC(fn1, "nvnTextureBuilderGetStorageSize")(b) > room) return 0;
  return PROC(fn2p, "nvnTextureInitialize")(texture, b);
}

u32 gfx_init_program(void *device, void *program, const unsigned char *vs, u32 vs_size, u32 *vs_control,
                     const unsigned char *fs, u32 fs_size, u32 *fs_control) {
  /* Guest pointers are 32 bits, so the code address is zero-extended into its 64-bit field. */
  struct {
    u64 code;
    u32 control, pad;
  } shaders[2] = {{(u32)vs, (u32)vs_control, 0}, {(u32)fs, (u32)fs_control, 0}};
  /* 1792 / 4 is word 448, so each control section must hold at least 1796 bytes. */
  vs_control[1792 / 4] = vs_size;
  fs_control[1792 / 4] = fs_size;
  if (!PROC(fn2p, "nvnProgramInitialize")(program, device)) return 0;
  return PROC(u32 (*)(void *, u32, const void *), "nvnProgramSetShaders")(program, 2, shaders);
}

static unsigned mount_sdcard(void) {
  struct request r = {0};
  r.command = 18;
  struct reply rep = call(get_service("fsp-srv"), &r);
  return rep.result == 0 && rep.code == 0 && rep.nmoves == 1 ? rep.moves[0] : 0;
}

unsigned sd_open_file(const char *path, unsigned path_size, unsigned *fs) {
  *fs = mount_sdcard();
  if (!*fs) return 0;
  unsigned mode[1] = {1};
  struct request open = {0};
  open.command = 8;
  open.input = mode;
  open.input_size = 4;
  open.x_address = (unsigned)path;
  open.x_size = path_size;
  struct reply rep = call(*fs, &open);
  return rep.result == 0 && rep.code == 0 && rep.nmoves == 1 ? rep.moves[0] : 0;
}

int sd_read_at(unsigned file, unsigned offset, void *dst, unsigned size) {
  /* Offset and size each fill two words, low word first, with the high word zero. */
  unsigned in[6] = {0, 0, offset, 0, size, 0};
  struct request rd = {0};
  rd.command = 0;
  rd.input = in;
  rd.input_size = sizeof in;
  rd.b_address = (unsigned)dst;
  rd.b_size = size;
  struct reply got = call(file, &rd);
  /* The count is put together from three bytes, so it holds up to 0xffffff. */
  return got.result == 0 && got.code == 0 ? (int)(got.out[0] | got.out[1] << 8 | got.out[2] << 16) : -1;
}

int sd_read_text(const char *path, unsigned path_size, char *text, unsigned size) {
  unsigned fs, file = sd_open_file(path, path_size, &fs);
  /* Without a mount there is nothing to close; a failed open still goes on to close fs. */
  if (!fs) return -1;
  int n = -1;
  if (file) {
    n = sd_read_at(file, 0, text, size - 1);
    svc_close_handle(file);
  }
  svc_close_handle(fs);
  if (n >= 0) text[n] = 0;
  return n;
}
