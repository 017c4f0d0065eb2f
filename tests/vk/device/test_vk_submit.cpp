// Numbered submissions on lavapipe: which calls use a number, the fence and wait numbers the graphics
// API gets, the upload buffer running before the main one, transient and read-back memory, and a GPU
// that never finishes (fatal, never taken as done). Lavapipe never refuses a descriptor set, so the
// exhaustion of the 32 pools cannot be reached here.
#include <cstring>

#include "vk/vk_fixture.h"

namespace {

// Records a fill of `value` over the first `len` bytes of the read-back buffer into the main buffer.
void fill_readback(uint64_t len, uint32_t value) {
  vk_span rb = vk_readback(len);
  vkCmdFillBuffer(vk_cmd(), rb.buf, 0, len, value);
}

TEST(VkSubmit, NumbersFencesAndWaits) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    vk_lock();
    CHILD_CHECK(vk_pending_seq() == 1);
    vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);  // nothing recorded: no number used
    CHILD_CHECK(vk_pending_seq() == 1);
    CHILD_CHECK(renderer_fence_seq() == 0);
    fill_readback(64, 1);
    CHILD_CHECK(renderer_fence_seq() == 1);  // recording counts for the fence
    vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
    CHILD_CHECK(vk_pending_seq() == 2);
    CHILD_CHECK(renderer_fence_seq() == 1);
    vk_unlock();
    renderer_wait_seq(1000);  // above what was submitted: waits for submission 1 only
    CHILD_CHECK(vk_completed_seq() >= 1);
    renderer_wait_seq(0);
    renderer_flush();  // nothing recorded: submits nothing
    CHILD_CHECK(vk_pending_seq() == 2);
    return 0;
  });
  EXPECT_VK_OK(r);
}

TEST(VkSubmit, UploadsLandBeforeTheMainBuffer) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    vk_lock();
    vk_span src = vk_transient(256, 16);
    vk_span rb = vk_readback(256);
    // Main first in recording order, upload first in execution: the copy must see the fill.
    VkBufferCopy region = {src.offset, 0, 256};
    vkCmdCopyBuffer(vk_cmd(), src.buf, rb.buf, 1, &region);
    vkCmdFillBuffer(vk_upload_cmd(), src.buf, src.offset, 256, 0x5a5a5a5a);
    vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
    vk_unlock();
    renderer_sync();
    for (int i = 0; i < 256; i++) CHILD_CHECK(rb.ptr[i] == 0x5a);
    return 0;
  });
  EXPECT_VK_OK(r);
}

TEST(VkSubmit, TransientChunksAndTheReadbackBuffer) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    vk_lock();
    vk_span a = vk_transient(100, 16);
    CHILD_CHECK(vk_transient_chunk_size() == 32ull << 20);
    vk_span b = vk_transient(8, 256);  // same chunk, aligned
    CHILD_CHECK(b.buf == a.buf && b.offset == 256);
    vk_span z = vk_transient_copy(nullptr, 0, 16);  // a zero length still reserves 16 bytes
    CHILD_CHECK(z.buf == a.buf && z.offset == 272);
    uint8_t bytes[40];
    for (int i = 0; i < 40; i++) bytes[i] = (uint8_t)(i * 7);
    vk_span c = vk_transient_copy(bytes, 40, 16);
    CHILD_CHECK(memcmp(c.ptr, bytes, 40) == 0 && c.offset == 288);
    vk_transient(33ull << 20, 16);  // larger than a chunk: a chunk of exactly its size
    CHILD_CHECK(vk_transient_chunk_size() == 33ull << 20);
    vk_span rb = vk_readback(17ull << 20);
    CHILD_CHECK(vk_readback_capacity() == 32ull << 20);
    vkCmdFillBuffer(vk_cmd(), rb.buf, (17ull << 20) - 64, 64, 0x01020304);
    vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
    vk_unlock();
    renderer_sync();
    uint32_t v;
    memcpy(&v, rb.ptr + (17ull << 20) - 4, 4);
    CHILD_CHECK(v == 0x01020304);
    // Once its last submission is complete, the first chunk is used again from its start.
    vk_lock();
    vk_span d = vk_transient(1ull << 20, 16);
    CHILD_CHECK(d.buf == a.buf && d.offset == 0);
    vk_unlock();
    return 0;
  });
  EXPECT_VK_OK(r);
}

VkResult never_semaphores(VkDevice, const VkSemaphoreWaitInfo *, uint64_t) { return VK_TIMEOUT; }
VkResult never_fences(VkDevice, uint32_t, const VkFence *, VkBool32, uint64_t) { return VK_TIMEOUT; }

// A GPU that does not finish in time must stop the program: callers would reuse what it still holds.
TEST(VkSubmit, AGpuThatNeverFinishesIsFatal) {
  VK_NEED_DISPLAY();
  for (const char *mode : {"VORN_VK_X=0", "VORN_VK11=1"}) {
    temp_dir dir;
    vk_case c;
    c.env = {mode};
    child_result r = vk_run(dir, c, [] {
      g_vk.wait_semaphores = never_semaphores;
      vk_wait_fences_fn = never_fences;
      vk_lock();
      fill_readback(64, 1);
      vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
      vk_unlock();
      renderer_sync();
      log_printf("FAIL: taken as complete\n");
      return 0;
    });
    EXPECT_EQ(r.exit_code, 20) << mode << r.output;
    EXPECT_TRUE(r.has_line("FATAL: [vk] GPU did not finish submission 1 within 10 s (device lost?)\n")) << r.output;
    EXPECT_FALSE(r.has_line("FAIL:")) << r.output;
  }
}

}  // namespace
