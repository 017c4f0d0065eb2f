// The BC1-BC5 decoder against a real GPU decoder: lavapipe (Mesa's software Vulkan device) samples BCn
// images of random blocks with texelFetch in a compute shader, under the validation layer; any validation
// message fails the test. Tolerances are the ones measured against lavapipe: colour within 1, channel
// blocks (BC3 alpha, BC4, BC5) within 2, BC1's punch-through alpha and BC2's explicit alpha exact.
#include <gtest/gtest.h>
#include <unistd.h>
#include <vulkan/vulkan.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "input/prompts.h"
#include "nvn/texdec/texdec.h"
#include "texdec_bcn_blocks.h"

namespace {

// Blocks are decoded twice, on the CPU by the library or by the prompts' own decoder and on the
// Vulkan device by a compute shader, and the results are compared channel by channel. Each check
// opens a gpu, compiles the shader once and hands gpu_decode one block set at a time. on_message
// gathers messages in g_messages throughout, and the tests read them after the check has returned
// and the gpu is destroyed. VK_OK fails through FAIL, which returns from the enclosing function,
// so its users return void and pass results through reference parameters; the checks wrap such
// calls in ASSERT_NO_FATAL_FAILURE to stop as well.
#define VK_OK(call)                                                     \
  do {                                                                  \
    VkResult r_ = (call);                                               \
    if (r_ != VK_SUCCESS) FAIL() << #call << " failed: " << int(r_);    \
  } while (0)

// Global so that the callback can reach it without user data. It outlives every gpu, which lets it
// keep the messages raised while a device or instance is being destroyed.
std::vector<std::string> g_messages;

// Only records: a gtest failure is raised later by the test, so one run collects all messages
// instead of ending at the first.
VKAPI_ATTR VkBool32 VKAPI_CALL on_message(VkDebugUtilsMessageSeverityFlagBitsEXT, VkDebugUtilsMessageTypeFlagsEXT,
                                          const VkDebugUtilsMessengerCallbackDataEXT *data, void *) {
  g_messages.push_back(data->pMessage ? data->pMessage : "(no text)");
  // VK_TRUE would make the layer abort the Vulkan call that raised the message; VK_FALSE lets it
  // go on.
  return VK_FALSE;
}

// Each invocation copies one texel into a row-major array: at width 256, texel (3,2) goes to index
// 2 * 256 + 3 = 515. Dispatches come in groups of 8 x 8, so the bounds test drops invocations
// beyond the image, which would otherwise write into the next row or past the buffer. A vec4 takes
// 16 bytes in std430, which is the size per texel that gpu_decode allocates and reads back.
const char *SHADER = R"(#version 450
layout(local_size_x = 8, local_size_y = 8) in;
layout(binding = 0) uniform sampler2D tex;
layout(binding = 1, std430) buffer Out { vec4 texels[]; };
layout(push_constant) uniform P { uint width; uint height; };
void main() {
  uvec2 p = gl_GlobalInvocationID.xy;
  if (p.x < width && p.y < height) texels[p.y * width + p.x] = texelFetch(tex, ivec2(p), 0);
}
)";

// Owns the instance, the messenger and the device. The handles start null so that the destructor
// also works after open_gpu stopped halfway. A copy would destroy the same handles twice, so it is
// passed by reference. The physical device and the queue belong to the instance and the device and
// need no release.
struct gpu {
  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  uint32_t family = 0;
  VkPhysicalDeviceMemoryProperties mem{};

