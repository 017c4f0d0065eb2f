// The 144 nvnCommandBuffer functions: lifecycle, command memory and its callback, recording, and one
// recorder per call that appends its command record. Recording runs on the calling game thread without
// locks (one thread records a command buffer at a time); only the process-wide copy strides and the
// log-once counters are shared, and those are atomics.
#include "nvn/nvn_cmdbuf.h"

#include "core/dispatch.h"
#include "core/exit.h"
#include "nvn/nvn_frame.h"
#include "shell/log.h"

namespace {

// Strides set through one command buffer apply to all of them, so they live outside nvn_cmdbuf.
// Relaxed order is enough because each is a lone value that guards no other data.
std::atomic<uint64_t> s_copy_row_stride, s_copy_image_stride;
// One bit per counter type, set once that type has been logged.
std::atomic<uint32_t> s_reset_counters_logged;

// A 32-bit count from the guest: negative is 0, above the API limit is the limit (logged once per site).
uint32_t count_arg(uint64_t raw, uint32_t limit, const char *function, std::atomic<bool> *told) {
  // The low 32 bits are read as signed, so 0xFFFFFFFF is -1 and counts as 0 instead of a huge
  // number that would hit the cap.
  int32_t v = (int32_t)(uint32_t)raw;
  if (v <= 0) return 0;
  if ((uint32_t)v > limit) {
    nvn_refuse_once(told, "[nvn] %s: count %d capped at %u\n", function, v, limit);
    // Callers size payloads and fixed arrays from the returned count, so it must not exceed the
    // limit.
    return limit;
  }
  return (uint32_t)v;
}
// Each expansion creates its own lambda and so its own static flag, which is what makes the
// message appear once per call site. The function name is passed in as an argument because it has
// to be that of the enclosing function, not of the lambda.
#define NVN_COUNT(raw, limit)                                           \
  ([](uint64_t raw_, uint32_t limit_, const char *function_) {          \
    static std::atomic<bool> told_;                                     \
    return count_arg(raw_, limit_, function_, &told_);                  \
  }(raw, limit, NVN_FUNCTION_NAME))

// The command buffer named by the call's first argument; returns from the host function when it has
// no live record.
#define CB_BEGIN(signature)                                                        \
  nvn_arg_record a;                                                                \
  nvn_args(cpu, signature, &a);                                                    \
  if (static_cast<const char *>(signature) == nullptr) memset(a.f, 0, sizeof a.f); \
  nvn_cmdbuf *cb = (nvn_cmdbuf *)NVN_RECORD(NVN_KIND_CMDBUF, (uint32_t)a.i[0]);    \
  if (!cb) return

// A record of `op` whose words 0..n-1 are the call's integer arguments after the command buffer and
// whose floats are its float arguments.
nvn_cmd *record_words(guest_cpu *cpu, nvn_cmdbuf *cb, const nvn_arg_record &a, uint32_t op, int n,
                      uint64_t payload = 0) {
  // This may run the guest's memory callback, so the arguments must already be in `a`. A null
  // result means that nothing was recorded and that cb itself may be gone; callers then leave both
  // alone.
  nvn_cmd *c = nvn_rec(cpu, cb, op, payload);
  if (!c) return nullptr;
  // Index 0 of the arguments is the command buffer, hence the shift by one: w[0] takes a.i[1].
  // Words from n on stay zero from nvn_rec, and recorders use some of them for extra fields.
  for (int k = 0; k < n; k++) c->w[k] = a.i[1 + k];
  // The floats are copied for every record; CB_BEGIN has zeroed them when the call has no
  // signature, so no stale values reach the record.
  memcpy(c->f, a.f, sizeof c->f);
  return c;
}
// The payload starts right after the fixed header. It is valid just for as many bytes as were
// requested from nvn_rec.
inline uint8_t *payload_of(nvn_cmd *c) { return reinterpret_cast<uint8_t *>(c) + NVN_CMD_HEADER; }

// The host address of the record behind a guest object (0 for a null object), checked; false when the
// object holds something that is no live record of the kind.
bool object_host(uint32_t object, nvn_kind kind, const char *function, std::atomic<bool> *told, uint64_t *out) {
  // Stays true for a null object, so callers can tell "nothing bound" (true, 0) from a bad object
  // (false).
  bool ok = true;
  *out = object ? nvn_checked_record(nvn_rd64(object), kind, function, told, &ok) : 0;
  return ok;
}

// A texture reference from guest texture, view and region objects.
bool tex_ref(nvn_tex_ref *r, uint32_t texture, uint32_t view, uint32_t region, const char *function,
             std::atomic<bool> *told) {
  // The whole struct is later copied into a payload, so a missing view or region must read as
  // zeros and has_view as 0.
  memset(r, 0, sizeof *r);
  // A null texture passes and leaves r->texture at 0; an object without a live record fails the
  // whole reference.
  if (!object_host(texture, NVN_KIND_TEXTURE, function, told, &r->texture)) return false;
  if (view) {
    // The view's contents are copied now, so the guest may reuse or change the object after the
    // call without altering the record.
    nvn_copy_in(&r->view, view, sizeof r->view);
    r->has_view = 1;
  }
  // There is no flag for the region: without one, its bytes simply stay zero.
  if (region) nvn_copy_in(r->region, region, sizeof r->region);
  return true;
}
// Same scheme as NVN_COUNT: one log-once flag per expansion, with the caller's function name
// handed in.
#define NVN_TEX_REF(r, texture, view, region)                                                   \
  ([](nvn_tex_ref *r_, uint32_t t_, uint32_t v_, uint32_t g_, const char *function_) {           \
    static std::atomic<bool> told_;                                                             \
    return tex_ref(r_, t_, v_, g_, function_, &told_);                                          \
  }(r, texture, view, region, NVN_FUNCTION_NAME))

}  // namespace

