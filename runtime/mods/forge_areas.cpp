// The plugin host's trampoline and stub areas: two 1 MiB guest ranges mapped once as code (the stub
// area interpreted), handed out by bump allocation under forge_lock.
#include <mutex>

#include "core/interp.h"
#include "mods/forge.h"
#include "os/kernel/kernel.h"

static std::mutex forge_mu;
static uint32_t tramp_next = FORGE_TRAMP_AREA, stub_next = FORGE_STUB_AREA;
static bool areas_mapped;

void forge_lock() { forge_mu.lock(); }
void forge_unlock() { forge_mu.unlock(); }

void forge_map_areas() {
  std::lock_guard<std::mutex> g(forge_mu);
  if (areas_mapped) return;
  kernel_map_region(FORGE_TRAMP_AREA, FORGE_AREA_SIZE, MEM_CODE, PERM_RX);
  kernel_map_region(FORGE_STUB_AREA, FORGE_AREA_SIZE, MEM_CODE, PERM_RX);
  interp_add_range(FORGE_STUB_AREA, FORGE_STUB_AREA + FORGE_AREA_SIZE);
  areas_mapped = true;
}

static uint32_t bump(uint32_t *next, uint32_t end, uint32_t size) {
  std::lock_guard<std::mutex> g(forge_mu);
  if (!areas_mapped || size > end - *next) return 0;
  uint32_t a = *next;
  *next += size;
  return a;
}
uint32_t forge_tramp_alloc(uint32_t size) { return bump(&tramp_next, FORGE_TRAMP_AREA + FORGE_AREA_SIZE, size); }
uint32_t forge_stub_alloc(uint32_t size) { return bump(&stub_next, FORGE_STUB_AREA + FORGE_AREA_SIZE, size); }
void forge_stub_give_back(uint32_t address, uint32_t size) {
  std::lock_guard<std::mutex> g(forge_mu);
  if (address + size == stub_next) stub_next = address;
}

