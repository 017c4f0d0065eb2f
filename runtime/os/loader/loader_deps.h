// What the loader, the runtime-library replacements and the host inflate call in other subsystems:
// the host-replacement registry and hooks (guest execution), the interpreter's code ranges, and mods.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/guest_cpu.h"

struct guest_module;
typedef void (*hle_fn)(guest_cpu *ctx);

// The replacement records (hle_impl), hle_lookup_impl, hle_register, fnhook_set, fnhook_call_original,
// guest_call.
#include "core/dispatch.h"
#include "core/fnhook.h"
#include "core/hle.h"

void interp_add_range(uint32_t first, uint32_t end);

const char *mods_exefs_file(const char *name, char *path, size_t size, bool (*filter)(const char *path, const char *mod));
void mods_patch_module(guest_module *m, const uint8_t *module_id);
