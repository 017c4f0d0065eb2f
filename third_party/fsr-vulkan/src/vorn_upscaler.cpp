// The runtime's temporal upscaler behind the portability wrapper: its backend in the caller's scratch
// memory (device functions through the caller's getter), a context with its pipelines (made from the
// shader blobs, resources bound by the names the blobs carry), two history images and a ring of
// descriptor sets and views, and the recording of one upscale into the caller's command buffer.
// Vulkan records are written as {sType} with the rest zero, as the API intends.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "vorn_upscaler.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ffx_fsr3_shaderblobs.h"

// Gives VK_FORMAT_UNDEFINED, which is 0, for a surface value outside the four listed. shared_desc
// relies on three of these to name formats for the images shared with the caller.
VkFormat tu_surface_format_vk(uint32_t surface) {
  switch (surface) {
    case TU_SURFACE_R32_UINT: return VK_FORMAT_R32_UINT;
    case TU_SURFACE_R16G16_FLOAT: return VK_FORMAT_R16G16_SFLOAT;
    case TU_SURFACE_R16G16_SINT: return VK_FORMAT_R16G16_SINT;
    case TU_SURFACE_R32_FLOAT: return VK_FORMAT_R32_SFLOAT;
    default: return VK_FORMAT_UNDEFINED;
  }
}

// Copies only what the create info states, so surface_format stays zero and vk_format alone
// carries the format. The image handle is not read here; tu_get_resource puts it in the record.
tu_resource_desc tu_image_description(VkImage, const VkImageCreateInfo *info, uint32_t flags) {
  tu_resource_desc d = {};
  d.vk_format = info->format;
  d.width = info->extent.width;
  d.height = info->extent.height;
  d.mip_levels = info->mipLevels;
  d.layers = info->arrayLayers;
  d.usage = info->usage;
  d.flags = flags;
  return d;
}

// A null desc leaves the description zeroed and a null name gives an empty one. A name longer than
// the field is cut short by snprintf, which still ends it with a zero.
tu_resource tu_get_resource(VkImage image, const tu_resource_desc *desc, const char *name, uint32_t state) {
  tu_resource r = {};
  r.image = image;
  if (desc) r.desc = *desc;
  r.state = state;
  snprintf(r.name, sizeof r.name, "%s", name ? name : "");
  return r;
}

// The device handle is the description's own address, not a copy. The description must therefore
// stay alive until the last create_backend_context call made with it, as that reads the device and
// the getter through this pointer.
tu_device tu_get_device(const tu_device_desc *desc) { return desc; }

// ---- Backend: device functions, one record per context in the scratch memory ----

#define TU_DEVICE_FUNCTIONS(X)                                                                               \
  X(vkCreateImage) X(vkDestroyImage) X(vkGetImageMemoryRequirements) X(vkAllocateMemory) X(vkFreeMemory)     \
  X(vkBindImageMemory) X(vkCreateImageView) X(vkDestroyImageView) X(vkCreateSampler) X(vkDestroySampler)     \
  X(vkCreateDescriptorSetLayout) X(vkDestroyDescriptorSetLayout) X(vkCreatePipelineLayout)                   \
  X(vkDestroyPipelineLayout) X(vkCreateShaderModule) X(vkDestroyShaderModule) X(vkCreateComputePipelines)    \
  X(vkDestroyPipeline) X(vkCreateDescriptorPool) X(vkDestroyDescriptorPool) X(vkAllocateDescriptorSets)      \
  X(vkUpdateDescriptorSets) X(vkCmdPipelineBarrier) X(vkCmdBindPipeline) X(vkCmdBindDescriptorSets)          \
  X(vkCmdPushConstants) X(vkCmdDispatch) X(vkCmdClearColorImage) X(vkCmdResetQueryPool) X(vkCmdWriteTimestamp)

// One slot of the scratch memory, held by one context. A context keeps a pointer to its slot and
// makes its device calls through these function pointers, so the scratch memory must neither move
// nor be freed while a context lives.
struct tu_backend {
  uint32_t used;
  VkDevice device;
  VkPhysicalDevice physical_device;
#define TU_FN_FIELD(name) PFN_##name name;
  TU_DEVICE_FUNCTIONS(TU_FN_FIELD)
};

// Must agree with the size check in tu_get_interface, which asks for the same product.
size_t tu_scratch_size(VkPhysicalDevice, uint32_t max_contexts) { return sizeof(tu_backend) * max_contexts; }