// These readers serve the guest's getters and the stride records alike, so both see the same
// process-wide values.
uint64_t nvn_copy_row_stride() { return s_copy_row_stride.load(std::memory_order_relaxed); }
uint64_t nvn_copy_image_stride() { return s_copy_image_stride.load(std::memory_order_relaxed); }

// ---- Placing records ----
nvn_cmd *nvn_rec(guest_cpu *cpu, nvn_cmdbuf *cb, uint32_t op, uint64_t payload) {
  // Refused before any memory is requested, since no callback could help. Recorders have to cope
  // with the null result.
  if (payload > NVN_MAX_PAYLOAD) {
    static std::atomic<bool> told;
    nvn_refuse_once(&told, "[nvn] command record of %llu payload bytes refused\n", (unsigned long long)payload);
    return nullptr;
  }
  // Header plus payload is rounded up to a multiple of 8, which keeps each following record
  // aligned as long as the block starts aligned. Payload sizes of 1 to 8 bytes give the same total
  // if the header is itself a multiple of 8.
  uint64_t total = (NVN_CMD_HEADER + payload + 7) & ~7ull;
  // A record fits when it leaves NVN_CMD_RESERVE bytes unused behind it. That tail is where
  // nvnCommandBufferAddCommandMemory writes the jump to the next block. The test is repeated after
  // each callback because the new block may be too small, and it also covers a command buffer that
  // has no memory yet.
  for (int calls = 0; !cb->memory || cb->used + total + NVN_CMD_RESERVE > cb->size; calls++) {
    // The guest gets two chances to supply enough memory. The third failed test, or the first when
    // no callback is set, is fatal.
    if (!cb->callback || calls == 2) {
      log_printf("FATAL: nvn: out of command memory (need %u)\n", (unsigned)total);
      rt_fatal_trace();
    }
    // The callback runs on the same guest CPU state as the call being recorded, so its register
    // use would otherwise leak into the interrupted function.
    uint32_t saved[16];
    memcpy(saved, cpu->r, sizeof saved);
    // Arguments of the guest callback: the command buffer object, the event, the bytes needed and
    // the guest's own data pointer.
    cpu->r[0] = (uint32_t)cb->guest_object;
    cpu->r[1] = 0;  // the out-of-command-memory event
    // The reserve is included, so a block of exactly this size passes the loop's test.
    cpu->r[2] = (uint32_t)(total + NVN_CMD_RESERVE);
    cpu->r[3] = (uint32_t)cb->callback_data;
    // The callback is expected to call nvnCommandBufferAddCommandMemory, which changes memory,
    // size and used in cb before the loop tests them again.
    guest_call(cpu, (uint32_t)cb->callback);
    memcpy(cpu->r, saved, sizeof saved);
    // The callback may also finalize this command buffer, which frees cb. This check has to come
    // before the loop condition reads cb again.
    if (!nvn_live_find(NVN_KIND_CMDBUF, (uint64_t)(uintptr_t)cb)) return nullptr;
  }
  // Placed after the loop, because a callback may have moved the write position to another block.
  nvn_cmd *c = reinterpret_cast<nvn_cmd *>(nvn_mem(cb->memory + cb->used));
  if (total == NVN_CMD_HEADER)
    memset(c, 0, NVN_CMD_HEADER);  // the common record, zeroed without a call
  else
    memset(c, 0, total);
  c->op = op;
  // The length covers header, payload and padding, the same amount that `used` advances by.
  c->length = (uint32_t)total;
  // From here on memory + used is the next free byte; nvnCommandBufferBeginRecording and the jump
  // in nvnCommandBufferAddCommandMemory both count on that.
  cb->used += total;
  return c;
}

// ---- Lifecycle and command memory ----
NVN_FN(nvnCommandBufferInitialize) {
  uint32_t object = cpu->r[0];
  // The guest object must hold at least 8 bytes inside the window, because the 64-bit reference to
  // the host record is stored there. A bad address or a failed allocation makes the call return 0.
  nvn_cmdbuf *cb = object && nvn_in_window(object, 8) ? (nvn_cmdbuf *)nvn_live_alloc(NVN_KIND_CMDBUF) : nullptr;
  if (cb) {
    // Kept so that nvn_rec can hand the guest its own object when it calls the memory callback.
    cb->guest_object = object;
    nvn_object_bind(object, cb);
  }
  nvn_ret32(cpu, cb != nullptr);
}
NVN_FN(nvnCommandBufferFinalize) {
  uint32_t object = cpu->r[0];
  // Finalizing an object without a live record does nothing, so a second call is harmless.
  if (void *cb = NVN_RECORD(NVN_KIND_CMDBUF, object)) {
    nvn_live_free(NVN_KIND_CMDBUF, cb);
    // Clearing the stored reference keeps the guest object from pointing at the freed record.
    nvn_wr64(object, 0);
  }
}
NVN_IGNORED(nvnCommandBufferSetDebugLabel)
NVN_IGNORED(nvnCommandBufferAddControlMemory)
NVN_IGNORED(nvnCommandBufferSetCommandMemoryCallbackEnabled)

