// The renderer's core: the one Vulkan instance, device and queue of the process, the record g_vk that
// every stage reads, the renderer lock, MSAA negotiation and the exit path that saves the driver's
// pipeline cache. backend_init builds it all once, on the main thread, after the window exists.
#include <SDL.h>
#include <SDL_vulkan.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/exit.h"
#include "nvn/vulkan/device/device_choice.h"
#include "nvn/vulkan/fsr/fsr.h"
#include "nvn/vulkan/shaders/shader_jobs.h"
#include "nvn/vulkan/frame/shots.h"
#include "nvn/vulkan/standin_stages.h"
#include "nvn/vulkan/vk.h"
#include "shell/config.h"
#include "shell/log.h"
#include "shell/mainq.h"
#include "shell/plat.h"
#include "shell/ui.h"

// Brings Vulkan up in a fixed order and later takes it down. Each start-up step writes its result
// into g_vk and the next step reads it: the instance gives the surface, surface and device give
// the queue family, and the device's reported features become the flags that pick between timeline
// semaphores and fences or between 1.1 and 1.2 records. While running, threads take turns through
// vk_lock. At exit, finish_work turns that same lock into a gate that parks the other threads, so
// the device can go idle before the pipeline cache is written. The queue family starts at
// UINT32_MAX, which means none found.
vk_state g_vk = {.qfam = UINT32_MAX};

static std::mutex g_vk_mutex;
// The last thread that got through vk_lock. vk_unlock does not clear it, so it tells whose turn
// was last, not whether the mutex is held now.
static std::atomic<pthread_t> g_vk_owner;
static std::atomic<uint8_t> exiting;
// Means something only once `exiting` is set; finish_work stores it first for that reason.
static std::atomic<pthread_t> vk_exit_thread;
static std::atomic<uint8_t> init_done;
std::atomic<int> vk_up;

static uint8_t surface_ok;
// Set while the instance and the device are made: a flag is 1 only when its extension was found
// and requested.
uint8_t surface_caps2, colorspace_ext, no_exclusive;
// Stays null when the device lacks VK_EXT_hdr_metadata, so test it before a call.
PFN_vkSetHdrMetadataEXT set_hdr_metadata;
static VkDebugUtilsMessengerEXT messenger;
static std::atomic<uint32_t> debug_n;
static bool fsr_at_start;  // the upscaler's setting when the renderer started (MSAA stays off under it)

// VK_EXT_depth_bias_control came after the Vulkan headers this platform ships: its feature record and
// structure number as the extension's registry entry gives them.
enum { STYPE_DEPTH_BIAS_CONTROL_FEATURES = 1000283000 };
// The driver fills and reads this record through the pNext chain, so the order and the types of
// its fields have to match the extension's own layout.
struct depth_bias_control_features {
  VkStructureType sType;
  void *pNext;
  VkBool32 depthBiasControl;
  VkBool32 leastRepresentableValueForceUnormRepresentation;
  VkBool32 floatRepresentation;
  VkBool32 depthBiasExact;
};

// Cuts a build path down to the part from "runtime/" on: "/src/runtime/nvn/vk.h" becomes
// "runtime/nvn/vk.h". A path without that part is returned whole. The result points into the
// argument, so nothing is allocated.
static const char *source_name(const char *file) {
  const char *p = strstr(file, "runtime/");
  return p ? p : file;
}

// Where a failed Vulkan call ends up. The call, its result and its place are logged first, so the
// log has them whichever way the process then stops.
void vk_fail(const char *call, int result, const char *file, int line) {
  log_printf("FATAL: %s failed: %d (%s:%d)\n", call, result, source_name(file), line);
  if (result == VK_ERROR_SURFACE_LOST_KHR) {
    // The window went away under the renderer (destroyed from outside, or its display failed): no fault
    // of this code, and the end a lost display has.
    log_printf("FATAL: the window's surface is lost: the window was closed from outside or the display failed\n");
    rt_fatal_stop("the connection to the display was lost");
  }
  rt_fatal_trace();
}

[[noreturn]] static void fatal(const char *line) {
  log_printf("%s", line);
  rt_fatal_trace();
}

// Reads a decimal number from the environment. Unset, empty or not starting with a number gives
// the fallback, while trailing text is ignored: "2x" gives 2 and "x2" the fallback. The value is
// not checked against any range, so callers do that themselves.
static long env_decimal(const char *name, long fallback) {
  const char *v = getenv(name);
  if (!v || !*v) return fallback;
  char *end;
  long n = strtol(v, &end, 10);
  return end == v ? fallback : n;
}

// A VORN_GPU that picks nothing falls back to the choice by type: say so, or the user's choice is lost
// without a word.
static void log_gpu_choice(const char *env, long preferred, int best, uint32_t n) {
  // The cases are told apart in order: the wish was met, it was no number or a negative one
  // (env_decimal's fallback here is -1), or it was past the last device. With two devices
  // VORN_GPU=2 is already past the end. What remains is a device that exists but was not picked.
  if (!env || !*env) return;
  if (preferred >= 0 && best == preferred)
    log_printf("[vk] VORN_GPU=%ld: gpu %ld chosen\n", preferred, preferred);
  else if (preferred < 0)
    log_printf("[vk] VORN_GPU=\"%s\" is not a gpu number: the gpu is chosen by its type\n", env);
  else if (preferred >= (long)n)
    log_printf("[vk] VORN_GPU=%ld: there is no gpu %ld (%u found): the gpu is chosen by its type\n", preferred,
               preferred, n);
  else
    log_printf("[vk] VORN_GPU=%ld: gpu %ld is below Vulkan 1.1: the gpu is chosen by its type\n", preferred, preferred);
}

