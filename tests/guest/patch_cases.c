/* The test title's function that mods patch in the end-to-end test: it returns 1 as built; a mod's IPS
   file named after main's build id rewrites it to return 2. The title logs what it returns. */
#include "title.h"

__attribute__((noinline, used)) unsigned patch_target(void) { return 1; }

void patch_cases(void) {
  unsigned (*volatile f)(void) = patch_target; /* called through memory: never folded */
  char line[] = "mod patch: the patched function returns ?";
  line[sizeof line - 2] = (char)('0' + f() % 10);
  svc_output_debug_string(line, sizeof line - 1);
}
