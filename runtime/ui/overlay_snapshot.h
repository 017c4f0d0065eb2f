// The snapshot of the last built frame's draw data, which the present pass replays: clones of every draw
// list in memory of its own, and the font atlas set its commands were built with.
#pragma once
#include <imgui.h>
#include <vulkan/vulkan.h>

#include <vector>

struct Snapshot {
  ImDrawData data;
  std::vector<ImDrawList *> lists;
  VkDescriptorSet atlas = VK_NULL_HANDLE;
};
extern Snapshot g_snap;  // guarded by g_snap_lock
void snapshot_clear(Snapshot &s);
// Replaces the snapshot with clones of the draw data's lists (null: an empty snapshot), with the
// atlas set the frame was built with.
void snapshot_publish(const ImDrawData *data);