// The acquire load pairs with the release store in finish_work: whoever sees the flag set also
// sees the exit thread's id stored before it.
bool vk_exiting() { return exiting.load(std::memory_order_acquire) != 0; }

// Takes the renderer lock, or never returns once the exit has begun. The flag is tested after the
// mutex is taken, because the exit may have started while this thread was waiting for it. The exit
// thread itself is let through, as it may still need the renderer. The mutex is not recursive, so
// a thread that holds it must not call this again.
void vk_lock() {
  g_vk_mutex.lock();
  if (vk_exiting() && !pthread_equal(pthread_self(), vk_exit_thread.load())) {
    // Nothing may be recorded or submitted once the exit handler has waited for the device.
    g_vk_mutex.unlock();
    // Parks instead of returning: a caller that came back would go on as if it held the lock. The
    // mutex was given up just before, so other threads can reach this point as well.
    for (;;) sleep(3600);
  }
  g_vk_owner.store(pthread_self());
}

void vk_unlock() { g_vk_mutex.unlock(); }

// For the stall watchdog, which must tell whether the lock is held without ever waiting for it.
bool vk_try_lock() { return g_vk_mutex.try_lock(); }

uint32_t vk_debug_count() { return debug_n.load(); }

static VKAPI_ATTR VkBool32 VKAPI_CALL debug_cb(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                               VkDebugUtilsMessageTypeFlagsEXT, const VkDebugUtilsMessengerCallbackDataEXT *data,
                                               void *) {
  // The severity bits for verbose and info messages are 0x1 and 0x10, those for warnings and
  // errors 0x100 and 0x1000, so anything above 255 is at least a warning. All of these are
  // counted, but only the first 500 are logged, which keeps a message repeated each frame from
  // filling the log.
  if (severity > 255) {
    uint32_t n = debug_n.fetch_add(1);
    if (n < 500) log_printf("[vk] %s\n", data && data->pMessage ? data->pMessage : "");
  }
  // The specification has applications return VK_FALSE here; VK_TRUE would make the layer abort
  // the call that raised the message.
  return VK_FALSE;
}

// ---- MSAA ----

void vk_set_msaa(int n) {
  // Tests the setting as it was when the device was made, not the present one, so switching FSR in
  // the configuration later does not change the answer until the next start.
  if (fsr_at_start) {
    log_printf("[vk] MSAA stays off while FSR is on\n");
    return;
  }
  g_vk.msaa = vk_msaa_pick(n, g_vk.msaa_supported);
  log_printf("[vk] MSAA %ux\n", g_vk.msaa);
}

void vk_cycle_msaa() {
  if (fsr_at_start) {
    log_printf("[vk] MSAA stays off while FSR is on\n");
    return;
  }
  g_vk.msaa = vk_msaa_next(g_vk.msaa, g_vk.msaa_supported);
  log_printf("[vk] MSAA %ux\n", g_vk.msaa);
}

// ---- Depth-stencil format ----

VkFormat vk_depth24_stencil8() {
  // Holds the format once it is chosen; 0 is VK_FORMAT_UNDEFINED and so can stand for "not yet".
  // The choice has to stay the same for the whole run, since make_device decides on the depth bias
  // extension by it. g_vk.phys must be set before the first call.
  static std::atomic<int> chosen{0};
  int f = chosen.load();
  if (f) return (VkFormat)f;
  VkFormatProperties fp;
  vkGetPhysicalDeviceFormatProperties(g_vk.phys, VK_FORMAT_D24_UNORM_S8_UINT, &fp);
  const VkFormatFeatureFlags whole = 0xce01;  // sampled, depth-stencil attachment, blit and transfer both ways
  // All the features are needed together: a device that can attach D24S8 but not blit it, for
  // example, gets D32S8.
  bool d24 = (fp.optimalTilingFeatures & whole) == whole;
  // The variable can only turn D24S8 down. VORN_VK_D24=0 forces D32S8, but 1 does not force D24S8
  // on a device without the needed features.
  if (d24 && getenv("VORN_VK_D24")) d24 = env_decimal("VORN_VK_D24", 1) != 0;
  f = d24 ? VK_FORMAT_D24_UNORM_S8_UINT : VK_FORMAT_D32_SFLOAT_S8_UINT;
  int expect = 0;
  // Two threads may both get here on the first call. Only the one whose exchange succeeds logs,
  // and both return the stored value.
  if (chosen.compare_exchange_strong(expect, f))
    log_printf("[vk] depth24 stencil8: %s\n", d24 ? "D24_UNORM_S8_UINT" : "D32_SFLOAT_S8_UINT");
  return (VkFormat)chosen.load();
}

// ---- Start-up ----

static void create_surface(void *) {
  // Runs through mainq_call, whose callback returns nothing, so the outcome is left in surface_ok
  // for backend_init to test.
  surface_ok = SDL_Vulkan_CreateSurface(ui_window(), g_vk.instance, &g_vk.surface) == SDL_TRUE;
}

static bool has_ext(const std::vector<VkExtensionProperties> &list, const char *name) {
  for (const VkExtensionProperties &e : list)
    if (!strcmp(e.extensionName, name)) return true;
  return false;
}