NVN_FN(nvnCommandBufferAddCommandMemory) {
  CB_BEGIN(nullptr);
  nvn_pool *pool = (nvn_pool *)NVN_RECORD(NVN_KIND_POOL, (uint32_t)a.i[1]);
  if (!pool) return;
  // The arguments are a pool, an offset into it and a size. The sum is kept in 64 bits, so it
  // cannot wrap before the window test.
  uint64_t block = pool->storage + (uint32_t)a.i[2], size = (uint32_t)a.i[3];
  // A refused block leaves the current one in place. If this happens inside the memory callback,
  // nvn_rec finds the space still lacking and tries again or stops.
  if (!nvn_in_window(block, size)) {
    static std::atomic<bool> told;
    nvn_refuse_once(&told, "[nvn] nvnCommandBufferAddCommandMemory: block %llx +%llx is outside the guest window (refused)\n",
                    (unsigned long long)block, (unsigned long long)size);
    return;
  }
  // While a list is being recorded, the old block is linked to the new one so that the list
  // continues across both. This must happen before memory and used are replaced, since they give
  // the position of the jump. Outside recording, or for the first block, there is nothing to link.
  if (cb->recording && cb->memory && nvn_in_window(cb->memory + cb->used, NVN_CMD_HEADER)) {
    nvn_cmd *c = reinterpret_cast<nvn_cmd *>(nvn_mem(cb->memory + cb->used));
    memset(c, 0, NVN_CMD_HEADER);
    c->op = NVN_OP_JUMP;
    // The jump sits in the tail behind the last record and isn't added to `used`; w[0] holds the
    // guest address where the list goes on.
    c->length = NVN_CMD_HEADER;
    c->w[0] = block;
  }
  // Recording restarts at the beginning of the new block. The old block still holds the earlier
  // part of the list and must stay intact for as long as the list is used.
  cb->memory = block;
  cb->size = size;
  cb->used = 0;
}

// The expression is evaluated with cb in scope, and just when the record is live; otherwise the
// guest reads 0.
#define CB_GETTER(name, expr)                                                    \
  NVN_FN(name) {                                                                 \
    nvn_cmdbuf *cb = (nvn_cmdbuf *)NVN_RECORD(NVN_KIND_CMDBUF, cpu->r[0]);       \
    nvn_ret32(cpu, cb ? (uint32_t)(expr) : 0);                                   \
  }
// The free size leaves out the reserve, so it equals the largest record total that nvn_rec would
// place without a callback. When less than the reserve remains it reports 0, where the plain
// unsigned subtraction would wrap.
CB_GETTER(nvnCommandBufferGetCommandMemorySize, cb->size)
CB_GETTER(nvnCommandBufferGetCommandMemoryUsed, cb->used)
CB_GETTER(nvnCommandBufferGetCommandMemoryFree,
          cb->used + NVN_CMD_RESERVE < cb->size ? cb->size - cb->used - NVN_CMD_RESERVE : 0)
CB_GETTER(nvnCommandBufferGetMemoryCallback, cb->callback)
CB_GETTER(nvnCommandBufferGetMemoryCallbackData, cb->callback_data)
CB_GETTER(nvnCommandBufferIsRecording, cb->recording)
NVN_FIXED(nvnCommandBufferGetControlMemorySize, 65536)
NVN_FIXED(nvnCommandBufferGetControlMemoryFree, 65536)
NVN_FIXED(nvnCommandBufferGetControlMemoryUsed, 0)

NVN_FN(nvnCommandBufferSetMemoryCallback) {
  CB_BEGIN(nullptr);
  // A guest code address. With 0 here, nvn_rec treats running out of memory as fatal.
  cb->callback = (uint32_t)a.i[1];
}
NVN_FN(nvnCommandBufferSetMemoryCallbackData) {
  CB_BEGIN(nullptr);
  // Passed back untouched as the fourth argument of the callback.
  cb->callback_data = (uint32_t)a.i[1];
}

NVN_FN(nvnCommandBufferBeginRecording) {
  CB_BEGIN(nullptr);
  // Set before the first record, so that a block added by the callback during nvn_rec is already
  // linked with a jump.
  cb->recording = 1;
  // The list opens with a barrier whose words are all zero. Its address is worked out afterwards,
  // because the callback may have switched blocks: a record without payload takes one header, so
  // stepping back one header from the write position finds it. When nvn_rec fails, cb may be freed
  // and isn't touched.
  if (nvn_rec(cpu, cb, NVN_OP_BARRIER, 0)) cb->list_start = cb->memory + cb->used - NVN_CMD_HEADER;
}
NVN_FN(nvnCommandBufferEndRecording) {
  // CB_BEGIN is not used here, because its early return would leave the guest without the 64-bit
  // zero handle.
  nvn_cmdbuf *cb = (nvn_cmdbuf *)NVN_RECORD(NVN_KIND_CMDBUF, cpu->r[0]);
  if (!cb) {
    nvn_ret64(cpu, 0);
    return;
  }
  // The end record has to be written while `recording` is still 1. If it needs a new block, the
  // jump that leads to it is written in that state alone.
  nvn_rec(cpu, cb, NVN_OP_END, 0);
  cb->recording = 0;
  // The handle is the guest address of the list's first record, in whichever block that was, not
  // of the block in use now.
  nvn_ret64(cpu, cb->list_start);
}

// ---- Program and state objects ----
NVN_FN(nvnCommandBufferBindProgram) {
  CB_BEGIN(nullptr);
  uint64_t program;
  static std::atomic<bool> told;
  // A null program is accepted and recorded as 0; an object that holds no live program drops the
  // call.
  if (!object_host((uint32_t)a.i[1], NVN_KIND_PROGRAM, NVN_FUNCTION_NAME, &told, &program)) return;
  // w[0] first receives the guest object's address and is then replaced by the host record, so the
  // list keeps the program that the object named at recording time. w[1] keeps the call's second
  // argument.
  if (nvn_cmd *c = record_words(cpu, cb, a, NVN_OP_BIND_PROGRAM, 2)) c->w[0] = program;
}

// A bind of a state object: w0 its guest address, the payload a copy of its bytes.
#define CB_BIND_STATE(name, op, bytes)                                       \
  NVN_FN(name) {                                                             \
    CB_BEGIN(nullptr);                                                       \
    if (nvn_cmd *c = record_words(cpu, cb, a, op, 1, bytes))                 \
      nvn_copy_in(payload_of(c), (uint32_t)a.i[1], bytes);                   \
  }
