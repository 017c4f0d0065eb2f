/* The test title's function that mods and cheats patch in the end-to-end tests: it returns 1 as built; a
   mod's IPS file or a cheat rewrites it to return 2. Two words of its data that cheats write. The title
   logs what the function returns and what the words hold. */
#include "title.h"

/* Its generated stand-in (title_gen.cpp) returns 1 too: only the interpreter runs the patched ARM. */
__attribute__((noinline, used)) unsigned title_patch_target(void) { return 1; }
volatile unsigned title_cheat_value, title_cheat_off;

static unsigned put_number(char *at, unsigned v) {
  char digits[10];
  unsigned n = 0;
  do digits[n++] = (char)('0' + v % 10), v /= 10;
  while (v);
  for (unsigned i = 0; i < n; i++) at[i] = digits[n - 1 - i];
  return n;
}

void patch_cases(void) {
  unsigned (*volatile f)(void) = title_patch_target; /* called through memory: never folded */
  char line[] = "mod patch: the patched function returns ?";
  line[sizeof line - 2] = (char)('0' + f() % 10);
  svc_output_debug_string(line, sizeof line - 1);
  char words[64] = "cheat words: ";
  unsigned at = 13;
  at += put_number(words + at, title_cheat_value);
  words[at++] = ' ';
  at += put_number(words + at, title_cheat_off);
  svc_output_debug_string(words, at);
}