// Gives a variable a value only when the user has set none, so an explicit setting from outside
// wins.
static void set_default_env(const char *name, const char *value) {
  if (!getenv(name)) setenv(name, value, 0);
}

static void make_instance() {
  SDL_Window *win = ui_window();
  // The usual two calls: the first asks only for the number of extensions SDL needs for this
  // window, the second fetches their names.
  unsigned n_sdl = 0;
  if (!SDL_Vulkan_GetInstanceExtensions(win, &n_sdl, nullptr)) {
    log_printf("FATAL: SDL_Vulkan_GetInstanceExtensions: %s (is the window a Vulkan window?)\n", SDL_GetError());
    rt_fatal_trace();
  }
  const char *sdl_exts[16] = {};
  unsigned cap = 13;
  if (n_sdl > cap) n_sdl = cap;
  if (!SDL_Vulkan_GetInstanceExtensions(win, &n_sdl, sdl_exts) && n_sdl == 0) {
    log_printf("FATAL: SDL_Vulkan_GetInstanceExtensions: %s (is the window a Vulkan window?)\n", SDL_GetError());
    rt_fatal_trace();
  }
  std::vector<const char *> exts(sdl_exts, sdl_exts + n_sdl);
  uint32_t n_avail = 0;
  vkEnumerateInstanceExtensionProperties(nullptr, &n_avail, nullptr);
  std::vector<VkExtensionProperties> avail(n_avail);
  vkEnumerateInstanceExtensionProperties(nullptr, &n_avail, avail.data());
  avail.resize(n_avail);
  VkInstanceCreateFlags flags = 0;
  // Newer loaders hide drivers that are not fully conformant, such as MoltenVK, unless both this
  // extension and its create flag are given. Without them no device might be listed on such a
  // system.
  if (has_ext(avail, VK_KHR_PORTABILITY_ENUMERATION_EXTENSION_NAME)) {
    exts.push_back(VK_KHR_PORTABILITY_ENUMERATION_EXTENSION_NAME);
    flags |= VK_INSTANCE_CREATE_ENUMERATE_PORTABILITY_BIT_KHR;
  }
  if (has_ext(avail, VK_KHR_GET_SURFACE_CAPABILITIES_2_EXTENSION_NAME)) {
    exts.push_back(VK_KHR_GET_SURFACE_CAPABILITIES_2_EXTENSION_NAME);
    surface_caps2 = 1;
  }
  if (has_ext(avail, VK_EXT_SWAPCHAIN_COLOR_SPACE_EXTENSION_NAME)) {
    exts.push_back(VK_EXT_SWAPCHAIN_COLOR_SPACE_EXTENSION_NAME);
    colorspace_ext = 1;
  }
  // The debug extension is added after this count is taken, so the second attempt below can drop
  // it by passing the smaller count, without rebuilding the list.
  size_t base_count = exts.size();
  bool validation = getenv("VORN_VK_VALIDATION") != nullptr;
  const char *layer = "VK_LAYER_KHRONOS_validation";
  if (validation) exts.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);

  VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "VORNRecomp";
  app.pEngineName = "VORNRecomp";
  app.apiVersion = VK_API_VERSION_1_2;
  VkInstanceCreateInfo ci = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ci.flags = flags;
  ci.pApplicationInfo = &app;
  ci.enabledExtensionCount = (uint32_t)exts.size();
  ci.ppEnabledExtensionNames = exts.data();
  ci.enabledLayerCount = validation ? 1 : 0;
  ci.ppEnabledLayerNames = &layer;
  VkResult r = vkCreateInstance(&ci, nullptr, &g_vk.instance);
  // Must be taken before the retry overwrites r: an instance made by the second attempt has no
  // debug extension, and no messenger may be asked of it.
  bool with_layer = validation && r == VK_SUCCESS;
  if (r != VK_SUCCESS && validation) {
    log_printf("[vk] validation layer unavailable (%d); continuing without\n", r);
    ci.enabledExtensionCount = (uint32_t)base_count;
    ci.enabledLayerCount = 0;
    r = vkCreateInstance(&ci, nullptr, &g_vk.instance);
  }
  if (r != VK_SUCCESS) {
    // Marks the end as "cannot start" before the fatal path runs, since a missing or too old
    // driver is a matter of the system.
    rt_blame(EXIT_CANT_START);
    log_printf("FATAL: vkCreateInstance: %d (is a Vulkan 1.1 driver installed?)\n", r);
    rt_fatal_trace();
  }
  if (with_layer) {
    auto create = (PFN_vkCreateDebugUtilsMessengerEXT)vkGetInstanceProcAddr(g_vk.instance, "vkCreateDebugUtilsMessengerEXT");
    if (create) {
      VkDebugUtilsMessengerCreateInfoEXT mi = {VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
      mi.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
      mi.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
      mi.pfnUserCallback = debug_cb;
      create(g_vk.instance, &mi, nullptr, &messenger);
    }
  }
}

