// Numbered submissions and their completion: the ring of eight submission slots (command buffers and
// descriptor pools), the submit itself, completion by a timeline semaphore or by one fence per
// submission (polled, or waited for by a thread of its own), transient upload memory, the read-back
// buffer, and the developer check for guest vertex data written after it was copied.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sched.h>
#include <thread>
#include <vector>

#include "core/exit.h"
#include "nvn/vulkan/draw/bound_state.h"
#include "nvn/vulkan/device/gpuprof.h"
#include "nvn/vulkan/standin_stages.h"
#include "nvn/vulkan/textures/textures.h"
#include "nvn/vulkan/vk.h"
#include "shell/log.h"
#include "shell/plat.h"

// Records GPU work into the current slot of a ring, submits it under a rising 64-bit number and
// tells callers when that number has finished. Recording goes through prepare_slot, which waits
// for the submission that last used the slot before its command buffers and descriptor pools are
// reused. vk_submit_extra closes the slot, hands it to the queue, publishes the number and moves
// on; vk_wait_seq and vk_completed_seq then answer by number, from a timeline semaphore or a ring
// of fences. Transient chunks carry the same numbers, which tell when their memory may be
// overwritten.
enum : uint64_t { WAIT_NS = 10000000000ull, CHUNK_MIN = 32ull << 20, READBACK_STEP = 16ull << 20 };
enum { NSLOTS = 8, NFENCES = 64, MAX_POOLS = 32 };

// The upload buffer is submitted ahead of the main one, so an upload recorded late still runs
// before draws recorded earlier in the same slot.
struct sub_slot {
  VkCommandBuffer main, upload;
  // Read by renderer_fence_seq on guest threads outside the renderer lock.
  std::atomic<uint8_t> main_begun, upload_begun;
  // Number the slot was last prepared for; 0 means never used, and vk_wait_seq returns at once for
  // it.
  uint64_t seq;
  VkDescriptorPool pools[MAX_POOLS];
  // Pools below npools are kept from turn to turn; cur_pool == npools means a new one must be
  // created.
  uint32_t npools, cur_pool;
};
static sub_slot subs[NSLOTS];
static uint32_t cur_sub;

static std::mutex seq_lock;
static std::atomic<uint64_t> submit_seq;

struct seq_fence_entry {
  VkFence fence;
  // Threads blocked on the fence outside fence_lock; the fence may be reset only while this is 0.
  uint32_t waiters;
};
static seq_fence_entry seq_fence[NFENCES];
// Highest number known to be complete and highest number handed to the queue, both guarded by
// fence_lock.
static uint64_t fence_done, fence_last;
static std::mutex fence_lock;
static std::condition_variable fence_cond;
static bool fence_thread_on;

struct chunk {
  VkBuffer buf;
  VmaAllocation mem;
  uint8_t *mapped;
  // used is the end of the handed-out part; last_seq is the newest submission that may use the
  // chunk.
  uint64_t size, used, last_seq;
};
static std::vector<chunk> chunks;
// An index, not a pointer, since push_back may move the chunks; -1 until the first allocation.
static int active = -1;

static struct {
  VkBuffer buf;
  VmaAllocation mem;
  uint8_t *ptr;
  uint64_t cap;
} readback_buf;

uint64_t gcopy_gen;
std::atomic<uint64_t> stat_wait_ns;
// Both fence waits go through this pointer, so replacing it affects vk_wait_seq and the fence
// thread alike.
PFN_vkWaitForFences vk_wait_fences_fn = vkWaitForFences;

// The number that work recorded now will get; it changes only when vk_submit_extra publishes it.
uint64_t vk_pending_seq() { return submit_seq.load() + 1; }

// The caller holds fence_lock. Polling advances in order and stops at the first unsignalled fence,
// so no gap is skipped. With no_poll the driver is not asked and the last known number is
// returned.
static uint64_t fences_poll_locked() {
  if (!g_vk.no_poll) {
    while (fence_done < fence_last) {
      VkFence f = seq_fence[(fence_done + 1) & (NFENCES - 1)].fence;
      if (!f || vkGetFenceStatus(g_vk.dev, f) != VK_SUCCESS) break;
      fence_done++;
    }
  }
  return fence_done;
}

uint64_t vk_completed_seq() {
  if (!g_vk.fences) {
    uint64_t v = 0;
    if (g_vk.timeline) g_vk.get_counter(g_vk.dev, g_vk.timeline, &v);
    return v;
  }
  std::lock_guard<std::mutex> g(fence_lock);
  return fences_poll_locked();
}

