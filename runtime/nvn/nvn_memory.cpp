// Memory pools and buffers. GPU memory is guest memory here: a pool's GPU address is the guest address
// of its storage, and every address carved out of a pool (buffers, events, command memory, texture
// storage) is that storage address plus an offset.
#include <cstdio>
#include <cstdlib>

#include "nvn/nvn_frame.h"
#include "os/kernel/kernel.h"
#include "shell/log.h"
#include "shell/plat.h"


// ---- Memory pool builder (32 bytes) ----
NVN_FN(nvnMemoryPoolBuilderSetDefaults) {
  nvn_zero_guest(cpu->r[0], NVN_PB_BYTES);
  // Must follow the zeroing, which would otherwise wipe the default flags.
  nvn_wr32((uint64_t)cpu->r[0] + NVN_PB_FLAGS, 9);
}
// The address is widened to 64 bits before the field offset is added, so a builder near 4 GiB
// fails the window check instead of wrapping round to low guest memory. The other accessors here
// do the same.
NVN_FN(nvnMemoryPoolBuilderSetDevice) { nvn_wr64((uint64_t)cpu->r[0] + NVN_PB_DEVICE, cpu->r[1]); }
NVN_FN(nvnMemoryPoolBuilderSetFlags) { nvn_wr32((uint64_t)cpu->r[0] + NVN_PB_FLAGS, cpu->r[1]); }
NVN_FN(nvnMemoryPoolBuilderSetStorage) {
  // Storage and size are only noted here; they take effect when nvnMemoryPoolInitialize reads the
  // builder.
  nvn_wr64((uint64_t)cpu->r[0] + NVN_PB_STORAGE, cpu->r[1]);
  nvn_wr64((uint64_t)cpu->r[0] + NVN_PB_SIZE, cpu->r[2]);
}
// Fields are 8 bytes wide but guest pointers are 32 bits, so the getters return just the low word;
// a builder outside the window reads as 0.
NVN_FN(nvnMemoryPoolBuilderGetDevice) { nvn_ret32(cpu, nvn_rd32((uint64_t)cpu->r[0] + NVN_PB_DEVICE)); }
NVN_FN(nvnMemoryPoolBuilderGetFlags) { nvn_ret32(cpu, nvn_rd32((uint64_t)cpu->r[0] + NVN_PB_FLAGS)); }
NVN_FN(nvnMemoryPoolBuilderGetMemory) { nvn_ret32(cpu, nvn_rd32((uint64_t)cpu->r[0] + NVN_PB_STORAGE)); }
NVN_FN(nvnMemoryPoolBuilderGetSize) { nvn_ret32(cpu, nvn_rd32((uint64_t)cpu->r[0] + NVN_PB_SIZE)); }

// ---- Memory pool ----
NVN_FN(nvnMemoryPoolInitialize) {
  uint32_t object = cpu->r[0];
  uint64_t b = cpu->r[1];
  // The object's 8 bytes are checked before allocating, because nvn_object_bind silently writes
  // nothing outside the window and the record would then stay live with no guest object naming it.
  nvn_pool *pool = object && nvn_in_window(object, 8) ? (nvn_pool *)nvn_live_alloc(NVN_KIND_POOL) : nullptr;
  if (!pool) {
    nvn_ret32(cpu, 0);
    return;
  }
  // The values are copied into the record, so later changes to the builder do not affect this
  // pool.
  pool->storage = nvn_rd64(b + NVN_PB_STORAGE);
  pool->size = nvn_rd64(b + NVN_PB_SIZE);
  pool->flags = nvn_rd32(b + NVN_PB_FLAGS);
  // Storage reaching past the window is committed as far as it goes (the platform layer says so).
  if (pool->size) plat_commit(g_guest_base + pool->storage, pool->size);
  if (getenv("VORN_POOL_LOG")) {
    char line[96];
    snprintf(line, sizeof line, "[nvn] pool %08llx at %08llx +%llx flags %x", (unsigned long long)object,
             (unsigned long long)pool->storage, (unsigned long long)pool->size, pool->flags);
    kernel_log_guest_stack(line, cpu);
  }
  // Bound only once the record is filled in, so the guest object never names a half-built pool.
  nvn_object_bind(object, pool);
  nvn_ret32(cpu, 1);
}
NVN_FN(nvnMemoryPoolFinalize) {
  uint32_t object = cpu->r[0];
  if (void *pool = NVN_RECORD(NVN_KIND_POOL, object)) {
    // Freeing ends the record for every holder of its address, and zeroing the object makes a
    // second finalize find no record and free nothing.
    nvn_live_free(NVN_KIND_POOL, pool);
    nvn_wr64(object, 0);
  }
}
// The expression may use `pool`, since it is evaluated only for a live record; otherwise the
// getter answers 0. `ret` chooses between r0 alone and the r0 and r1 pair. Each expansion has its
// own log-once flag, so each getter reports its first bad object.
#define POOL_GET(name, ret, expr)                                              \
  NVN_FN(name) {                                                               \
    nvn_pool *pool = (nvn_pool *)NVN_RECORD(NVN_KIND_POOL, cpu->r[0]);         \
    ret(cpu, pool ? (expr) : 0);                                               \
  }
