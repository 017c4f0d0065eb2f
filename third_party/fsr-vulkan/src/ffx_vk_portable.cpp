// The portability wrapper over the runtime's temporal upscaler: checks every record before use, answers
// the device capability query from the Vulkan device itself, keeps each live context (tag, mutex, the
// three shared images it owns) in a small registry so a stale handle is refused without a read through
// it, maps the library's error codes to the wrapper's results, and routes messages to one log hook.
// Vulkan records are written as {sType} with the rest zero, as the API intends.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "ffx_vk_portable.h"

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "vorn_upscaler.h"

// Validates, creates, drives and destroys temporal upscaling contexts on top of the library's tu_
// functions. Creation checks the caller's records, queries the physical device, builds the library
// context and then the three shared images, and registers the handle last, so other threads can
// find only a finished context. Later calls go through lock_live, which returns holding the
// context's own mutex for the rest of the call. A dispatch is validated again against the stored
// creation record, then its images are translated into library resources. The validators keep no
// state and return a mask of issue bits; frame generation has working validators, but its context
// calls offer no operation.
static const uint64_t LIVE_TAG = 0x46535233564B4354ull;

// ---- Logging ----

static std::atomic<FfxVkPortableLogFn> s_log;
// Counts lines across all contexts for the life of the process. Installing another hook does not
// reset it.
static std::atomic<uint32_t> s_log_lines;

// The hook can run on whichever thread reports a message, sometimes while a context's mutex is
// held: a failed dispatch logs before its lock is released. It must therefore not call back into
// the context functions, since std::mutex is not recursive.
extern "C" void ffxVkPortableSetLog(FfxVkPortableLogFn fn) { s_log.store(fn); }

extern "C" void ffxVkPortableLogf(const char *format, ...) {
  FfxVkPortableLogFn fn = s_log.load();
  // The order of the two tests matters: without a hook the counter is not touched, so messages
  // raised before one is installed do not use up the 64 lines. From the 65th line on, everything
  // is dropped.
  if (!fn || s_log_lines.fetch_add(1) >= 64) return;
  char text[512];
  va_list ap;
  va_start(ap, format);
  // vsnprintf cuts the text at 511 characters and always terminates it. The longest text from
  // ffx_vk_on_message fits: a 20-character prefix and 479 characters make 499.
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  fn(text);
}

// Returns a pointer into the caller's string, just past the last slash of either kind, so it lives
// only as long as that string. "src/vk/a.cpp" gives "a.cpp", a path ending in a slash gives an
// empty string, and a name without slashes comes back whole.
extern "C" const char *ffx_vk_base_name(const char *file) {
  if (!file) return "";
  const char *s = file;
  for (const char *p = file; *p; p++)
    if (*p == '/' || *p == '\\') s = p + 1;
  return s;
}

extern "C" void ffxVkPortableNoteError(const char *file, int line) {
  ffxVkPortableLogf("FidelityFX backend error at %s:%d", ffx_vk_base_name(file), line);
}

// A library message in wide text: characters above 127 become "?", at most 479 are kept.
extern "C" void ffx_vk_on_message(uint32_t type, const wchar_t *message) {
  // The loop stops one short of the array size to leave room for the terminator. The cast to
  // uint32_t turns a negative wchar_t into a large number, so it also becomes "?" on platforms
  // where the type is signed.
  char text[480];
  size_t n = 0;
  if (message)
    for (; message[n] && n < sizeof text - 1; n++) text[n] = (uint32_t)message[n] > 127 ? '?' : (char)message[n];
  text[n] = 0;
  ffxVkPortableLogf("FidelityFX %s: %s", type == TU_MESSAGE_WARNING ? "warning" : "error", n ? text : "(no message)");
}

// Names one issue bit, not a mask. The value 4 is bit 2 and gives "zero extent", while 6 has two
// bits set and gives "unknown", so a caller must split a validator's result into bits first. The
// order of the names has to follow the order of the issue bits.
extern "C" const char *ffxVkPortableValidationIssueName(uint32_t value) {
  static const char *const names[] = {"struct size",       "null handle",       "zero extent",
                                      "render size exceeds maximum", "output size exceeds maximum",
                                      "resource too small", "resource format undefined", "resource usage",
                                      "non-finite value",  "frame time",        "pre-exposure",
                                      "sharpness",         "camera",            "interpolation rectangle",
                                      "luminance range"};
  if (value == 0) return "none";
  for (uint32_t bit = 0; bit < 15; bit++)
    if (value == 1u << bit) return names[bit];
  return "unknown";
}

// ---- Results ----

extern "C" int32_t ffx_vk_result_of(uint32_t code) {
  // Indexed by the distance from 0x80000000, the library's first error code: 0x80000002 gives
  // entry 2, which is -4. A new library code needs an entry here and a higher upper bound below;
  // until then it falls through to the general failure.
  static const int8_t map[15] = {-1, -7, -4, -7, -7, -7, -7, -5, -7, -4, -4, -4, -1, -7, -5};
  if (code == 0) return FFX_VK_PORTABLE_OK;
  if (code >= 0x80000000u && code <= 0x8000000Eu) return map[code - 0x80000000u];
  return FFX_VK_PORTABLE_FAILED;
}

// Only the two "not supported" codes and the two memory codes keep their meaning. Every other
// result that is not VK_SUCCESS becomes the general Vulkan error, including positive status codes.
extern "C" int32_t ffx_vk_result_of_vulkan(VkResult r) {
  switch (r) {
    case VK_SUCCESS: return FFX_VK_PORTABLE_OK;
    case VK_ERROR_FORMAT_NOT_SUPPORTED:
    case VK_ERROR_FEATURE_NOT_PRESENT: return FFX_VK_PORTABLE_UNSUPPORTED;
    case VK_ERROR_OUT_OF_HOST_MEMORY:
    case VK_ERROR_OUT_OF_DEVICE_MEMORY: return FFX_VK_PORTABLE_NO_MEMORY;
    default: return FFX_VK_PORTABLE_VULKAN;
  }
}

