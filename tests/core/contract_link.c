/* Declares every symbol of the generated-code contract as the generated code does (through the C
   header) and takes its address, so this file links only when the runtime provides them with C linkage.
   Host replacements and patch calls owned by subsystems that are not part of this program yet are
   referenced weakly and reported as absent instead of failing the link. */
#include <stddef.h>

#include "core/contract.h"

/* Owned by the guest-library replacements and the abort/exit replacements. */
#define PRAGMA_WEAK(name) _Pragma(#name)
#define WEAK(name) PRAGMA_WEAK(weak name)
#define WEAK_HLE(address, name) WEAK(name)
CONTRACT_HLE_BRANCHES(WEAK_HLE)
/* Patch calls of the renderer, input, multiplayer and game enhancements. */
#define OTHER_PATCH_CALLS(X)                                                                                    \
  X(input_view_window_press) X(input_view_weapon_held) X(backend_photo_requested)
OTHER_PATCH_CALLS(WEAK)

typedef struct contract_symbol {
  const char *name;
  const void *address;
  int required; /* provided by the runtime itself: a missing one is a link error */
} contract_symbol;

#define REQ(sym) {#sym, (const void *)&sym, 1},
#define OPT(sym) {#sym, (const void *)&sym, 0},
#define OPT_HLE(address, name) OPT(name)

static const contract_symbol k_symbols[] = {
    REQ(g_guest_base) REQ(g_fnprof) REQ(g_fnhook) REQ(g_gpu_pool_size) REQ(g_render_size) REQ(g_ui_size)
    REQ(rt_crc32_tab) REQ(fnhook_enter) REQ(fnprof_hit) REQ(rt_dispatch) REQ(rt_svc) REQ(rt_udf) REQ(rt_bkpt)
    REQ(rt_ticks) REQ(neon_aese) REQ(neon_aesd) REQ(neon_aesmc) REQ(neon_aesimc)
    REQ(camera_aspect) REQ(camera_fovy) REQ(npc_fade_dist2) REQ(config_live_fix_kerning)
    REQ(emjump_pos) REQ(emjump_vel) REQ(emjump_acc) REQ(emjump_launch) REQ(emturn_div) REQ(emstall_scale)
    REQ(buffcycle_tick) REQ(buffcycle_reload) REQ(combowin_begin) REQ(combowin_tick) REQ(combowin_end)
    REQ(plcarry_push) REQ(stageview_skip_push)
    REQ(equipcheck_swap) REQ(equipcheck_class) REQ(equipcheck_panel_class) REQ(evskip_update)
    REQ(emtrace_cmd) REQ(emsync_filter)
    CONTRACT_HLE_BRANCHES(OPT_HLE)
    OTHER_PATCH_CALLS(OPT)
};

/* The array symbol itself, not a pointer: generated code indexes it directly. */
_Static_assert(sizeof(g_fnhook) == 0x180000, "g_fnhook is a 1.5 MiB array");
_Static_assert(sizeof(g_render_size) == 8 && sizeof(g_ui_size) == 8, "two u32 each");
_Static_assert(sizeof(rt_crc32_tab) == 2048, "two tables of 256 words");

/* 1 and the i-th symbol (its address null when a weak one is absent), 0 past the end. */
int contract_symbol_at(unsigned i, const char **name, const void **address, int *required) {
  if (i >= sizeof k_symbols / sizeof k_symbols[0]) return 0;
  *name = k_symbols[i].name;
  *address = k_symbols[i].address;
  *required = k_symbols[i].required;
  return 1;
}
