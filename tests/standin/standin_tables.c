/* The stand-in's tables record, as the recompiler emits it. The version and hash can be changed by the
   build to make the mismatching variants the loader must refuse. */
#include <stddef.h>

#include "standin.h"

#ifndef STANDIN_VERSION
#define STANDIN_VERSION 1
#endif
#ifndef STANDIN_HASH
#define STANDIN_HASH VORN_RUNTIME_HASH
#endif

static const uint32_t main_addrs[STANDIN_MAIN_COUNT] = {0x200000, 0x200040, 0x200080, 0x2000c0,
                                                        0x200100, 0x200140, 0x200180, 0x2001c0,
                                                        0x200200, 0x200240, STANDIN_NULL_ENTRY};
static const host_fn main_fns[STANDIN_MAIN_COUNT] = {f_200000, f_200040, f_200080, f_2000c0, f_200100, f_200140,
                                                     f_200180, f_2001c0, f_200200, f_200240, NULL};
static const uint32_t sdk_addrs[STANDIN_SDK_COUNT] = {0x2400000, 0x2400040};
static const host_fn sdk_fns[STANDIN_SDK_COUNT] = {f_2400000, f_2400040};
static const uint32_t main_count = STANDIN_MAIN_COUNT, sdk_count = STANDIN_SDK_COUNT;

static const game_tables tables = {STANDIN_VERSION, STANDIN_HASH, main_addrs, sdk_addrs,
                                   main_fns, sdk_fns, &main_count, &sdk_count};

const game_tables *vorngame_tables(void) { return &tables; }

/* Exported by the real library too; the runtime never reads it. */
const uint8_t vorngame_cpu_needs[16] = {0};
