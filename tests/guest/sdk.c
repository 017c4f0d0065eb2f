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

int g_init_clock;
