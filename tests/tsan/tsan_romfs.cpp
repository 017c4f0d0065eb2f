// The layered romfs's reads under ThreadSanitizer: 8 threads of random reads against a single-threaded
// reference, over more host files than the descriptor cache holds, in both descriptor-lifetime modes;
// then archive checks of one layer on the check threads.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "mods/romfs_threads.h"

int main() {
  char tmpl[] = "/tmp/tsan_romfs_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string root = tmpl;
  int bad = 0;
  if (!romfs_threads_image(root + "/game", 100)) bad = 100;
  bad += romfs_threads_check(8, 400);
  romfs_hold_lock_across_reads(true);
  bad += romfs_threads_check(8, 100);
  romfs_hold_lock_across_reads(false);
  // A layer of 40 partial archives: checked on 16 threads, then merged.
  std::string game = root + "/game/romfs/arc", mod = root + "/mod";
  mkdir(game.c_str(), 0755);
  mkdir(mod.c_str(), 0755);
  mkdir((mod + "/arc").c_str(), 0755);
  if (chdir(root.c_str()) != 0) return 1;
  for (int i = 0; i < 40; i++) {
    std::string two = std::string("ARC\0\1\0\2\0\0\0\0\0", 12);
    std::string one = std::string("ARC\0\1\0\1\0\0\0\0\0", 12);
    for (int e = 0; e < 2; e++) {
      std::string entry(80, '\0');
      entry[0] = (char)('a' + e);
      uint32_t off = 12 + 80 * 2;
      memcpy(&entry[76], &off, 4);
      two += entry;
      if (e == 0) {
        uint32_t off1 = 12 + 80;
        memcpy(&entry[76], &off1, 4);
        one += entry;
      }
    }
    FILE *f = fopen((game + "/a" + std::to_string(i) + ".arc").c_str(), "wb");
    FILE *g = fopen((mod + "/arc/a" + std::to_string(i) + ".arc").c_str(), "wb");
    if (!f || !g) return 1;
    fwrite(two.data(), 1, two.size(), f);
    fwrite(one.data(), 1, one.size(), g);
    fclose(f);
    fclose(g);
  }
  char *layers[1] = {&mod[0]};
  if (!romfs_open((root + "/game/romfs").c_str(), layers, 1)) bad += 1000;
  bad += romfs_threads_check(8, 100);
  system(("rm -rf '" + root + "'").c_str());
  printf("tsan_romfs: %d bad reads\n", bad);
  return bad ? 1 : 0;
}