// Scores each device and keeps the best. VORN_GPU is passed into the score as a wish, not used as
// an index, so a number out of range cannot reach past the list.
static void choose_device() {
  uint32_t n = 0;
  vkEnumeratePhysicalDevices(g_vk.instance, &n, nullptr);
  if (n == 0) {
    rt_blame(EXIT_CANT_START);
    fatal("FATAL: no Vulkan device\n");
  }
  std::vector<VkPhysicalDevice> devs(n);
  vkEnumeratePhysicalDevices(g_vk.instance, &n, devs.data());
  long preferred = env_decimal("VORN_GPU", -1);
  int best = -1, best_score = 0;
  for (uint32_t i = 0; i < n; i++) {
    VkPhysicalDeviceProperties p;
    vkGetPhysicalDeviceProperties(devs[i], &p);
    log_printf("[vk] gpu %u: %s (api %u.%u.%u)\n", i, p.deviceName, VK_API_VERSION_MAJOR(p.apiVersion),
               VK_API_VERSION_MINOR(p.apiVersion), VK_API_VERSION_PATCH(p.apiVersion));
    int s = vk_device_score(p.apiVersion, p.deviceType, p.deviceName, i, preferred);
    // A device that cannot be used is skipped here, so best stays -1 when there is no usable one,
    // and the player gets a message box instead of a trace.
    if (s == VK_SCORE_NONE) continue;
    if (best < 0 || s > best_score) {  // ties keep the earlier device
      best = (int)i;
      best_score = s;
    }
  }
  log_gpu_choice(getenv("VORN_GPU"), preferred, best, n);
  if (best < 0) {
    log_printf("[vk] %s (Vulkan 1.1 required)\n", "no Vulkan 1.1 device");
    plat_error_box("This device's GPU driver does not support Vulkan 1.1, which the game needs. A system or GPU "
                   "driver update may help.");
    rt_exit(EXIT_CANT_START);
  }
  g_vk.phys = devs[(size_t)best];
  vkGetPhysicalDeviceProperties(g_vk.phys, &g_vk.props);
  // Selects the 1.1 path for the whole renderer. VORN_VK11=1 forces it on a newer device too, so
  // that path can be tried without an old driver.
  g_vk.api11 = g_vk.props.apiVersion < VK_API_VERSION_1_2 || env_decimal("VORN_VK11", 0) != 0;
}