// The copied bytes are what counts for the list: the guest can rebuild the same state object
// between binds, and each record keeps its own version. SetBlendColor fits the same shape, because
// its argument also points to plain data, 16 bytes long.
CB_BIND_STATE(nvnCommandBufferBindBlendState, NVN_OP_BIND_BLEND, NVN_BLEND_BYTES)
CB_BIND_STATE(nvnCommandBufferBindChannelMaskState, NVN_OP_BIND_CHANNEL_MASK, NVN_CHANNEL_MASK_BYTES)
CB_BIND_STATE(nvnCommandBufferBindColorState, NVN_OP_BIND_COLOR, NVN_COLOR_BYTES)
CB_BIND_STATE(nvnCommandBufferBindDepthStencilState, NVN_OP_BIND_DEPTH_STENCIL, NVN_DEPTH_STENCIL_BYTES)
CB_BIND_STATE(nvnCommandBufferBindMultisampleState, NVN_OP_BIND_MULTISAMPLE, NVN_MULTISAMPLE_BYTES)
CB_BIND_STATE(nvnCommandBufferBindPolygonState, NVN_OP_BIND_POLYGON, NVN_POLYGON_BYTES)
CB_BIND_STATE(nvnCommandBufferSetBlendColor, NVN_OP_SET_BLEND_COLOR, 16)

// ---- Arrays: count words and a payload copied from a guest array ----
// Plural form with `lead` words before the count (first binding, stage ...), then the array address.
#define CB_ARRAY(name, op, lead, limit, element)                                         \
  NVN_FN(name) {                                                                         \
    CB_BEGIN(nullptr);                                                                   \
    uint32_t count = NVN_COUNT(a.i[1 + lead], limit);                                    \
    if (nvn_cmd *c = record_words(cpu, cb, a, op, lead + 2, (uint64_t)count * element)) { \
      c->w[lead] = count;                                                                \
      nvn_copy_in(payload_of(c), (uint32_t)a.i[2 + lead], (uint64_t)count * element);    \
    }                                                                                    \
  }
CB_ARRAY(nvnCommandBufferBindVertexAttribState, NVN_OP_BIND_VERTEX_ATTRIBS, 0, NVN_MAX_VERTEX_ATTRIBS,
         NVN_VERTEX_ATTRIB_BYTES)
CB_ARRAY(nvnCommandBufferBindVertexStreamState, NVN_OP_BIND_VERTEX_STREAMS, 0, NVN_MAX_VERTEX_STREAMS,
         NVN_VERTEX_STREAM_BYTES)
CB_ARRAY(nvnCommandBufferBindVertexBuffers, NVN_OP_BIND_VERTEX_BUFFERS, 1, NVN_MAX_VERTEX_BUFFERS,
         NVN_BUFFER_RANGE_BYTES)
CB_ARRAY(nvnCommandBufferBindUniformBuffers, NVN_OP_BIND_UNIFORM_BUFFERS, 2, NVN_MAX_UNIFORM_BUFFERS,
         NVN_BUFFER_RANGE_BYTES)
CB_ARRAY(nvnCommandBufferBindStorageBuffers, NVN_OP_BIND_STORAGE_BUFFERS, 2, NVN_MAX_STORAGE_BUFFERS,
         NVN_BUFFER_RANGE_BYTES)
CB_ARRAY(nvnCommandBufferBindTextures, NVN_OP_BIND_TEXTURES, 2, NVN_MAX_TEXTURES, 8)
CB_ARRAY(nvnCommandBufferBindSeparateTextures, NVN_OP_BIND_TEXTURES, 2, NVN_MAX_TEXTURES, 8)
CB_ARRAY(nvnCommandBufferBindImages, NVN_OP_BIND_IMAGES, 2, NVN_MAX_IMAGES, 8)
CB_ARRAY(nvnCommandBufferSetViewports, NVN_OP_SET_VIEWPORTS, 1, NVN_MAX_VIEWPORTS, 16)
CB_ARRAY(nvnCommandBufferSetScissors, NVN_OP_SET_SCISSORS, 1, NVN_MAX_VIEWPORTS, 16)
CB_ARRAY(nvnCommandBufferSetDepthRanges, NVN_OP_SET_DEPTH_RANGES, 1, NVN_MAX_VIEWPORTS, 8)

// The single forms: count word 1 and a payload made of the call's own arguments.
// A buffer range (u64 address, u64 size) after `lead` words: signature with the address as 'l'.
#define CB_ONE_RANGE(name, op, signature, lead)                              \
  NVN_FN(name) {                                                             \
    CB_BEGIN(signature);                                                     \
    if (nvn_cmd *c = record_words(cpu, cb, a, op, lead + 3, 16)) {           \
      c->w[lead + 1] = 1;                                                    \
      uint64_t range[2] = {a.i[2 + lead], (uint32_t)a.i[3 + lead]};          \
      memcpy(payload_of(c), range, 16);                                      \
    }                                                                        \
  }
CB_ONE_RANGE(nvnCommandBufferBindVertexBuffer, NVN_OP_BIND_VERTEX_BUFFERS, "iili", 0)
CB_ONE_RANGE(nvnCommandBufferBindUniformBuffer, NVN_OP_BIND_UNIFORM_BUFFERS, "iiili", 1)
CB_ONE_RANGE(nvnCommandBufferBindStorageBuffer, NVN_OP_BIND_STORAGE_BUFFERS, "iiili", 1)
// One 64-bit handle after the stage and the binding.
#define CB_ONE_HANDLE(name, op)                                              \
  NVN_FN(name) {                                                             \
    CB_BEGIN("iiil");                                                        \
    if (nvn_cmd *c = record_words(cpu, cb, a, op, 3, 8)) {                   \
      c->w[2] = 1;                                                           \
      memcpy(payload_of(c), &a.i[3], 8);                                     \
    }                                                                        \
  }
CB_ONE_HANDLE(nvnCommandBufferBindTexture, NVN_OP_BIND_TEXTURES)
CB_ONE_HANDLE(nvnCommandBufferBindSeparateTexture, NVN_OP_BIND_TEXTURES)
CB_ONE_HANDLE(nvnCommandBufferBindImage, NVN_OP_BIND_IMAGES)