// A wrapper image state handed to the library: 0 undefined content (state 1 and the flag), 1-8 the
// library's states, anything else 1.
extern "C" uint32_t ffx_vk_state_of(uint32_t state, uint32_t *flags) {
  // Entry state - 1 holds the library's value: state 2 reads entry 1 and gives 4. The flag output
  // is written on every path, so callers may pass an uninitialised variable.
  static const uint32_t map[8] = {20, 4, 2, 16, 32, 256, 512, 128};
  *flags = 0;
  if (state == 0) {
    *flags = TU_RESOURCE_FLAG_UNDEFINED;
    return 1;
  }
  return state <= 8 ? map[state - 1] : 1;
}

// ---- Capabilities ----

static bool formats_usable(VkPhysicalDevice pd) {
  // One letter per feature bit keeps the table below readable: sampled, storage, colour
  // attachment, transfer source, transfer destination and storage atomic.
  const uint32_t S = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT, T = VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT,
                 C = VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT, R = VK_FORMAT_FEATURE_TRANSFER_SRC_BIT,
                 W = VK_FORMAT_FEATURE_TRANSFER_DST_BIT, A = VK_FORMAT_FEATURE_STORAGE_IMAGE_ATOMIC_BIT;
  static const struct {
    VkFormat format;
    uint32_t need;
  } table[] = {
      {VK_FORMAT_R8_UNORM, S | T | C | R | W},           {VK_FORMAT_R8G8_UNORM, S | T | R | W},
      {VK_FORMAT_R8G8B8A8_UNORM, S | T | R | W},         {VK_FORMAT_R16_SNORM, S | W},
      {VK_FORMAT_R16_SFLOAT, S | T | C | R | W},         {VK_FORMAT_R16G16_SFLOAT, S | T | C | R | W},
      {VK_FORMAT_R16G16B16A16_SFLOAT, S | T | C | R | W}, {VK_FORMAT_R16G16_SINT, S | T | R | W},
      {VK_FORMAT_R32_SFLOAT, S | T | C | R | W},         {VK_FORMAT_R32G32_SFLOAT, S | W},
      {VK_FORMAT_R32G32B32A32_SFLOAT, S | T | R | W},    {VK_FORMAT_R32_UINT, S | T | A | R | W},
  };
  // A format passes only if every needed bit is present, and one failing format rejects the
  // device. Optimal tiling is the tiling make_owned uses for the images it creates; linear tiling
  // support does not count.
  for (const auto &f : table) {
    VkFormatProperties p;
    vkGetPhysicalDeviceFormatProperties(pd, f.format, &p);
    if ((p.optimalTilingFeatures & f.need) != f.need) return false;
  }
  return true;
}

// Fills the record from the physical device alone; nothing here tells whether a feature was
// enabled on a logical device. The caller must set size beforehand. A larger record is accepted,
// but only the part known here is written and size is set to that part.
extern "C" int32_t ffxVkPortableQueryDeviceCapabilities(VkPhysicalDevice pd, FfxVkPortableDeviceCapabilities *caps) {
  if (!pd || !caps) return FFX_VK_PORTABLE_NULL;
  if (caps->size < sizeof *caps) return FFX_VK_PORTABLE_SIZE;
  VkPhysicalDeviceProperties props;
  vkGetPhysicalDeviceProperties(pd, &props);
  // Clearing first means that an early return leaves each capability not yet determined at zero,
  // which reads as unsupported.
  memset(caps, 0, sizeof *caps);
  caps->size = sizeof *caps;
  caps->api_version = props.apiVersion;
  caps->driver_version = props.driverVersion;
  caps->vendor_id = props.vendorID;
  caps->device_id = props.deviceID;
  uint32_t nq = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(pd, &nq, nullptr);
  VkQueueFamilyProperties qf[32];
  // The array holds 32 families. Vulkan takes the count as the capacity on the second call, so it
  // must be clamped or the driver could write past the end.
  nq = nq > 32 ? 32 : nq;
  vkGetPhysicalDeviceQueueFamilyProperties(pd, &nq, qf);
  for (uint32_t i = 0; i < nq; i++)
    if (qf[i].queueCount && (qf[i].queueFlags & VK_QUEUE_COMPUTE_BIT)) caps->has_compute_queue = 1;
  caps->storage_formats = formats_usable(pd);
  // The structures chained below need Vulkan 1.2. An older device still gets a successful query,
  // but upscale_supported stays zero, so context creation then answers that it is unsupported.
  if (props.apiVersion < VK_API_VERSION_1_2) return FFX_VK_PORTABLE_OK;

  // Each record's second initialiser is its pNext pointer, so the chain is built from the tail:
  // the properties head points to dotp, then ssc, then sub. A single call fills them all. The
  // feature records below are linked the same way.
  VkPhysicalDeviceSubgroupProperties sub = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES};
  VkPhysicalDeviceSubgroupSizeControlProperties ssc = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_PROPERTIES, &sub};
  VkPhysicalDeviceShaderIntegerDotProductProperties dotp = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_INTEGER_DOT_PRODUCT_PROPERTIES, &ssc};
  VkPhysicalDeviceProperties2 p2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &dotp};
  vkGetPhysicalDeviceProperties2(pd, &p2);
  VkPhysicalDeviceVulkan12Features f12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  VkPhysicalDeviceSynchronization2Features s2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES, &f12};
  VkPhysicalDeviceShaderIntegerDotProductFeatures dotf = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_INTEGER_DOT_PRODUCT_FEATURES, &s2};
  VkPhysicalDeviceSubgroupSizeControlFeatures sscf = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_FEATURES, &dotf};
  VkPhysicalDeviceFeatures2 f2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &sscf};
  vkGetPhysicalDeviceFeatures2(pd, &f2);

  caps->subgroup_size = sub.subgroupSize;
  caps->min_subgroup_size = ssc.minSubgroupSize;
  const uint32_t ops = VK_SUBGROUP_FEATURE_BASIC_BIT | VK_SUBGROUP_FEATURE_VOTE_BIT | VK_SUBGROUP_FEATURE_ARITHMETIC_BIT |
                       VK_SUBGROUP_FEATURE_BALLOT_BIT | VK_SUBGROUP_FEATURE_SHUFFLE_BIT | VK_SUBGROUP_FEATURE_QUAD_BIT;
  // All six operation groups must be there, and in the compute stage; support in other stages only
  // does not count.
  caps->subgroup_operations = (sub.supportedStages & VK_SHADER_STAGE_COMPUTE_BIT) && (sub.supportedOperations & ops) == ops;
  caps->subgroup_size_control = sscf.subgroupSizeControl;
  caps->compute_full_subgroups = sscf.computeFullSubgroups;
  caps->shader_float16 = f12.shaderFloat16;
  caps->shader_int8 = f12.shaderInt8;
  caps->storage_buffer_8bit = f12.storageBuffer8BitAccess;
  caps->uniform_and_storage_buffer_8bit = f12.uniformAndStorageBuffer8BitAccess;
  caps->integer_dot_product = dotf.shaderIntegerDotProduct;
  caps->dot8_signed_accelerated = dotp.integerDotProduct8BitSignedAccelerated;
  caps->timeline_semaphore = f12.timelineSemaphore;
  caps->synchronization2 = s2.synchronization2;
  // This is the condition context creation relies on. Writing storage images without a declared
  // format is part of it, although that feature has no field of its own in the record. Float16,
  // int8 and subgroup size control are reported but not required.
  caps->upscale_supported = caps->has_compute_queue && caps->subgroup_operations && caps->storage_formats &&
                            f2.features.shaderStorageImageWriteWithoutFormat;
  caps->upscale_timeline_supported = caps->upscale_supported && caps->timeline_semaphore;
  caps->dot8_path_supported = caps->has_compute_queue && caps->subgroup_operations && caps->shader_int8 &&
                              caps->storage_buffer_8bit && caps->uniform_and_storage_buffer_8bit &&
                              caps->integer_dot_product && caps->dot8_signed_accelerated;
  return FFX_VK_PORTABLE_OK;
}

