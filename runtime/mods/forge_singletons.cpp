// The game's singletons as plugins find them: the system-object base class's constructor notes each new
// object, and once its construction is surely over (a later frame) its class is asked for through the
// object's own type function; plugins then look objects up by class name or id.
#include <cstring>
#include <mutex>
#include <vector>

#include "core/contract.h"
#include "core/dispatch.h"
#include "core/fnhook.h"
#include "core/guest_cpu.h"
#include "core/hle.h"
#include "game/game_constants.h"
#include "mods/forge.h"
#include "os/kernel/kernel.h"
#include "os/loader/loader.h"
#include "shell/log.h"

namespace {

// Keeps two tables under one lock: objects noted by the constructor hook, and objects whose class
// id is known. A lookup that misses in the second table runs singletons_resolve, which calls each
// waiting object's type function and moves it over, then looks again. The destructor hook removes
// an object from both. The lock is let go before guest code runs, as that code may enter the hooks
// again.
enum { MAX = 1024, TRIES = 120 };
struct pending_rec {
  uint32_t object, frame, tries;
};
struct singleton_rec {
  uint32_t id, object;
};

std::mutex singleton_lock;
pending_rec pending[MAX];
int npending;
singleton_rec singletons[MAX];
int nsingletons;

// The caller holds the lock. A removed entry is replaced by the last one; going backwards means
// that one has already been tested. Removing index 1 of 3 moves entry 2 there.
void drop_object(uint32_t object) {
  for (int i = npending - 1; i >= 0; i--)
    if (pending[i].object == object) pending[i] = pending[--npending];
  for (int i = nsingletons - 1; i >= 0; i--)
    if (singletons[i].object == object) singletons[i] = singletons[--nsingletons];
}

// The type record of an object, 0 when the object does not lead to one.
uint32_t type_of(guest_cpu *ctx, uint32_t object) {
  if (!kernel_mapped(object, 4)) return 0;
  uint32_t vtable = forge_gword(object);
  if (!vtable || !kernel_mapped(vtable + 20, 4)) return 0;
  uint32_t fn = forge_gword(vtable + 20);
  if (!forge_in_game_code(fn)) return 0;
  // The guest call may change the argument registers, so the caller's values are put back once the
  // result is read.
  uint32_t saved[4];
  memcpy(saved, ctx->r, sizeof saved);
  ctx->r[0] = object;
  guest_call(ctx, fn);
  uint32_t type = ctx->r[0];
  memcpy(ctx->r, saved, sizeof saved);
  // The record must be readable for 32 bytes because the id is its word at offset 28.
  return kernel_mapped(type, 32) ? type : 0;
}

uint32_t find(uint32_t id) {
  std::lock_guard<std::mutex> g(singleton_lock);
  for (int i = 0; i < nsingletons; i++)
    if (singletons[i].id == id && singletons[i].object) return singletons[i].object;
  return 0;
}

bool any_pending() {
  std::lock_guard<std::mutex> g(singleton_lock);
  return npending > 0;
}

}  // namespace

