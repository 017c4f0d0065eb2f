// Module patches and the deferred code patches of main's and sdk's translated code.
#pragma once
#include <cstddef>
#include <cstdint>

#include "os/loader/loader.h"

// One patch file being applied to one module.
struct patch_job {
  guest_module *module;
  const char *mod, *file;
  int data, code, outside;  // data patches applied, code patches queued, patches outside the module
};

void mods_patch_module(guest_module *m, const uint8_t *build_id);
// One patch at an image offset: recorded, then queued (main's and sdk's text) or written.
void mods_apply(patch_job *job, uint64_t offset, const uint8_t *bytes, uint64_t length);
// The two file forms, over a file's bytes; id_hex is the module's build id as 64 hex digits.
void mods_parse_ips(patch_job *job, const uint8_t *bytes, size_t size);
void mods_parse_pchtxt(patch_job *job, const char *text, size_t size, const char *id_hex);
// Logs the places two mods patched differently in this module, and forgets its patches.
void mods_report_overlaps(const guest_module *m);

// ---- Deferred code patches and moved modules ----
void mods_queue_code(guest_module *m, uint32_t offset, uint32_t length, const uint8_t *bytes, const char *mod,
                     const char *file);
void mods_patch_code();
#include "core/interp_deps.h"  // mods_code_word, inline over mods_code_word_lookup
int mods_jump_note(uint32_t target, char *text, size_t size);
// The A32 modified immediate of a value: (rotation << 8 | imm8), or -1 when it has none.
int mods_modified_immediate(uint32_t value);
