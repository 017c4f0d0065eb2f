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