  // Returns the first memory type that the resource allows and that has all wanted flags, or
  // UINT32_MAX if there is none. Bit i of bits stands for type i: with bits = 6 only types 1 and 2
  // are considered, and type 1 wins if both have the flags.
  uint32_t memory_type(uint32_t bits, VkMemoryPropertyFlags want) const {
    for (uint32_t i = 0; i < mem.memoryTypeCount; i++)
      if ((bits >> i & 1) && (mem.memoryTypes[i].propertyFlags & want) == want) return i;
    return UINT32_MAX;
  }
  // Children go before their parent. The messenger is destroyed after the device, so that it still
  // hears what the validation layer reports about objects left alive at vkDestroyDevice.
  ~gpu() {
    if (device) vkDestroyDevice(device, nullptr);
    if (messenger) {
      // Extension functions are not guaranteed to be exported by the loader, so this one is looked
      // up by name through the instance, as its counterpart is in open_gpu.
      auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
          vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
      destroy(instance, messenger, nullptr);
    }
    if (instance) vkDestroyInstance(instance, nullptr);
  }
};

// Fills g step by step; after a failure g holds what was created so far and its destructor
// releases that.
void open_gpu(gpu &g) {
  // Must come before vkCreateInstance, since the loader reads the variable when it looks for
  // drivers. Naming one driver file keeps a hardware GPU from being picked; the last argument
  // replaces a value already set in the environment.
  setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
  const char *layers[] = {"VK_LAYER_KHRONOS_validation"};
  const char *exts[] = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME};
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.apiVersion = VK_API_VERSION_1_1;
  VkDebugUtilsMessengerCreateInfoEXT dbg{};
  dbg.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
  dbg.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  dbg.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
  dbg.pfnUserCallback = on_message;
  VkInstanceCreateInfo ici{};
  ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  // A messenger exists only between its own creation and destruction. Chaining the same settings
  // here also covers vkCreateInstance and vkDestroyInstance themselves.
  ici.pNext = &dbg;
  ici.pApplicationInfo = &app;
  ici.enabledLayerCount = 1;
  ici.ppEnabledLayerNames = layers;
  ici.enabledExtensionCount = 1;
  ici.ppEnabledExtensionNames = exts;
  VK_OK(vkCreateInstance(&ici, nullptr, &g.instance));
  auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
      vkGetInstanceProcAddr(g.instance, "vkCreateDebugUtilsMessengerEXT"));
  VK_OK(create(g.instance, &dbg, nullptr, &g.messenger));
  // Room for one device is offered. VK_INCOMPLETE then just means that there are more, which is
  // fine, while n comes back as 0 when there is none.
  uint32_t n = 1;
  VkResult r = vkEnumeratePhysicalDevices(g.instance, &n, &g.physical);
  ASSERT_TRUE((r == VK_SUCCESS || r == VK_INCOMPLETE) && n == 1) << "no lavapipe device";
  vkGetPhysicalDeviceMemoryProperties(g.physical, &g.mem);
  uint32_t nf = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(g.physical, &nf, nullptr);
  std::vector<VkQueueFamilyProperties> fams(nf);
  vkGetPhysicalDeviceQueueFamilyProperties(g.physical, &nf, fams.data());
  while (g.family < nf && !(fams[g.family].queueFlags & VK_QUEUE_COMPUTE_BIT)) g.family++;
  // The search above stops at nf when no family can run compute work.
  ASSERT_LT(g.family, nf);
  VkPhysicalDeviceFeatures features{};
  // BC formats are an optional feature: it has to be enabled on the device before images in these
  // formats may be created. A device without it makes vkCreateDevice fail.
  features.textureCompressionBC = VK_TRUE;
  const float prio = 1.0f;
  VkDeviceQueueCreateInfo qci{};
  qci.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  qci.queueFamilyIndex = g.family;
  qci.queueCount = 1;
  qci.pQueuePriorities = &prio;
  VkDeviceCreateInfo dci{};
  dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  dci.queueCreateInfoCount = 1;
  dci.pQueueCreateInfos = &qci;
  dci.pEnabledFeatures = &features;
  VK_OK(vkCreateDevice(g.physical, &dci, nullptr, &g.device));
  vkGetDeviceQueue(g.device, g.family, 0, &g.queue);
}

