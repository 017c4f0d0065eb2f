/* What the test title's drawing cases share: the graphics API's functions by name, memory pools and 2D
   textures in a pool, and a text file from the SD card. */
#ifndef TITLE_GFX_H
#define TITLE_GFX_H
typedef unsigned u32;
typedef unsigned long long u64;
typedef void *(*proc_t)(void);

/* The function `name` of the graphics API for `device` (through the bootstrap loader's
   nvnDeviceGetProcAddress); null when the loader has none. */
proc_t gfx_proc(void *device, const char *name);
/* A memory pool over `storage`; its builder is `builder`. */
u32 gfx_init_pool(void *device, void *builder, void *pool, void *storage, u32 size);
/* A 2D texture at `offset` of `pool`; 1 when it fits its `room` and initialises. */
u32 gfx_init_texture(void *device, void *builder, void *pool, void *texture, u32 format, u32 width, u32 height,
                     u32 offset, u32 room);
/* `program` made of a vertex and a fragment shader in console shader words (each with its control section,
   whose word at byte 1792 gets the code's size); 1 when it initialises and takes both. */
u32 gfx_init_program(void *device, void *program, const unsigned char *vs, u32 vs_size, u32 *vs_control,
                     const unsigned char *fs, u32 fs_size, u32 *fs_control);
/* The SD card file `path` (path_size bytes with its end) into text, at most size - 1 bytes and ended with 0;
   its length, or -1 when it cannot be read. */
int sd_read_text(const char *path, unsigned path_size, char *text, unsigned size);
#endif
