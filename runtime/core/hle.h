// Host-replacement registry, host functions at guest addresses, the host-allocated guest area, and the
// lookups between host code addresses and generated guest functions.
#pragma once
#include <cstdint>

#include "core/contract.h"

// ---- From host code addresses to generated functions ----
// Builds the host-to-guest index from the accepted tables (start-up, never in a signal handler; again only
// for other tables), so the crash path only reads it. Each function's extent ends where the next generated function begins; the
// last one ends with its symbol (or after 1 MiB when its size is unknown).
void host_fn_index_build(const game_tables *tables);
// Guest entry address of the generated function whose host code holds the address, with the address's
// offset from that function's start; 0 when none. Lock-free and allocation-free.
uint32_t host_fn_lookup(uintptr_t host_addr, uintptr_t *offset);
uint32_t rt_host_fn_addr(uintptr_t host_addr);
// "f_%x" naming that generated function (a 32-byte thread-local buffer), or null.
const char *rt_host_fn_name(uintptr_t host_addr, uintptr_t *offset);

// ---- The link-time replacement table ----
// One record per host replacement of a guest function, gathered by the linker from every object file
// into the section hle_impls. A record whose name is null is skipped.
struct hle_impl {
  const char *name;  // the guest symbol, spelled as in the game's dynamic symbol tables
  host_fn fn;
};
static_assert(sizeof(hle_impl) == 16);
#define HLE_CAT2(a, b) a##b
#define HLE_CAT(a, b) HLE_CAT2(a, b)
// Places a record {name, fn} in the table from the file that defines the replacement.
#define HLE_IMPL_NAMED(name, fn)                                                                   \
  __attribute__((section("hle_impls"), used)) static const hle_impl HLE_CAT(hle_entry_, \
                                                                                        __COUNTER__) = {name, fn}
// The usual form: the guest symbol `sym` replaced by the host function hle_<sym>.
#define HLE_IMPL(sym) HLE_IMPL_NAMED(#sym, hle_##sym)

// The host replacement for a guest symbol, or null (also null when VORN_HLE_SKIP is set, not empty and
// occurs in the symbol).
host_fn hle_lookup_impl(const char *symbol);

// ---- Host functions at guest addresses ----
enum : uint32_t { HLE_STUB_BASE = 0x3000000, HLE_MAX_SLOTS = 8192 };
// The guest address 0x3000000 + 16 x slot of a name; the first registration's function stays. fn may
// be null: calls then answer 0 in r0 and r1 (three log lines per slot, then silence).
uint32_t hle_register(const char *name, host_fn fn);
// For the dispatcher: the function of a slot below hle_count() (possibly null).
host_fn hle_slot_fn(uint32_t slot);
void hle_set_unimplemented_pc(uint32_t address);
void hle_unimplemented(guest_cpu *ctx);
uint32_t hle_count();

// ---- Overrides ----
// An address the dispatcher sends to fn after the host-stub range. Published with release order; an
// address already cached by a thread is dropped from every cache so the override takes effect.
void hle_override(uint32_t address, host_fn fn, uint64_t word);
host_fn hle_override_find(uint32_t address);
uint32_t hle_override_count();

// ---- Guest symbols and the host-allocated guest area ----
// Guest address of a symbol of the loaded modules (cached, compared by content); fatal when unknown.
uint32_t guest_sym(const char *name);
// length bytes of committed, zeroed guest memory from 0x4000000 up to 0x8000000, 64-byte aligned; ranges
// given back are handed out again first. Fatal when the area has no room.
uint32_t hle_alloc(uint32_t length);
// The same, answering 0 when the area has no room (for sizes the game's data decides, such as a movie's).
uint32_t hle_try_alloc(uint32_t length);
// Gives back a range hle_alloc handed out, with the length it was asked for (what its holder will never
// touch again: a closed movie's buffers).
void hle_free(uint32_t address, uint32_t length);
// Bytes of the area not handed out (the end's room and the ranges given back).
uint64_t hle_room();
// True when [address, address + length) lies in what hle_alloc has handed out.
bool hle_allocated(uint32_t address, uint32_t length);
