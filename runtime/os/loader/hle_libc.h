// Host replacements of the guest's run-time division routines and C-library memory and string routines,
// registered in the replacement table under the guest symbol names, so the loader binds the imports to them.
#pragma once
#include <cstdint>

#include "core/contract.h"
#include "core/guest_cpu.h"

// C linkage: the generated code's one-branch stubs reach 20 of these by name.
extern "C" {
// Division: the EABI names and the older compiler run-time names.
void hle___aeabi_uidiv(guest_cpu *c);
void hle___aeabi_uidivmod(guest_cpu *c);
void hle___udivsi3(guest_cpu *c);
void hle___umodsi3(guest_cpu *c);
void hle___aeabi_idiv(guest_cpu *c);
void hle___aeabi_idivmod(guest_cpu *c);
void hle___divsi3(guest_cpu *c);
void hle___modsi3(guest_cpu *c);
void hle___aeabi_uldivmod(guest_cpu *c);
void hle___udivdi3(guest_cpu *c);
void hle___aeabi_ldivmod(guest_cpu *c);
void hle___divdi3(guest_cpu *c);
void hle___umoddi3(guest_cpu *c);
void hle___moddi3(guest_cpu *c);
void hle___udivmoddi4(guest_cpu *c);

// Memory and strings.
void hle_memcpy(guest_cpu *c);
void hle___aeabi_memcpy(guest_cpu *c);
void hle___aeabi_memcpy4(guest_cpu *c);
void hle___aeabi_memcpy8(guest_cpu *c);
void hle_memmove(guest_cpu *c);
void hle___aeabi_memmove(guest_cpu *c);
void hle___aeabi_memmove4(guest_cpu *c);
void hle___aeabi_memmove8(guest_cpu *c);
void hle_memset(guest_cpu *c);
void hle___aeabi_memset(guest_cpu *c);
void hle___aeabi_memset4(guest_cpu *c);
void hle___aeabi_memset8(guest_cpu *c);
void hle___aeabi_memclr(guest_cpu *c);
void hle___aeabi_memclr4(guest_cpu *c);
void hle___aeabi_memclr8(guest_cpu *c);
void hle_memcmp(guest_cpu *c);
void hle_strlen(guest_cpu *c);
void hle_strcmp(guest_cpu *c);
void hle_strncmp(guest_cpu *c);
void hle_strcpy(guest_cpu *c);
}

// The copy watch (VORN_MEMCPY_WATCH="low-high" in hexadecimal), called before every copy.
void memcpy_watch(const guest_cpu *c);
