/* The test title's function that mods patch in the end-to-end test: it returns 1 as built; a mod's IPS
   file named after main's build id rewrites it to return 2. The title logs what it returns. */
#include "title.h"

/* Its generated stand-in (title_gen.cpp) returns 1 too: only the interpreter runs the patched ARM. */
__attribute__((noinline, used)) unsigned title_patch_target(void) { return 1; }

void patch_cases(void) {
  unsigned (*volatile f)(void) = title_patch_target; /* called through memory: never folded */
  char line[] = "mod patch: the patched function returns ?";
  line[sizeof line - 2] = (char)('0' + f() % 10);
  svc_output_debug_string(line, sizeof line - 1);
}