NVN_FN(nvnCommandBufferSetViewport) {
  CB_BEGIN(nullptr);
  // Uses the layout of the plural form, first index in w[0] and count in w[1], so one op serves
  // both. The payload is one 16-byte element, the size that CB_ARRAY uses for
  // nvnCommandBufferSetViewports.
  if (nvn_cmd *c = record_words(cpu, cb, a, NVN_OP_SET_VIEWPORTS, 4, 16)) {
    float v[4];
    // The arguments are signed integers while the payload holds floats. The cast through int32_t
    // keeps the sign: 0xFFFFFFF8 becomes -8.0, not about 4.29 billion.
    for (int k = 0; k < 4; k++) v[k] = (float)(int32_t)(uint32_t)a.i[1 + k];
    // record_words has put the first two arguments in these words, so they are overwritten with
    // "starting at 0, one element".
    c->w[0] = 0;
    c->w[1] = 1;
    memcpy(payload_of(c), v, 16);
  }
}
NVN_FN(nvnCommandBufferSetScissor) {
  CB_BEGIN(nullptr);
  // Same layout as the viewport record, but the four values stay integers in the payload.
  if (nvn_cmd *c = record_words(cpu, cb, a, NVN_OP_SET_SCISSORS, 4, 16)) {
    int32_t v[4];
    for (int k = 0; k < 4; k++) v[k] = (int32_t)(uint32_t)a.i[1 + k];
    c->w[0] = 0;
    c->w[1] = 1;
    memcpy(payload_of(c), v, 16);
  }
}
NVN_FN(nvnCommandBufferSetDepthRange) {
  // The signature is needed to pick up the two float arguments; without one CB_BEGIN would zero
  // them.
  CB_BEGIN("iff");
  // No integer words are copied. The payload is the pair of floats, matching the 8-byte element of
  // the plural form.
  if (nvn_cmd *c = record_words(cpu, cb, a, NVN_OP_SET_DEPTH_RANGES, 0, 8)) {
    c->w[0] = 0;
    c->w[1] = 1;
    memcpy(payload_of(c), a.f, 8);
  }
}

NVN_IGNORED(nvnCommandBufferBindSeparateSamplers)
NVN_IGNORED(nvnCommandBufferBindSeparateSampler)
NVN_IGNORED(nvnCommandBufferBindTransformFeedbackBuffers)
NVN_IGNORED(nvnCommandBufferBindTransformFeedbackBuffer)
NVN_IGNORED(nvnCommandBufferBindCoverageModulationTable)

// ---- Pools and render targets ----
#define CB_SET_POOL(name, op, kind)                                                      \
  NVN_FN(name) {                                                                         \
    CB_BEGIN(nullptr);                                                                   \
    uint64_t pool;                                                                       \
    static std::atomic<bool> told;                                                       \
    if (!object_host((uint32_t)a.i[1], kind, NVN_FUNCTION_NAME, &told, &pool)) return;    \
    if (nvn_cmd *c = record_words(cpu, cb, a, op, 1)) c->w[0] = pool;                     \
  }
CB_SET_POOL(nvnCommandBufferSetTexturePool, NVN_OP_SET_TEXTURE_POOL, NVN_KIND_TEXTURE_POOL)
CB_SET_POOL(nvnCommandBufferSetSamplerPool, NVN_OP_SET_SAMPLER_POOL, NVN_KIND_SAMPLER_POOL)

NVN_FN(nvnCommandBufferSetRenderTargets) {
  CB_BEGIN(nullptr);
  // One flag serves the colour and depth textures, so a bad object in this call is logged once,
  // whichever slot it is in.
  static std::atomic<bool> told;
  const char *fn = NVN_FUNCTION_NAME;
  // The cap also protects the loop below, which indexes the fixed arrays in `block` by t.
  uint32_t count = NVN_COUNT(a.i[1], NVN_MAX_COLOR_TARGETS);
  uint32_t colors = (uint32_t)a.i[2], views = (uint32_t)a.i[3];
  uint32_t depth = (uint32_t)a.i[4], depth_view = (uint32_t)a.i[5];
  nvn_rt_block block;
  // Slots past count, null textures and missing views must read as zero, since the whole block is
  // copied into the record.
  memset(&block, 0, sizeof block);
  for (uint32_t t = 0; t < count; t++) {
    // `colors` and `views` are guest arrays of 32-bit object addresses, and either may be null. A
    // null entry is allowed and leaves its slot empty.
    uint32_t texture = colors ? nvn_rd32(colors + 4ull * t) : 0;
    // One bad texture drops the whole call. Nothing has been recorded yet, so no half-filled
    // target set ends up in the list.
    if (!object_host(texture, NVN_KIND_TEXTURE, fn, &told, &block.color[t])) return;
    uint32_t view = views ? nvn_rd32(views + 4ull * t) : 0;
    if (view) {
      nvn_copy_in(&block.color_view[t], view, sizeof block.color_view[t]);
      // Tells a copied view whose bytes happen to be zero from no view at all.
      block.color_has_view[t] = 1;
    }
  }
  // A null depth texture is valid and records 0, meaning that no depth target is set.
  if (!object_host(depth, NVN_KIND_TEXTURE, fn, &told, &block.depth)) return;
  if (depth_view) {
    nvn_copy_in(&block.depth_view, depth_view, sizeof block.depth_view);
    block.depth_has_view = 1;
  }
  // The record is requested last, because from then on the call can no longer be dropped.
  if (nvn_cmd *c = record_words(cpu, cb, a, NVN_OP_SET_RENDER_TARGETS, 5, sizeof block)) {
    // Replaces the guest's raw count with the capped one, so that it agrees with the slots filled
    // in the block.
    c->w[0] = count;
    memcpy(payload_of(c), &block, sizeof block);
  }
}