// A table-driven CRC that starts from all ones, skips the usual final inversion and drops the top
// bit. An empty name gives 0x7FFFFFFF.
uint32_t forge_class_id(const char *name) {
  uint32_t crc = 0xFFFFFFFF;
  for (const unsigned char *p = (const unsigned char *)name; *p; p++) crc = rt_crc32_tab[(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return crc & 0x7FFFFFFF;
}

void forge_system_ctor(guest_cpu *ctx) {
  {
    std::lock_guard<std::mutex> g(singleton_lock);
    if (npending < MAX) pending[npending++] = {ctx->r[0], forge_frame_no(), 0};
    else log_printf("[forge] too many singletons are being made: one is not noted\n");
  }
  fnhook_call_original(ctx, g_forge_main_text + g_forge_game.system_ctor);
}

// The object leaves the tables before its destructor runs, so later lookups cannot return one
// being torn down.
void forge_system_dtor(guest_cpu *ctx) {
  {
    std::lock_guard<std::mutex> g(singleton_lock);
    drop_object(ctx->r[0]);
  }
  fnhook_call_original(ctx, g_forge_main_text + g_forge_game.system_dtor);
}

// With force, objects made in the current frame are asked too, and failures do not count towards
// TRIES.
void singletons_resolve(guest_cpu *ctx, bool force) {
  uint32_t f = forge_frame_no();
  std::vector<uint32_t> list;
  {
    std::lock_guard<std::mutex> g(singleton_lock);
    for (int i = 0; i < npending; i++)
      if (force || pending[i].frame < f) list.push_back(pending[i].object);
  }
  for (uint32_t object : list) {
    uint32_t type = type_of(ctx, object);
    uint32_t id = type ? forge_gword(type + 28) : 0;
    bool stored = false;
    {
      std::lock_guard<std::mutex> g(singleton_lock);
      // Searched afresh because the tables may have changed during the guest call; an object
      // destroyed meanwhile is not found and stays unstored.
      for (int i = 0; i < npending; i++) {
        if (pending[i].object != object) continue;
        if (type) {
          pending[i] = pending[--npending];
          int k = 0;
          while (k < nsingletons && singletons[k].id != id) k++;
          // There is one object per id: a newer instance replaces the older.
          if (k < nsingletons) singletons[k].object = object;
          else if (nsingletons < MAX) singletons[nsingletons++] = {id, object};
          stored = true;
        } else {
          // A failed object waits for a later frame and is given up after 120 counted failures.
          pending[i].frame = f;
          if (!force && ++pending[i].tries >= TRIES) pending[i] = pending[--npending];
        }
        break;
      }
    }
    if (!stored) continue;
    uint32_t name_at = forge_gword(type + 4);
    if (name_at) {
      char name[64];
      forge_gstr(name, 63, name_at);
      flog(FORGE_DEBUG, "Resolved Singleton: %s @ 0x%X", name, object);
    } else {
      flog(FORGE_DEBUG, "Resolved Singleton: 0x%08X @ 0x%X", id, object);
    }
  }
}

uint32_t singleton(guest_cpu *ctx, uint32_t id) {
  if (uint32_t o = find(id)) return o;
  if (!any_pending()) return 0;
  singletons_resolve(ctx, false);
  return find(id);
}

void forge_singletons_reset() {
  std::lock_guard<std::mutex> g(singleton_lock);
  npending = nsingletons = 0;
}

static void f_singleton_by_name(guest_cpu *ctx) {
  uint32_t a = ctx->r[0];
  if (!a || !kernel_mapped(a, 1)) {
    ctx->r[0] = 0;
    return;
  }
  char name[256];
  forge_gstr(name, 255, a);
  ctx->r[0] = singleton(ctx, forge_class_id(name));
}

static void f_singleton_by_id(guest_cpu *ctx) { ctx->r[0] = singleton(ctx, ctx->r[0]); }

static void f_singleton_all(guest_cpu *ctx) {
  uint32_t array = ctx->r[0], length = ctx->r[1];
  if (any_pending()) singletons_resolve(ctx, false);
  std::lock_guard<std::mutex> g(singleton_lock);
  // The length limit keeps length * 4 within 32 bits. With 5 singletons, a length of 3 writes and
  // returns 3, while a null array returns the count, 5.
  if (array && length < 0x10000000 && kernel_mapped(array, length * 4) && nsingletons && length) {
    uint32_t n = 0;
    for (; n < (uint32_t)nsingletons && n < length; n++) memcpy(g_guest_base + array + 4 * n, &singletons[n].object, 4);
    ctx->r[0] = n;
  } else {
    ctx->r[0] = array ? 0 : (uint32_t)nsingletons;
  }
}

HLE_IMPL_NAMED("forge_singleton_getInstanceByName", f_singleton_by_name);
HLE_IMPL_NAMED("forge_singleton_getInstanceById", f_singleton_by_id);
HLE_IMPL_NAMED("forge_singleton_getAllInstances", f_singleton_all);