// Mapping needs no work, as the storage already is guest memory: the answer is its guest address.
POOL_GET(nvnMemoryPoolMap, nvn_ret32, (uint32_t)pool->storage)
POOL_GET(nvnMemoryPoolGetBufferAddress, nvn_ret64, pool->storage)
POOL_GET(nvnMemoryPoolGetSize, nvn_ret32, (uint32_t)pool->size)
POOL_GET(nvnMemoryPoolGetFlags, nvn_ret32, pool->flags)
NVN_FN(nvnMemoryPoolFlushMappedRange) {
  // The offset in r1 is relative to the pool, so it is added to the storage address to tell the
  // backend which guest range was written.
  if (nvn_pool *pool = (nvn_pool *)NVN_RECORD(NVN_KIND_POOL, cpu->r[0]))
    g_nvn_world.backend_pool_written(pool->storage + cpu->r[1], cpu->r[2]);
}
NVN_NOTHING(nvnMemoryPoolInvalidateMappedRange)
NVN_NOTHING(nvnMemoryPoolSetDebugLabel)
NVN_FIXED(nvnMemoryPoolMapVirtual, 1)

// ---- Buffer builder (32 bytes) and buffer (40 bytes, guest only) ----
NVN_FN(nvnBufferBuilderSetDefaults) { nvn_zero_guest((uint64_t)cpu->r[0] + NVN_BB_POOL, NVN_BB_BYTES - NVN_BB_POOL); }
NVN_FN(nvnBufferBuilderSetDevice) { nvn_wr64((uint64_t)cpu->r[0] + NVN_BB_DEVICE, cpu->r[1]); }
NVN_FN(nvnBufferBuilderSetStorage) {
  uint64_t b = cpu->r[0];
  // This is the guest address of the pool object, not its host record; nvnBufferInitialize
  // resolves it.
  nvn_wr64(b + NVN_BB_POOL, cpu->r[1]);
  nvn_wr64(b + NVN_BB_OFFSET, cpu->r[2]);
  nvn_wr64(b + NVN_BB_SIZE, cpu->r[3]);
}
NVN_FN(nvnBufferBuilderGetDevice) { nvn_ret32(cpu, nvn_rd32((uint64_t)cpu->r[0] + NVN_BB_DEVICE)); }
NVN_FN(nvnBufferBuilderGetMemoryPool) { nvn_ret32(cpu, nvn_rd32((uint64_t)cpu->r[0] + NVN_BB_POOL)); }
NVN_FN(nvnBufferBuilderGetMemoryOffset) { nvn_ret32(cpu, nvn_rd32((uint64_t)cpu->r[0] + NVN_BB_OFFSET)); }
NVN_FN(nvnBufferBuilderGetSize) { nvn_ret32(cpu, nvn_rd32((uint64_t)cpu->r[0] + NVN_BB_SIZE)); }

// A buffer has no host record: all its state is written into the guest object, and the pool must
// be live at this moment to supply the base address.
NVN_FN(nvnBufferInitialize) {
  uint64_t buffer = cpu->r[0], b = cpu->r[1];
  uint64_t pool_object = nvn_rd64(b + NVN_BB_POOL);
  nvn_pool *pool = NVN_POOL(pool_object);
  // The whole buffer is checked up front, so a call that answers 1 has not dropped some of the
  // field writes below.
  if (!pool || !buffer || !nvn_in_window(buffer, NVN_BUF_BYTES)) {
    nvn_ret32(cpu, 0);
    return;
  }
  uint64_t offset = nvn_rd64(b + NVN_BB_OFFSET);
  // Resolved once: storage 0x20000000 with offset 0x1000 gives 0x20001000. The accessors below
  // read this stored address and do not look at the pool again.
  nvn_wr64(buffer + NVN_BUF_ADDRESS, pool->storage + offset);
  nvn_wr64(buffer + NVN_BUF_POOL, pool_object);
  nvn_wr64(buffer + NVN_BUF_OFFSET, offset);
  nvn_wr64(buffer + NVN_BUF_SIZE, nvn_rd64(b + NVN_BB_SIZE));
  // Initialising the same buffer again draws a new id.
  nvn_wr64(buffer + NVN_BUF_DEBUG_ID, nvn_next_debug_id());
  nvn_ret32(cpu, 1);
}
NVN_NOTHING(nvnBufferFinalize)
NVN_NOTHING(nvnBufferSetDebugLabel)
NVN_NOTHING(nvnBufferInvalidateMappedRange)
NVN_FN(nvnBufferMap) { nvn_ret32(cpu, nvn_rd32((uint64_t)cpu->r[0] + NVN_BUF_ADDRESS)); }
// Returns the full 64 bits in r0 and r1, where nvnBufferMap gives only the low word as a guest
// pointer.
NVN_FN(nvnBufferGetAddress) { nvn_ret64(cpu, nvn_rd64((uint64_t)cpu->r[0] + NVN_BUF_ADDRESS)); }
NVN_FN(nvnBufferGetMemoryPool) { nvn_ret32(cpu, nvn_rd32((uint64_t)cpu->r[0] + NVN_BUF_POOL)); }
NVN_FN(nvnBufferGetMemoryOffset) { nvn_ret32(cpu, nvn_rd32((uint64_t)cpu->r[0] + NVN_BUF_OFFSET)); }
NVN_FN(nvnBufferGetSize) { nvn_ret32(cpu, nvn_rd32((uint64_t)cpu->r[0] + NVN_BUF_SIZE)); }
NVN_FN(nvnBufferGetDebugID) { nvn_ret64(cpu, nvn_rd64((uint64_t)cpu->r[0] + NVN_BUF_DEBUG_ID)); }
NVN_FN(nvnBufferFlushMappedRange) {
  // The range in r1 and r2 starts at the buffer, not at its pool; the stored address already
  // includes the buffer's offset within the pool.
  uint64_t address = nvn_rd64((uint64_t)cpu->r[0] + NVN_BUF_ADDRESS);
  g_nvn_world.backend_pool_written(address + cpu->r[1], cpu->r[2]);
}