// Compiles the shader with glslangValidator (glslang-tools) through a temporary folder.
std::vector<uint32_t> compile_shader() {
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char dir[] = "/tmp/texdec_vk_XXXXXX";
  // An empty result stands for failure here and in every later step; the checks assert that it is
  // not empty.
  if (!mkdtemp(dir)) return {};
  const std::string src = std::string(dir) + "/fetch.comp", spv_path = std::string(dir) + "/fetch.spv";
  std::vector<uint32_t> spv;
  if (FILE *f = fopen(src.c_str(), "w")) {
    fputs(SHADER, f);
    // Closing flushes the source to disk before the compiler, a separate process, opens it.
    fclose(f);
    const std::string cmd = "glslangValidator -V -o " + spv_path + " " + src + " > /dev/null";
    if (system(cmd.c_str()) == 0)
      if (FILE *in = fopen(spv_path.c_str(), "rb")) {
        // SPIR-V is a sequence of 32-bit words, so it is read word by word into the type that
        // vkCreateShaderModule takes.
        uint32_t word;
        while (fread(&word, 4, 1, in) == 1) spv.push_back(word);
        fclose(in);
      }
  }
  // rmdir removes only an empty folder, so both files go first. If compiling failed and there is
  // no output file, this remove simply fails and its result is ignored.
  remove(spv_path.c_str());
  remove(src.c_str());
  rmdir(dir);
  return spv;
}

// A plain record without a destructor: what make_buffer puts in has to be released with
// free_buffer. map stays valid from make_buffer until then.
struct buffer {
  VkBuffer buf = VK_NULL_HANDLE;
  VkDeviceMemory mem = VK_NULL_HANDLE;
  void *map = nullptr;
};

// Gives the buffer a memory allocation of its own and leaves it mapped. Host-coherent memory is
// asked for so that the memcpy calls in gpu_decode need no explicit flush or invalidate.
void make_buffer(gpu &g, VkDeviceSize size, VkBufferUsageFlags usage, buffer &b) {
  VkBufferCreateInfo bci{};
  bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  bci.size = size;
  bci.usage = usage;
  VK_OK(vkCreateBuffer(g.device, &bci, nullptr, &b.buf));
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(g.device, b.buf, &req);
  VkMemoryAllocateInfo mai{};
  mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  // The driver may need more than the buffer's own size for padding, so its figure is used and not
  // size.
  mai.allocationSize = req.size;
  mai.memoryTypeIndex =
      g.memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  VK_OK(vkAllocateMemory(g.device, &mai, nullptr, &b.mem));
  VK_OK(vkBindBufferMemory(g.device, b.buf, b.mem, 0));
  VK_OK(vkMapMemory(g.device, b.mem, 0, size, 0, &b.map));
}

// Freeing the memory also ends the mapping, so no unmap is needed. The GPU must have finished with
// the buffer.
void free_buffer(gpu &g, buffer &b) {
  vkDestroyBuffer(g.device, b.buf, nullptr);
  vkFreeMemory(g.device, b.mem, nullptr);
}