// ---- Validation ----

extern "C" uint32_t ffxVkPortableValidateUpscaleCreateInfo(const FfxVkPortableUpscaleCreateInfo *c) {
  // Returns at once because a null or short record has no fields that may be read. The other
  // validators treat their own main record the same way.
  if (!c || c->size < sizeof *c) return FFX_VK_ISSUE_STRUCT_SIZE;
  uint32_t issues = 0;
  // Zero extents are reported alone, since comparing them would add a second, misleading issue.
  // Output equal to the maximum render size passes: 1920x1080 to 1920x1080 is accepted, while an
  // output of 1280x720 for that render size is not.
  if (!c->max_render_width || !c->max_render_height || !c->output_width || !c->output_height)
    issues |= FFX_VK_ISSUE_ZERO_EXTENT;
  else if (c->output_width < c->max_render_width || c->output_height < c->max_render_height)
    issues |= FFX_VK_ISSUE_OUTPUT_SIZE;
  return issues;
}

// The descriptor rule for a present image: levels, one layer, an aspect, a known state, the usage.
static bool descriptor_ok(const FfxVkPortableImage &im, uint32_t usage) {
  // State must be below 9 because ffx_vk_state_of knows 0 to 8 and would quietly turn a higher one
  // into its default. The usage test asks for at least the given bits; extra ones do no harm.
  return im.mip_levels != 0 && im.layers == 1 && im.aspect != 0 && im.state < 9 && (im.usage & usage) == usage;
}

// Collects every issue of one mandatory image instead of stopping at the first. Only a short
// record ends the check early. A larger image than asked for is fine, so a caller may render into
// part of it.
static uint32_t check_required(const FfxVkPortableImage &im, uint32_t w, uint32_t h, uint32_t usage) {
  if (im.size < sizeof im) return FFX_VK_ISSUE_STRUCT_SIZE;
  uint32_t issues = 0;
  if (!im.image) issues |= FFX_VK_ISSUE_NULL_HANDLE;
  if (!im.format) issues |= FFX_VK_ISSUE_FORMAT;
  if (im.width < w || im.height < h) issues |= FFX_VK_ISSUE_RESOURCE_SMALL;
  if (!descriptor_ok(im, usage)) issues |= FFX_VK_ISSUE_USAGE;
  return issues;
}

// A null image means "not supplied" and raises nothing, but the record must still carry a valid
// size, because that is tested first. Once an image is given it is held to the same descriptor
// rules as a mandatory one, with sampled usage.
static uint32_t check_optional(const FfxVkPortableImage &im, uint32_t w, uint32_t h, bool extent_only_zero) {
  if (im.size < sizeof im) return FFX_VK_ISSUE_STRUCT_SIZE;
  if (!im.image) return 0;
  uint32_t issues = 0;
  if (!im.width || !im.height) issues |= FFX_VK_ISSUE_RESOURCE_SMALL;
  if (!im.format) issues |= FFX_VK_ISSUE_FORMAT;
  // With extent_only_zero set, an image smaller than the render size is accepted as long as
  // neither side is zero. The upscaler's exposure image uses this, so a 1x1 texture passes.
  if (!extent_only_zero && (im.width < w || im.height < h)) issues |= FFX_VK_ISSUE_RESOURCE_SMALL;
  if (!descriptor_ok(im, VK_IMAGE_USAGE_SAMPLED_BIT)) issues |= FFX_VK_ISSUE_USAGE;
  return issues;
}