// ---- Plain state values ----
// A record whose words are the call's n integer arguments (and floats), with no payload.
#define CB_WORDS(name, signature, op, n)                                     \
  NVN_FN(name) {                                                             \
    CB_BEGIN(signature);                                                     \
    record_words(cpu, cb, a, op, n);                                         \
  }
// The three stencil setters share one op. The two call arguments fill w[0] and w[1], and w[6],
// well clear of them, says which of the three values is being set.
#define CB_STENCIL(name, which)                                                     \
  NVN_FN(name) {                                                                    \
    CB_BEGIN(nullptr);                                                              \
    if (nvn_cmd *c = record_words(cpu, cb, a, NVN_OP_SET_STENCIL_VALUE, 2)) c->w[6] = which; \
  }
CB_STENCIL(nvnCommandBufferSetStencilRef, 0)
CB_STENCIL(nvnCommandBufferSetStencilMask, 1)
CB_STENCIL(nvnCommandBufferSetStencilValueMask, 2)
CB_WORDS(nvnCommandBufferSetPrimitiveRestart, nullptr, NVN_OP_SET_PRIMITIVE_RESTART, 2)
CB_WORDS(nvnCommandBufferSetAlphaRef, "if", NVN_OP_SET_ALPHA_REF, 0)
CB_WORDS(nvnCommandBufferSetDepthBounds, "iiff", NVN_OP_SET_DEPTH_BOUNDS, 1)
CB_WORDS(nvnCommandBufferSetPolygonOffsetClamp, "ifff", NVN_OP_SET_POLYGON_OFFSET_CLAMP, 0)
CB_WORDS(nvnCommandBufferSetLineWidth, "if", NVN_OP_SET_LINE_WIDTH, 0)
CB_WORDS(nvnCommandBufferSetPointSize, "if", NVN_OP_SET_POINT_SIZE, 0)
CB_WORDS(nvnCommandBufferSetSampleMask, nullptr, NVN_OP_SET_SAMPLE_MASK, 1)
CB_WORDS(nvnCommandBufferSetRenderEnable, nullptr, NVN_OP_SET_RENDER_ENABLE, 1)
CB_WORDS(nvnCommandBufferSetDepthClamp, nullptr, NVN_OP_SET_DEPTH_CLAMP, 1)
NVN_IGNORED(nvnCommandBufferSetRenderEnableConditional)
NVN_IGNORED(nvnCommandBufferSetRasterizerDiscard)
NVN_IGNORED(nvnCommandBufferSetConservativeRasterEnable)
NVN_IGNORED(nvnCommandBufferSetConservativeRasterDilate)
NVN_IGNORED(nvnCommandBufferSetSubpixelPrecisionBias)
NVN_IGNORED(nvnCommandBufferSetViewportSwizzles)
NVN_IGNORED(nvnCommandBufferSetStencilCullCriteria)
NVN_IGNORED(nvnCommandBufferSetColorReductionEnable)
NVN_IGNORED(nvnCommandBufferSetColorReductionThresholds)
NVN_IGNORED(nvnCommandBufferSetTiledCacheAction)
NVN_IGNORED(nvnCommandBufferSetTiledCacheTileSize)
NVN_IGNORED(nvnCommandBufferSetShaderScratchMemory)
NVN_IGNORED(nvnCommandBufferSetPatchSize)
NVN_IGNORED(nvnCommandBufferSetInnerTessellationLevels)
NVN_IGNORED(nvnCommandBufferSetOuterTessellationLevels)
NVN_IGNORED(nvnCommandBufferSetProgramSubroutines)
NVN_IGNORED(nvnCommandBufferSaveZCullData)
NVN_IGNORED(nvnCommandBufferRestoreZCullData)

// The copy strides are process-wide: every setter records both current values.
#define CB_STRIDE(name, stride)                                                     \
  NVN_FN(name) {                                                                    \
    CB_BEGIN(nullptr);                                                              \
    stride.store((uint32_t)a.i[1], std::memory_order_relaxed);                      \
    if (nvn_cmd *c = nvn_rec(cpu, cb, NVN_OP_COPY_STRIDES, 0)) {                    \
      c->w[0] = nvn_copy_row_stride();                                              \
      c->w[1] = nvn_copy_image_stride();                                            \
    }                                                                               \
  }
CB_STRIDE(nvnCommandBufferSetCopyRowStride, s_copy_row_stride)
CB_STRIDE(nvnCommandBufferSetCopyImageStride, s_copy_image_stride)
NVN_FN(nvnCommandBufferGetCopyRowStride) { nvn_ret32(cpu, (uint32_t)nvn_copy_row_stride()); }
// Both stride getters answer without looking up the command buffer, since the value isn't stored
// in it.
NVN_FN(nvnCommandBufferGetCopyImageStride) { nvn_ret32(cpu, (uint32_t)nvn_copy_image_stride()); }

// ---- Clears ----
#define CB_CLEAR_COLOR(name, kind)                                                   \
  NVN_FN(name) {                                                                     \
    CB_BEGIN(nullptr);                                                               \
    if (nvn_cmd *c = record_words(cpu, cb, a, NVN_OP_CLEAR_COLOR, 3, 16)) {          \
      c->w[5] = kind;                                                                \
      nvn_copy_in(payload_of(c), (uint32_t)a.i[2], 16);                              \
    }                                                                                \
  }