// Samples a w x h image of `blocks` in `format` and returns its texels as floats (RGBA each).
void gpu_decode(gpu &g, const std::vector<uint32_t> &spv, VkFormat format, uint32_t w, uint32_t h,
                const std::vector<uint8_t> &blocks, std::vector<float> &texels) {
  // Everything from here on is built for one decode and destroyed at the end. The order is
  // resources, pipeline, descriptors, commands, then the readback.
  VkDevice d = g.device;
  buffer staging, out;
  make_buffer(g, blocks.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT, staging);
  memcpy(staging.map, blocks.data(), blocks.size());
  // Four floats of 4 bytes per texel: 256 x 128 gives 524288 bytes. The cast makes the whole
  // product 64-bit.
  const VkDeviceSize out_size = VkDeviceSize(w) * h * 16;
  make_buffer(g, out_size, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, out);

  VkImageCreateInfo ii{};

  ii.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = format;
  ii.extent = {w, h, 1};
  ii.mipLevels = ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  // The memory layout of an optimal image is up to the driver, so the blocks can't be written into
  // it directly and go through the staging buffer.
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  ii.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  VkImage image;
  VK_OK(vkCreateImage(d, &ii, nullptr, &image));
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(d, image, &req);
  VkMemoryAllocateInfo mai{};
  mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  mai.allocationSize = req.size;
  mai.memoryTypeIndex = g.memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  VkDeviceMemory image_mem;
  VK_OK(vkAllocateMemory(d, &mai, nullptr, &image_mem));
  VK_OK(vkBindImageMemory(d, image, image_mem, 0));
  // The component mapping stays zero, which is the identity, so channel c of the shader's result
  // is channel c of the format.
  VkImageViewCreateInfo vi{};
  vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  vi.image = image;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = format;
  // The single mip level and layer; both image barriers reuse this range.
  vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkImageView view;
  VK_OK(vkCreateImageView(d, &vi, nullptr, &view));
  VkSamplerCreateInfo si{};
  si.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  // texelFetch applies no filtering, but a combined image sampler binding still needs a sampler
  // object.
  si.magFilter = si.minFilter = VK_FILTER_NEAREST;
  VkSampler sampler;
  VK_OK(vkCreateSampler(d, &si, nullptr, &sampler));

  // Binding numbers and types must match the declarations in SHADER: 0 is the texture, 1 the
  // output array.
  VkDescriptorSetLayoutBinding binds[2] = {
      {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
      {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
  VkDescriptorSetLayoutCreateInfo dli{};
  dli.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  dli.bindingCount = 2;
  dli.pBindings = binds;
  VkDescriptorSetLayout dsl;
  VK_OK(vkCreateDescriptorSetLayout(d, &dli, nullptr, &dsl));
  // Two 4-byte uints, width and height, as in the shader's push constant block.
  VkPushConstantRange pcr{VK_SHADER_STAGE_COMPUTE_BIT, 0, 8};
  VkPipelineLayoutCreateInfo pli{};
  pli.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  pli.setLayoutCount = 1;
  pli.pSetLayouts = &dsl;
  pli.pushConstantRangeCount = 1;
  pli.pPushConstantRanges = &pcr;
  VkPipelineLayout layout;
  VK_OK(vkCreatePipelineLayout(d, &pli, nullptr, &layout));
  VkShaderModuleCreateInfo smi{};
  smi.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  // codeSize counts bytes, while spv holds 4-byte words.
  smi.codeSize = spv.size() * 4;
  smi.pCode = spv.data();
  VkShaderModule module;
  VK_OK(vkCreateShaderModule(d, &smi, nullptr, &module));
  VkComputePipelineCreateInfo cpi{};
  cpi.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
  cpi.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_COMPUTE_BIT, module,
               "main", nullptr};
  cpi.layout = layout;
  VkPipeline pipeline;
  VK_OK(vkCreateComputePipelines(d, VK_NULL_HANDLE, 1, &cpi, nullptr, &pipeline));
  VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1}, {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1}};
  VkDescriptorPoolCreateInfo dpi{};
  dpi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  dpi.maxSets = 1;
  dpi.poolSizeCount = 2;
  dpi.pPoolSizes = sizes;
  VkDescriptorPool pool;
  VK_OK(vkCreateDescriptorPool(d, &dpi, nullptr, &pool));
  VkDescriptorSetAllocateInfo dsai{};
  dsai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  dsai.descriptorPool = pool;
  dsai.descriptorSetCount = 1;
  dsai.pSetLayouts = &dsl;
  VkDescriptorSet set;
  VK_OK(vkAllocateDescriptorSets(d, &dsai, &set));
  // The layout named here is the one the image must be in when the dispatch runs; the to_read
  // barrier brings it there.
  VkDescriptorImageInfo dii{sampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkDescriptorBufferInfo dbi{out.buf, 0, out_size};
  VkWriteDescriptorSet writes[2] = {};
  writes[0] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, set, 0, 0, 1,
               VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, &dii, nullptr, nullptr};
  writes[1] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, set, 1, 0, 1,
               VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, nullptr, &dbi, nullptr};
  vkUpdateDescriptorSets(d, 2, writes, 0, nullptr);

  VkCommandPoolCreateInfo cpci{};

  cpci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  cpci.queueFamilyIndex = g.family;
  VkCommandPool cmd_pool;
  VK_OK(vkCreateCommandPool(d, &cpci, nullptr, &cmd_pool));
  VkCommandBufferAllocateInfo cbai{};
  cbai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  cbai.commandPool = cmd_pool;
  cbai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  cbai.commandBufferCount = 1;
  VkCommandBuffer cb;
  VK_OK(vkAllocateCommandBuffers(d, &cbai, &cb));
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  VK_OK(vkBeginCommandBuffer(cb, &begin));
  VkImageMemoryBarrier to_dst{};
  to_dst.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  to_dst.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  // UNDEFINED lets the driver discard the old contents, which is fine because the copy fills the
  // whole image. With nothing earlier to wait for, the source access mask stays zero.
  to_dst.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  to_dst.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  to_dst.srcQueueFamilyIndex = to_dst.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  to_dst.image = image;
  to_dst.subresourceRange = vi.subresourceRange;
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr,
                       1, &to_dst);
  // Row length and image height stay zero, which means tightly packed blocks. The extent is in
  // texels even for compressed formats: 256 texels make 64 blocks per row, or 512 bytes for BC1
  // with its 8-byte blocks.
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {w, h, 1};
  vkCmdCopyBufferToImage(cb, staging.buf, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
  // Starts from to_dst to keep the image, range and queue family fields. This barrier makes the
  // copy finish and its data visible before the shader reads, and changes the layout for sampling.
  VkImageMemoryBarrier to_read = to_dst;
  to_read.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  to_read.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
  to_read.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  to_read.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0, nullptr, 0,
                       nullptr, 1, &to_read);
  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
  vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1, &set, 0, nullptr);
  const uint32_t push[2] = {w, h};
  vkCmdPushConstants(cb, layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, 8, push);
  // Rounds up so that a size that is no multiple of 8 is still covered: 256 x 128 needs 32 x 16
  // groups, and a width of 30 would need 4.
  vkCmdDispatch(cb, (w + 7) / 8, (h + 7) / 8, 1);
  // Waiting for the queue shows that the shader has finished, but its writes must also be made
  // available to the host before out.map is read.
  VkMemoryBarrier to_host{};
  to_host.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
  to_host.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
  to_host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &to_host, 0, nullptr,
                       0, nullptr);
  VK_OK(vkEndCommandBuffer(cb));
  VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &cb;
  VK_OK(vkQueueSubmit(g.queue, 1, &submit, VK_NULL_HANDLE));
  // Needed twice: the result must be complete before the memcpy, and none of the objects destroyed
  // below may still be in use.
  VK_OK(vkQueueWaitIdle(g.queue));
  texels.resize(size_t(w) * h * 4);
  memcpy(texels.data(), out.map, out_size);

  // Destroying the pool frees its command buffer, and the descriptor pool below frees its set, so
  // neither is released by itself.
  vkDestroyCommandPool(d, cmd_pool, nullptr);
  vkDestroyDescriptorPool(d, pool, nullptr);
  vkDestroyPipeline(d, pipeline, nullptr);
  vkDestroyShaderModule(d, module, nullptr);
  vkDestroyPipelineLayout(d, layout, nullptr);
  vkDestroyDescriptorSetLayout(d, dsl, nullptr);
  vkDestroySampler(d, sampler, nullptr);
  vkDestroyImageView(d, view, nullptr);
  vkDestroyImage(d, image, nullptr);
  vkFreeMemory(d, image_mem, nullptr);
  free_buffer(g, staging);
  free_buffer(g, out);
}