// Takes the first family that can do graphics, compute and present to the window's surface. One
// queue then serves all three, and no image has to change its owner between families. The surface
// must already exist.
static void choose_queue() {
  uint32_t n = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(g_vk.phys, &n, nullptr);
  std::vector<VkQueueFamilyProperties> q(n);
  vkGetPhysicalDeviceQueueFamilyProperties(g_vk.phys, &n, q.data());
  for (uint32_t i = 0; i < n; i++) {
    VkBool32 present = VK_FALSE;
    vkGetPhysicalDeviceSurfaceSupportKHR(g_vk.phys, i, g_vk.surface, &present);
    if ((q[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) && (q[i].queueFlags & VK_QUEUE_COMPUTE_BIT) && present) {
      g_vk.qfam = i;
      break;
    }
  }
  if (g_vk.qfam == UINT32_MAX) fatal("FATAL: no graphics+present queue\n");
  log_printf("[vk] using %s, driver %#x\n", g_vk.props.deviceName, g_vk.props.driverVersion);
}

// Features on the device, each only as far as the device reports it.
#define TAKE(dst, src, field) dst.field = src.field

// Makes the device in three steps: pick the extensions, query what the device reports for them,
// then request only that. The order matters, because a feature record may be chained only if its
// extension or version is there, and vkCreateDevice fails when an unsupported feature is
// requested.
static void make_device() {
  uint32_t n = 0;
  vkEnumerateDeviceExtensionProperties(g_vk.phys, nullptr, &n, nullptr);
  std::vector<VkExtensionProperties> avail(n);
  vkEnumerateDeviceExtensionProperties(g_vk.phys, nullptr, &n, avail.data());
  avail.resize(n);

  // Step 1: which extensions; their feature records are queried next.
  std::vector<const char *> exts = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
  bool has_border = has_ext(avail, VK_EXT_CUSTOM_BORDER_COLOR_EXTENSION_NAME);
  bool has_divisor = has_ext(avail, VK_EXT_VERTEX_ATTRIBUTE_DIVISOR_EXTENSION_NAME);
  if (has_border) exts.push_back(VK_EXT_CUSTOM_BORDER_COLOR_EXTENSION_NAME);
  if (has_divisor) exts.push_back(VK_EXT_VERTEX_ATTRIBUTE_DIVISOR_EXTENSION_NAME);
  if (has_ext(avail, VK_EXT_SHADER_STENCIL_EXPORT_EXTENSION_NAME)) {
    exts.push_back(VK_EXT_SHADER_STENCIL_EXPORT_EXTENSION_NAME);
    g_vk.stencil_export = 1;
  }
  // Named by its string: the portability subset is declared only in the beta header.
  if (has_ext(avail, "VK_KHR_portability_subset")) {
    exts.push_back("VK_KHR_portability_subset");
    g_vk.portability = 1;
  }
  no_exclusive = 0;
  // VK_EXT_full_screen_exclusive depends on the surface capabilities 2 instance extension, hence
  // the test of surface_caps2. Setting VORN_VK_EXCLUSIVE, to any value, leaves the extension out.
  if (surface_caps2 && has_ext(avail, "VK_EXT_full_screen_exclusive") && !getenv("VORN_VK_EXCLUSIVE")) {
    exts.push_back("VK_EXT_full_screen_exclusive");
    no_exclusive = 1;
  }
  VkFormat depth = vk_depth24_stencil8();
  // Only the D32S8 substitute needs bias control: its offset steps differ from those of the 24-bit
  // depth it stands in for. The extension is not added yet, because having it does not mean that
  // the needed features are there.
  bool want_bias_control = depth == VK_FORMAT_D32_SFLOAT_S8_UINT && has_ext(avail, "VK_EXT_depth_bias_control") &&
                           !getenv("VORN_VK_NO_BIAS_CONTROL");
  size_t bias_control_at = exts.size();  // its place in the list, known only after the feature query
  bool has_hdr_metadata = has_ext(avail, VK_EXT_HDR_METADATA_EXTENSION_NAME);
  if (has_hdr_metadata) exts.push_back(VK_EXT_HDR_METADATA_EXTENSION_NAME);
  // Mirror-clamp addressing became an optional core feature in 1.2. On the 1.1 path it comes from
  // an extension instead, and without that the mode is marked as missing.
  if (g_vk.api11) {
    bool mirror = has_ext(avail, VK_KHR_SAMPLER_MIRROR_CLAMP_TO_EDGE_EXTENSION_NAME);
    if (mirror) exts.push_back(VK_KHR_SAMPLER_MIRROR_CLAMP_TO_EDGE_EXTENSION_NAME);
    g_vk.no_mirror_clamp = !mirror;
  }

  // Step 2: what the device reports.
  VkPhysicalDeviceVulkan11Features f11 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES};
  VkPhysicalDeviceVulkan12Features f12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  VkPhysicalDevice16BitStorageFeatures f16 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_16BIT_STORAGE_FEATURES};
  VkPhysicalDeviceVertexAttributeDivisorFeaturesEXT fdiv = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_ATTRIBUTE_DIVISOR_FEATURES_EXT};
  VkPhysicalDeviceCustomBorderColorFeaturesEXT fborder = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_FEATURES_EXT};
  depth_bias_control_features fbias = {(VkStructureType)STYPE_DEPTH_BIAS_CONTROL_FEATURES, nullptr, 0, 0, 0, 0};
  VkPhysicalDeviceFeatures2 f2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  // Always points at the pNext that ends the chain. The lambda holds it by reference, so pointing
  // it at e2 further down starts a second chain with the same helper.
  void **tail = &f2.pNext;
  auto chain = [&tail](void *rec, void **next) {
    *tail = rec;
    tail = next;
  };
  // The Vulkan11 and Vulkan12 feature records exist only from 1.2 on. The 1.1 path uses the
  // separate 16-bit storage record, which may not be chained together with the Vulkan11 one.
  if (g_vk.api11) {
    chain(&f16, &f16.pNext);
  } else {
    chain(&f11, &f11.pNext);
    chain(&f12, &f12.pNext);
  }
  if (has_divisor) chain(&fdiv, &fdiv.pNext);
  if (has_border) chain(&fborder, &fborder.pNext);
  if (want_bias_control) chain(&fbias, &fbias.pNext);
  vkGetPhysicalDeviceFeatures2(g_vk.phys, &f2);
  const VkPhysicalDeviceFeatures &have = f2.features;

  // Fences replace the timeline semaphore where there is none. VORN_VK_NO_POLL forces the same
  // path below.
  g_vk.fences = g_vk.api11 || !f12.timelineSemaphore;
  if (env_decimal("VORN_VK_NO_POLL", 0) != 0) {
    g_vk.no_poll = 1;
    g_vk.fences = 1;
    log_printf("[vk] no completion checks: a fence per submission, waited for by a thread of its own\n");
  }
  if (!g_vk.api11) {
    VkPhysicalDeviceDriverProperties drv = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES};
    VkPhysicalDeviceProperties2 p2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &drv};
    vkGetPhysicalDeviceProperties2(g_vk.phys, &p2);
    g_vk.bias_sync = drv.driverID == VK_DRIVER_ID_MESA_RADV;
    // The 1.2 path leans on the core mirror-clamp feature; without it the address mode is not offered.
    g_vk.no_mirror_clamp = !f12.samplerMirrorClampToEdge;
  }
  // Overrides the driver test in both directions: 1 turns the barriers on for any driver, 0 turns
  // them off on RADV.
  if (getenv("VORN_VK_BIAS_SYNC")) g_vk.bias_sync = env_decimal("VORN_VK_BIAS_SYNC", 0) != 0;
  if (g_vk.bias_sync) log_printf("[vk] depth-only passes: a barrier where the polygon offset changes (RADV)\n");
  // A record that was not chained is still all zero, so these flags also come out 0 when the
  // extension is missing.
  g_vk.divisor = has_divisor && fdiv.vertexAttributeInstanceRateDivisor;
  g_vk.custom_border = has_border && fborder.customBorderColors && fborder.customBorderColorWithoutFormat;
  bool bias_control = want_bias_control && fbias.depthBiasControl && fbias.leastRepresentableValueForceUnormRepresentation;
  if (bias_control) exts.insert(exts.begin() + (long)bias_control_at, "VK_EXT_depth_bias_control");

  // Step 3: what is turned on.
  VkPhysicalDeviceFeatures on = {};
  TAKE(on, have, robustBufferAccess);
  TAKE(on, have, imageCubeArray);
  TAKE(on, have, independentBlend);
  TAKE(on, have, sampleRateShading);
  TAKE(on, have, dualSrcBlend);
  TAKE(on, have, logicOp);
  TAKE(on, have, depthClamp);
  TAKE(on, have, depthBiasClamp);
  TAKE(on, have, fillModeNonSolid);
  TAKE(on, have, wideLines);
  TAKE(on, have, largePoints);
  TAKE(on, have, multiViewport);
  TAKE(on, have, samplerAnisotropy);
  TAKE(on, have, textureCompressionASTC_LDR);
  TAKE(on, have, textureCompressionBC);
  TAKE(on, have, vertexPipelineStoresAndAtomics);
  TAKE(on, have, fragmentStoresAndAtomics);
  TAKE(on, have, shaderClipDistance);
  TAKE(on, have, shaderInt64);
  // Hides BC support although the device has it; g_vk.bc is taken from `on`, so it follows this
  // switch.
  if (env_decimal("VORN_NO_BC", 0) != 0) on.textureCompressionBC = VK_FALSE;
  if (!have.shaderInt64) log_printf("[vk] warning: no shaderInt64 (64-bit address math in shaders)\n");
  fsr_at_start = g_config.FSR != 0;
  if (fsr_at_start && !g_vk.api11) {
    TAKE(on, have, shaderStorageImageReadWithoutFormat);
    TAKE(on, have, shaderStorageImageWriteWithoutFormat);
    g_vk.storage_write_no_format = have.shaderStorageImageWriteWithoutFormat;
    // Half precision needs 16-bit floats and 16-bit integers together. shaderFloat16 belongs to
    // the 1.2 record, so it is turned on later, where e12 is filled, by way of fsr_half.
    if (f12.shaderFloat16 && have.shaderInt16) {
      on.shaderInt16 = VK_TRUE;
      g_vk.fsr_half = 1;
    }
  }
  g_vk.depth_clamp = on.depthClamp;
  g_vk.sample_shading = on.sampleRateShading;
  // 1.0 stands for no anisotropic filtering, so the value can serve as an upper limit whether the
  // feature is there or not.
  g_vk.max_aniso = on.samplerAnisotropy && g_vk.props.limits.maxSamplerAnisotropy > 1.0f ? g_vk.props.limits.maxSamplerAnisotropy : 1.0f;
  g_vk.bc = on.textureCompressionBC;

  VkPhysicalDeviceVulkan11Features e11 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES};
  VkPhysicalDeviceVulkan12Features e12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  VkPhysicalDevice16BitStorageFeatures e16 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_16BIT_STORAGE_FEATURES};
  VkPhysicalDeviceVertexAttributeDivisorFeaturesEXT ediv = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_ATTRIBUTE_DIVISOR_FEATURES_EXT};
  VkPhysicalDeviceCustomBorderColorFeaturesEXT eborder = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_FEATURES_EXT};
  depth_bias_control_features ebias = {(VkStructureType)STYPE_DEPTH_BIAS_CONTROL_FEATURES, nullptr, 0, 0, 0, 0};
  VkPhysicalDeviceFeatures2 e2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  e2.features = on;
  tail = &e2.pNext;
  if (g_vk.api11) {
    TAKE(e16, f16, storageBuffer16BitAccess);
    chain(&e16, &e16.pNext);
  } else {
    TAKE(e11, f11, storageBuffer16BitAccess);
    TAKE(e12, f12, samplerMirrorClampToEdge);
    TAKE(e12, f12, storageBuffer8BitAccess);
    TAKE(e12, f12, uniformAndStorageBuffer8BitAccess);
    TAKE(e12, f12, shaderInt8);
    TAKE(e12, f12, scalarBlockLayout);
    TAKE(e12, f12, timelineSemaphore);
    if (g_vk.fsr_half) e12.shaderFloat16 = VK_TRUE;
    chain(&e11, &e11.pNext);
    chain(&e12, &e12.pNext);
  }
  if (g_vk.divisor) {
    ediv.vertexAttributeInstanceRateDivisor = VK_TRUE;
    chain(&ediv, &ediv.pNext);
  }
  if (g_vk.custom_border) {
    eborder.customBorderColors = VK_TRUE;
    eborder.customBorderColorWithoutFormat = VK_TRUE;
    chain(&eborder, &eborder.pNext);
  }
  if (bias_control) {
    ebias.depthBiasControl = VK_TRUE;
    ebias.leastRepresentableValueForceUnormRepresentation = VK_TRUE;
    chain(&ebias, &ebias.pNext);
  }

  float priority = 1.0f;
  VkDeviceQueueCreateInfo qi = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  qi.queueFamilyIndex = g_vk.qfam;
  qi.queueCount = 1;
  qi.pQueuePriorities = &priority;
  VkDeviceCreateInfo di = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  // The features travel in the chain that begins with e2. pEnabledFeatures has to stay null then,
  // as Vulkan forbids giving both.
  di.pNext = &e2;
  di.queueCreateInfoCount = 1;
  di.pQueueCreateInfos = &qi;
  di.enabledExtensionCount = (uint32_t)exts.size();
  di.ppEnabledExtensionNames = exts.data();
  VK_CHECK(vkCreateDevice(g_vk.phys, &di, NULL, &g_vk.dev));

  if (bias_control) g_vk.set_depth_bias2 = (void *)vkGetDeviceProcAddr(g_vk.dev, "vkCmdSetDepthBias2EXT");
  if (has_hdr_metadata) set_hdr_metadata = (PFN_vkSetHdrMetadataEXT)vkGetDeviceProcAddr(g_vk.dev, "vkSetHdrMetadataEXT");
  log_printf("[vk] polygon offsets on the D32S8 made for D24S8: %s\n",
             depth == VK_FORMAT_D24_UNORM_S8_UINT ? "not needed (D24S8)"
             : g_vk.set_depth_bias2              ? "in D24 steps (VK_EXT_depth_bias_control)"
                                                 : "as given (no VK_EXT_depth_bias_control)");
  if (!g_vk.fences) {
    g_vk.get_counter = (PFN_vkGetSemaphoreCounterValue)vkGetDeviceProcAddr(g_vk.dev, "vkGetSemaphoreCounterValue");
    g_vk.wait_semaphores = (PFN_vkWaitSemaphores)vkGetDeviceProcAddr(g_vk.dev, "vkWaitSemaphores");
    // Last chance to fall back: this runs before backend_init makes the timeline semaphore, so
    // setting fences here still keeps it from being made.
    if (!g_vk.get_counter || !g_vk.wait_semaphores) g_vk.fences = 1;
  }
  if (g_vk.api11 || g_vk.fences)
    log_printf("[vk] Vulkan 1.1 path: api11 %d, fences %d, no mirror clamp %d\n", g_vk.api11, g_vk.fences,
               g_vk.no_mirror_clamp);
  vkGetDeviceQueue(g_vk.dev, g_vk.qfam, 0, &g_vk.queue);
  log_printf("[vk] features: divisor %d, custom border %d, BC %d, ASTC %d, exclusive full screen off %d\n",
             g_vk.divisor, g_vk.custom_border, g_vk.bc, (int)on.textureCompressionASTC_LDR, no_exclusive);
}

