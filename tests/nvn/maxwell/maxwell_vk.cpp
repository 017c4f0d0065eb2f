/*
 * Runs SPIR-V on lavapipe with the Khronos validation layer on, as one compute dispatch or one
 * full-target draw, and brings the results back to the CPU. A process-wide harness holds the
 * device, queue and command pool, while a run object owns what a single execution creates. A run
 * binds its resources, builds a pipeline, records and submits commands, waits, and then copies
 * storage buffers back into the caller's bindings. Vulkan errors are thrown as exceptions, and
 * validation messages become test failures.
 */
#include "nvn/maxwell/maxwell_vk.h"

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "vornshader_check.h"

// The failed call's own source text goes into the exception, along with the numeric result. The
// do/while form makes the macro a single statement, so it can follow an if without braces.
#define VK(call)                                                                                      \
  do {                                                                                                \
    VkResult vr_ = (call);                                                                            \
    if (vr_ != VK_SUCCESS) throw std::runtime_error(std::string(#call) + " failed: " + std::to_string(vr_)); \
  } while (0)

namespace {

// Shared by every run and not destroyed by this code. Keeping one instance and device spares each
// test the cost of creating them.
struct harness {
  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  VkPhysicalDevice phys = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  uint32_t family = 0;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties mem{};
};

// Counts the validation messages that were not let through. Each run remembers the value at its
// start and compares it at its end.
int messages = 0;

VKAPI_ATTR VkBool32 VKAPI_CALL on_message(VkDebugUtilsMessageSeverityFlagBitsEXT, VkDebugUtilsMessageTypeFlagsEXT,
                                          const VkDebugUtilsMessengerCallbackDataEXT *data, void *) {
  // This layer's built-in SPIR-V check warns about the Invariant decoration that glslang puts on the
  // gl_PerVertex member for "invariant gl_Position;" (standalone spirv-val accepts the same module).
  // That line is part of every vertex shader's interface, so this one warning is let through.
  if (data->pMessage && strstr(data->pMessage, "Decoration not allowed on struct members: SpvDecorationInvariant"))
    return VK_FALSE;
  // Counted as well as reported, so the run in progress can also be marked as failed. Returning
  // VK_FALSE lets the Vulkan call that caused the message continue.
  messages++;
  ADD_FAILURE() << "validation: " << (data->pMessage ? data->pMessage : "?");
  return VK_FALSE;
}

// The static is built on the first call. If the setup throws, it stays uninitialised and the next
// call tries again.
harness &get() {
  static harness h = [] {
    harness h;
    // The Vulkan loader reads this variable while creating the instance, so it has to be set
    // first. The last argument replaces a value already present, which keeps the tests on lavapipe
    // whatever the environment says.
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "maxwell-tests";
    app.apiVersion = VK_API_VERSION_1_1;
    const char *layers[] = {"VK_LAYER_KHRONOS_validation"};
    const char *exts[] = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME};
    VkDebugUtilsMessengerCreateInfoEXT dbg{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
    dbg.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    dbg.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                      VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    dbg.pfnUserCallback = on_message;
    VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    // Chaining the messenger settings here covers vkCreateInstance itself; the separate messenger
    // below can exist only after the instance does.
    ici.pNext = &dbg;
    ici.pApplicationInfo = &app;
    ici.enabledLayerCount = 1;
    ici.ppEnabledLayerNames = layers;
    ici.enabledExtensionCount = 1;
    ici.ppEnabledExtensionNames = exts;
    VK(vkCreateInstance(&ici, nullptr, &h.instance));
    auto create_messenger =
        (PFN_vkCreateDebugUtilsMessengerEXT)vkGetInstanceProcAddr(h.instance, "vkCreateDebugUtilsMessengerEXT");
    if (create_messenger) VK(create_messenger(h.instance, &dbg, nullptr, &h.messenger));
    uint32_t n = 1;
    // Room for one device is enough. With several present the call returns VK_INCOMPLETE, which is
    // accepted, and the first device is used.
    VkResult er = vkEnumeratePhysicalDevices(h.instance, &n, &h.phys);
    if ((er != VK_SUCCESS && er != VK_INCOMPLETE) || n == 0) throw std::runtime_error("no Vulkan device (lavapipe)");
    vkGetPhysicalDeviceMemoryProperties(h.phys, &h.mem);
    uint32_t qn = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(h.phys, &qn, nullptr);
    std::vector<VkQueueFamilyProperties> qs(qn);
    vkGetPhysicalDeviceQueueFamilyProperties(h.phys, &qn, qs.data());
    // One queue serves both mxv_compute and mxv_fragment, so its family must support both kinds of
    // work.
    for (uint32_t i = 0; i < qn; i++)
      if ((qs[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) && (qs[i].queueFlags & VK_QUEUE_COMPUTE_BIT)) {
        h.family = i;
        break;
      }
    float prio = 1.0f;
    VkDeviceQueueCreateInfo qci{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    qci.queueFamilyIndex = h.family;
    qci.queueCount = 1;
    qci.pQueuePriorities = &prio;
    VkPhysicalDeviceFeatures have{}, want{};
    vkGetPhysicalDeviceFeatures(h.phys, &have);
    // Only features the device reports are requested, since vkCreateDevice fails when asked for
    // one that is not supported.
    want.shaderInt64 = have.shaderInt64;
    want.fragmentStoresAndAtomics = have.fragmentStoresAndAtomics;
    want.vertexPipelineStoresAndAtomics = have.vertexPipelineStoresAndAtomics;
    want.imageCubeArray = have.imageCubeArray;
    VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    dci.pEnabledFeatures = &want;
    VK(vkCreateDevice(h.phys, &dci, nullptr, &h.device));
    vkGetDeviceQueue(h.device, h.family, 0, &h.queue);
    VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pci.queueFamilyIndex = h.family;
    pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    VK(vkCreateCommandPool(h.device, &pci, nullptr, &h.pool));
    return h;
  }();
  return h;
}

// Bit i of bits says whether memory type i is allowed for the resource: with bits = 6, type 0 is
// skipped and types 1 and 2 are tried. Coherent memory is required because the code reads and
// writes mappings without flushing or invalidating them.
uint32_t host_memory_type(const harness &h, uint32_t bits) {
  VkMemoryPropertyFlags want = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  for (uint32_t i = 0; i < h.mem.memoryTypeCount; i++)
    if ((bits >> i & 1) && (h.mem.memoryTypes[i].propertyFlags & want) == want) return i;
  throw std::runtime_error("no host-visible memory type");
}

// A plain set of handles with no destructor: copies refer to the same buffer, so exactly one of
// them may go to free_buffer.
struct buffer {
  VkBuffer buf = VK_NULL_HANDLE;
  VkDeviceMemory mem = VK_NULL_HANDLE;
  void *map = nullptr;
  VkDeviceSize size = 0;
};

// Creates a buffer that stays mapped for its whole life. The size must not be zero, which Vulkan
// forbids, so callers with possibly empty data round it up.
buffer make_buffer(harness &h, VkDeviceSize size, VkBufferUsageFlags usage) {
  buffer b;
  b.size = size;
  VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bci.size = size;
  bci.usage = usage;
  VK(vkCreateBuffer(h.device, &bci, nullptr, &b.buf));
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(h.device, b.buf, &req);
  VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  mai.allocationSize = req.size;
  mai.memoryTypeIndex = host_memory_type(h, req.memoryTypeBits);
  VK(vkAllocateMemory(h.device, &mai, nullptr, &b.mem));
  VK(vkBindBufferMemory(h.device, b.buf, b.mem, 0));
  VK(vkMapMemory(h.device, b.mem, 0, VK_WHOLE_SIZE, 0, &b.map));
  // New device memory has undefined contents. Clearing it gives programs the same starting bytes
  // in every run.
  memset(b.map, 0, size);
  return b;
}

// Freeing the memory also ends its mapping, so no separate unmap is needed. The GPU must have
// finished with the buffer by then.
void free_buffer(harness &h, buffer &b) {
  vkDestroyBuffer(h.device, b.buf, nullptr);
  vkFreeMemory(h.device, b.mem, nullptr);
}

// A one-time command buffer, begun.
VkCommandBuffer begin_commands(harness &h) {
  VkCommandBufferAllocateInfo cai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  cai.commandPool = h.pool;
  cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  cai.commandBufferCount = 1;
  VkCommandBuffer cmd;
  VK(vkAllocateCommandBuffers(h.device, &cai, &cmd));
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  VK(vkBeginCommandBuffer(cmd, &bi));
  return cmd;
}

// Waiting for the whole queue takes the place of a fence. After it returns, the command buffer can
// be freed and its resources read or destroyed.
void end_submit_wait(harness &h, VkCommandBuffer cmd) {
  VK(vkEndCommandBuffer(cmd));
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cmd;
  VK(vkQueueSubmit(h.queue, 1, &si, VK_NULL_HANDLE));
  VK(vkQueueWaitIdle(h.queue));
}

VkDeviceMemory bind_image_memory(harness &h, VkImage img) {
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(h.device, img, &req);
  VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  mai.allocationSize = req.size;
  // The first allowed type will do, because images are never mapped: their data passes through
  // buffers. Vulkan sets at least one bit, so the search ends.
  mai.memoryTypeIndex = 0;
  while (!(req.memoryTypeBits >> mai.memoryTypeIndex & 1)) mai.memoryTypeIndex++;
  VkDeviceMemory mem;
  VK(vkAllocateMemory(h.device, &mai, nullptr, &mem));
  VK(vkBindImageMemory(h.device, img, mem, 0));
  return mem;
}

struct texture_image {
  VkImage img = VK_NULL_HANDLE;
  VkDeviceMemory mem = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  VkSampler sampler = VK_NULL_HANDLE;
};

// These numbers are the cube and cube array entries of the view table in make_texture.
bool is_cube(uint8_t type) { return type == 3 || type == 5; }

// Creates the image, fills every level from the texels and leaves it ready for sampling.
texture_image make_texture(harness &h, const mxv_texture &t) {
  // Indexed directly by the texture's type, which must therefore lie between 0 and 6.
  static const VkImageViewType views[7] = {VK_IMAGE_VIEW_TYPE_1D,       VK_IMAGE_VIEW_TYPE_2D,         VK_IMAGE_VIEW_TYPE_3D,
                                           VK_IMAGE_VIEW_TYPE_CUBE,     VK_IMAGE_VIEW_TYPE_2D_ARRAY,   VK_IMAGE_VIEW_TYPE_CUBE_ARRAY,
                                           VK_IMAGE_VIEW_TYPE_1D_ARRAY};
  // A shadow texture has one float per texel and is compared as depth; other textures have four
  // floats per texel. The texel size used for the upload below has to agree with this.
  const VkFormat fmt = t.shadow ? VK_FORMAT_D32_SFLOAT : VK_FORMAT_R32G32B32A32_SFLOAT;
  const VkImageAspectFlags aspect = t.shadow ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
  const bool three_d = t.type == 2, one_d = t.type == 0 || t.type == 6;
  // For a 3D texture the layers field is the depth and the image has one array layer. For cubes it
  // counts faces, so a single cube needs 6.
  const uint32_t layers = three_d ? 1 : t.layers;
  texture_image im;
  VkImageCreateInfo ici{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ici.flags = is_cube(t.type) ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0;
  ici.imageType = three_d ? VK_IMAGE_TYPE_3D : one_d ? VK_IMAGE_TYPE_1D : VK_IMAGE_TYPE_2D;
  ici.format = fmt;
  ici.extent = {t.width, one_d ? 1 : t.height, three_d ? t.layers : 1};
  ici.mipLevels = t.levels;
  ici.arrayLayers = layers;
  ici.samples = VK_SAMPLE_COUNT_1_BIT;
  ici.tiling = VK_IMAGE_TILING_OPTIMAL;
  ici.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  VK(vkCreateImage(h.device, &ici, nullptr, &im.img));
  im.mem = bind_image_memory(h, im.img);
  VkImageViewCreateInfo vci{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vci.image = im.img;
  vci.viewType = views[t.type];
  vci.format = fmt;
  vci.subresourceRange = {aspect, 0, t.levels, 0, layers};
  VK(vkCreateImageView(h.device, &vci, nullptr, &im.view));
  VkSamplerCreateInfo sci{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  // Nearest filtering and edge clamping make a sample return one stored texel unblended, so a test
  // can expect exact values.
  sci.magFilter = sci.minFilter = VK_FILTER_NEAREST;
  sci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  sci.addressModeU = sci.addressModeV = sci.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  sci.compareEnable = t.shadow;
  sci.compareOp = VK_COMPARE_OP_LESS_OR_EQUAL;
  // The highest level is levels - 1, so this limit does not keep a shader from reaching any of
  // them.
  sci.maxLod = (float)t.levels;
  VK(vkCreateSampler(h.device, &sci, nullptr, &im.sampler));

  // Upload through a staging buffer in a command buffer of its own.
  const size_t texel_bytes = t.shadow ? 4 : 16;
  // The minimum of 16 bytes avoids a zero-sized buffer when there are no texels.
  buffer staging = make_buffer(h, std::max<VkDeviceSize>(t.texels.size() * 4, 16), VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
  memcpy(staging.map, t.texels.data(), t.texels.size() * 4);
  std::vector<VkBufferImageCopy> copies;
  VkDeviceSize at = 0;
  // Levels lie one after another without gaps, each holding all its layers. A 4x4 2D colour
  // texture with one layer and three levels has offsets 0, 256 and 320 and needs 336 bytes.
  for (uint32_t l = 0; l < t.levels; l++) {
    VkBufferImageCopy c{};
    c.bufferOffset = at;
    c.imageSubresource = {aspect, l, 0, layers};
    c.imageExtent = {std::max(t.width >> l, 1u), one_d ? 1 : std::max(t.height >> l, 1u), three_d ? std::max(t.layers >> l, 1u) : 1};
    copies.push_back(c);
    at += mxv_level_texels(t, l) * texel_bytes;
  }
  // Checked before anything is recorded, so the copy cannot read past the staging data. Extra
  // texels at the end are ignored.
  if (at > t.texels.size() * 4) throw std::runtime_error("texture data shorter than its levels");
  VkCommandBuffer cmd = begin_commands(h);
  VkImageMemoryBarrier ib{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  ib.srcQueueFamilyIndex = ib.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  ib.image = im.img;
  ib.subresourceRange = vci.subresourceRange;
  // An undefined old layout lets the driver discard the contents, which is fine because the copies
  // fill every level.
  ib.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  ib.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  ib.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                       &ib);
  vkCmdCopyBufferToImage(cmd, staging.buf, im.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, (uint32_t)copies.size(),
                         copies.data());
  // The second barrier makes the copied texels visible to shader reads in any stage and moves the
  // image to the layout that bind writes into the descriptor.
  ib.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  ib.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  ib.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  ib.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0, nullptr, 1,
                       &ib);
  // The copy must be complete before the staging buffer and the command buffer are freed.
  end_submit_wait(h, cmd);
  vkFreeCommandBuffers(h.device, h.pool, 1, &cmd);
  free_buffer(h, staging);
  return im;
}

// The view goes before the image it refers to. As with buffers, the GPU must be idle.
void free_image(harness &h, texture_image &im) {
  vkDestroySampler(h.device, im.sampler, nullptr);
  vkDestroyImageView(h.device, im.view, nullptr);
  vkDestroyImage(h.device, im.img, nullptr);
  vkFreeMemory(h.device, im.mem, nullptr);
}

// Everything one run creates, destroyed in one place.
struct run {
  harness &h;
  std::vector<buffer> buffers;
  std::vector<texture_image> images;
  // Slot i is the layout of descriptor set i. Both are created even when the pipeline layout uses
  // only the first.
  VkDescriptorSetLayout layouts[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE};
  VkPipelineLayout playout = VK_NULL_HANDLE;
  VkDescriptorPool dpool = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  std::vector<VkShaderModule> modules;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkRenderPass pass = VK_NULL_HANDLE;
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory image_mem = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  VkFramebuffer fb = VK_NULL_HANDLE;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  // Taken when the run is constructed, so messages from its own setup count against it but those
  // of earlier runs do not.
  int messages_before = messages;

  explicit run(harness &hh) : h(hh) {}
  // Also cleans up after an exception halfway through setup: handles not yet created are still
  // null, and Vulkan's destroy calls ignore null.
  ~run() {
    VkDevice d = h.device;
    // An exception may arrive after work was submitted, so nothing is destroyed until the device
    // is idle.
    vkDeviceWaitIdle(d);
    if (cmd) vkFreeCommandBuffers(d, h.pool, 1, &cmd);
    vkDestroyFramebuffer(d, fb, nullptr);
    vkDestroyImageView(d, view, nullptr);
    vkDestroyImage(d, image, nullptr);
    vkFreeMemory(d, image_mem, nullptr);
    vkDestroyRenderPass(d, pass, nullptr);
    vkDestroyPipeline(d, pipeline, nullptr);
    for (auto m : modules) vkDestroyShaderModule(d, m, nullptr);
    // Destroying the pool also frees the descriptor set allocated from it.
    vkDestroyDescriptorPool(d, dpool, nullptr);
    vkDestroyPipelineLayout(d, playout, nullptr);
    for (auto l : layouts) vkDestroyDescriptorSetLayout(d, l, nullptr);
    for (auto &b : buffers) free_buffer(h, b);
    for (auto &im : images) free_image(h, im);
  }

  // The size is in bytes while the vector counts 32-bit words. The module is stored in the run,
  // which destroys it, so callers must not.
  VkShaderModule module(const std::vector<uint32_t> &spirv) {
    VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    ci.codeSize = spirv.size() * 4;
    ci.pCode = spirv.data();
    VkShaderModule m;
    VK(vkCreateShaderModule(h.device, &ci, nullptr, &m));
    modules.push_back(m);
    return m;
  }

  // The translated stage's set (index `set_index`) with one buffer per binding; lower sets stay empty.
  void bind(std::vector<mxv_binding> &bindings, uint32_t set_index, VkShaderStageFlags stages,
            const std::vector<mxv_texture> *textures) {
    std::vector<VkDescriptorSetLayoutBinding> lb;
    uint32_t ubos = 0, ssbos = 0, samplers = textures ? (uint32_t)textures->size() : 0;
    if (textures)
      for (const auto &t : *textures) {
        VkDescriptorSetLayoutBinding x{};
        x.binding = t.binding;
        x.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        x.descriptorCount = 1;
        x.stageFlags = stages;
        lb.push_back(x);
        // Images are added in the order of the textures, and the descriptor writes below rely on
        // the two lists sharing an index.
        images.push_back(make_texture(h, t));
      }
    for (const auto &b : bindings) {
      VkDescriptorSetLayoutBinding x{};
      x.binding = b.binding;
      x.descriptorType = b.storage ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
      x.descriptorCount = 1;
      x.stageFlags = stages;
      lb.push_back(x);
      (b.storage ? ssbos : ubos)++;
    }
    VkDescriptorSetLayoutCreateInfo lci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    // At this point the create info names no bindings, so this layout is the empty one. The same
    // structure is then filled in for the real set.
    VK(vkCreateDescriptorSetLayout(h.device, &lci, nullptr, &layouts[0]));
    lci.bindingCount = (uint32_t)lb.size();
    lci.pBindings = lb.data();
    VK(vkCreateDescriptorSetLayout(h.device, &lci, nullptr, &layouts[1]));
    // The real layout was made in slot 1, where fragment programs need it. Compute uses set 0, so
    // the two trade places; with set index 1, slot 0 stays as the empty lower set.
    if (set_index == 0) std::swap(layouts[0], layouts[1]);
    VkPipelineLayoutCreateInfo plci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    plci.setLayoutCount = set_index + 1;
    plci.pSetLayouts = layouts;
    VK(vkCreatePipelineLayout(h.device, &plci, nullptr, &playout));
    // One extra descriptor of each type keeps the counts above zero, as Vulkan requires, when a
    // program has no resource of that type.
    VkDescriptorPoolSize sizes[3] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, ubos + 1},
                                     {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, ssbos + 1},
                                     {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, samplers + 1}};
    VkDescriptorPoolCreateInfo dpci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    dpci.maxSets = 1;
    dpci.poolSizeCount = 3;
    dpci.pPoolSizes = sizes;
    VK(vkCreateDescriptorPool(h.device, &dpci, nullptr, &dpool));
    VkDescriptorSetAllocateInfo dsai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    dsai.descriptorPool = dpool;
    dsai.descriptorSetCount = 1;
    dsai.pSetLayouts = &layouts[set_index];
    VK(vkAllocateDescriptorSets(h.device, &dsai, &set));
    // Both info lists get their full size here because the writes store pointers to their
    // elements. Growing them later could move the elements and leave those pointers dangling.
    std::vector<VkDescriptorBufferInfo> infos(bindings.size());
    std::vector<VkDescriptorImageInfo> image_infos(images.size());
    std::vector<VkWriteDescriptorSet> writes;
    for (size_t i = 0; i < images.size(); i++) {
      image_infos[i] = {images[i].sampler, images[i].view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
      VkWriteDescriptorSet wd{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      wd.dstSet = set;
      wd.dstBinding = (*textures)[i].binding;
      wd.descriptorCount = 1;
      wd.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
      wd.pImageInfo = &image_infos[i];
      writes.push_back(wd);
    }
    for (size_t i = 0; i < bindings.size(); i++) {
      const auto &b = bindings[i];
      // A binding without data still gets a 16-byte buffer, since Vulkan allows no empty ones.
      VkDeviceSize size = b.data.empty() ? 16 : b.data.size() * 4;
      buffer buf = make_buffer(h, size, b.storage ? VK_BUFFER_USAGE_STORAGE_BUFFER_BIT : VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
      memcpy(buf.map, b.data.data(), b.data.size() * 4);
      // Buffer i belongs to binding i, the rule read_back depends on. Other buffers may only be
      // appended after these.
      buffers.push_back(buf);
      infos[i] = {buf.buf, 0, VK_WHOLE_SIZE};
      VkWriteDescriptorSet wd{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      wd.dstSet = set;
      wd.dstBinding = b.binding;
      wd.descriptorCount = 1;
      wd.descriptorType = b.storage ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
      wd.pBufferInfo = &infos[i];
      writes.push_back(wd);
    }
    vkUpdateDescriptorSets(h.device, (uint32_t)writes.size(), writes.data(), 0, nullptr);
  }

  void begin() { cmd = begin_commands(h); }

  // Makes the last writes (of the given stage and access) visible to the host, submits and waits.
  void submit_and_wait(VkPipelineStageFlags stage, VkAccessFlags access) {
    // Waiting for the queue alone does not make shader or copy writes visible to the CPU; the
    // barrier to the host stage does. It has to be recorded before the command buffer ends.
    VkMemoryBarrier mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    mb.srcAccessMask = access;
    mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(cmd, stage, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &mb, 0, nullptr, 0, nullptr);
    end_submit_wait(h, cmd);
  }

  // Only storage buffers can have changed, so uniform data is left alone. The copy length is that
  // of the caller's vector, which must not be resized between bind and this call.
  void read_back(std::vector<mxv_binding> &bindings) {
    for (size_t i = 0; i < bindings.size(); i++)
      if (bindings[i].storage) memcpy(bindings[i].data.data(), buffers[i].map, bindings[i].data.size() * 4);
  }
};

}  // namespace

// Only a 3D texture's depth shrinks with the level; array layers keep their count. At level 1, an
// 8x8 texture with layers = 4 has 4 * 4 * 2 = 32 texels as 3D and 4 * 4 * 4 = 64 as a 2D array.
size_t mxv_level_texels(const mxv_texture &t, uint32_t level) {
  size_t w = std::max(t.width >> level, 1u);
  size_t h = (t.type == 0 || t.type == 6) ? 1 : std::max(t.height >> level, 1u);
  size_t d = t.type == 2 ? std::max(t.layers >> level, 1u) : t.layers;
  return w * h * d;
}

std::vector<mxv_binding> mxv_bindings_for(const translation_result *r, const std::vector<std::vector<uint32_t>> &cb,
                                          size_t gmem_words) {
  std::vector<mxv_binding> out;
  for (uint32_t i = 0; i < 18; i++)
    if (r->cbuf_mask >> i & 1) {
      // Each constant buffer the program uses gets the full 64 KiB, or 16,384 words. Shorter input
      // is padded with zeros, longer input is cut, and a buffer the caller did not supply is all
      // zero.
      mxv_binding b{i, false, std::vector<uint32_t>(65536 / 4, 0)};
      if (i < cb.size()) std::copy(cb[i].begin(), cb[i].begin() + std::min(cb[i].size(), b.data.size()), b.data.begin());
      out.push_back(b);
    }
  // A count of zero selects 64 words, so a program that uses global memory always has a buffer
  // behind it.
  if (r->uses_gmem) out.push_back({17, true, std::vector<uint32_t>(gmem_words ? gmem_words : 64, 0)});
  // The remaining bindings start as zeros. A caller that needs other values can change them
  // through mxv_find before the run.
  if (r->uses_rscale) out.push_back({18, false, std::vector<uint32_t>(67 * 4, 0)});
  if (r->uses_tint) out.push_back({19, false, std::vector<uint32_t>(8, 0)});
  if (r->uses_gfast) {
    out.push_back({20, false, std::vector<uint32_t>(17 * 4, 0)});
    out.push_back({21, true, std::vector<uint32_t>(64, 0)});
  }
  return out;
}

// The pointer refers into the vector and becomes invalid when the vector grows. Null means the
// program has no such binding.
mxv_binding *mxv_find(std::vector<mxv_binding> &b, uint32_t binding) {
  for (auto &x : b)
    if (x.binding == binding) return &x;
  return nullptr;
}

// Dispatches one workgroup and updates the storage bindings in place, so the caller finds the
// results in the same vector it passed in.
void mxv_compute(const std::vector<uint32_t> &spirv, std::vector<mxv_binding> &bindings, uint32_t local_x,
                 const std::vector<mxv_texture> *textures) {
  harness &h = get();
  run r(h);
  r.bind(bindings, 0, VK_SHADER_STAGE_COMPUTE_BIT, textures);
  uint32_t sizes[3] = {local_x, 1, 1};
  // Specialization constants 0, 1 and 2 take the three sizes from byte offsets 0, 4 and 8, which
  // lets local_x vary without translating again.
  VkSpecializationMapEntry entries[3] = {{0, 0, 4}, {1, 4, 4}, {2, 8, 4}};
  VkSpecializationInfo spec{3, entries, sizeof sizes, sizes};
  VkComputePipelineCreateInfo cpci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  cpci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  cpci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  cpci.stage.module = r.module(spirv);
  cpci.stage.pName = "main";
  cpci.stage.pSpecializationInfo = &spec;
  cpci.layout = r.playout;
  VK(vkCreateComputePipelines(h.device, VK_NULL_HANDLE, 1, &cpci, nullptr, &r.pipeline));
  r.begin();
  vkCmdBindPipeline(r.cmd, VK_PIPELINE_BIND_POINT_COMPUTE, r.pipeline);
  vkCmdBindDescriptorSets(r.cmd, VK_PIPELINE_BIND_POINT_COMPUTE, r.playout, 0, 1, &r.set, 0, nullptr);
  vkCmdDispatch(r.cmd, 1, 1, 1);
  r.submit_and_wait(VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT);
  r.read_back(bindings);
  // Messages raised while the run object is being destroyed come after this check, but on_message
  // still reports them.
  EXPECT_EQ(messages, r.messages_before) << "validation messages during the run";
}

// Three vertices without any vertex buffer: indices 0, 1 and 2 give the positions (-1, -1), (3,
// -1) and (-1, 3). This one triangle covers the whole target, so each pixel is shaded once and no
// diagonal edge crosses the picture.
static const char *fullscreen_vs =
    "#version 460\n"
    "void main() { vec2 p = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);\n"
    "  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0); }\n";

// Draws three vertices into a target of four 32-bit components and returns the pixels row by row,
// four words each. Storage bindings are updated in place, as in mxv_compute. With a float target
// the words are the bits of the floats.
std::vector<uint32_t> mxv_fragment(const std::vector<uint32_t> &spirv, std::vector<mxv_binding> &bindings,
                                   uint32_t width, uint32_t height, bool float_target,
                                   const std::vector<uint32_t> *vertex_spirv, const std::vector<mxv_texture> *textures) {
  harness &h = get();
  run r(h);
  // Fragment resources live in set 1, so bind leaves set 0 empty and the draw below binds from
  // index 1.
  r.bind(bindings, 1, VK_SHADER_STAGE_FRAGMENT_BIT, textures);
  std::vector<uint32_t> vs;
  std::string err;
  if (vertex_spirv) vs = *vertex_spirv;
  else if (!vornshader_compile(fullscreen_vs, 0, &vs, &err)) throw std::runtime_error(err);
  // The format must match the type of the fragment program's output, because Vulkan does not
  // convert between float and integer outputs.
  const VkFormat fmt = float_target ? VK_FORMAT_R32G32B32A32_SFLOAT : VK_FORMAT_R32G32B32A32_UINT;
  VkImageCreateInfo ici{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ici.imageType = VK_IMAGE_TYPE_2D;
  ici.format = fmt;
  ici.extent = {width, height, 1};
  ici.mipLevels = 1;
  ici.arrayLayers = 1;
  ici.samples = VK_SAMPLE_COUNT_1_BIT;
  ici.tiling = VK_IMAGE_TILING_OPTIMAL;
  ici.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  VK(vkCreateImage(h.device, &ici, nullptr, &r.image));
  r.image_mem = bind_image_memory(h, r.image);
  VkImageViewCreateInfo vci{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vci.image = r.image;
  vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vci.format = fmt;
  vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VK(vkCreateImageView(h.device, &vci, nullptr, &r.view));
  VkAttachmentDescription att{};
  att.format = fmt;
  att.samples = VK_SAMPLE_COUNT_1_BIT;
  att.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  att.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  att.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  att.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  // The render pass itself moves the image to the copy source layout, so no image barrier is
  // recorded before the copy.
  att.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription sub{};
  sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  sub.colorAttachmentCount = 1;
  sub.pColorAttachments = &ref;
  // Makes the colour writes finish and become visible to the copy that follows the render pass.
  VkSubpassDependency dep{};
  dep.srcSubpass = 0;
  dep.dstSubpass = VK_SUBPASS_EXTERNAL;
  dep.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  dep.dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
  dep.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  dep.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  VkRenderPassCreateInfo rpci{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
  rpci.attachmentCount = 1;
  rpci.pAttachments = &att;
  rpci.subpassCount = 1;
  rpci.pSubpasses = &sub;
  rpci.dependencyCount = 1;
  rpci.pDependencies = &dep;
  VK(vkCreateRenderPass(h.device, &rpci, nullptr, &r.pass));
  VkFramebufferCreateInfo fci{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
  fci.renderPass = r.pass;
  fci.attachmentCount = 1;
  fci.pAttachments = &r.view;
  fci.width = width;
  fci.height = height;
  fci.layers = 1;
  VK(vkCreateFramebuffer(h.device, &fci, nullptr, &r.fb));

  VkPipelineShaderStageCreateInfo stages[2] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                               {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = r.module(vs);
  stages[0].pName = "main";
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = r.module(spirv);
  stages[1].pName = "main";
  // There are no vertex attributes, so a vertex program passed by the caller also has to work from
  // the vertex index or its constants.
  VkPipelineVertexInputStateCreateInfo vin{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkViewport vp{0, 0, (float)width, (float)height, 0, 1};
  VkRect2D sc{{0, 0}, {width, height}};
  VkPipelineViewportStateCreateInfo vps{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  vps.viewportCount = 1;
  vps.pViewports = &vp;
  vps.scissorCount = 1;
  vps.pScissors = &sc;
  VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  rs.polygonMode = VK_POLYGON_MODE_FILL;
  // Without culling, the winding order of the caller's triangle does not matter.
  rs.cullMode = VK_CULL_MODE_NONE;
  rs.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState cba{};
  // All four components are written, and blending stays off through the zeroed fields, so the
  // target receives exactly what the shader outputs.
  cba.colorWriteMask = 0xF;
  VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  cb.attachmentCount = 1;
  cb.pAttachments = &cba;
  VkGraphicsPipelineCreateInfo gpci{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  gpci.stageCount = 2;
  gpci.pStages = stages;
  gpci.pVertexInputState = &vin;
  gpci.pInputAssemblyState = &ia;
  gpci.pViewportState = &vps;
  gpci.pRasterizationState = &rs;
  gpci.pMultisampleState = &ms;
  gpci.pColorBlendState = &cb;
  gpci.layout = r.playout;
  gpci.renderPass = r.pass;
  VK(vkCreateGraphicsPipelines(h.device, VK_NULL_HANDLE, 1, &gpci, nullptr, &r.pipeline));

  // Each pixel takes 16 bytes. The run owns the buffer from here on, and it is appended after the
  // binding buffers so that their indices stay valid.
  buffer out = make_buffer(h, (VkDeviceSize)width * height * 16, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  r.buffers.push_back(out);
  r.begin();
  // Pixels that the program discards or the triangle misses keep this marker, -1.0 or 0xDEADBEEF,
  // and can be told from pixels written as zero.
  VkClearValue clear{};
  for (int i = 0; i < 4; i++) {
    if (float_target) clear.color.float32[i] = -1.0f;
    else clear.color.uint32[i] = 0xDEADBEEF;
  }
  VkRenderPassBeginInfo rpbi{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  rpbi.renderPass = r.pass;
  rpbi.framebuffer = r.fb;
  rpbi.renderArea = sc;
  rpbi.clearValueCount = 1;
  rpbi.pClearValues = &clear;
  vkCmdBeginRenderPass(r.cmd, &rpbi, VK_SUBPASS_CONTENTS_INLINE);
  vkCmdBindPipeline(r.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, r.pipeline);
  vkCmdBindDescriptorSets(r.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, r.playout, 1, 1, &r.set, 0, nullptr);
  vkCmdDraw(r.cmd, 3, 1, 0, 0);
  vkCmdEndRenderPass(r.cmd);
  // Zero row length and image height mean tightly packed rows, so pixel (x, y) starts at word (y *
  // width + x) * 4.
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {width, height, 1};
  vkCmdCopyImageToBuffer(r.cmd, r.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, out.buf, 1, &copy);
  // Fragment stores reach the host through the same barrier as the copied picture.
  r.submit_and_wait(VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                    VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_SHADER_WRITE_BIT);
  r.read_back(bindings);
  // The pixels are copied out because the mapped buffer is freed with the run when this function
  // returns.
  std::vector<uint32_t> pixels((size_t)width * height * 4);
  memcpy(pixels.data(), out.map, pixels.size() * 4);
  EXPECT_EQ(messages, r.messages_before) << "validation messages during the run";
  return pixels;
}