// One format to compare. The first `channels` channels are checked; alpha_tolerance applies to
// channel 3 and color_tolerance to the rest.
struct vk_kind {
  int kind;
  VkFormat format;
  int channels;
  int color_tolerance, alpha_tolerance;
  bool is_signed;
};
// The BC4 and BC5 rows never reach channel 3, so color_tolerance decides for them and their
// alpha_tolerance has no effect.
constexpr vk_kind KINDS[] = {
    {BCN_BC1, VK_FORMAT_BC1_RGBA_UNORM_BLOCK, 4, 1, 0, false}, {BCN_BC2, VK_FORMAT_BC2_UNORM_BLOCK, 4, 1, 0, false},
    {BCN_BC3, VK_FORMAT_BC3_UNORM_BLOCK, 4, 1, 2, false},      {BCN_BC4U, VK_FORMAT_BC4_UNORM_BLOCK, 1, 2, 2, false},
    {BCN_BC4S, VK_FORMAT_BC4_SNORM_BLOCK, 1, 2, 2, true},      {BCN_BC5U, VK_FORMAT_BC5_UNORM_BLOCK, 2, 2, 2, false},
    {BCN_BC5S, VK_FORMAT_BC5_SNORM_BLOCK, 2, 2, 2, true},
};

// Endpoints -127 and -128 of a signed channel block: -128 counts as -127 before the endpoints are compared,
// so this decoder takes the six-value form; lavapipe compares the raw bytes and interpolates eight values.
bool endpoints_meet_at_minus_127(const uint8_t *channel_block) {
  // Only this order matters. Raw, -127 is greater than -128, which selects eight values, while
  // after clamping the two are equal, which selects six. With the bytes swapped the first is not
  // greater either way, and both decoders take the six-value form.
  return int8_t(channel_block[0]) == -127 && int8_t(channel_block[1]) == -128;
}