// A GPU that does not finish within the timeout is lost to us: going on as if it had finished would
// hand callers command buffers, descriptor pools and memory that the GPU still uses.
[[noreturn]] static void gpu_stuck(uint64_t n) {
  log_printf("FATAL: [vk] GPU did not finish submission %llu within 10 s (device lost?)\n", (unsigned long long)n);
  rt_fatal_trace();
}

// Blocks until submission n is complete. During shutdown it returns at once, so a return then does
// not prove that the GPU has finished.
void vk_wait_seq(uint64_t n) {
  if (n == 0 || vk_exiting()) return;
  uint64_t t0 = plat_now_ns();
  if (!g_vk.fences) {
    VkSemaphoreWaitInfo wi = {VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
    wi.semaphoreCount = 1;
    wi.pSemaphores = &g_vk.timeline;
    wi.pValues = &n;
    VkResult r = g_vk.wait_semaphores(g_vk.dev, &wi, WAIT_NS);
    stat_wait_ns += plat_now_ns() - t0;
    if (r == VK_TIMEOUT) gpu_stuck(n);
    if (r != VK_SUCCESS) {
      log_printf("FATAL: vkWaitSemaphores: %d (device lost)\n", r);
      rt_fatal_trace();
    }
    return;
  }
  std::unique_lock<std::mutex> g(fence_lock);
  // A number not yet submitted has no fence to wait on: with fence_last at 11, a wait for 12
  // becomes a wait for 11.
  if (n > fence_last) n = fence_last;
  if (fence_done >= n) return;
  seq_fence_entry &e = seq_fence[n & (NFENCES - 1)];
  // The count keeps vk_submit_extra from resetting this fence while the lock is released. The
  // entry belongs to n, because n is above fence_done and submitting keeps fence_done within 64 of
  // the newest number.
  e.waiters++;
  VkFence f = e.fence;
  g.unlock();
  VkResult r = vk_wait_fences_fn(g_vk.dev, 1, &f, VK_TRUE, WAIT_NS);
  g.lock();
  e.waiters--;
  // A fence signal also covers everything submitted to the queue earlier, so the number may jump
  // straight to n. The comparison keeps it from falling when another thread has got further.
  if (r == VK_SUCCESS && fence_done < n) fence_done = n;
  g.unlock();
  stat_wait_ns += plat_now_ns() - t0;
  if (r == VK_TIMEOUT) gpu_stuck(n);
  if (r != VK_SUCCESS) {
    log_printf("FATAL: vkWaitForFences: %d (device lost)\n", r);
    rt_fatal_trace();
  }
}

// Repeated calls for the same pending number stop at the first test. Submission 9 falls on the
// same slot as submission 1 and so waits for it, which limits how far the CPU can run ahead of the
// GPU.
static void prepare_slot() {
  sub_slot *s = &subs[cur_sub];
  uint64_t pending = vk_pending_seq();
  if (s->seq == pending) return;
  vk_wait_seq(s->seq);
  // A reset frees all sets of a pool at once, which is allowed only because the wait above has
  // ended their use.
  for (uint32_t i = 0; i < s->npools; i++) vkResetDescriptorPool(g_vk.dev, s->pools[i], 0);
  s->cur_pool = 0;
  s->seq = pending;
  s->main_begun.store(0);
  s->upload_begun.store(0);
}

// The buffer is allocated on the slot's first use and kept. Beginning it again later resets it
// implicitly, which needs a command pool that permits resetting single buffers.
static void begin_cb(VkCommandBuffer *cb, std::atomic<uint8_t> *begun) {
  if (!*cb) {
    VkCommandBufferAllocateInfo ai = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    ai.commandPool = g_vk.pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    VK_CHECK(vkAllocateCommandBuffers(g_vk.dev, &ai, cb));
  }
  VkCommandBufferBeginInfo bi = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  VK_CHECK(vkBeginCommandBuffer(*cb, &bi));
  begun->store(1);
}

VkCommandBuffer vk_cmd() {
  prepare_slot();
  sub_slot *s = &subs[cur_sub];
  if (!s->main_begun.load()) {
    begin_cb(&s->main, &s->main_begun);
    ss_clear();  // a new command buffer has no state recorded
    gp_submission(1, s->main);
  }
  return s->main;
}

VkCommandBuffer vk_upload_cmd() {
  prepare_slot();
  sub_slot *s = &subs[cur_sub];
  if (!s->upload_begun.load()) {
    begin_cb(&s->upload, &s->upload_begun);
    // Orders the uploads after the work of earlier submissions; vk_submit_extra adds a second
    // barrier at the end so that the main buffer sees their results.
    vk_full_barrier(s->upload);
  }
  return s->upload;
}

// A global memory barrier over all the listed stages; it changes no image layout.
void vk_full_barrier(VkCommandBuffer cb) {
  VkMemoryBarrier mb = {VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  mb.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
                     VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  mb.dstAccessMask = VK_ACCESS_INDIRECT_COMMAND_READ_BIT | VK_ACCESS_INDEX_READ_BIT | VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT |
                     VK_ACCESS_UNIFORM_READ_BIT | VK_ACCESS_INPUT_ATTACHMENT_READ_BIT | VK_ACCESS_SHADER_READ_BIT |
                     VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
                     VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT |
                     VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_MEMORY_READ_BIT |
                     VK_ACCESS_MEMORY_WRITE_BIT;
  VkPipelineStageFlags stages = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT |
                                VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
  vkCmdPipelineBarrier(cb, stages, stages, 0, 1, &mb, 0, nullptr, 0, nullptr);
}

// Serves no_poll mode: it sleeps while nothing is outstanding, otherwise waits for the oldest
// unfinished fence with the lock released. The one-second limit lets it notice a shutdown; a
// timeout just starts another round.
static void fence_thread() {
  std::unique_lock<std::mutex> g(fence_lock);
  for (;;) {
    if (vk_exiting()) return;
    if (fence_done >= fence_last) {
      fence_cond.wait(g);
      continue;
    }
    seq_fence_entry &e = seq_fence[(fence_done + 1) & (NFENCES - 1)];
    e.waiters++;
    VkFence f = e.fence;
    g.unlock();
    VkResult r = vk_wait_fences_fn(g_vk.dev, 1, &f, VK_TRUE, vk_exiting() ? 0 : 1000000000ull);
    g.lock();
    e.waiters--;
    if (vk_exiting()) return;
    if (r == VK_SUCCESS) {
      fence_done++;
    } else if (r != VK_TIMEOUT) {
      log_printf("[vk] fence thread: vkWaitForFences %d (device lost?): stops\n", r);
      return;
    }
  }
}

void vk_submit_extra(VkSemaphore wait_sem, VkSemaphore signal_sem) {
  vk_end_pass();
  prepare_slot();
  sub_slot *s = &subs[cur_sub];
  // Without semaphores and recorded work, no number is used up. With a semaphore even an empty
  // slot is submitted, so that the semaphore gets its wait or signal.
  if (!wait_sem && !signal_sem && !s->main_begun.load() && !s->upload_begun.load()) return;
  VkCommandBuffer list[2];
  uint32_t n = 0;
  if (s->upload_begun.load()) {
    vk_full_barrier(s->upload);
    VK_CHECK(vkEndCommandBuffer(s->upload));
    list[n++] = s->upload;
  }
  // vk_cmd begins the main buffer if only uploads were recorded, so there is a begun buffer to end
  // on the next line.
  gp_submission(signal_sem ? 3 : 2, vk_cmd());
  VK_CHECK(vkEndCommandBuffer(s->main));
  list[n++] = s->main;

  uint64_t pending = vk_pending_seq();
  VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT;
  VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.waitSemaphoreCount = wait_sem ? 1 : 0;
  si.pWaitSemaphores = &wait_sem;
  si.pWaitDstStageMask = &wait_stage;
  si.commandBufferCount = n;
  si.pCommandBuffers = list;
  VkSemaphore signals[2];
  // Parallel to signals: the timeline gets the submission number, while Vulkan ignores the value
  // given for a binary semaphore.
  uint64_t values[2] = {pending, 0};
  uint64_t wait_value = 0;
  VkTimelineSemaphoreSubmitInfo ti = {VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO};
  VkFence fence = VK_NULL_HANDLE;
  if (!g_vk.fences) {
    uint32_t ns = 0;
    signals[ns++] = g_vk.timeline;
    if (signal_sem) signals[ns++] = signal_sem;
    si.signalSemaphoreCount = ns;
    si.pSignalSemaphores = signals;
    ti.waitSemaphoreValueCount = si.waitSemaphoreCount;
    ti.pWaitSemaphoreValues = &wait_value;
    ti.signalSemaphoreValueCount = ns;
    ti.pSignalSemaphoreValues = values;
    si.pNext = &ti;
  } else {
    std::unique_lock<std::mutex> g(fence_lock);
    uint32_t i = (uint32_t)(pending & (NFENCES - 1));
    // A fence must not be reset while a thread waits on it. The lock is released in each round
    // because the waiters need it to lower the count.
    while (seq_fence[i].waiters) {
      g.unlock();
      sched_yield();
      g.lock();
    }
    if (!seq_fence[i].fence) {
      VkFenceCreateInfo fi = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
      VK_CHECK(vkCreateFence(g_vk.dev, &fi, NULL, &seq_fence[i].fence));
    } else {
      VK_CHECK(vkResetFences(g_vk.dev, 1, &seq_fence[i].fence));
    }
    // The submission that used this fence before is complete: its fence was waited for to reuse the slot.
    if (pending > NFENCES && fence_done < pending - NFENCES) fence_done = pending - NFENCES;
    fence = seq_fence[i].fence;
    g.unlock();
    si.signalSemaphoreCount = signal_sem ? 1 : 0;
    si.pSignalSemaphores = &signal_sem;
  }
  VK_CHECK(vkQueueSubmit(g_vk.queue, 1, &si, fence));
  gp_submission(signal_sem ? 5 : 4, VK_NULL_HANDLE);
  if (g_vk.fences) {
    std::lock_guard<std::mutex> g(fence_lock);
    // Raised only after vkQueueSubmit, so no wait picks a fence that has not been submitted yet.
    fence_last = pending;
    if (g_vk.no_poll) {
      if (!fence_thread_on) {
        try {
          std::thread(fence_thread).detach();
        } catch (...) {
          log_printf("FATAL: [vk] the fence thread could not be started\n");
          rt_fatal_trace();
        }
        fence_thread_on = true;
      }
      fence_cond.notify_all();
    }
  }
  {
    // Readers of the fence number see the number, the pending slot and its begun flags change together.
    std::lock_guard<std::mutex> g(seq_lock);
    submit_seq.store(pending);
    s->main_begun.store(0);
    s->upload_begun.store(0);
    cur_sub = (cur_sub + 1) & (NSLOTS - 1);
  }
  gcopy_gen++;
  vk_collect_dead();
}

// The number is read under the renderer lock, but the wait happens outside it so that other
// threads can take the lock meanwhile.
void renderer_flush() {
  if (vk_exiting()) return;
  vk_lock();
  vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
  uint64_t n = submit_seq.load();
  vk_unlock();
  vk_wait_seq(n);
}

// Waits for what has already been submitted; unlike renderer_flush it does not submit recorded
// work.
void renderer_sync() {
  uint64_t n;
  {
    std::lock_guard<std::mutex> g(seq_lock);
    n = submit_seq.load();
  }
  vk_wait_seq(n);
}

// Gives a number that covers the work recorded so far: with 11 submitted and a buffer begun it is
// 12, with none begun it is 11.
uint64_t renderer_fence_seq() {
  std::lock_guard<std::mutex> g(seq_lock);
  uint64_t n = submit_seq.load();
  const sub_slot &s = subs[cur_sub];
  return s.main_begun.load() || s.upload_begun.load() ? n + 1 : n;
}

void renderer_wait_seq(uint64_t n) {
  if (n == 0) return;
  uint64_t last;
  {
    std::lock_guard<std::mutex> g(seq_lock);
    last = submit_seq.load();
  }
  // A number from renderer_fence_seq may not be submitted yet, and waiting for it on the timeline
  // could run into the fatal timeout.
  vk_wait_seq(n < last ? n : last);
}

// ---- Descriptor sets ----

VkDescriptorSet vk_alloc_set(VkDescriptorSetLayout layout) {
  prepare_slot();
  sub_slot *s = &subs[cur_sub];
  // A failed allocation moves on to the next pool, so the loop ends with a set or, after 32 pools,
  // with the fatal exit. Sets last until the slot is prepared again.
  for (;;) {
    if (s->cur_pool == s->npools) {
      if (s->npools == MAX_POOLS) {
        log_printf("FATAL: descriptor pools exhausted\n");
        rt_fatal_trace();
      }
      static const VkDescriptorPoolSize sizes[] = {
          {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 16384},        {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 2048},
          {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 16384}, {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 512},
          {VK_DESCRIPTOR_TYPE_SAMPLER, 512},                 {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 512},
          {VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 512},    {VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 512},
      };
      VkDescriptorPoolCreateInfo ci = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
      ci.maxSets = 4096;
      ci.poolSizeCount = sizeof sizes / sizeof sizes[0];
      ci.pPoolSizes = sizes;
      VK_CHECK(vkCreateDescriptorPool(g_vk.dev, &ci, NULL, &s->pools[s->npools++]));
    }
    VkDescriptorSetAllocateInfo ai = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    ai.descriptorPool = s->pools[s->cur_pool];
    ai.descriptorSetCount = 1;
    ai.pSetLayouts = &layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    if (vkAllocateDescriptorSets(g_vk.dev, &ai, &set) == VK_SUCCESS) return set;
    s->cur_pool++;
  }
}

// ---- Transient memory ----

static uint64_t align_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// The span is meant for the pending submission, whose number is stamped on the chunk. Alignment is
// at least 16: with used at 20, the span starts at 32.
vk_span vk_transient(uint64_t len, uint64_t align) {
  if (align < 16) align = 16;
  uint64_t pending = vk_pending_seq();
  if (active >= 0) {
    chunk &c = chunks[(size_t)active];
    uint64_t at = align_up(c.used, align);
    // The first test keeps the subtraction from wrapping when alignment moves the start past the
    // end.
    if (at <= c.size && c.size - at >= len) {
      c.used = at + len;
      c.last_seq = pending;
      return {c.buf, at, c.mapped + at};
    }
  }
  uint64_t done = vk_completed_seq();
  for (size_t i = 0; i < chunks.size(); i++) {
    chunk &c = chunks[i];
    // The active chunk has just proved too full. Another may restart from 0 only when its last
    // submission is complete, and offset 0 meets any alignment.
    if ((int)i == active || c.last_seq > done || c.size < len) continue;
    active = (int)i;
    c.used = len;
    c.last_seq = pending;
    return {c.buf, 0, c.mapped};
  }
  chunks.push_back({});
  chunk *c = &chunks.back();
  // A request above 32 MiB gets a chunk of exactly its own size.
  c->size = len > CHUNK_MIN ? len : CHUNK_MIN;
  VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = c->size;
  bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT |
             VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VmaAllocationCreateInfo ai = {VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT | VMA_ALLOCATION_CREATE_MAPPED_BIT,
                                VMA_MEMORY_USAGE_AUTO};
  VmaAllocationInfo info;
  VK_CHECK(vmaCreateBuffer(g_vk.vma, &bi, &ai, &c->buf, &c->mem, &info));
  c->mapped = (uint8_t *)info.pMappedData;
  c->used = len;
  c->last_seq = pending;
  active = (int)chunks.size() - 1;
  return {c->buf, 0, c->mapped};
}

vk_span vk_transient_copy(const void *src, uint64_t len, uint64_t align) {
  // An empty copy still yields a valid 16-byte span, and src is not read.
  vk_span s = vk_transient(len ? len : 16, align);
  if (len) memcpy(s.ptr, src, len);
  return s;
}

uint64_t vk_transient_chunk_size() { return active >= 0 ? chunks[(size_t)active].size : 0; }

// ---- Read-back ----

void *vk_host_storage_buffer(VkDeviceSize size, VkBuffer *buf, VmaAllocation *mem) {
  VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = size;
  bi.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  VmaAllocationCreateInfo ai = {VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT,
                                VMA_MEMORY_USAGE_AUTO};
  VmaAllocationInfo info;
  // On success the buffer and its allocation belong to the caller.
  if (vmaCreateBuffer(g_vk.vma, &bi, &ai, buf, mem, &info) != VK_SUCCESS) return nullptr;
  return info.pMappedData;
}

// Calls share one buffer and the span starts at 0, so a later read-back overwrites an earlier one.
// Growth goes in 16 MiB steps, 20 MiB giving 32 MiB, and drops the old contents.
vk_span vk_readback(uint64_t size) {
  if (size > readback_buf.cap) {
    if (readback_buf.buf) {
      // Submitted copies may still be writing to the old buffer.
      vk_wait_seq(submit_seq.load());
      vmaDestroyBuffer(g_vk.vma, readback_buf.buf, readback_buf.mem);
      readback_buf = {};
    }
    VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bi.size = align_up(size, READBACK_STEP);
    bi.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VmaAllocationCreateInfo ai = {VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT | VMA_ALLOCATION_CREATE_MAPPED_BIT,
                                  VMA_MEMORY_USAGE_AUTO};
    VmaAllocationInfo info;
    VkBuffer buf;
    VmaAllocation mem;
    VK_CHECK(vmaCreateBuffer(g_vk.vma, &bi, &ai, &buf, &mem, &info));
    readback_buf = {buf, mem, (uint8_t *)info.pMappedData, bi.size};
  }
  return {readback_buf.buf, 0, readback_buf.ptr};
}

uint64_t vk_readback_capacity() { return readback_buf.cap; }