static void choose_msaa() {
  const VkPhysicalDeviceLimits &l = g_vk.props.limits;
  // A sample count's bit has the count as its value, so an AND leaves the counts that all the uses
  // share. Colour 1|2|4|8 with depth 1|4 leaves 1|4, and after the mask 2|4|8 only 4x. Depth must
  // also be readable as a multisampled texture, and stencil too where shaders can export it.
  uint32_t mask = l.framebufferColorSampleCounts & l.framebufferDepthSampleCounts & l.framebufferStencilSampleCounts &
                  l.sampledImageDepthSampleCounts;
  if (g_vk.stencil_export) mask &= l.sampledImageStencilSampleCounts;
  g_vk.msaa_supported = mask & (2 | 4 | 8);
  int configured = g_config.MSAA;
  g_vk.msaa = vk_msaa_start(configured, g_vk.msaa_supported);
  if ((int)g_vk.msaa != configured && configured > 1)
    log_printf("[vk] MSAA %dx not supported: %ux\n", configured, g_vk.msaa);
}

static const char k_pcache[] = "cache/vk_pipelines.bin";

// An empty result stands for every failure alike: no file, not a regular file, empty or cut short.
// The caller then simply starts with an empty cache.
static std::vector<uint8_t> read_whole(const char *path) {
  std::vector<uint8_t> data;
  FILE *f = fopen(path, "rb");
  if (!f) return data;
  struct stat st;
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    data.resize((size_t)st.st_size);
    if (fread(data.data(), 1, data.size(), f) != data.size()) data.clear();  // a short read is no data
  }
  fclose(f);
  return data;
}