// A function of its own so that g is destroyed on return, before the test looks at g_messages.
void check_kinds() {
  gpu g;
  ASSERT_NO_FATAL_FAILURE(open_gpu(g));
  const std::vector<uint32_t> spv = compile_shader();
  ASSERT_FALSE(spv.empty());
  // The fixed seed starts the generator in the same state on every run.
  std::mt19937 rng(21);
  const uint32_t w = 256, h = 128;
  for (const vk_kind &k : KINDS) {
    std::vector<uint8_t> blocks = bcn_blocks::random_blocks(k.kind, (w / 4) * (h / 4), rng);
    std::vector<float> gpu_texels;
    ASSERT_NO_FATAL_FAILURE(gpu_decode(g, spv, k.format, w, h, blocks, gpu_texels));
    const int ts = bcn_texel_size(k.kind);
    std::vector<uint8_t> ours(size_t(w) * h * ts);
    bcn_decode(k.kind, blocks.data(), blocks.size(), w, h, ours.data());
    // Counts every mismatch, but just the first three of a format are printed, so that a broken
    // decoder doesn't flood the log.
    int bad = 0;
    for (size_t i = 0; i < size_t(w) * h; i++)
      for (int c = 0; c < k.channels; c++) {
        const float f = gpu_texels[i * 4 + c];
        // Undoes the normalisation: signed formats map -127..127 to -1..1, unsigned ones 0..255 to
        // 0..1. Rounding matters because the float need not hit the integer exactly.
        const int theirs = int(std::lround(k.is_signed ? f * 127.0f : f * 255.0f));
        const uint8_t o = ours[i * ts + c];
        // Signed formats store two's complement bytes, so 0x81 is read as -127 before comparing.
        const int mine = k.is_signed ? int(int8_t(o)) : o;
        const int tolerance = c == 3 ? k.alpha_tolerance : k.color_tolerance;
        // Index of the block holding texel i, with w / 4 = 64 blocks per row. Texel 1290 is at x
        // 10, y 5, so its block is 1 * 64 + 2 = 66.
        const size_t block = (i / w / 4) * (w / 4) + (i % w) / 4;
        // BC5 holds one 8-byte channel block for each channel, so 8 * c selects the endpoints of
        // the channel being compared; BC4 has only c = 0.
        if (k.is_signed && endpoints_meet_at_minus_127(&blocks[block * bcn_block_size(k.kind) + 8 * c])) continue;
        if (std::abs(mine - theirs) > tolerance && bad++ < 3)
          ADD_FAILURE() << "kind " << k.kind << " texel " << i % w << "," << i / w << " channel " << c << ": " << mine
                        << " vs lavapipe's " << theirs;
      }
    EXPECT_EQ(bad, 0) << "kind " << k.kind;
  }
  vkDeviceWaitIdle(g.device);
}

