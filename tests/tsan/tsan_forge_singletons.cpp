// The game singletons under ThreadSanitizer: constructors and destructors of system objects on four
// guest threads while a fifth resolves and looks them up, with the frame counter moving. The type
// function and the game's own constructor and destructor are host stand-ins here.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "core/contract.h"
#include "core/guest_cpu.h"
#include "mods/forge.h"
#include "os/loader/loader.h"

uint8_t *g_guest_base;
static std::vector<uint8_t> memory(0x100000);
guest_module g_modules[LOADER_MAX_MODULES];
uint32_t g_nmodules = 1;
uint32_t g_forge_main_text = 0x10000;
forge_game_fns g_forge_game = {0, 0x10, 0x20, 0};
static std::atomic<uint32_t> frames;
uint32_t forge_frame_no() { return frames.load(); }
bool hle_allocated(uint32_t, uint32_t) { return false; }
bool kernel_mapped(uint32_t a, uint32_t n) { return a >= 0x20000 && (uint64_t)a + n <= memory.size(); }
bool forge_in_game_code(uint32_t a) { return a == 0x10100; }
// The type function: the type record is the object's second word.
void guest_call(guest_cpu *ctx, uint32_t address) {
  if (address == 0x10100) memcpy(&ctx->r[0], g_guest_base + ctx->r[0] + 4, 4);
}
void fnhook_call_original(guest_cpu *, uint32_t) {}

static void put(uint32_t a, uint32_t v) { memcpy(g_guest_base + a, &v, 4); }

void forge_system_ctor(guest_cpu *ctx);
void forge_system_dtor(guest_cpu *ctx);
uint32_t singleton(guest_cpu *ctx, uint32_t id);

int main() {
  g_guest_base = memory.data();
  // Eight classes of 32 objects each: object at 0x20000 + 0x100 * i, vtable and type record shared per class.
  for (int c = 0; c < 8; c++) {
    uint32_t vt = 0x80000 + 0x100 * c, type = vt + 0x40, name = vt + 0x80;
    put(vt + 20, 0x10100);
    put(type + 4, name);
    char text[16];
    snprintf(text, sizeof text, "Class%d", c);
    memcpy(g_guest_base + name, text, strlen(text) + 1);
    put(type + 28, forge_class_id(text));
    for (int i = 0; i < 32; i++) {
      uint32_t o = 0x20000 + 0x100 * (c * 32 + i);
      put(o, vt), put(o + 4, type);
    }
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> makers;
  for (int t = 0; t < 4; t++)
    makers.emplace_back([t] {
      guest_cpu ctx{};
      for (int round = 0; round < 200; round++)
        for (int k = t; k < 256; k += 4) {
          ctx.r[0] = 0x20000 + 0x100 * k;
          if (round % 2 == 0) forge_system_ctor(&ctx);
          else forge_system_dtor(&ctx);
        }
    });
  std::thread looker([&] {
    guest_cpu ctx{};
    uint32_t found = 0;
    while (!stop.load()) {
      frames.fetch_add(1);
      singletons_resolve(&ctx, false);
      for (int c = 0; c < 8; c++) {
        char text[16];
        snprintf(text, sizeof text, "Class%d", c);
        found += singleton(&ctx, forge_class_id(text)) != 0;
      }
    }
    printf("lookups found %u\n", found);
  });
  for (auto &t : makers) t.join();
  stop = true;
  looker.join();
  guest_cpu ctx{};
  singletons_resolve(&ctx, true);
  return 0;
}