// Takes the first slot whose used mark is clear and fills it with the device's functions. With two
// slots and the first one taken it returns id 1; with both taken it returns TU_ERROR_OUT_OF_RANGE.
// Nothing here locks, so two threads creating contexts on the same scratch memory could pick the
// same slot.
static uint32_t create_backend_context(tu_backend_interface *iface, uint32_t *out_id) {
  if (!iface || !out_id || !iface->device) return TU_ERROR_INVALID_POINTER;
  tu_backend *slots = (tu_backend *)iface->scratch;
  for (uint32_t i = 0; i < iface->max_contexts; i++) {
    tu_backend &b = slots[i];
    if (b.used) continue;
    // Clears the pointers a former owner left, so that a slot never mixes functions of two
    // devices.
    memset(&b, 0, sizeof b);
    b.device = iface->device->device;
    b.physical_device = iface->device->physical_device;
// A function the getter does not know ends the call before the used mark is set, so a half-filled
// slot counts as free and the next attempt starts it afresh.
#define TU_FN_LOAD(name)                                                                      \
  b.name = (PFN_##name)iface->device->get_device_proc_addr(iface->device->device, #name); \
  if (!b.name) return TU_ERROR_INCOMPLETE_INTERFACE;
    TU_DEVICE_FUNCTIONS(TU_FN_LOAD)
    b.used = 1;
    *out_id = i;
    return TU_OK;
  }
  return TU_ERROR_OUT_OF_RANGE;
}

// Only clears the mark; the function pointers stay until the slot is taken again. The caller must
// have finished its device calls through the slot by then.
static uint32_t destroy_backend_context(tu_backend_interface *iface, uint32_t id) {
  if (!iface || id >= iface->max_contexts) return TU_ERROR_INVALID_ARGUMENT;
  ((tu_backend *)iface->scratch)[id].used = 0;
  return TU_OK;
}

// Prepares the caller's memory as an array of free slots. The checks come before the memory is
// touched, so a failed call leaves both the memory and *out as they were.
uint32_t tu_get_interface(tu_backend_interface *out, tu_device device, void *scratch, size_t scratch_size,
                          uint32_t max_contexts) {
  if (!out || !device || !scratch) return TU_ERROR_INVALID_POINTER;
  // The scratch memory is later cast to tu_backend, which holds pointers, so an address that is
  // merely byte-aligned is refused.
  if ((uintptr_t)scratch % alignof(tu_backend)) return TU_ERROR_INVALID_ALIGNMENT;
  if (scratch_size < sizeof(tu_backend) * max_contexts) return TU_ERROR_INSUFFICIENT_MEMORY;
  // Zero means free for the used mark. Calling this again on memory with living contexts would
  // wipe the functions they still call, so it belongs before the first context.
  memset(scratch, 0, scratch_size);
  out->device = device;
  out->scratch = scratch;
  out->scratch_size = scratch_size;
  out->max_contexts = max_contexts;
  out->create_backend_context = create_backend_context;
  out->destroy_backend_context = destroy_backend_context;
  return TU_OK;
}

// ---- The context ----

namespace {
// These values index pipes, k_pipe_pass and the sets of a ring slot alike. A new pass needs its
// entry at the same position in k_pipe_pass and a higher PIPE_COUNT.
enum : uint32_t { PIPE_DILATE, PIPE_ACCUMULATE, PIPE_ACCUMULATE_SHARPEN, PIPE_SHARPEN };
const uint32_t PIPE_COUNT = 4;
const uint32_t k_pipe_pass[PIPE_COUNT] = {FSR3_PASS_DILATE, FSR3_PASS_ACCUMULATE, FSR3_PASS_ACCUMULATE_SHARPEN,
                                          FSR3_PASS_SHARPEN};
// RING is the number of dispatches whose sets and views are kept at once. A slot comes round again
// on the 16th dispatch after it was used, and by then the GPU must have finished that earlier
// work.
const uint32_t RING = 16, MAX_VIEWS = 16;

// The blob is kept after creation because write_set looks up its resource names and binding
// numbers on every dispatch.
struct pipe {
  ffx_shader_blob blob;
  VkDescriptorSetLayout set_layout;
  VkPipelineLayout layout;
  VkPipeline pipeline;
};

// A null handle means not made, which lets free_image clean up after a creation that stopped
// halfway.
struct internal_image {
  VkImage image;
  VkDeviceMemory memory;
  VkImageView view;
  uint64_t bytes;
};

// What one dispatch needs until the GPU is done with it. The sets are allocated once and rewritten
// on each turn, while the views are made anew and destroyed on the slot's next turn.
struct ring_slot {
  VkDescriptorSet sets[PIPE_COUNT];
  VkImageView views[MAX_VIEWS];
  uint32_t view_count;
};

// 80 bytes, as the passes' push-constant block.
struct constants {
  // Six pairs take 48 bytes, the five scalars 20 and the padding 12, which makes 80. Order and
  // size must match the block the shaders declare, and 80 stays below the 128 bytes of push
  // constants that Vulkan guarantees on every device.
  float render_size[2], output_size[2], jitter[2], motion_scale[2], jitter_cancel[2], mv_size[2];
  float sharpness, reset, pre_exposure, reactive_on, output_srgb, pad[3];
};
static_assert(sizeof(constants) == 80, "push constants");

// Everything starts at zero, and release depends on that to tell made objects from missing ones.
// desc is a copy, with the interface inside it, but the scratch memory that be points into still
// belongs to the caller.
struct impl {
  tu_context_desc desc;
  tu_backend *be;
  uint32_t backend_id;
  pipe pipes[PIPE_COUNT];
  internal_image history[2];
  internal_image zero;  // 1 x 1, black: stands for an absent reactive mask
  VkSampler point;  // the passes filter by hand what they filter
  VkDescriptorPool pool;
  ring_slot ring[RING];
  uint32_t ring_at;
  // Its lowest bit picks the history image to write. It grows only when a dispatch was recorded in
  // full, and wrapping past 32 bits keeps the alternation intact.
  uint32_t frame;  // dispatches recorded
  // False until the first dispatch has recorded the layout changes of the three internal images.
  // It is set at recording, not at execution, so that first command buffer must run before later
  // ones.
  bool images_ready;
  float prev_jitter[2];
};

const VkAllocationCallbacks *no_callbacks = nullptr;
}  // namespace

// Turns context flags into the option bits that select a shader variant. The motion vector bit is
// inverted: the flag says output size, the option says low resolution. Flags 0 without sharpening
// or half precision thus give FSR3_OPT_LANCZOS and FSR3_OPT_LOW_RES_MV. Infinite depth, debug and
// the other flags do not change the variant.
uint32_t tu_permutation(uint32_t flags, bool sharpening, bool half) {
  uint32_t o = FSR3_OPT_LANCZOS;
  if (flags & TU_FLAG_HDR) o |= FSR3_OPT_HDR;
  if (!(flags & TU_FLAG_DISPLAY_RES_MV)) o |= FSR3_OPT_LOW_RES_MV;
  if (flags & TU_FLAG_JITTERED_MV) o |= FSR3_OPT_JITTERED_MV;
  if (flags & TU_FLAG_INVERTED_DEPTH) o |= FSR3_OPT_INVERTED_DEPTH;
  if (sharpening) o |= FSR3_OPT_SHARPENING;
  if (half) o |= FSR3_OPT_HALF;
  return o;
}

static uint32_t vk_error(VkResult r) {
  return r == VK_ERROR_OUT_OF_HOST_MEMORY || r == VK_ERROR_OUT_OF_DEVICE_MEMORY ? TU_ERROR_OUT_OF_MEMORY
                                                                                 : TU_ERROR_BACKEND_API;
}

// Builds one pass: blob, set layout, pipeline layout, pipeline. Each handle goes straight into the
// context, so on an early error return release finds and destroys what was made so far.
static uint32_t make_pipe(impl *c, uint32_t which) {
  tu_backend *b = c->be;
  pipe &p = c->pipes[which];
  // Only the two passes used for a sharpened dispatch get the sharpening option. All four
  // pipelines are built up front, so sharpening can be switched from one dispatch to the next
  // without compiling anything.
  bool sharpen = which == PIPE_ACCUMULATE_SHARPEN || which == PIPE_SHARPEN;
  uint32_t options = tu_permutation(c->desc.flags, sharpen, c->desc.half_precision != 0);
  uint32_t err = fsr3UpscalerGetPermutationBlobByIndex(k_pipe_pass[which], options, &p.blob);
  if (err) return err;
  VkDescriptorSetLayoutBinding bind[64];
  uint32_t n = 0;
  struct cls {
    uint32_t count;
    const uint32_t *bindings, *counts;
    VkDescriptorType type;
  } classes[4] = {
      {p.blob.cbv_count, p.blob.cbv_bindings, p.blob.cbv_counts, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER},
      {p.blob.srv_texture_count, p.blob.srv_texture_bindings, p.blob.srv_texture_counts, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE},
      {p.blob.uav_texture_count, p.blob.uav_texture_bindings, p.blob.uav_texture_counts, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE},
      {p.blob.sampler_count, p.blob.sampler_bindings, p.blob.sampler_counts, VK_DESCRIPTOR_TYPE_SAMPLER},
  };
  // The layout takes its binding numbers from the blob, and write_set later writes to the same
  // numbers. The bound of 64 protects the array on the stack.
  for (const cls &k : classes)
    for (uint32_t i = 0; i < k.count && n < 64; i++)
      bind[n++] = {k.bindings[i], k.type, k.counts[i], VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
  VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  li.bindingCount = n;
  li.pBindings = bind;
  VkResult r = b->vkCreateDescriptorSetLayout(b->device, &li, no_callbacks, &p.set_layout);
  if (r != VK_SUCCESS) return vk_error(r);
  // The range must cover the whole block, since run pushes all of it at offset 0.
  VkPushConstantRange pc = {VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(constants)};
  VkPipelineLayoutCreateInfo pl = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  pl.setLayoutCount = 1;
  pl.pSetLayouts = &p.set_layout;
  pl.pushConstantRangeCount = 1;
  pl.pPushConstantRanges = &pc;
  if ((r = b->vkCreatePipelineLayout(b->device, &pl, no_callbacks, &p.layout)) != VK_SUCCESS) return vk_error(r);
  VkShaderModuleCreateInfo mi = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  mi.codeSize = p.blob.size;
  mi.pCode = (const uint32_t *)p.blob.data;
  VkShaderModule module;
  if ((r = b->vkCreateShaderModule(b->device, &mi, no_callbacks, &module)) != VK_SUCCESS) return vk_error(r);
  VkComputePipelineCreateInfo ci = {VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  ci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  ci.stage.module = module;
  ci.stage.pName = "main";
  ci.layout = p.layout;
  r = b->vkCreateComputePipelines(b->device, VK_NULL_HANDLE, 1, &ci, no_callbacks, &p.pipeline);
  // The pipeline no longer needs the module once created, and destroying it before the result is
  // looked at covers the failure case too.
  b->vkDestroyShaderModule(b->device, module, no_callbacks);
  return r == VK_SUCCESS ? TU_OK : vk_error(r);
}

// Makes an image with its own memory and a colour view. A failure leaves the finished parts in *im
// for release to destroy. The image is still in the undefined layout afterwards; the first
// dispatch moves it to the general one.
static uint32_t make_image(impl *c, internal_image *im, VkFormat format, uint32_t w, uint32_t h, VkImageUsageFlags usage) {
  tu_backend *b = c->be;
  VkImageCreateInfo ii = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = format;
  ii.extent = {w, h, 1};
  ii.mipLevels = 1;
  ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  ii.usage = usage;
  VkResult r = b->vkCreateImage(b->device, &ii, no_callbacks, &im->image);
  if (r != VK_SUCCESS) return vk_error(r);
  VkMemoryRequirements req;
  b->vkGetImageMemoryRequirements(b->device, im->image, &req);
  VkPhysicalDeviceMemoryProperties mp;
  // Called directly and not through the backend's table, because it is a physical-device function
  // and a device getter only hands out device-level ones.
  vkGetPhysicalDeviceMemoryProperties(b->physical_device, &mp);
  int type = -1;
  // First choice is a device-local type among those the image permits. With memoryTypeBits 0110,
  // type 0 is passed over even if it is device-local, and type 1 is taken if it qualifies.
  // Protected memory is left out because these images are not created as protected.
  for (uint32_t i = 0; i < mp.memoryTypeCount && type < 0; i++)
    if ((req.memoryTypeBits >> i & 1) && (mp.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) &&
        !(mp.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_PROTECTED_BIT))
      type = (int)i;
  // Falls back to a permitted type that is not device-local. The loop does not run at all when the
  // first one found a type, as type is then no longer negative.
  for (uint32_t i = 0; i < mp.memoryTypeCount && type < 0; i++)
    if ((req.memoryTypeBits >> i & 1) && !(mp.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_PROTECTED_BIT))
      type = (int)i;
  if (type < 0) return TU_ERROR_BACKEND_API;
  VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  ai.allocationSize = req.size;
  ai.memoryTypeIndex = (uint32_t)type;
  if ((r = b->vkAllocateMemory(b->device, &ai, no_callbacks, &im->memory)) != VK_SUCCESS) return vk_error(r);
  if ((r = b->vkBindImageMemory(b->device, im->image, im->memory, 0)) != VK_SUCCESS) return vk_error(r);
  // The size the driver asked for, alignment and padding included, not width times height times
  // pixel size. tu_gpu_memory_usage reports it.
  im->bytes = req.size;
  VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.image = im->image;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = format;
  vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  if ((r = b->vkCreateImageView(b->device, &vi, no_callbacks, &im->view)) != VK_SUCCESS) return vk_error(r);
  return TU_OK;
}

// The view goes before its image and the image before the memory it is bound to. Clearing the
// record afterwards makes a second call harmless.
static void free_image(impl *c, internal_image *im) {
  tu_backend *b = c->be;
  if (im->view) b->vkDestroyImageView(b->device, im->view, no_callbacks);
  if (im->image) b->vkDestroyImage(b->device, im->image, no_callbacks);
  if (im->memory) b->vkFreeMemory(b->device, im->memory, no_callbacks);
  *im = {};
}

// Destroys a context in whatever state of completion it is, which serves both tu_context_destroy
// and a failed creation. The GPU must have finished all command buffers recorded with the context,
// since nothing here waits.
static void release(impl *c) {
  tu_backend *b = c->be;
  if (b) {
    for (ring_slot &s : c->ring)
      for (uint32_t i = 0; i < s.view_count; i++) b->vkDestroyImageView(b->device, s.views[i], no_callbacks);
    // The descriptor sets go with their pool, so they are not freed one by one.
    if (c->pool) b->vkDestroyDescriptorPool(b->device, c->pool, no_callbacks);
    for (pipe &p : c->pipes) {
      if (p.pipeline) b->vkDestroyPipeline(b->device, p.pipeline, no_callbacks);
      if (p.layout) b->vkDestroyPipelineLayout(b->device, p.layout, no_callbacks);
      if (p.set_layout) b->vkDestroyDescriptorSetLayout(b->device, p.set_layout, no_callbacks);
    }
    for (internal_image &h : c->history) free_image(c, &h);
    free_image(c, &c->zero);
    if (c->point) b->vkDestroySampler(b->device, c->point, no_callbacks);
    // Comes last because every call above goes through the function pointers in this slot, and
    // once it is given back another context may overwrite them.
    c->desc.iface.destroy_backend_context(&c->desc.iface, c->backend_id);
  }
  delete c;
}

// Creates everything in order and stops at the first error. ctx->impl is null on every failure
// past the pointer check and is set only when the context is complete.
uint32_t tu_context_create(tu_context *ctx, const tu_context_desc *desc) {
  if (!ctx || !desc) return TU_ERROR_INVALID_POINTER;
  ctx->impl = nullptr;
  if (!desc->iface.create_backend_context || !desc->iface.destroy_backend_context) return TU_ERROR_INCOMPLETE_INTERFACE;
  if (!desc->max_render_width || !desc->max_render_height || !desc->output_width || !desc->output_height)
    return TU_ERROR_INVALID_ARGUMENT;
  // The braces zero the whole record; without them release would take leftover bytes for handles.
  impl *c = new (std::nothrow) impl{};
  if (!c) return TU_ERROR_OUT_OF_MEMORY;
  c->desc = *desc;
  // The context's own copy of the interface is passed, and release uses the same copy, so the
  // caller's description need not outlive this call.
  uint32_t err = desc->iface.create_backend_context(&c->desc.iface, &c->backend_id);
  if (err) {
    delete c;
    return err;
  }
  c->be = &((tu_backend *)c->desc.iface.scratch)[c->backend_id];
  tu_backend *b = c->be;
  for (uint32_t i = 0; i < PIPE_COUNT && !err; i++) err = make_pipe(c, i);
  // Both histories are at output size and serve as storage images for reading and for writing.
  VkImageUsageFlags hu = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
  for (int i = 0; i < 2 && !err; i++)
    err = make_image(c, &c->history[i], VK_FORMAT_R16G16B16A16_SFLOAT, desc->output_width, desc->output_height, hu);
  if (!err)
    err = make_image(c, &c->zero, VK_FORMAT_R8G8B8A8_UNORM, 1, 1, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
  if (!err) {
    VkSamplerCreateInfo si = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    si.magFilter = si.minFilter = VK_FILTER_NEAREST;
    si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    si.maxLod = 0;
    VkResult r = b->vkCreateSampler(b->device, &si, no_callbacks, &c->point);
    if (r != VK_SUCCESS) err = vk_error(r);
  }
  if (!err) {
    // Sized for every set of every slot: 16 slots of 4 sets make 64 sets, with 512 sampled images,
    // 256 storage images and 128 samplers. A pass that needs more than 8, 4 or 2 of a kind calls
    // for larger numbers. Uniform buffers have no share because write_set refuses blobs that use
    // them.
    VkDescriptorPoolSize sizes[3] = {{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, RING * PIPE_COUNT * 8},
                                     {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, RING * PIPE_COUNT * 4},
                                     {VK_DESCRIPTOR_TYPE_SAMPLER, RING * PIPE_COUNT * 2}};
    VkDescriptorPoolCreateInfo pi = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    pi.maxSets = RING * PIPE_COUNT;
    pi.poolSizeCount = 3;
    pi.pPoolSizes = sizes;
    VkResult r = b->vkCreateDescriptorPool(b->device, &pi, no_callbacks, &c->pool);
    if (r != VK_SUCCESS) err = vk_error(r);
  }
  for (uint32_t s = 0; s < RING && !err; s++) {
    VkDescriptorSetLayout layouts[PIPE_COUNT];
    // The order of the layouts is the order of the returned sets, so sets[i] fits pipes[i].
    for (uint32_t i = 0; i < PIPE_COUNT; i++) layouts[i] = c->pipes[i].set_layout;
    VkDescriptorSetAllocateInfo ai = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    ai.descriptorPool = c->pool;
    ai.descriptorSetCount = PIPE_COUNT;
    ai.pSetLayouts = layouts;
    VkResult r = b->vkAllocateDescriptorSets(b->device, &ai, c->ring[s].sets);
    if (r != VK_SUCCESS) err = vk_error(r);
  }
  if (err) {
    release(c);
    return err;
  }
  ctx->impl = c;
  return TU_OK;
}

// Uses the largest render size, so that the caller's images suit every smaller one a dispatch may
// ask for.
static tu_resource_desc shared_desc(const impl *c, uint32_t surface, uint32_t usage) {
  tu_resource_desc d = {};
  d.surface_format = surface;
  d.vk_format = tu_surface_format_vk(surface);
  d.width = c->desc.max_render_width;
  d.height = c->desc.max_render_height;
  d.mip_levels = 1;
  d.layers = 1;
  d.usage = usage;
  return d;
}

// Describes the three images the caller must create and pass to each dispatch; no image is made
// here. The reconstructed depth is an integer format, which the clear in tu_context_dispatch
// depends on.
uint32_t tu_shared_resource_descriptions(tu_context *ctx, tu_shared_resources *out) {
  if (!ctx || !ctx->impl || !out) return TU_ERROR_INVALID_POINTER;
  const impl *c = (const impl *)ctx->impl;
  out->dilated_depth = shared_desc(c, TU_SURFACE_R32_FLOAT, TU_RESOURCE_USAGE_UAV);
  out->dilated_motion_vectors = shared_desc(c, TU_SURFACE_R16G16_FLOAT, TU_RESOURCE_USAGE_UAV);
  out->reconstructed_previous_depth = shared_desc(c, TU_SURFACE_R32_UINT, TU_RESOURCE_USAGE_UAV);
  return TU_OK;
}

// Counts the two histories and the 1 x 1 image, not the shared images the caller creates. Nothing
// is aliasable: the histories must keep their content from one dispatch to the next.
uint32_t tu_gpu_memory_usage(tu_context *ctx, uint64_t *total, uint64_t *aliasable) {
  if (!ctx || !ctx->impl || !total || !aliasable) return TU_ERROR_INVALID_POINTER;
  const impl *c = (const impl *)ctx->impl;
  *total = c->history[0].bytes + c->history[1].bytes + c->zero.bytes;
  *aliasable = 0;
  return TU_OK;
}

uint32_t tu_context_destroy(tu_context *ctx) {
  if (!ctx || !ctx->impl) return TU_ERROR_INVALID_POINTER;
  release((impl *)ctx->impl);
  ctx->impl = nullptr;
  return TU_OK;
}

// ---- Dispatch ----

static VkFormat unorm_of_srgb(VkFormat f) {
  // An sRGB format generally cannot be a storage image, so the output is written through a UNORM
  // view of the same layout and output_srgb tells the shader. The caller's image must permit a
  // view in another format. For other formats the result is 0, which the dispatch reads as no
  // substitute needed.
  switch (f) {
    case VK_FORMAT_R8G8B8A8_SRGB: return VK_FORMAT_R8G8B8A8_UNORM;
    case VK_FORMAT_B8G8R8A8_SRGB: return VK_FORMAT_B8G8R8A8_UNORM;
    case VK_FORMAT_A8B8G8R8_SRGB_PACK32: return VK_FORMAT_A8B8G8R8_UNORM_PACK32;
    default: return VK_FORMAT_UNDEFINED;
  }
}

// Formats with stencil count as depth as well: slot_view then selects the depth aspect alone, as a
// view bound for sampling may name only one of the two.
static bool is_depth(VkFormat f) {
  return f == VK_FORMAT_D16_UNORM || f == VK_FORMAT_D32_SFLOAT || f == VK_FORMAT_D24_UNORM_S8_UINT ||
         f == VK_FORMAT_D32_SFLOAT_S8_UINT || f == VK_FORMAT_X8_D24_UNORM_PACK32 || f == VK_FORMAT_D16_UNORM_S8_UINT;
}

// Makes a view that lives until the slot's next turn. A full slot and a failed creation both give
// a null view, which the dispatch checks for once after adding them all.
static VkImageView slot_view(impl *c, ring_slot &s, const tu_resource &r, VkFormat format) {
  if (s.view_count >= MAX_VIEWS) return VK_NULL_HANDLE;
  VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.image = r.image;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = format;
  vi.subresourceRange = {is_depth(format) ? (VkImageAspectFlags)VK_IMAGE_ASPECT_DEPTH_BIT : (VkImageAspectFlags)VK_IMAGE_ASPECT_COLOR_BIT,
                         0, 1, 0, 1};
  VkImageView v = VK_NULL_HANDLE;
  if (c->be->vkCreateImageView(c->be->device, &vi, no_callbacks, &v) != VK_SUCCESS) return VK_NULL_HANDLE;
  s.views[s.view_count++] = v;
  return v;
}

namespace {
struct named_view {
  const char *name;
  VkImageView view;
};
}  // namespace

// Writes the set of a pipeline from the resources its blob names; false when a name has no resource.
static bool write_set(impl *c, VkDescriptorSet set, const pipe &p, const named_view *views, uint32_t nv) {
  VkWriteDescriptorSet w[32];
  VkDescriptorImageInfo info[32];
  uint32_t n = 0;
  // Matches by exact name. Views that a pass does not name are simply passed over, which is why
  // one list can serve several passes.
  auto find = [&](const char *name) -> VkImageView {
    for (uint32_t i = 0; i < nv; i++)
      if (strcmp(views[i].name, name) == 0) return views[i].view;
    return VK_NULL_HANDLE;
  };
  struct cls {
    uint32_t count;
    const char *const *names;
    const uint32_t *bindings;
    VkDescriptorType type;
  } classes[3] = {
      {p.blob.srv_texture_count, p.blob.srv_texture_names, p.blob.srv_texture_bindings, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE},
      {p.blob.uav_texture_count, p.blob.uav_texture_names, p.blob.uav_texture_bindings, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE},
      {p.blob.sampler_count, p.blob.sampler_names, p.blob.sampler_bindings, VK_DESCRIPTOR_TYPE_SAMPLER},
  };
  if (p.blob.cbv_count) return false;  // the passes take their constants as push constants
  for (const cls &k : classes)
    for (uint32_t i = 0; i < k.count; i++) {
      if (n >= 32) return false;
      // The write record keeps a pointer to this entry until the update below, so the entries sit
      // in a fixed array that outlives the loop.
      VkDescriptorImageInfo &ii = info[n];
      ii = {};
      if (k.type == VK_DESCRIPTOR_TYPE_SAMPLER) {
        if (strcmp(k.names[i], "s_point_clamp") != 0) return false;
        ii.sampler = c->point;
      } else {
        ii.imageView = find(k.names[i]);
        // Every image is bound in the general layout, so the caller's images must be in it when
        // the passes run.
        ii.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
        if (!ii.imageView) return false;
      }
      w[n] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      w[n].dstSet = set;
      w[n].dstBinding = k.bindings[i];
      w[n].descriptorCount = 1;
      w[n].descriptorType = k.type;
      w[n].pImageInfo = &ii;
      n++;
    }
  // One update after all names are resolved: a false return leaves the set as it was.
  c->be->vkUpdateDescriptorSets(c->be->device, n, w, 0, nullptr);
  return true;
}

// A memory barrier over all resources that changes no layout. None is needed between passes, as
// the images stay in the general layout.
static void barrier(impl *c, VkCommandBuffer cb, VkPipelineStageFlags src, VkPipelineStageFlags dst) {
  VkMemoryBarrier mb = {VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  mb.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  mb.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  c->be->vkCmdPipelineBarrier(cb, src, dst, 0, 1, &mb, 0, nullptr, 0, nullptr);
}

// The undefined old layout lets the driver discard the content, so this is only for images whose
// content does not matter yet. n may be at most 8; both callers pass 3.
static void to_general(impl *c, VkCommandBuffer cb, const VkImage *images, uint32_t n) {
  VkImageMemoryBarrier ib[8];
  for (uint32_t i = 0; i < n; i++) {
    ib[i] = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    ib[i].dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    ib[i].oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    ib[i].newLayout = VK_IMAGE_LAYOUT_GENERAL;
    ib[i].srcQueueFamilyIndex = ib[i].dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    ib[i].image = images[i];
    ib[i].subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  }
  c->be->vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr,
                              0, nullptr, n, ib);
}

// Only reports; the dispatch goes on whatever it finds. The far plane test is written as a
// negation so that NaN is reported too, and it is skipped for an infinite far plane.
static void debug_checks(const impl *c, const tu_dispatch_desc *d) {
  if (!(c->desc.flags & TU_FLAG_DEBUG) || !c->desc.message) return;
  if (fabsf(d->jitter[0]) > 1.0f || fabsf(d->jitter[1]) > 1.0f)
    c->desc.message(TU_MESSAGE_WARNING, L"jitter offset lies outside -1..1 render pixels");
  if (!(c->desc.flags & TU_FLAG_INFINITE_DEPTH) && !(d->camera_far > d->camera_near))
    c->desc.message(TU_MESSAGE_ERROR, L"camera far plane is not beyond the near plane");
  if (d->frame_time_ms > 100.0f) c->desc.message(TU_MESSAGE_WARNING, L"frame time above 100 ms");
}

// Set by a benchmark's thread, read by the recording one (no <atomic> here: it would bring ::pipe along).
static VkQueryPool s_timestamps = VK_NULL_HANDLE;
// The pool needs at least four queries, as each dispatch resets and writes 0 to 3. Null turns the
// timing off.
void tu_set_pass_timestamps(VkQueryPool pool) { __atomic_store_n(&s_timestamps, pool, __ATOMIC_RELEASE); }

static void timestamp(impl *c, VkCommandBuffer cb, VkQueryPool pool, uint32_t query) {
  if (pool) c->be->vkCmdWriteTimestamp(cb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, pool, query);
}

// Records one pass with one group per 8 x 8 pixels, rounded up so that the edge is covered: 1920 x
// 1080 gives 240 x 135 groups, and a height of 1081 gives 136. Ordering between passes is left to
// the caller's barriers.
static void run(impl *c, VkCommandBuffer cb, uint32_t which, VkDescriptorSet set, const constants &k, uint32_t w, uint32_t h) {
  tu_backend *b = c->be;
  const pipe &p = c->pipes[which];
  b->vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, p.pipeline);
  b->vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, p.layout, 0, 1, &set, 0, nullptr);
  b->vkCmdPushConstants(cb, p.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof k, &k);
  b->vkCmdDispatch(cb, (w + 7) / 8, (h + 7) / 8, 1);
}

// Checks, then builds views and sets, and only then records, so an error return leaves the command
// buffer without any command from here. It changes the ring, the frame count and the stored jitter
// without a lock, so one context takes one dispatch at a time.
uint32_t tu_context_dispatch(tu_context *ctx, const tu_dispatch_desc *d) {
  if (!ctx || !ctx->impl || !d || !d->command_buffer) return TU_ERROR_INVALID_POINTER;
  impl *c = (impl *)ctx->impl;
  if (!d->color.image || !d->depth.image || !d->motion_vectors.image || !d->output.image || !d->dilated_depth.image ||
      !d->dilated_motion_vectors.image || !d->reconstructed_previous_depth.image)
    return TU_ERROR_INVALID_ARGUMENT;
  if (d->render_width > c->desc.max_render_width || d->render_height > c->desc.max_render_height ||
      d->output_width > c->desc.output_width || d->output_height > c->desc.output_height || !d->render_width ||
      !d->render_height || !d->output_width || !d->output_height)
    return TU_ERROR_INVALID_ARGUMENT;
  debug_checks(c, d);
  tu_backend *b = c->be;
  VkCommandBuffer cb = d->command_buffer;
  // The slot is taken before anything can fail. Views made by a dispatch that then returns an
  // error stay in it, and are destroyed on its next turn or by release.
  ring_slot &s = c->ring[c->ring_at];
  c->ring_at = (c->ring_at + 1) % RING;
  for (uint32_t i = 0; i < s.view_count; i++) b->vkDestroyImageView(b->device, s.views[i], no_callbacks);
  s.view_count = 0;

  // Dispatch 0 writes history 0 and reads history 1, dispatch 1 the other way round.
  uint32_t cur = c->frame & 1;
  VkFormat out_format = d->output.desc.vk_format;
  VkFormat out_storage = unorm_of_srgb(out_format);
  named_view views[16];
  uint32_t nv = 0;
  auto add = [&](const char *name, const tu_resource &r, VkFormat format) {
    views[nv++] = {name, slot_view(c, s, r, format)};
  };
  add("r_depth", d->depth, d->depth.desc.vk_format);
  add("r_motion_vectors", d->motion_vectors, d->motion_vectors.desc.vk_format);
  add("r_color", d->color, d->color.desc.vk_format);
  add("rw_dilated_depth", d->dilated_depth, d->dilated_depth.desc.vk_format);
  add("rw_dilated_motion_vectors", d->dilated_motion_vectors, d->dilated_motion_vectors.desc.vk_format);
  add("rw_reconstructed_previous_depth", d->reconstructed_previous_depth, d->reconstructed_previous_depth.desc.vk_format);
  add("rw_output", d->output, out_storage ? out_storage : out_format);
  // The name is always in the list, since write_set fails on a name it cannot find. The black
  // image stands in when there is no mask, and reactive_on is 0 then.
  if (d->reactive.image)
    add("r_reactive_mask", d->reactive, d->reactive.desc.vk_format);
  else
    views[nv++] = {"r_reactive_mask", c->zero.view};
  for (uint32_t i = 0; i < nv; i++)
    if (!views[i].view) return TU_ERROR_BACKEND_API;
  // The history: read from the previous dispatch's image, written into the other; the sharpening
  // reads what was just written (both as storage images).
  named_view acc_views[18], sharp_views[18];
  // The eight common views are copied and the histories added behind them, ten for accumulation
  // and nine for sharpening, within the 18 places.
  memcpy(acc_views, views, nv * sizeof *views);
  memcpy(sharp_views, views, nv * sizeof *views);
  acc_views[nv] = {"rw_previous_history", c->history[cur ^ 1].view};
  acc_views[nv + 1] = {"rw_history", c->history[cur].view};
  sharp_views[nv] = {"rw_history", c->history[cur].view};
  bool sharpen = d->sharpening != 0;
  uint32_t acc_pipe = sharpen ? PIPE_ACCUMULATE_SHARPEN : PIPE_ACCUMULATE;
  if (!write_set(c, s.sets[PIPE_DILATE], c->pipes[PIPE_DILATE], views, nv) ||
      !write_set(c, s.sets[acc_pipe], c->pipes[acc_pipe], acc_views, nv + 2) ||
      (sharpen && !write_set(c, s.sets[PIPE_SHARPEN], c->pipes[PIPE_SHARPEN], sharp_views, nv + 1)))
    return TU_ERROR_INVALID_ARGUMENT;

  constants k = {};
  k.render_size[0] = (float)d->render_width, k.render_size[1] = (float)d->render_height;
  k.output_size[0] = (float)d->output_width, k.output_size[1] = (float)d->output_height;
  k.jitter[0] = d->jitter[0], k.jitter[1] = d->jitter[1];
  k.motion_scale[0] = d->motion_scale[0], k.motion_scale[1] = d->motion_scale[1];
  // A motion vector that carries the jitter moved the static scene by the jitter's change, which the
  // picture itself moved too: add it back.
  k.jitter_cancel[0] = d->jitter[0] - c->prev_jitter[0], k.jitter_cancel[1] = d->jitter[1] - c->prev_jitter[1];
  // Taken from the image itself, so it holds for motion vectors at render size and at output size.
  k.mv_size[0] = (float)d->motion_vectors.desc.width, k.mv_size[1] = (float)d->motion_vectors.desc.height;
  k.sharpness = d->sharpness;
  // The flag on the dilated depth stands for all three shared images; those of the other two are
  // not looked at.
  bool undefined = (d->dilated_depth.desc.flags & TU_RESOURCE_FLAG_UNDEFINED) != 0;
  // Must be worked out before images_ready is set further down, or the first dispatch would
  // accumulate from a history that was never written.
  k.reset = d->reset || !c->images_ready || undefined ? 1.0f : 0.0f;
  // Zero, a negative value and NaN all fail the comparison and become 1, which leaves the colour
  // unscaled.
  k.pre_exposure = d->pre_exposure > 0 ? d->pre_exposure : 1.0f;
  k.reactive_on = d->reactive.image ? 1.0f : 0.0f;
  k.output_srgb = out_storage ? 1.0f : 0.0f;

  // Waits for the work recorded earlier, such as the rendering of the inputs and the previous
  // dispatch's writes to the history.
  barrier(c, cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
  if (!c->images_ready) {
    VkImage mine[3] = {c->history[0].image, c->history[1].image, c->zero.image};
    to_general(c, cb, mine, 3);
    VkClearColorValue black = {};
    VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    b->vkCmdClearColorImage(cb, c->zero.image, VK_IMAGE_LAYOUT_GENERAL, &black, 1, &range);
    c->images_ready = true;
  }
  if (undefined) {
    VkImage shared[3] = {d->dilated_depth.image, d->dilated_motion_vectors.image, d->reconstructed_previous_depth.image};
    to_general(c, cb, shared, 3);
  }
  VkClearColorValue far = {};
  // Starts each pixel at the far end: the largest integer with normal depth, 0 with inverted
  // depth, where far is the small value. The uint32 member is used because the image has an
  // integer format. It is cleared on every dispatch, so nothing of the last frame remains.
  far.uint32[0] = (c->desc.flags & TU_FLAG_INVERTED_DEPTH) ? 0u : 0xFFFFFFFFu;
  VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  b->vkCmdClearColorImage(cb, d->reconstructed_previous_depth.image, VK_IMAGE_LAYOUT_GENERAL, &far, 1, &range);
  // Makes the clears visible to the first pass.
  barrier(c, cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
  // Read once, so a pool set meanwhile by the other thread cannot split the four timestamps
  // between two pools.
  VkQueryPool stamps = __atomic_load_n(&s_timestamps, __ATOMIC_ACQUIRE);
  if (stamps) b->vkCmdResetQueryPool(cb, stamps, 0, 4);
  timestamp(c, cb, stamps, 0);
  // Runs over render pixels, while the passes after it run over output pixels.
  run(c, cb, PIPE_DILATE, s.sets[PIPE_DILATE], k, d->render_width, d->render_height);
  timestamp(c, cb, stamps, 1);
  // The accumulation reads what the dilation wrote and must wait for it.
  barrier(c, cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
  run(c, cb, acc_pipe, s.sets[acc_pipe], k, d->output_width, d->output_height);
  timestamp(c, cb, stamps, 2);
  // Without sharpening this is left out, and timestamps 2 and 3 then have no pass between them.
  if (sharpen) {
    barrier(c, cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
    run(c, cb, PIPE_SHARPEN, s.sets[PIPE_SHARPEN], k, d->output_width, d->output_height);
  }
  timestamp(c, cb, stamps, 3);
  // Lets the caller's later commands see the output. The image stays in the general layout, and
  // any other layout is up to the caller.
  barrier(c, cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
  c->frame++;
  // For the next dispatch's jitter_cancel: 0.25 stored here and -0.25 then give -0.5. Before the
  // first dispatch it is zero, but that dispatch resets the history anyway.
  c->prev_jitter[0] = d->jitter[0], c->prev_jitter[1] = d->jitter[1];
  return TU_OK;
}