TEST(BcnLavapipe, MatchesTexelFetchOnRandomBlocks) {
  check_kinds();  // the device is gone here, so leaked objects have been reported too
  for (const std::string &m : g_messages) ADD_FAILURE() << "validation: " << m;
}

// The button prompts' BC3 encoder, sampled by lavapipe, against the prompts' own decoder: colour within 3
// (the prompts expand 5- and 6-bit channels rounded, which differs by 1 from bit replication at some
// values and so by up to 2 in the middle colours), alpha within 2.
void check_prompts_bc3() {
  gpu g;
  ASSERT_NO_FATAL_FAILURE(open_gpu(g));
  const std::vector<uint32_t> spv = compile_shader();
  ASSERT_FALSE(spv.empty());
  std::mt19937 rng(5);
  const uint32_t w = 128, h = 64;
  // BC3 takes 16 bytes per block: 32 x 16 blocks, 8192 bytes.
  std::vector<uint8_t> blocks((w / 4) * (h / 4) * 16);
  for (size_t b = 0; b < blocks.size() / 16; b++) {
    uint8_t px[64];
    // Every third block is pure noise. The others vary by up to 63 above a base per channel and
    // block: channel 2 of a block with b % 7 = 3 lies in 130..193. Alpha can exceed 255 and wraps,
    // so 273 becomes 17.
    for (int i = 0; i < 64; i++) px[i] = (uint8_t)(b % 3 == 0 ? rng() : (rng() % 64) + (i % 4) * 50 + (b % 7) * 10);
    // Every fifth block gets a hard alpha edge, a transparent top row above opaque ones, to cover
    // both alpha extremes within one block.
    if (b % 5 == 0)
      for (int i = 0; i < 16; i++) px[i * 4 + 3] = (uint8_t)(i < 4 ? 0 : 255);
    bc3_encode_block(px, &blocks[b * 16]);
  }
  std::vector<float> gpu_texels;
  ASSERT_NO_FATAL_FAILURE(gpu_decode(g, spv, VK_FORMAT_BC3_UNORM_BLOCK, w, h, blocks, gpu_texels));
  int bad = 0;
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) {
      uint8_t ours[64];
      // Decodes the whole block again for each of its texels, which is wasteful but keeps the
      // indexing simple at this size.
      bc3_decode_block(&blocks[((y / 4) * (w / 4) + x / 4) * 16], ours);
      for (int c = 0; c < 4; c++) {
        int mine = ours[((y % 4) * 4 + x % 4) * 4 + c], theirs = (int)std::lround(gpu_texels[((size_t)y * w + x) * 4 + c] * 255.0f);
        if (std::abs(mine - theirs) > (c == 3 ? 2 : 3) && bad++ < 3)
          ADD_FAILURE() << "texel " << x << "," << y << " channel " << c << ": " << mine << " vs lavapipe's " << theirs;
      }
    }
  EXPECT_EQ(bad, 0);
  vkDeviceWaitIdle(g.device);
}

TEST(BcnLavapipe, ThePromptsBc3BlocksDecodeAlike) {
  // The list is shared by the tests of this process; without this, messages from the other test
  // would be reported here again.
  g_messages.clear();
  check_prompts_bc3();
  for (const std::string &m : g_messages) ADD_FAILURE() << "validation: " << m;
}

}  // namespace