// The 16 colour bytes are copied from guest memory at recording time, and w[5] tells how to read
// them: 0 for the plain form, 1 for the i form, 2 for the ui form. w[1] still holds the guest
// pointer, but the payload carries the data.
CB_CLEAR_COLOR(nvnCommandBufferClearColor, 0)
CB_CLEAR_COLOR(nvnCommandBufferClearColori, 1)
CB_CLEAR_COLOR(nvnCommandBufferClearColorui, 2)
NVN_FN(nvnCommandBufferDiscardColor) {
  CB_BEGIN(nullptr);
  // A discard is recorded as a clear. The payload stays all zero from nvn_rec, w[5] stays 0 like
  // the plain form, and w[2] is the slot that takes the third argument of a clear.
  if (nvn_cmd *c = record_words(cpu, cb, a, NVN_OP_CLEAR_COLOR, 1, 16)) c->w[2] = 15;
}
NVN_IGNORED(nvnCommandBufferDiscardDepthStencil)
CB_WORDS(nvnCommandBufferClearDepthStencil, "ifiii", NVN_OP_CLEAR_DEPTH_STENCIL, 3)
#define CB_CLEAR_TEXTURE(name, kind)                                                                  \
  NVN_FN(name) {                                                                                      \
    CB_BEGIN(nullptr);                                                                                \
    nvn_tex_ref ref;                                                                                  \
    if (!NVN_TEX_REF(&ref, (uint32_t)a.i[1], (uint32_t)a.i[2], (uint32_t)a.i[3])) return;             \
    if (nvn_cmd *c = record_words(cpu, cb, a, NVN_OP_CLEAR_TEXTURE, 5, sizeof ref + 16)) {            \
      c->w[6] = kind;                                                                                 \
      memcpy(payload_of(c), &ref, sizeof ref);                                                        \
      nvn_copy_in(payload_of(c) + sizeof ref, (uint32_t)a.i[4], 16);                                  \
    }                                                                                                 \
  }
CB_CLEAR_TEXTURE(nvnCommandBufferClearTexture, 0)
CB_CLEAR_TEXTURE(nvnCommandBufferClearTexturei, 1)
CB_CLEAR_TEXTURE(nvnCommandBufferClearTextureui, 2)
CB_WORDS(nvnCommandBufferClearBuffer, "ilii", NVN_OP_CLEAR_BUFFER, 3)

// ---- Draws and dispatches ----
NVN_FN(nvnCommandBufferDrawArrays) {
  CB_BEGIN(nullptr);
  // w[4] is where the instanced form's fifth argument lands. Setting it to 1 and leaving w[3] at 0
  // lets the plain draw share the op.
  if (nvn_cmd *c = record_words(cpu, cb, a, NVN_OP_DRAW_ARRAYS, 3)) c->w[4] = 1;
}
CB_WORDS(nvnCommandBufferDrawArraysInstanced, nullptr, NVN_OP_DRAW_ARRAYS, 5)
NVN_FN(nvnCommandBufferDrawElements) {
  // The trailing 'l' is a 64-bit index address; read as a plain integer it would be cut short.
  CB_BEGIN("iiiil");
  // The seven words follow nvnCommandBufferDrawElementsInstanced, the longest form. This call
  // fills w[0] to w[3], sets w[6] to 1 and leaves w[4] and w[5] at 0.
  if (nvn_cmd *c = record_words(cpu, cb, a, NVN_OP_DRAW_ELEMENTS, 4)) c->w[6] = 1;
}
NVN_FN(nvnCommandBufferDrawElementsBaseVertex) {
  CB_BEGIN("iiiili");
  // As for the plain draw, except that the base vertex fills w[4]; w[5] alone stays 0.
  if (nvn_cmd *c = record_words(cpu, cb, a, NVN_OP_DRAW_ELEMENTS, 5)) c->w[6] = 1;
}
CB_WORDS(nvnCommandBufferDrawElementsInstanced, "iiiiliii", NVN_OP_DRAW_ELEMENTS, 7)
CB_WORDS(nvnCommandBufferDrawArraysIndirect, "iil", NVN_OP_DRAW_ARRAYS_INDIRECT, 2)
CB_WORDS(nvnCommandBufferDrawElementsIndirect, "iiill", NVN_OP_DRAW_ELEMENTS_INDIRECT, 4)
NVN_IGNORED(nvnCommandBufferMultiDrawArraysIndirectCount)
NVN_IGNORED(nvnCommandBufferMultiDrawElementsIndirectCount)
NVN_IGNORED(nvnCommandBufferDrawTransformFeedback)
NVN_IGNORED(nvnCommandBufferDrawTexture)
CB_WORDS(nvnCommandBufferDispatchCompute, nullptr, NVN_OP_DISPATCH, 3)
CB_WORDS(nvnCommandBufferDispatchComputeIndirect, "il", NVN_OP_DISPATCH_INDIRECT, 1)
NVN_IGNORED(nvnCommandBufferBeginTransformFeedback)
NVN_IGNORED(nvnCommandBufferEndTransformFeedback)
NVN_IGNORED(nvnCommandBufferPauseTransformFeedback)
NVN_IGNORED(nvnCommandBufferResumeTransformFeedback)

// ---- Copies ----
CB_WORDS(nvnCommandBufferCopyBufferToBuffer, "illii", NVN_OP_COPY_BUFFER_TO_BUFFER, 4)
// A copy or downsample: texture references built from (texture, view, region) triples of the call's
// integer arguments (argument index, 0 for none), recorded only when every texture is a live record.
struct ref_args {
  // Indices into a.i. Index 0 can mean "none" because a.i[0] is the command buffer and so can't
  // name a texture.
  int texture, view, region;
};
// All references are built on the stack before the record is requested, so a bad second texture
// leaves no record with just the first one filled. The payload is the array of references in the
// order given, and the words still hold the call's raw arguments.
#define CB_REFS(name, signature, op, n, ...)                                                         \
  NVN_FN(name) {                                                                                     \
    CB_BEGIN(signature);                                                                             \
    const ref_args names[] = {__VA_ARGS__};                                                          \
    const int count = sizeof names / sizeof names[0];                                                \
    nvn_tex_ref ref[count];                                                                          \
    auto at = [&](int k) { return k ? (uint32_t)a.i[k] : 0u; };                                      \
    for (int k = 0; k < count; k++)                                                                  \
      if (!NVN_TEX_REF(&ref[k], at(names[k].texture), at(names[k].view), at(names[k].region))) return; \
    if (nvn_cmd *c = record_words(cpu, cb, a, op, n, sizeof ref)) memcpy(payload_of(c), ref, sizeof ref); \
  }
