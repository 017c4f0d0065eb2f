// The IPC layer: request messages read from a thread's message buffer, routed to the host service of a
// session (or to an object of a domain session), and the reply written back in the console's format. Also
// the service records, sessions, the link-time table of services and the helpers every service handler uses.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/guest_cpu.h"

enum : uint32_t {
  IPC_BUFFER_SIZE = 512,   // the message buffer: a thread-local area, or the first 512 bytes of a user buffer
  IPC_MAX_ENTRIES = 8,     // descriptors, handles and object ids kept per kind
  IPC_OUTPUT_MAX = 512,
  IPC_DOMAIN_SLOTS = 256,  // slot 0 unused, slot 1 the session's own service
  IPC_SFCI = 0x49434653,
  IPC_SFCO = 0x4F434653,
};

struct ipc_buffer {
  uint64_t address;
  uint64_t size;
};

struct ipc_request {
  uint32_t type;
  uint32_t command;
  const uint8_t *input;  // the command's input data, inside a host copy of the message
  uint32_t input_size;
  uint64_t pid;
  uint32_t copy_handles[IPC_MAX_ENTRIES];
  uint32_t move_handles[IPC_MAX_ENTRIES];
  uint32_t copy_count, move_count;
  ipc_buffer x[IPC_MAX_ENTRIES];
  ipc_buffer a[IPC_MAX_ENTRIES];
  ipc_buffer b[IPC_MAX_ENTRIES];
  ipc_buffer c[IPC_MAX_ENTRIES];
  uint32_t x_count, a_count, b_count, c_count;
  uint32_t domain_object;
  uint32_t domain_ids[IPC_MAX_ENTRIES];
  uint32_t domain_id_count;
};

struct service;
struct ipc_response {
  uint32_t result;
  uint8_t output[IPC_OUTPUT_MAX];
  uint32_t output_size;
  uint32_t copy_handles[IPC_MAX_ENTRIES];
  uint32_t move_handles[IPC_MAX_ENTRIES];
  uint32_t copy_count, move_count;
  service *objects[IPC_MAX_ENTRIES];
  uint32_t object_count;
};

typedef void (*service_handler)(service *self, const ipc_request *request, ipc_response *response);

struct service {
  char *name;  // own copy
  service_handler handler;
  void *state;  // for the handler's use
  uint32_t refs;
  void (*close)(service *self);  // when refs falls to 0; may be null
};

// One record of the link-time table of services. Each service's file places its own with SERVICE_DEF.
struct service_def {
  const char *name;
  service_handler handler;
};
#define SERVICE_CAT2(a, b) a##b
#define SERVICE_CAT(a, b) SERVICE_CAT2(a, b)
#define SERVICE_DEF(name, handler)                                                    \
  __attribute__((section("vorn_services"), used)) static const service_def SERVICE_CAT( \
      svc_def_, __COUNTER__) = {name, handler}

// The records gathered at link time, and the one with an exact (case-sensitive) name, or null.
const service_def *services_begin();
const service_def *services_end();
const service_def *service_def_find(const char *name);

// ---- Entries of the supervisor calls ----
// One message from the context's message buffer (its thread-local area).
uint32_t ipc_handle_request(guest_cpu *ctx, uint32_t session_handle);
// One message from a user buffer of the given size (SendSyncRequestWithUserBuffer); a buffer smaller than
// 512 bytes is refused with KRESULT_BAD_RANGE.
uint32_t ipc_handle_request_in(uint32_t session_handle, uint32_t buffer, uint32_t size);
uint32_t ipc_connect_named_port(const char *name);

// ---- Services and sessions ----
service *service_new(const char *name, service_handler handler, void *state);
service *service_lookup(const char *name);
uint32_t session_new(service *svc);
void ipc_return_object(ipc_response *response, service *svc);
// service_new + ipc_return_object: the usual way a handler hands out a sub-interface.
service *ipc_return_new(ipc_response *response, const char *name, service_handler handler, void *state);
void stub_handler(service *self, const ipc_request *request, ipc_response *response);
void sm_handler(service *self, const ipc_request *request, ipc_response *response);

// ---- Command tables ----
// A service's commands, one row each. Handlers answer ids missing from the table themselves.
struct ipc_command {
  uint32_t id;
  service_handler fn;
  const char *name;
};
// Runs the row for the request's command; false when the table has none.
bool ipc_run_command(const ipc_command *table, size_t rows, service *self, const ipc_request *request,
                     ipc_response *response);
#define IPC_RUN(table, self, request, response) \
  ipc_run_command(table, sizeof table / sizeof table[0], self, request, response)

// Logged-once bits of noisy commands: true the first time an id below nbits is asked (ids at or above
// nbits: every time). Set without a lock; two threads meeting an id at once may both log it.
bool ipc_first_time(uint8_t *bits, uint32_t nbits, uint32_t id);

// ---- Input and output data ----
// Input words past the command's input read as 0.
uint32_t ipc_in_u32(const ipc_request *request, uint32_t offset);
uint64_t ipc_in_u64(const ipc_request *request, uint32_t offset);
// Copies length input bytes (zeros past the input); true when all of them were inside it.
bool ipc_in_bytes(const ipc_request *request, uint32_t offset, void *out, uint32_t length);
// Output bytes at an offset; the output size rises to cover them (never past the 512 bytes).
void ipc_out(ipc_response *response, uint32_t offset, const void *data, uint32_t length);
void ipc_out_u8(ipc_response *response, uint8_t value);
void ipc_out_u32(ipc_response *response, uint32_t value);
void ipc_out_u64(ipc_response *response, uint64_t value);
// Raises the output size to at least length (zero bytes).
void ipc_out_zeros(ipc_response *response, uint32_t length);
void ipc_copy_handle(ipc_response *response, uint32_t handle);
// A new kernel event pair whose readable end goes out as a copy handle (events nothing ever signals).
void ipc_unsignalled_event(ipc_response *response);

// ---- Buffers of a request ----
// The output buffer: the first B buffer, unless it is empty and the first C buffer is not; without B
// buffers the first C buffer; else none ({0, 0}).
ipc_buffer ipc_output_buffer(const ipc_request *request);
// The input buffer: the first A buffer, unless it is empty and the first X buffer is not; without A
// buffers the first X buffer.
ipc_buffer ipc_input_buffer(const ipc_request *request);
// Guest memory of a buffer, bounded by its size; false (nothing copied) when the range does not fit.
bool ipc_buffer_write(ipc_buffer buffer, uint64_t offset, const void *data, uint64_t length);
bool ipc_buffer_read(ipc_buffer buffer, uint64_t offset, void *out, uint64_t length);
bool ipc_buffer_zero(ipc_buffer buffer);
