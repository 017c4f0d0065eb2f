// The ImGui bridge's file table from several threads: plugins open, read, size and close their ImGui
// files on any thread while others do the same, with more opens than the 32 handles.
#include <atomic>
#include <cstring>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "core/hle.h"
#include "fuzz/imgui_alone.h"
#include "mods/imgui_wrap.h"

extern const hle_impl __start_hle_impls[], __stop_hle_impls[];
static host_fn lookup(const char *name) {
  for (const hle_impl *e = __start_hle_impls; e < __stop_hle_impls; e++)
    if (e->name && !strcmp(e->name, name)) return e->fn;
  return nullptr;
}

int main() {
  alone_window();
  const char *name = "tsan_imgui_files.txt";  // in the folder of code that is no loaded plugin's
  mkdir("cache", 0755);
  mkdir("cache/imgui", 0755);
  mkdir("cache/imgui/_other", 0755);
  FILE *f = fopen("cache/imgui/_other/tsan_imgui_files.txt", "wb");
  if (!f) return 1;
  fputs("0123456789", f);
  fclose(f);
  host_fn open = lookup("igImFileOpen"), close = lookup("igImFileClose"), size = lookup("igImFileGetSize"),
          read = lookup("igImFileRead");
  if (!open || !close || !size || !read) return 2;
  uint32_t gname = hle_alloc(64), mode = hle_alloc(8);
  memcpy(g_guest_base + gname, name, strlen(name) + 1);
  memcpy(g_guest_base + mode, "rb", 3);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; t++) {
    uint32_t stack = hle_alloc(0x1000) + 0xF00, buf = hle_alloc(16);
    threads.emplace_back([&, stack, buf] {
      for (int i = 0; i < 400; i++) {
        guest_cpu c{};
        c.r[GUEST_SP] = stack;
        c.r[0] = gname, c.r[1] = mode;
        open(&c);
        uint32_t h = c.r[0];
        if (!h) continue;  // all 32 taken by the other threads
        if (h > 32) bad++;
        c.r[0] = h;
        size(&c);
        if (c.r[0] != 10 || c.r[1]) bad++;
        // read(data, size r2:r3, count sp, handle sp+8)
        c.r[0] = buf, c.r[2] = 1, c.r[3] = 0;
        uint32_t words[3] = {4, 0, h};
        memcpy(g_guest_base + stack, words, sizeof words);
        read(&c);
        if (c.r[0] != 4) bad++;
        c.r[0] = h;
        close(&c);
        if (c.r[0] != 1) bad++;
      }
    });
  }
  for (auto &t : threads) t.join();
  remove("cache/imgui/_other/tsan_imgui_files.txt");
  if (bad) {
    fprintf(stderr, "%d wrong answers\n", bad.load());
    return 3;
  }
  return 0;
}