// In the first row a.i[1] is the 64-bit buffer address, so the texture, view and region are
// arguments 2, 3 and 4. Texture-to-texture copies list two triples and get a payload of two
// references. The downsample calls share an op and put 0 where they take no view or region.
CB_REFS(nvnCommandBufferCopyBufferToTexture, "iliiii", NVN_OP_COPY_BUFFER_TO_TEXTURE, 5, {2, 3, 4})
CB_REFS(nvnCommandBufferCopyTextureToBuffer, "iiiili", NVN_OP_COPY_TEXTURE_TO_BUFFER, 5, {1, 2, 3})
CB_REFS(nvnCommandBufferCopyTextureToTexture, nullptr, NVN_OP_COPY_TEXTURE_TO_TEXTURE, 7, {1, 2, 3}, {4, 5, 6})
CB_REFS(nvnCommandBufferDownsample, nullptr, NVN_OP_DOWNSAMPLE, 2, {1, 0, 0}, {2, 0, 0})
CB_REFS(nvnCommandBufferDownsampleTextureView, nullptr, NVN_OP_DOWNSAMPLE, 4, {1, 2, 0}, {3, 4, 0})
NVN_IGNORED(nvnCommandBufferTiledDownsample)
NVN_IGNORED(nvnCommandBufferTiledDownsampleTextureView)
NVN_IGNORED(nvnCommandBufferResolveDepthBuffer)

NVN_FN(nvnCommandBufferUpdateUniformBuffer) {
  CB_BEGIN("iliiii");
  // Argument 4 is the number of bytes to write and argument 5 the guest address of the data.
  uint32_t size = (uint32_t)a.i[4];
  if (size > NVN_MAX_UNIFORM_UPDATE) {
    static std::atomic<bool> told;
    nvn_refuse_once(&told, "[nvn] nvnCommandBufferUpdateUniformBuffer: %u bytes capped at %u\n", size,
                    NVN_MAX_UNIFORM_UPDATE);
    // A larger update is cut short, not dropped: the first NVN_MAX_UNIFORM_UPDATE bytes are still
    // recorded.
    size = NVN_MAX_UNIFORM_UPDATE;
  }
  if (nvn_cmd *c = record_words(cpu, cb, a, NVN_OP_UPDATE_UNIFORMS, 5, size)) {
    // w[3] took the uncapped size from the arguments and must match the payload, or a reader of
    // the record would run past its data.
    c->w[3] = size;
    // The data is taken now, so the guest can reuse its buffer as soon as the call returns.
    nvn_copy_in(payload_of(c), (uint32_t)a.i[5], size);
  }
}

// ---- Synchronisation, counters, markers ----
CB_WORDS(nvnCommandBufferFenceSync, nullptr, NVN_OP_FENCE_SYNC, 3)
CB_WORDS(nvnCommandBufferWaitSync, nullptr, NVN_OP_WAIT_SYNC, 3)
CB_WORDS(nvnCommandBufferBarrier, nullptr, NVN_OP_BARRIER, 1)
CB_WORDS(nvnCommandBufferSignalEvent, nullptr, NVN_OP_SIGNAL_EVENT, 7)
CB_WORDS(nvnCommandBufferWaitEvent, nullptr, NVN_OP_WAIT_EVENT, 7)
CB_WORDS(nvnCommandBufferReportCounter, "iil", NVN_OP_REPORT_COUNTER, 2)
NVN_IGNORED(nvnCommandBufferReportValue)
NVN_FN(nvnCommandBufferResetCounter) {
  // The counter type is read straight from the register. This call appends no record and doesn't
  // look up the command buffer.
  uint32_t type = cpu->r[1];
  // The type becomes a shift count below, and shifting a 32-bit value by 32 or more is undefined.
  if (type > 31) return;
  uint32_t bit = 1u << type;
  // fetch_or returns the mask as it was before. For type 3 the bit is 8: the first call sees it
  // clear and logs, later ones see it set and stay silent. Being a single atomic step, it lets
  // just one of several threads log.
  if (!(s_reset_counters_logged.fetch_or(bit, std::memory_order_relaxed) & bit))
    log_printf("[nvn] ResetCounter type %u\n", type);
}

// Copying a list is recorded as a call of it.
#define CB_CALL(name)                                                                      \
  NVN_FN(name) {                                                                           \
    CB_BEGIN(nullptr);                                                                     \
    uint32_t count = NVN_COUNT(a.i[1], NVN_MAX_PAYLOAD / 8);                               \
    if (nvn_cmd *c = record_words(cpu, cb, a, NVN_OP_CALL, 2, 8ull * count)) {             \
      c->w[0] = count;                                                                     \
      nvn_copy_in(payload_of(c), (uint32_t)a.i[2], 8ull * count);                          \
    }                                                                                      \
  }
// The count limit is the largest payload divided by 8, so the handle array can't be refused by
// nvn_rec for its size. Each handle takes 8 bytes, the width nvnCommandBufferEndRecording returns.
// The handles are copied but not the lists behind them, so those lists must stay in memory.
CB_CALL(nvnCommandBufferCallCommands)
CB_CALL(nvnCommandBufferCopyCommands)

NVN_IGNORED(nvnCommandBufferInsertDebugMarker)
NVN_IGNORED(nvnCommandBufferInsertDebugMarkerDynamic)
NVN_IGNORED(nvnCommandBufferInsertDebugMarkerStatic)
NVN_IGNORED(nvnCommandBufferPushDebugGroup)
NVN_IGNORED(nvnCommandBufferPushDebugGroupDynamic)
NVN_IGNORED(nvnCommandBufferPushDebugGroupStatic)
NVN_IGNORED(nvnCommandBufferPopDebugGroup)
NVN_IGNORED(nvnCommandBufferPopDebugGroupId)