static bool finite(std::initializer_list<float> values) {
  for (float v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// The far plane must lie beyond the near one unless the creation flags say depth is infinite. Near
// plane, field of view and metres per unit must all be positive, which is tested through their
// minimum: 0.1, 1.0 and 1.0 give 0.1 and pass. The field of view is in radians and must stay below
// pi.
static uint32_t check_camera(uint32_t flags, float near_plane, float far_plane, float fov, float metres) {
  if (!(far_plane > near_plane) && !(flags & FFX_VK_CREATE_INFINITE_DEPTH)) return FFX_VK_ISSUE_CAMERA;
  // fminf ignores a NaN when its other argument is a number, so one can slip through here. The
  // callers run finite over the same values and report it there.
  float smallest = fminf(near_plane, fminf(fov, metres));
  if (fov >= 3.1415927f || smallest <= 0) return FFX_VK_ISSUE_CAMERA;
  return 0;
}

extern "C" uint32_t ffxVkPortableValidateUpscaleDispatchInfo(const FfxVkPortableUpscaleCreateInfo *create,
                                                             const FfxVkPortableUpscaleDispatchInfo *d) {
  uint32_t issues = ffxVkPortableValidateUpscaleCreateInfo(create);
  if (!d || d->size < sizeof *d) return issues | FFX_VK_ISSUE_STRUCT_SIZE;
  // Kept now, because the image checks below can set the same struct size bit and would make a
  // good create record look unreadable. The create fields are read only when this is true.
  bool create_ok = !(issues & FFX_VK_ISSUE_STRUCT_SIZE);
  if (create_ok) {
    if (!d->command_buffer) issues |= FFX_VK_ISSUE_NULL_HANDLE;
    if (!d->render_width || !d->render_height || !d->output_width || !d->output_height) issues |= FFX_VK_ISSUE_ZERO_EXTENT;
    if (d->render_width > create->max_render_width || d->render_height > create->max_render_height)
      issues |= FFX_VK_ISSUE_RENDER_SIZE;
    if (d->output_width > create->output_width || d->output_height > create->output_height)
      issues |= FFX_VK_ISSUE_OUTPUT_SIZE;
  }
  issues |= check_required(d->color, d->render_width, d->render_height, VK_IMAGE_USAGE_SAMPLED_BIT);
  issues |= check_required(d->depth, d->render_width, d->render_height, VK_IMAGE_USAGE_SAMPLED_BIT);
  issues |= check_required(d->motion_vectors, d->render_width, d->render_height, VK_IMAGE_USAGE_SAMPLED_BIT);
  issues |= check_required(d->output, d->output_width, d->output_height, VK_IMAGE_USAGE_STORAGE_BIT);
  // Exposure is the one image here that need not cover the render area. The two masks after it
  // must, when they are supplied.
  issues |= check_optional(d->exposure, d->render_width, d->render_height, true);
  issues |= check_optional(d->reactive, d->render_width, d->render_height, false);
  issues |= check_optional(d->transparency, d->render_width, d->render_height, false);
  // The far plane is included even for infinite depth, so a caller using that flag must still pass
  // a finite number, not an infinity.
  if (!finite({d->jitter_x, d->jitter_y, d->motion_scale_x, d->motion_scale_y, d->frame_time_ms, d->pre_exposure,
               d->sharpness, d->camera_near, d->camera_far, d->camera_fov_y, d->metres_per_unit}))
    issues |= FFX_VK_ISSUE_NON_FINITE;
  // The tests are written as a negated comparison because every comparison with NaN is false. A
  // NaN is thus reported here as well as by the finite check; writing "<= 0" would let it pass.
  if (!(d->frame_time_ms > 0)) issues |= FFX_VK_ISSUE_FRAME_TIME;
  if (!(d->pre_exposure > 0)) issues |= FFX_VK_ISSUE_PRE_EXPOSURE;
  if (!(d->sharpness >= 0 && d->sharpness <= 1)) issues |= FFX_VK_ISSUE_SHARPNESS;
  issues |= check_camera(create_ok ? create->flags : 0, d->camera_near, d->camera_far, d->camera_fov_y, d->metres_per_unit);
  return issues;
}

// ---- Contexts ----

struct OwnedImage {
  VkImage image;
  VkDeviceMemory memory;
  // The library's description with vk_format filled in by make_owned. Its flags are not used as
  // stored; each dispatch sets them in a copy.
  tu_resource_desc desc;
  const char *name;
};

struct FfxVkPortableUpscaleContext {
  // Holds LIVE_TAG from creation until destruction starts. It is read only after the pointer was
  // found in the registry, so it backs up the look-up and does not replace it.
  uint64_t tag;
  FfxVkPortableDeviceInfo device;
  FfxVkPortableUpscaleCreateInfo create;
  tu_device_desc device_desc;
  tu_backend_interface iface;
  // The pointer malloc returned, kept because it is the one that must be freed; scratch is the
  // aligned address inside the same block.
  void *scratch_raw;
  void *scratch;
  size_t scratch_size;
  tu_context sdk;
  bool sdk_alive;
  // Becomes true after the first dispatch that was recorded without error. Until then the owned
  // images are described to the library as having undefined content.
  bool dispatched;
  OwnedImage owned[3];
  std::mutex lock;
};

// The live contexts: a handle is used only once it is found here, so a destroyed one is refused
// without reading the memory it pointed to.
static std::mutex s_registry_lock;
// At most 64 contexts can be live at once. The array is read and written only under
// s_registry_lock.
static FfxVkPortableUpscaleContext *s_registry[64];

static bool registry_add(FfxVkPortableUpscaleContext *c) {
  std::lock_guard<std::mutex> g(s_registry_lock);
  for (auto &slot : s_registry)
    if (!slot) {
      slot = c;
      return true;
    }
  // With no free slot the context is not registered, and creation undoes itself and reports that
  // it is out of memory.
  return false;
}
// When c is live: its lock taken before the registry's is let go (and c taken out when remove is set), so
// no destroy can free it between the look-up and the lock. A destroy that takes it out waits here for
// the call in progress; a call that finds it no more never touches it.
static std::unique_lock<std::mutex> lock_live(FfxVkPortableUpscaleContext *c, bool remove) {
  std::lock_guard<std::mutex> g(s_registry_lock);
  for (auto &slot : s_registry)
    if (c && slot == c && c->tag == LIVE_TAG) {
      if (remove) slot = nullptr;
      return std::unique_lock<std::mutex>(c->lock);
    }
  return std::unique_lock<std::mutex>();
}

static const char *const k_owned_names[3] = {"portable FSR3 dilated depth", "portable FSR3 dilated motion vectors",
                                             "portable FSR3 reconstructed previous depth"};

// Works on a half-built set too: handles start as null and are cleared after use, so images that
// were never made are skipped. Vulkan requires that no pending command buffer still uses an image
// when it is destroyed.
static void destroy_owned(FfxVkPortableUpscaleContext *c) {
  for (OwnedImage &o : c->owned) {
    if (o.image) vkDestroyImage(c->device.device, o.image, c->device.allocator);
    if (o.memory) vkFreeMemory(c->device.device, o.memory, c->device.allocator);
    o.image = VK_NULL_HANDLE;
    o.memory = VK_NULL_HANDLE;
  }
}

// Creates one image, finds memory for it and binds the two. On failure it leaves what it has
// already made in o and does not clean up; the caller must run destroy_owned afterwards.
static int32_t make_owned(FfxVkPortableUpscaleContext *c, OwnedImage &o, const tu_resource_desc &d, const char *name) {
  VkFormat format = tu_surface_format_vk(d.surface_format);
  if (format == VK_FORMAT_UNDEFINED) return FFX_VK_PORTABLE_UNSUPPORTED;
  VkImageCreateInfo ii = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = format;
  ii.extent = {d.width, d.height, 1};
  ii.mipLevels = d.mip_levels ? d.mip_levels : 1;
  ii.arrayLayers = d.layers ? d.layers : 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  ii.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
  if (d.usage & TU_RESOURCE_USAGE_RENDER_TARGET) ii.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  VkResult r = vkCreateImage(c->device.device, &ii, c->device.allocator, &o.image);
  if (r != VK_SUCCESS) return ffx_vk_result_of_vulkan(r);
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(c->device.device, o.image, &req);
  VkPhysicalDeviceMemoryProperties mp;
  vkGetPhysicalDeviceMemoryProperties(c->device.physical_device, &mp);
  // Bit i of memoryTypeBits says whether the image can live in type i, so binary 1010 admits types
  // 1 and 3. Protected types are left out unless the device record declares protected memory,
  // because Vulkan allows allocating from them only with that feature enabled.
  auto allowed = [&](uint32_t i) {
    return (req.memoryTypeBits >> i & 1) &&
           (c->device.protected_memory == 1 || !(mp.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_PROTECTED_BIT));
  };
  int type = -1;
  // The first pass takes the lowest allowed type that is device local; the second runs only if
  // there was none and takes the lowest allowed type of all. With types 0 and 2 allowed and only 2
  // device local, 2 is chosen.
  for (uint32_t i = 0; i < mp.memoryTypeCount && type < 0; i++)
    if (allowed(i) && (mp.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT)) type = (int)i;
  for (uint32_t i = 0; i < mp.memoryTypeCount && type < 0; i++)
    if (allowed(i)) type = (int)i;
  if (type < 0) return FFX_VK_PORTABLE_UNSUPPORTED;
  VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  ai.allocationSize = req.size;
  ai.memoryTypeIndex = (uint32_t)type;
  if ((r = vkAllocateMemory(c->device.device, &ai, c->device.allocator, &o.memory)) != VK_SUCCESS)
    return ffx_vk_result_of_vulkan(r);
  if ((r = vkBindImageMemory(c->device.device, o.image, o.memory, 0)) != VK_SUCCESS) return ffx_vk_result_of_vulkan(r);
  o.desc = d;
  o.desc.vk_format = format;
  o.name = name;
  return FFX_VK_PORTABLE_OK;
}

// The library's entry that makes the backend context, wrapped for the one context creation running on
// this thread: it notes whether the backend context was made, so a failed creation is undone exactly.
struct creation_marker {
  tu_create_backend_context_fn inner;
  bool made;
};
// One per thread, so contexts can be created on several threads at once without mixing up their
// markers.
static thread_local creation_marker *t_marker;

static uint32_t wrapped_create_backend(tu_backend_interface *iface, uint32_t *out_id) {
  creation_marker *m = t_marker;
  // The wrapper works only while tu_context_create runs on this thread. Called at another time or
  // from another thread it finds no marker and returns an error.
  if (!m || !m->inner) return TU_ERROR_INCOMPLETE_INTERFACE;
  uint32_t err = m->inner(iface, out_id);
  if (err == TU_OK) m->made = true;
  return err;
}

// Releases host memory only; the library context and the Vulkan images must already be gone. The
// destructor is called by hand because the object was built with placement new in malloc memory.
static void free_context(FfxVkPortableUpscaleContext *c) {
  free(c->scratch_raw);
  c->tag = 0;
  c->~FfxVkPortableUpscaleContext();
  free(c);
}

// Every failure after the allocation undoes exactly what was done so far, and *out stays null
// unless everything succeeded. The Vulkan handles in the device record are copied, not owned, so
// they must outlive the context.
extern "C" int32_t ffxVkPortableUpscaleContextCreate(const FfxVkPortableDeviceInfo *device,
                                                     const FfxVkPortableUpscaleCreateInfo *create,
                                                     FfxVkPortableUpscaleContext **out) {
  if (!out) return FFX_VK_PORTABLE_NULL;
  *out = nullptr;
  if (!device || !create) return FFX_VK_PORTABLE_NULL;
  if (device->size < sizeof *device || create->size < sizeof *create) return FFX_VK_PORTABLE_SIZE;
  if (!device->physical_device || !device->device || !device->get_device_proc_addr) return FFX_VK_PORTABLE_NULL;
  if (ffxVkPortableValidateUpscaleCreateInfo(create) || create->flags > 255) return FFX_VK_PORTABLE_INVALID;
  // The query refuses a record whose size is not set, so it is filled in here.
  FfxVkPortableDeviceCapabilities caps = {sizeof caps};
  int32_t res = ffxVkPortableQueryDeviceCapabilities(device->physical_device, &caps);
  if (res != FFX_VK_PORTABLE_OK) return res;
  // Two sources must agree: the capabilities say what the physical device can do, and the device
  // record says whether the caller has storage writes without format available on the logical
  // device.
  if (!caps.upscale_supported || device->storage_write_without_format != 1) return FFX_VK_PORTABLE_UNSUPPORTED;

  void *mem = malloc(sizeof(FfxVkPortableUpscaleContext));
  if (!mem) return FFX_VK_PORTABLE_NO_MEMORY;
  // The later cleanup relies on zeroes: null image handles, a null scratch pointer and a null
  // sdk.impl all mean "nothing to release".
  memset(mem, 0, sizeof(FfxVkPortableUpscaleContext));
  FfxVkPortableUpscaleContext *c = new (mem) FfxVkPortableUpscaleContext();
  c->tag = LIVE_TAG;
  c->device = *device;
  c->create = *create;
  c->scratch_size = tu_scratch_size(device->physical_device, 1);
  c->scratch_raw = malloc(c->scratch_size + 31);
  if (!c->scratch_raw) {
    free_context(c);
    return FFX_VK_PORTABLE_NO_MEMORY;
  }
  // Rounds up to a multiple of 32, which is why 31 extra bytes were requested. A raw address of
  // 0x1010 becomes 0x102F after the addition and 0x1020 after masking; an address already aligned
  // stays as it is.
  c->scratch = (void *)(((uintptr_t)c->scratch_raw + 31) & ~(uintptr_t)31);
  c->device_desc = {device->device, device->physical_device, device->get_device_proc_addr};
  tu_device dev = tu_get_device(&c->device_desc);
  uint32_t err = tu_get_interface(&c->iface, dev, c->scratch, c->scratch_size, 1);
  if (err) {
    ffxVkPortableLogf("FidelityFX call failed: error 0x%08x", err);
    free_context(c);
    return ffx_vk_result_of(err);
  }

  tu_context_desc desc = {};
  // The low seven flag bits are passed on unchanged, so their values must match the library's. The
  // debug flag is translated separately, and it also decides whether the library gets a message
  // callback.
  desc.flags = (create->flags & 0x7F) | ((create->flags & FFX_VK_CREATE_DEBUG) ? TU_FLAG_DEBUG : 0);
  desc.max_render_width = create->max_render_width;
  desc.max_render_height = create->max_render_height;
  desc.output_width = create->output_width;
  desc.output_height = create->output_height;
  desc.iface = c->iface;
  desc.message = (create->flags & FFX_VK_CREATE_DEBUG) ? ffx_vk_on_message : nullptr;
  desc.half_precision = device->half_precision;
  // The real entry is saved in the marker and only the copy inside desc is replaced; c->iface
  // keeps the original function.
  creation_marker marker = {c->iface.create_backend_context, false};
  desc.iface.create_backend_context = wrapped_create_backend;
  t_marker = &marker;
  err = tu_context_create(&c->sdk, &desc);
  // The marker lives on this stack frame, so the thread's pointer to it must be cleared before the
  // function returns.
  t_marker = nullptr;
  if (err) {
    ffxVkPortableLogf("FidelityFX call failed: error 0x%08x", err);
    // Both conditions are needed: the backend context was really made, and the library has stored
    // its own state in c->sdk. In any other case only the host memory is given back.
    if (marker.made && c->sdk.impl) tu_context_destroy(&c->sdk);
    free_context(c);
    return ffx_vk_result_of(err);
  }
  c->sdk_alive = true;

  tu_shared_resources shared;
  err = tu_shared_resource_descriptions(&c->sdk, &shared);
  res = err ? ffx_vk_result_of(err) : FFX_VK_PORTABLE_OK;
  if (err) ffxVkPortableLogf("FidelityFX call failed: error 0x%08x", err);
  const tu_resource_desc *descs[3] = {&shared.dilated_depth, &shared.dilated_motion_vectors,
                                      &shared.reconstructed_previous_depth};
  // Stops at the first failure, leaving later entries null for destroy_owned. Registration comes
  // after the loop so that no other call can reach a context without its images.
  for (int i = 0; i < 3 && res == FFX_VK_PORTABLE_OK; i++) res = make_owned(c, c->owned[i], *descs[i], k_owned_names[i]);
  if (res == FFX_VK_PORTABLE_OK && !registry_add(c)) res = FFX_VK_PORTABLE_NO_MEMORY;
  if (res != FFX_VK_PORTABLE_OK) {
    // The library context goes first and the images meant for its use after it, the same order as
    // in the destroy function.
    tu_context_destroy(&c->sdk);
    destroy_owned(c);
    free_context(c);
    return res;
  }
  *out = c;
  return FFX_VK_PORTABLE_OK;
}

// Reports the library's own figures; the wrapper adds nothing to them for its three shared images.
// On an error the caller's totals are left untouched.
extern "C" int32_t ffxVkPortableUpscaleContextGetMemoryUsage(FfxVkPortableUpscaleContext *c, FfxVkPortableMemoryUsage *usage) {
  if (!c || !usage) return FFX_VK_PORTABLE_NULL;
  if (usage->size < sizeof *usage) return FFX_VK_PORTABLE_SIZE;
  std::unique_lock<std::mutex> g = lock_live(c, false);
  if (!g.owns_lock()) return FFX_VK_PORTABLE_INVALID;
  uint64_t total = 0, aliasable = 0;
  uint32_t err = tu_gpu_memory_usage(&c->sdk, &total, &aliasable);
  if (err) {
    ffxVkPortableLogf("FidelityFX call failed: error 0x%08x", err);
    return ffx_vk_result_of(err);
  }
  usage->total_bytes = total;
  usage->aliasable_bytes = aliasable;
  return FFX_VK_PORTABLE_OK;
}

static tu_resource external(const FfxVkPortableImage &im, const char *name) {
  // An image that was not supplied is still passed on, as an empty resource with a null handle.
  // None of its other fields are read.
  if (!im.image) return tu_get_resource(VK_NULL_HANDLE, nullptr, name, 0);
  // No image is created from this record. It only carries the caller's description in the form
  // tu_image_description takes, so it must match how the image was really created.
  VkImageCreateInfo ii = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.format = (VkFormat)im.format;
  ii.extent = {im.width, im.height, 1};
  ii.mipLevels = im.mip_levels;
  ii.arrayLayers = im.layers;
  ii.usage = im.usage;
  uint32_t flags;
  uint32_t state = ffx_vk_state_of(im.state, &flags);
  tu_resource_desc d = tu_image_description(im.image, &ii, flags);
  return tu_get_resource(im.image, &d, name, state);
}

extern "C" int32_t ffxVkPortableUpscaleContextRecordDispatch(FfxVkPortableUpscaleContext *c,
                                                             const FfxVkPortableUpscaleDispatchInfo *d) {
  if (!c || !d) return FFX_VK_PORTABLE_NULL;
  if (d->size < sizeof *d) return FFX_VK_PORTABLE_SIZE;
  std::unique_lock<std::mutex> g = lock_live(c, false);
  if (!g.owns_lock() || !c->sdk_alive) return FFX_VK_PORTABLE_INVALID;
  // Compares with the creation record copied into the context, so later changes to the caller's
  // own record have no effect. The caller learns only that something is invalid; the validator
  // itself must be called to see which issues were found.
  if (ffxVkPortableValidateUpscaleDispatchInfo(&c->create, d)) return FFX_VK_PORTABLE_INVALID;
  tu_dispatch_desc t = {};
  t.command_buffer = d->command_buffer;
  t.color = external(d->color, "portable FSR3 color");
  t.depth = external(d->depth, "portable FSR3 depth");
  t.motion_vectors = external(d->motion_vectors, "portable FSR3 motion vectors");
  t.exposure = external(d->exposure, "portable FSR3 exposure");
  t.reactive = external(d->reactive, "portable FSR3 reactive mask");
  t.transparency = external(d->transparency, "portable FSR3 transparency and composition mask");
  t.output = external(d->output, "portable FSR3 output");
  tu_resource *owned[3] = {&t.dilated_depth, &t.dilated_motion_vectors, &t.reconstructed_previous_depth};
  for (int i = 0; i < 3; i++) {
    tu_resource_desc od = c->owned[i].desc;
    // Vulkan images start without defined content, so until a dispatch has been recorded the flag
    // tells the library not to rely on any. Afterwards the contents carry over from one dispatch
    // to the next.
    od.flags = c->dispatched ? 0 : TU_RESOURCE_FLAG_UNDEFINED;
    *owned[i] = tu_get_resource(c->owned[i].image, &od, c->owned[i].name, TU_STATE_COMPUTE_READ);
  }
  t.jitter[0] = d->jitter_x, t.jitter[1] = d->jitter_y;
  t.motion_scale[0] = d->motion_scale_x, t.motion_scale[1] = d->motion_scale_y;
  t.render_width = d->render_width, t.render_height = d->render_height;
  t.output_width = d->output_width, t.output_height = d->output_height;
  t.sharpening = d->sharpening;
  t.sharpness = d->sharpness;
  t.frame_time_ms = d->frame_time_ms;
  t.pre_exposure = d->pre_exposure;
  t.reset = d->reset;
  t.camera_near = d->camera_near, t.camera_far = d->camera_far;
  t.camera_fov_y = d->camera_fov_y, t.metres_per_unit = d->metres_per_unit;
  uint32_t err = tu_context_dispatch(&c->sdk, &t);
  if (err) {
    ffxVkPortableLogf("FidelityFX call failed: error 0x%08x", err);
    return ffx_vk_result_of(err);
  }
  // Set when recording succeeds, not when the GPU has run the commands. After a failed call the
  // images are still treated as undefined next time.
  c->dispatched = true;
  return FFX_VK_PORTABLE_OK;
}

extern "C" int32_t ffxVkPortableUpscaleContextDestroy(FfxVkPortableUpscaleContext *c) {
  if (!c) return FFX_VK_PORTABLE_OK;
  // Taking the handle out of the registry here means a second destroy of the same handle, even
  // from another thread, finds nothing and is refused.
  std::unique_lock<std::mutex> g = lock_live(c, true);
  if (!g.owns_lock()) return FFX_VK_PORTABLE_INVALID;
  uint32_t err = 0;
  c->tag = 0;
  if (c->sdk_alive) err = tu_context_destroy(&c->sdk);
  c->sdk_alive = false;
  destroy_owned(c);
  // Must come before free_context, which destroys the mutex and frees its memory; otherwise the
  // guard would unlock freed memory when the function returns.
  g.unlock();  // out of the registry: nobody waits for this lock any more
  free_context(c);
  // The context is gone even when an error is returned, so the caller must not try to destroy it
  // again.
  if (err) {
    ffxVkPortableLogf("FidelityFX call failed: error 0x%08x", err);
    return ffx_vk_result_of(err);
  }
  return FFX_VK_PORTABLE_OK;
}

// ---- Frame generation: declared, not offered ----

extern "C" int32_t ffxVkPortableFrameGenerationContextCreate(const FfxVkPortableDeviceInfo *,
                                                             const FfxVkPortableFrameGenerationCreateInfo *,
                                                             FfxVkPortableFrameGenerationContext **out) {
  if (out) *out = nullptr;
  return FFX_VK_PORTABLE_UNSUPPORTED;
}
extern "C" int32_t ffxVkPortableFrameGenerationContextPrepare(FfxVkPortableFrameGenerationContext *,
                                                              const FfxVkPortableFrameGenerationPrepareInfo *) {
  return FFX_VK_PORTABLE_UNSUPPORTED;
}
extern "C" int32_t ffxVkPortableFrameGenerationContextRecordDispatch(FfxVkPortableFrameGenerationContext *,
                                                                     const FfxVkPortableFrameGenerationDispatchInfo *) {
  return FFX_VK_PORTABLE_UNSUPPORTED;
}
extern "C" int32_t ffxVkPortableFrameGenerationContextDestroy(FfxVkPortableFrameGenerationContext *c) {
  // No frame generation handle is ever given out, so any non-null one is refused without being
  // read. Null is accepted, as in the upscaler's destroy.
  return c ? FFX_VK_PORTABLE_INVALID : FFX_VK_PORTABLE_OK;
}

extern "C" uint32_t ffxVkPortableValidateFrameGenerationCreateInfo(const FfxVkPortableFrameGenerationCreateInfo *c) {
  if (!c || c->size < sizeof *c) return FFX_VK_ISSUE_STRUCT_SIZE;
  // Copies the shared fields into an upscaler record so that both features use the same size
  // rules. The initialisers go by position and depend on the member order of that structure.
  FfxVkPortableUpscaleCreateInfo sizes = {sizeof sizes, c->flags, c->max_render_width, c->max_render_height,
                                          c->output_width, c->output_height};
  uint32_t issues = ffxVkPortableValidateUpscaleCreateInfo(&sizes);
  if (!c->back_buffer_format || !c->ui_format) issues |= FFX_VK_ISSUE_FORMAT;
  return issues;
}

static uint32_t luminance_issues(float lo, float hi, uint32_t mode) {
  // Needs 0 <= lo < hi and a mode from 0 to 2. A range of 0 to 1000 passes, 100 to 100 does not. A
  // NaN on either side makes lo < hi false and is reported too.
  return (lo < 0 || !(lo < hi) || mode > 2) ? FFX_VK_ISSUE_LUMINANCE : 0;
}

extern "C" uint32_t ffxVkPortableValidateFrameGenerationPrepareInfo(const FfxVkPortableFrameGenerationCreateInfo *create,
                                                                    const FfxVkPortableFrameGenerationPrepareInfo *p) {
  uint32_t issues = ffxVkPortableValidateFrameGenerationCreateInfo(create);
  if (!p || p->size < sizeof *p) return issues | FFX_VK_ISSUE_STRUCT_SIZE;
  if (!p->command_buffer) issues |= FFX_VK_ISSUE_NULL_HANDLE;
  if (!p->render_width || !p->render_height) issues |= FFX_VK_ISSUE_ZERO_EXTENT;
  // At this point the struct size bit can only have come from create, so its absence proves that
  // create may be read. The test has to stay ahead of the image checks, which can set the same
  // bit.
  if (!(issues & FFX_VK_ISSUE_STRUCT_SIZE) &&
      (p->render_width > create->max_render_width || p->render_height > create->max_render_height))
    issues |= FFX_VK_ISSUE_RENDER_SIZE;
  issues |= check_required(p->depth, p->render_width, p->render_height, VK_IMAGE_USAGE_SAMPLED_BIT);
  issues |= check_required(p->motion_vectors, p->render_width, p->render_height, VK_IMAGE_USAGE_SAMPLED_BIT);
  if (!finite({p->jitter_x, p->jitter_y, p->motion_scale_x, p->motion_scale_y, p->frame_time_ms, p->camera_near,
               p->camera_far, p->camera_fov_y, p->metres_per_unit, p->luminance_min, p->luminance_max}))
    issues |= FFX_VK_ISSUE_NON_FINITE;
  if (!(p->frame_time_ms > 0)) issues |= FFX_VK_ISSUE_FRAME_TIME;
  // Looks at create itself again instead of the issue mask, since a short image record may have
  // set the struct size bit by now. Without a usable create the flags count as zero, so depth is
  // treated as finite.
  issues |= check_camera(create && create->size >= sizeof *create ? create->flags : 0, p->camera_near, p->camera_far,
                         p->camera_fov_y, p->metres_per_unit);
  issues |= luminance_issues(p->luminance_min, p->luminance_max, p->luminance_mode);
  return issues;
}

extern "C" uint32_t ffxVkPortableValidateFrameGenerationDispatchInfo(const FfxVkPortableFrameGenerationCreateInfo *create,
                                                                     const FfxVkPortableFrameGenerationDispatchInfo *d) {
  uint32_t issues = ffxVkPortableValidateFrameGenerationCreateInfo(create);
  if (!d || d->size < sizeof *d) return issues | FFX_VK_ISSUE_STRUCT_SIZE;
  if (!d->command_buffer) issues |= FFX_VK_ISSUE_NULL_HANDLE;
  // No render size is known here, so 1x1 is passed as the minimum: the images only have to be
  // non-empty.
  issues |= check_required(d->output, 1, 1, VK_IMAGE_USAGE_STORAGE_BIT);
  issues |= check_optional(d->hudless, 1, 1, false);
  issues |= check_optional(d->ui, 1, 1, false);
  issues |= check_optional(d->distortion, 1, 1, false);
  // Negative origins are refused first, so the casts to unsigned keep their value. The sums are
  // taken in 64 bits so that a huge width cannot wrap round and seem to fit. For an output 1920
  // wide, x 100 with width 1900 gives 2000 and is refused.
  if (d->rect_x < 0 || d->rect_y < 0 || !d->rect_width || !d->rect_height ||
      (uint64_t)(uint32_t)d->rect_x + d->rect_width > d->output.width ||
      (uint64_t)(uint32_t)d->rect_y + d->rect_height > d->output.height)
    issues |= FFX_VK_ISSUE_RECT;
  if (!finite({d->frame_time_ms, d->luminance_min, d->luminance_max, d->camera_near, d->camera_far, d->camera_fov_y,
               d->metres_per_unit}))
    issues |= FFX_VK_ISSUE_NON_FINITE;
  if (!(d->frame_time_ms > 0)) issues |= FFX_VK_ISSUE_FRAME_TIME;
  issues |= luminance_issues(d->luminance_min, d->luminance_max, d->luminance_mode);
  issues |= check_camera(create && create->size >= sizeof *create ? create->flags : 0, d->camera_near, d->camera_far,
                         d->camera_fov_y, d->metres_per_unit);
  return issues;
}
