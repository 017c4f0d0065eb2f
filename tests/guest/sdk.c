/* The test title's sdk module: what main imports from another module, its own initialiser, and the
   supervisor calls the title reports through. */
#include "title.h"

char sdk_table[32] = "0123456789abcdefghijklmnopqrstu";
int sdk_inits;
int sdk_init_order;
extern int g_init_clock;

__attribute__((constructor)) static void sdk_ctor(void) {
  sdk_inits++;
  sdk_init_order = ++g_init_clock;
}

int sdk_add(int a, int b) { return a + b; }

/* The sdk's DT_INIT function runs its own init array, as the console's runtime does: the host must then
   leave the array alone. */
int sdk_dt_inits;
extern void (*const __init_array_start[])(void) __attribute__((visibility("hidden")));
extern void (*const __init_array_end[])(void) __attribute__((visibility("hidden")));
void sdk_dt_init(void) {
  sdk_dt_inits++;
  for (void (*const *f)(void) = __init_array_start; f < __init_array_end; f++) (*f)();
}

int g_init_clock;

/* A small allocator for what plugins ask of the title's heap (the bridge's ImGui allocations): blocks
   bumped from a fixed arena with their size in front, a freed block reused by the next request it fits.
   The counters tell the tests what was called. */
int sdk_mallocs, sdk_frees;
static unsigned char sdk_arena[2048] __attribute__((aligned(8)));
static unsigned sdk_arena_used;
static unsigned *sdk_free_list;
void *malloc(unsigned size) {
  sdk_mallocs++;
  size = (size + 7) & ~7u;
  for (unsigned **p = &sdk_free_list; *p; p = (unsigned **)&(*p)[1])
    if ((*p)[0] >= size) {
      unsigned *b = *p;
      *p = (unsigned *)b[1];
      return b + 2;
    }
  if (size > sizeof sdk_arena - 8 || sdk_arena_used > sizeof sdk_arena - 8 - size) return 0;
  unsigned *b = (unsigned *)(sdk_arena + sdk_arena_used);
  sdk_arena_used += size + 8;
  b[0] = size;
  return b + 2;
}
void free(void *p) {
  sdk_frees++;
  if (!p) return;
  unsigned *b = (unsigned *)p - 2;
  b[1] = (unsigned)sdk_free_list;
  sdk_free_list = b;
}
