// The ImGui bridge: the plugins' ImGui (1.92.8 layouts, 32-bit guest memory) over the overlay's host ImGui.
// Host objects a plugin sees are mirrored as a guest copy paired with the host object and copied field by
// field around every bridge call; guest addresses lead back to host objects through two indexes.
#pragma once
#include "mods/forge.h"
#include <cstddef>
#include <cstdint>

struct guest_cpu;
struct ImGuiInputTextCallbackData;
struct ImGuiSizeCallbackData;

// ---- The type table (generated at build time from both sets of declarations) ----
enum : uint32_t { MTYPE_COUNT = 121 };
enum : uint8_t { BF_PLAIN = 0, BF_U32 = 1, BF_TEXT = 2, BF_OBJECT = 3, BF_DATA = 4, BF_FUNCTION = 5 };
struct bridge_field {
  uint32_t guest_off, host_off, len;  // len: kind 0 only
  uint8_t kind;
  uint16_t type;  // kind 3: the type id of the object pointed to
};
struct bridge_type {
  const char *name;
  uint32_t guest_size, host_size;  // host_size 0: the host ImGui has no such type
  const bridge_field *fields;      // null for an opaque type
  uint32_t nfields;
  uint8_t hot;
};
extern const bridge_type mtypes[MTYPE_COUNT];
// The host type's default constructor for the host copy of a plugin's own object (null: zeros).
extern void (*const mtype_ctor[MTYPE_COUNT])(void *);
// The host type's destructor, for an object mtype_ctor made (null: nothing to undo).
extern void (*const mtype_dtor[MTYPE_COUNT])(void *);
// The type id of a name, or -1.
int mtype_id(const char *name);

// Enumerator maps, both ways, paired by enumerator name: sorted by guest value and by host value.
struct ig_enum_pair {
  long long guest, host;
};
struct ig_enum_map {
  const char *name;  // the guest enumeration
  const ig_enum_pair *by_guest, *by_host;
  int nguest, nhost;
};
// Members of an enumeration or flag type in a type's field list, translated by enumerator name (flag sets
// bit by named bit) as push and pull copy them.
struct ig_enum_field {
  uint32_t guest_off, host_off;
  int map;  // index into ig_enum_maps
  uint8_t flags;
};
struct ig_enum_fields {
  int type;  // -1 ends the table
  const ig_enum_field *fields;
  int n;
};
extern const ig_enum_fields mtype_enums[];
extern const ig_enum_map ig_enum_maps[];
extern const int ig_enum_map_count;
const ig_enum_map *ig_enum_find(const char *name);
// The host value of a guest enumerator; false when the host has none.
bool ig_enum_to_host(const ig_enum_map *m, long long guest, long long *host);
bool ig_enum_to_guest(const ig_enum_map *m, long long host, long long *guest);
// A flag set translated bit by named bit; bits the other side has no flag for are dropped.
uint32_t ig_flags_to_host(const ig_enum_map *m, uint32_t flags);
uint32_t ig_flags_to_guest(const ig_enum_map *m, uint32_t flags);

// ---- Mirrors ----
enum : uint32_t { MIR_MAX = 8192, MIDX_SLOTS = 16384, HOT_MAX = 64, GFREE_MAX = 256, PULL_DEPTH_MAX = 8 };
struct mirror {
  void *host;
  uint32_t guest;
  uint16_t type;
  uint8_t flags;  // bit 0: the bridge allocated the guest block and owns it
  uint8_t *shadow;
  uint8_t *host_seen;  // hot mirrors: the host object's bytes at the last pull (null for the others)
};
struct gblock {
  uint32_t addr, size;
};

uint32_t mirror_of(const void *host, uint32_t type, bool refresh);
void *m_in(uint32_t guest, uint32_t type);
void push(mirror *m);
void pull(mirror *m);
mirror *mirror_new(void *host, uint32_t type, uint32_t guest, uint8_t flags);
void mirror_drop(mirror *m);
mirror *mirror_find_guest(uint32_t guest);
mirror *mirror_find_host(const void *host, uint32_t type);
void hot_push();
void hot_pull();
// Tests and benchmarks: the table in its start-up state (the guest blocks already taken stay taken).
void mirrors_reset();
// How many mirrors are live, hot, and how many blocks are on the free list.
uint32_t mirrors_live();
uint32_t mirrors_hot();
uint32_t mirrors_free_blocks();
// Tests: the nesting of pulls in progress, as if that many outer pulls were running.
void mirrors_set_pull_depth(uint32_t depth);

// ---- Texts and per-thread state ----
enum : uint32_t { STRS_MAX = 1024, T_FMT_SIZE = 16384 };
uint32_t ig_str_out(const char *text);
const char **ig_strarr(uint32_t array, int32_t count);
uint32_t ig_strarr_capacity();
// Guest block of exactly size bytes from the free list (zeroed), or from the host-allocated guest area.
uint32_t gblock_take(uint32_t size);
// Puts a block on the free list; false (the block abandoned) when the list is full.
bool gblock_give(uint32_t addr, uint32_t size);

extern thread_local guest_cpu *t_cpu;
extern thread_local uint32_t t_cb;
extern thread_local char t_fmt[T_FMT_SIZE];

// ---- Entry points ----
void forge_imgui_init(guest_cpu *ctx);
void forge_imgui_run(guest_cpu *ctx, int which);
extern uint32_t g_alloc_fn, g_free_fn;
// The host allocator ImGui uses while the bridge is installed: malloc, and a free that leaves guest-window
// pointers alone.
void ig_install_allocator();
bool ig_in_window(const void *p);

// ---- Trampolines ----
const char *tr_getter_str(void *user_data, int idx);
bool tr_getter_str_186(void *user_data, int idx, const char **out);
float tr_getter_float(void *data, int idx);
int tr_input_text(ImGuiInputTextCallbackData *data);
void tr_size(ImGuiSizeCallbackData *data);
void tr_context_hook(void *context, void *hook);
// The size callback travels with the constraints: the host record ImGui gets as its callback data.
struct ig_size_cb {
  uint32_t fn, user;  // the guest callback and the plugin's user data
};
ig_size_cb *ig_size_cb_new(uint32_t fn, uint32_t user);

// ---- From the plugin host (forge.h): forge_plugins_imgui, forge_format, flog ----