static void make_pipeline_cache() {
  std::vector<uint8_t> data;
  if (g_vk.portability) {
    if (unlink(k_pcache) == 0)
      log_printf("[vk] cache/vk_pipelines.bin removed: MoltenVK compiled all of it before the first frame\n");
  } else {
    data = read_whole(k_pcache);
  }
  VkPipelineCacheCreateInfo pc = {VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
  pc.initialDataSize = data.size();
  pc.pInitialData = data.empty() ? nullptr : data.data();
  // A driver may refuse the stored data, for example from a damaged file. The second attempt
  // starts empty, and only its failure is fatal.
  if (vkCreatePipelineCache(g_vk.dev, &pc, NULL, &g_vk.pcache) == VK_SUCCESS) return;
  pc.initialDataSize = 0;
  pc.pInitialData = nullptr;
  VK_CHECK(vkCreatePipelineCache(g_vk.dev, &pc, NULL, &g_vk.pcache));
}

// Writes the driver's pipeline cache through a temporary file; any failure keeps the previous file.
static void save_pipeline_cache() {
  size_t size = 0;
  if (vkGetPipelineCacheData(g_vk.dev, g_vk.pcache, &size, nullptr) != VK_SUCCESS || size == 0) return;
  std::vector<uint8_t> data(size);
  // The cache may have grown since its size was asked. The call then returns VK_INCOMPLETE, which
  // counts as a failure here and leaves the old file alone. On success size holds the bytes really
  // written, and only those are saved.
  if (vkGetPipelineCacheData(g_vk.dev, g_vk.pcache, &size, data.data()) != VK_SUCCESS || size == 0) return;
  mkdir("cache", 0755);
  static const char tmp[] = "cache/vk_pipelines.bin.tmp";
  FILE *f = fopen(tmp, "wb");
  if (!f) return;
  bool whole = fwrite(data.data(), 1, size, f) == size;
  // fclose comes first in the expression so that it runs even after a failed write. It can fail
  // itself when the last buffered bytes do not fit on the disk.
  whole = fclose(f) == 0 && whole;
  if (!whole) {
    unlink(tmp);
    return;
  }
  // The rename replaces the old file in one step, so a process killed at any moment leaves either
  // the old cache or the new one, never half of one.
  if (rename(tmp, k_pcache) != 0) unlink(tmp);
}

// The renderer's work finished before anything of the process goes: every other thread that reaches the
// renderer parks for good, the shader workers end the compiles they are in and take no more, and the
// device is idle. Exit handlers and library destructors run after this, so none of them pulls the
// driver's state from under a compile or a submission still under way. Runs once.
static void finish_work() {
  static std::atomic<uint8_t> done;
  if (done.exchange(1)) return;
  // Stored before the flag: a thread that sees `exiting` compares itself with this id, and a late
  // id would make the exit thread park itself in vk_lock.
  vk_exit_thread.store(pthread_self());
  exiting.store(1, std::memory_order_release);
  if (!g_vk.dev) return;
  // When this thread was the last to take the lock it may still hold it, for instance when a
  // failed call under the lock ends the process. Locking again would then hang, so the wait is
  // skipped.
  if (!pthread_equal(g_vk_owner.load(), pthread_self())) {
    g_vk_mutex.lock();  // waits until the current holder lets go
    g_vk_mutex.unlock();
  }
  // Translations are the runtime's own code: they take no more jobs, but nothing waits for them. Compiles
  // run the shader compiler and the driver, whose state the libraries' clean-up takes away.
  jobs_stop(translate_q, 0);
  // Waits at most 20 seconds for the running compiles, so one that hangs cannot keep the process
  // alive.
  jobs_stop(compile_q, plat_now_ns() + 20000000000ull);
  vkDeviceWaitIdle(g_vk.dev);
}

static void exit_handler() {
  // Does nothing if rt_exit_first has already had it run. The call here covers an exit that
  // reaches only the atexit handler.
  finish_work();
  // Comes after the compiles have ended, so their pipelines are in the saved data. Portability
  // drivers are left out, as make_pipeline_cache deletes the file for them.
  if (g_vk.dev && !g_vk.portability) save_pipeline_cache();
  // A screenshot of one of the last frames may still be encoding on its own thread.
  shots_wait_written(10000000000ull);
  engine_modules_shutdown();
  // _exit does not flush stdio buffers, so without these calls the last output could be lost.
  fflush(stdout);
  fflush(stderr);
  // Inside an atexit handler exit() would be undefined; the process ends here with the recorded code.
  _exit(rt_exit_status());
}

void backend_init() {
  uint8_t expect = 0;
  // The first caller does the work. A later one returns at once, even if the first is still busy,
  // so a return does not prove that the renderer is up; vk_up does.
  if (!init_done.compare_exchange_strong(expect, 1)) return;
  if (!ui_window()) fatal("FATAL: no window\n");
  // Has to come before make_instance, since the loader reads the layers' disable variables when
  // the instance is made. VORN_KEEP_VK_OVERLAYS leaves the environment as it is.
  if (!getenv("VORN_KEEP_VK_OVERLAYS")) {
    set_default_env("DISABLE_VULKAN_OW_OVERLAY_LAYER", "1");
    set_default_env("DISABLE_VULKAN_OW_OBS_CAPTURE", "1");
    set_default_env("MVK_CONFIG_RESIDENCY_SETS", "0");
    set_default_env("MVK_CONFIG_USE_MTLRESIDENCYSETS", "0");
  }
  make_instance();
  mainq_call(create_surface, nullptr);
  if (!surface_ok) {
    log_printf("FATAL: SDL_Vulkan_CreateSurface: %s\n", SDL_GetError());
    rt_fatal_trace();
  }
  choose_device();
  choose_queue();
  make_device();
  choose_msaa();
  VmaAllocatorCreateInfo ai = {};
  ai.physicalDevice = g_vk.phys;
  ai.device = g_vk.dev;
  ai.instance = g_vk.instance;
  // Has to match the path chosen in choose_device: with 1.1 the allocator does not rely on
  // functions that came with 1.2.
  ai.vulkanApiVersion = g_vk.api11 ? VK_API_VERSION_1_1 : VK_API_VERSION_1_2;
  VK_CHECK(vmaCreateAllocator(&ai, &g_vk.vma));
  if (!g_vk.fences) {
    VkSemaphoreTypeCreateInfo ti = {VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
    ti.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    ti.initialValue = 0;
    VkSemaphoreCreateInfo si = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &ti};
    VK_CHECK(vkCreateSemaphore(g_vk.dev, &si, NULL, &g_vk.timeline));
  }
  VkCommandPoolCreateInfo pi = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // Lets each command buffer be reset and recorded again by itself, instead of only the whole pool
  // at once.
  pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pi.queueFamilyIndex = g_vk.qfam;
  VK_CHECK(vkCreateCommandPool(g_vk.dev, &pi, NULL, &g_vk.pool));
  make_pipeline_cache();
  vk_exec_init();
  vk_shaders_init();
  vk_fsr_init();
  create_swapchain();
  if (!bottom_hud_test_init()) second_display_apply();
  // Handlers run in reverse order of registration, so registering after the set-up puts this one
  // ahead of those the driver and libraries added during it. As it ends in _exit, handlers
  // registered earlier do not run after it.
  atexit(exit_handler);
  rt_exit_first(finish_work);
  stall_watch_start();
  // Set last, so a nonzero value means that everything above has been built.
  vk_up.store(1);
}
