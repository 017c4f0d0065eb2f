/* What the generated game code links against: every global it reads, every runtime entry it calls, the
   host replacements its one-branch stubs jump to and the patch calls made in the middle of game code.
   C linkage throughout; every runtime file that defines one of these includes this header, so a type
   that drifts from what the generated code was built for is a compile error, not a silent ABI break. */
#ifndef VORN_CORE_CONTRACT_H
#define VORN_CORE_CONTRACT_H
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define VORN_NORETURN [[noreturn]]
#else
#define VORN_NORETURN _Noreturn
#endif

typedef struct guest_cpu guest_cpu;

/* One generated function (f_<hex>) and every dispatch target: takes the context, result unused. */
typedef void (*host_fn)(guest_cpu *ctx);

/* ---- Globals the generated code reads ---- */
extern uint8_t *g_guest_base;            /* host address of guest address 0; reloaded, never constant */
extern uint32_t g_fnprof;                /* non-zero: every entry reports to fnprof_hit */
#define FNHOOK_BYTES 0x180000
extern uint8_t g_fnhook[FNHOOK_BYTES];   /* an array symbol: bit ((a>>2)&7) of byte a>>5 */
extern uint32_t g_gpu_pool_size;         /* bytes */
extern uint32_t g_render_size[2];        /* width, height */
extern uint32_t g_ui_size[2];            /* width, height */
extern const uint32_t rt_crc32_tab[512]; /* reflected CRC-32 (0xEDB88320), then CRC-32C (0x82F63B78) */

/* ---- Runtime entries the generated code calls ---- */
uint32_t fnhook_enter(guest_cpu *ctx, uint32_t address);
void fnprof_hit(uint32_t address, uint32_t lr, uint32_t r0);
void rt_dispatch(guest_cpu *ctx);
void rt_svc(guest_cpu *ctx, uint32_t number, uint32_t pc);
VORN_NORETURN void rt_udf(guest_cpu *ctx, uint32_t pc);
VORN_NORETURN void rt_bkpt(guest_cpu *ctx, uint32_t immediate, uint32_t pc);
uint64_t rt_ticks(void);
void neon_aese(guest_cpu *ctx, uint32_t dreg, uint32_t sreg);
void neon_aesd(guest_cpu *ctx, uint32_t dreg, uint32_t sreg);
void neon_aesmc(guest_cpu *ctx, uint32_t dreg, uint32_t sreg);
void neon_aesimc(guest_cpu *ctx, uint32_t dreg, uint32_t sreg);

/* ---- The 28 host replacements reached by one-branch stubs (no prologue) ---- */
#define CONTRACT_HLE_BRANCHES(X)                                                                        \
  X(0x244a0d0, hle__ZN2nn4diag6detail10VAbortImplEPKcS3_S3_iPKNS_6ResultEPKNS_2os17UserExceptionInfoES3_St9__va_list) \
  X(0x27f1428, hle___aeabi_idiv)                                                                        \
  X(0x27f1458, hle___modsi3)                                                                            \
  X(0x27f19e4, hle___udivsi3)                                                                           \
  X(0x27f1bb0, hle___umodsi3)                                                                           \
  X(0x27f3270, hle___divdi3)                                                                            \
  X(0x27f4694, hle___moddi3)                                                                            \
  X(0x27f5f10, hle___udivdi3)                                                                           \
  X(0x27f5f2c, hle___udivmoddi4)                                                                        \
  X(0x27f6240, hle___umoddi3)                                                                           \
  X(0x27f9198, hle___aeabi_idivmod)                                                                     \
  X(0x27f91b4, hle___aeabi_ldivmod)                                                                     \
  X(0x27f91dc, hle___aeabi_memcpy8)                                                                     \
  X(0x27f91e0, hle___aeabi_memmove8)                                                                    \
  X(0x27f91e4, hle___aeabi_memset8)                                                                     \
  X(0x27f91f4, hle___aeabi_memclr8)                                                                     \
  X(0x27f9200, hle___aeabi_uidivmod)                                                                    \
  X(0x27f921c, hle___aeabi_uldivmod)                                                                    \
  X(0x27f95c0, hle_memcmp)                                                                              \
  X(0x27f96c0, hle_strcmp)                                                                              \
  X(0x27f9840, hle_strncmp)                                                                             \
  X(0x27f9a38, hle_memcpy)                                                                              \
  X(0x27f9ff8, hle_abort)                                                                               \
  X(0x27fa11c, hle_exit)                                                                                \
  X(0x280ac94, hle_memmove)                                                                             \
  X(0x2832ae8, hle_memset)                                                                              \
  X(0x2833040, hle_strcpy)                                                                              \
  X(0x2833370, hle_strlen)

#define CONTRACT_DECLARE_HLE(address, name) void name(guest_cpu *ctx);
CONTRACT_HLE_BRANCHES(CONTRACT_DECLARE_HLE)
#undef CONTRACT_DECLARE_HLE

/* ---- Patch calls: host functions called in the middle of patched game functions ---- */
float camera_aspect(float aspect);
float camera_fovy(float fovy_radians, float aspect);
float npc_fade_dist2(float fade_distance_squared);
int config_live_fix_kerning(void);
float plcarry_push(uint32_t player);
void emjump_pos(guest_cpu *ctx, uint32_t axis, float extra);
void emjump_vel(guest_cpu *ctx, uint32_t axis, float extra);
void emjump_acc(guest_cpu *ctx, uint32_t axis, float extra);
void emjump_launch(guest_cpu *ctx);
float emturn_div(uint32_t key, float value, float divisor, float factor);
float emstall_scale(uint32_t monster);
void emtrace_cmd(guest_cpu *ctx);
uint32_t equipcheck_swap(guest_cpu *ctx);
uint32_t equipcheck_class(uint32_t hunter);
uint32_t equipcheck_panel_class(uint32_t hunter);
uint32_t buffcycle_tick(void);
uint32_t buffcycle_reload(void);
void combowin_begin(uint32_t player);
float combowin_tick(void);
void combowin_end(uint32_t player);
uint32_t input_view_window_press(uint32_t mask);
uint32_t input_view_weapon_held(uint32_t player, uint32_t held);
uint32_t stageview_skip_push(uint32_t address);
uint32_t emsync_filter(guest_cpu *ctx);
void backend_photo_requested(void);
void evskip_update(guest_cpu *ctx);

/* ---- The tables record the generated code exports (vorngame_tables) ---- */
typedef struct game_tables {
  uint64_t version;               /* 1 */
  const char *runtime_hash;       /* 16 hexadecimal digits */
  const uint32_t *main_addrs;     /* ascending guest entry addresses */
  const uint32_t *sdk_addrs;
  const host_fn *main_fns;        /* parallel host functions */
  const host_fn *sdk_fns;
  const uint32_t *main_count;
  const uint32_t *sdk_count;
} game_tables;

const game_tables *vorngame_tables(void);

#ifdef __cplusplus
}
#endif
#undef VORN_NORETURN
#endif
