// The IPC entries the supervisor calls use, until the IPC layer lands (its header then replaces this one).
#pragma once
#include <cstdint>

#include "core/guest_cpu.h"

uint32_t ipc_connect_named_port(const char *name);
uint32_t ipc_handle_request(guest_cpu *ctx, uint32_t session_handle);
