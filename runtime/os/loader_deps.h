// What the loader, the runtime-library replacements and the host inflate call in other subsystems:
// the host-replacement registry and hooks (guest execution), the interpreter's code ranges, and mods.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/guest_cpu.h"

struct guest_module;
typedef void (*hle_fn)(guest_cpu *ctx);

// A replacement record of the link-time table: the file defining a replacement places one in the
// "hle_impls" section.
struct hle_impl {
  const char *name;
  hle_fn fn;
};
static_assert(sizeof(hle_impl) == 16);

hle_fn hle_lookup_impl(const char *symbol);
uint32_t hle_register(const char *name, hle_fn fn);
void guest_call(guest_cpu *ctx, uint32_t address);
int fnhook_set(uint32_t address, uint32_t inner);
void fnhook_call_original(guest_cpu *ctx, uint32_t address);

void interp_add_range(uint32_t first, uint32_t end);

const char *mods_exefs_file(const char *name, char *path, size_t size, bool (*filter)(const char *path, const char *mod));
void mods_patch_module(guest_module *m, const uint8_t *module_id);
