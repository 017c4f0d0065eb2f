// Renderer start-up on lavapipe under the validation layer: device choice and its log lines, MSAA
// negotiation, the completion modes, the driver pipeline cache across start-up and exit, the renderer
// lock during exit, the missing layer, and the program without any Vulkan driver.
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "nvn/vulkan/device/device_choice.h"
#include "vk/vk_fixture.h"

namespace {

// ---- Choices without a device ----

TEST(VkDeviceChoice, ScoresByTypeApiAndName) {
  // Without a preferred index the scores add up: discrete 3, integrated 2, CPU 1, minus 3 for an
  // API below 1.2 and minus 4 for a name that begins with "Microsoft Direct3D12". The integrated
  // 1.1 row shows both deductions at once: 2 - 3 - 4 = -5.
  const uint32_t v10 = VK_API_VERSION_1_0, v11 = VK_API_VERSION_1_1, v12 = VK_API_VERSION_1_2;
  struct row {
    uint32_t api;
    int type;
    const char *name;
    uint32_t index;
    // -1 stands for no preference. A preference that equals the row's index gives 100, above every
    // sum by type; one that names another index (7 against 2) leaves the CPU's normal 1. Vulkan
    // 1.0 is ruled out before the preference counts, so index 0 with preference 0 still gets
    // VK_SCORE_NONE.
    long preferred;
    int score;
  } rows[] = {
      {v12, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, "gpu", 0, -1, 3},
      {v12, VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, "gpu", 0, -1, 2},
      {v12, VK_PHYSICAL_DEVICE_TYPE_CPU, "llvmpipe", 0, -1, 1},
      {v11, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, "gpu", 0, -1, 0},
      {v12, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, "Microsoft Direct3D12 (x)", 0, -1, -1},
      {v11, VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, "Microsoft Direct3D12", 0, -1, -5},
      {v12, VK_PHYSICAL_DEVICE_TYPE_CPU, "llvmpipe", 2, 2, 100},
      {v12, VK_PHYSICAL_DEVICE_TYPE_CPU, "llvmpipe", 2, 7, 1},
      {v10, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, "old", 0, 0, VK_SCORE_NONE},  // VORN_GPU cannot pick it
  };
  for (const row &r : rows)
    EXPECT_EQ(vk_device_score(r.api, r.type, r.name, r.index, r.preferred), r.score) << r.name << " " << r.index;
}

// The supported counts are a bit mask in which each bit's value is its sample count: 4 means only
// 4x, 14 means 2x, 4x and 8x. A configured count falls to the highest supported one below it, as
// 16 with mask 8 gives 8, or to 1 when there is none, as 2 with mask 4. A configured value that is
// no sample count, such as 6, gives 1 even though 4x is available.
TEST(VkDeviceChoice, MsaaCounts) {
  struct row {
    int configured;
    uint32_t supported;
    uint32_t start;
  } rows[] = {{8, 4, 4}, {4, 4, 4}, {2, 4, 1}, {1, 4, 1}, {0, 14, 1}, {8, 14, 8}, {6, 14, 1}, {16, 8, 8}, {8, 0, 1}};
  for (const row &r : rows) EXPECT_EQ(vk_msaa_start(r.configured, r.supported), r.start) << r.configured;
  // Unlike the start-up choice, the pick rounds an odd request down: 3 with mask 14 gives 2, not
  // 1.
  EXPECT_EQ(vk_msaa_pick(8, 4), 4u);
  EXPECT_EQ(vk_msaa_pick(3, 14), 2u);
  EXPECT_EQ(vk_msaa_pick(2, 4), 1u);
  // Each result is fed back in, so the steps form a cycle. With only 4x supported, 1 skips the
  // missing 2x and goes to 4, and 4 wraps round to 1.
  uint32_t cycle = 1;
  std::vector<uint32_t> seen;
  for (int i = 0; i < 3; i++) seen.push_back(cycle = vk_msaa_next(cycle, 4));
  EXPECT_EQ(seen, (std::vector<uint32_t>{4, 1, 4}));
  // With an empty mask there is nothing to step to, so the count has to stay at 1 instead of
  // searching on.
  EXPECT_EQ(vk_msaa_next(1, 0), 1u);
  EXPECT_EQ(vk_msaa_next(2, 14), 4u);
  EXPECT_EQ(vk_msaa_next(8, 14), 1u);
}

// ---- On lavapipe ----

TEST(VkDevice, StartsOnLavapipeOnceWithCleanValidation) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  // The renderer is already up when the lambda runs, so its own backend_init is the second call
  // and must leave the same device handle in place. Each failing check returns a number of its
  // own, which tells them apart.
  child_result r = vk_run(dir, {}, [] {
    VkDevice first = g_vk.dev;
    backend_init();
    if (g_vk.dev != first) return 1;
    if (!g_vk.queue || !g_vk.pool || !g_vk.pcache || !g_vk.vma || !g_vk.surface) return 2;
    if (g_vk.fences || !g_vk.timeline) return 3;  // lavapipe has timeline semaphores
    return 0;
  });
  EXPECT_VK_OK(r);
  EXPECT_TRUE(r.has_line("[vk] gpu 0: llvmpipe")) << r.output;
  EXPECT_TRUE(r.has_line("[vk] using llvmpipe")) << r.output;
  EXPECT_TRUE(r.has_line("[vk] features: divisor 1, custom border 1, BC 1, ASTC 0, exclusive full screen off 0"))
      << r.output;
  EXPECT_TRUE(r.has_line("[vk] polygon offsets on the D32S8 made for D24S8: not needed (D24S8)")) << r.output;
  EXPECT_FALSE(r.has_line("Vulkan 1.1 path")) << r.output;
  // The first and the last occurrence are at the same position only if the text appears once. The
  // check for the line above rules out the case where both searches find nothing.
  EXPECT_EQ(r.output.find("[vk] using"), r.output.rfind("[vk] using")) << "one device for two calls";
}

// Switches that change start-up decisions, each with the line that shows it.
TEST(VkDevice, StartUpSwitches) {
  VK_NEED_DISPLAY();
  struct row {
    const char *env;
    std::vector<const char *> lines;
  } rows[] = {
      {"VORN_VK_D24=0",
       {"[vk] depth24 stencil8: D32_SFLOAT_S8_UINT", "[vk] polygon offsets on the D32S8 made for D24S8: as given (no VK_EXT_depth_bias_control)"}},
      {"VORN_VK_BIAS_SYNC=1", {"[vk] depth-only passes: a barrier where the polygon offset changes (RADV)"}},
      {"VORN_NO_BC=1", {"[vk] features: divisor 1, custom border 1, BC 0, ASTC 0"}},
  };
  // Each row gets a fresh folder and a fresh case, so neither files nor switches of one run reach
  // the next.
  for (const row &w : rows) {
    temp_dir dir;
    vk_case c;
    c.env = {w.env};
    child_result r = vk_run(dir, c, [] { return 0; });
    EXPECT_VK_OK(r);
    for (const char *line : w.lines) EXPECT_TRUE(r.has_line(line)) << w.env << "\n" << r.output;
  }
}

// The device here supports 4x alone (mask 4), so a configured 8 comes down to 4 and a configured 2
// drops to 1, each with a log line, while 4 is taken as it is and must log no fallback.
TEST(VkDevice, MsaaNegotiation) {
  VK_NEED_DISPLAY();
  struct row {
    int configured;
    uint32_t msaa;
    const char *line;  // null: no line
  } rows[] = {{8, 4, "[vk] MSAA 8x not supported: 4x"}, {4, 4, nullptr}, {2, 1, "[vk] MSAA 2x not supported: 1x"}};
  for (const row &w : rows) {
    temp_dir dir;
    vk_case c;
    c.ini += "[Anti-aliasing]\nMSAA = " + std::to_string(w.configured) + "\n";
    uint32_t want = w.msaa;
    child_result r = vk_run(dir, c, [want] {
      if (g_vk.msaa != want || g_vk.msaa_supported != 4) return 1;
      // Setting the field directly gives every row the same starting point, whatever it
      // negotiated. From there the first cycle goes to 4, the second back to 1, and the request
      // for 8 is brought down to 4.
      g_vk.msaa = 1;
      vk_cycle_msaa();
      vk_cycle_msaa();
      vk_set_msaa(8);
      return g_vk.msaa == 4 ? 0 : 2;
    });
    EXPECT_VK_OK(r);
    if (w.line) {
      EXPECT_TRUE(r.has_line(w.line)) << r.output;
    } else {
      EXPECT_FALSE(r.has_line("not supported")) << r.output;
    }
    // The three lines are searched as one string, so they must come in this order with no other
    // output between them.
    EXPECT_NE(r.output.find("[vk] MSAA 4x\n[vk] MSAA 1x\n[vk] MSAA 4x\n"), std::string::npos) << r.output;
  }
}

TEST(VkDevice, MsaaStaysOffUnderTheUpscaler) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  vk_case c;
  c.ini += "[Upscaler]\nFSR = On\n";
  child_result r = vk_run(dir, c, [] {
    // The starting count is remembered rather than assumed. Both ways of changing it, the cycle
    // and the direct request for 4, have to leave it alone.
    uint32_t before = g_vk.msaa;
    vk_cycle_msaa();
    vk_set_msaa(4);
    return g_vk.msaa == before ? 0 : 1;
  });
  EXPECT_VK_OK(r);
  EXPECT_TRUE(r.has_line("[vk] MSAA stays off while FSR is on")) << r.output;
}

// The same workload runs in three modes: no fences, fences on the 1.1 path, and fences watched by
// a separate thread. Each must report all 70 submissions complete and still answer a wait for an
// old one.
TEST(VkDevice, CompletionModes) {
  VK_NEED_DISPLAY();
  struct row {
    const char *env;
    int fences, no_poll;
    const char *line;
  } rows[] = {
      {"VORN_VK_X=0", 0, 0, nullptr},
      {"VORN_VK11=1", 1, 0, "[vk] Vulkan 1.1 path: api11 1, fences 1, no mirror clamp 0"},
      {"VORN_VK_NO_POLL=1", 1, 1, "[vk] no completion checks: a fence per submission, waited for by a thread of its own"},
  };
  for (const row &w : rows) {
    temp_dir dir;
    vk_case c;
    c.env = {w.env};
    int fences = w.fences, no_poll = w.no_poll;
    child_result r = vk_run(dir, c, [fences, no_poll] {
      if (g_vk.fences != fences || g_vk.no_poll != no_poll) return 1;
      for (int i = 0; i < 70; i++) {  // past the ring of 64 fences
        // Recording and submission happen under one hold of the renderer lock, so no other thread
        // that takes the lock can come between the fill and its submission.
        vk_lock();
        vkCmdFillBuffer(vk_cmd(), vk_transient(256, 16).buf, 0, 256, (uint32_t)i);
        vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
        vk_unlock();
      }
      renderer_sync();
      if (vk_completed_seq() < 70) {
        // After the sync, the modes that check completion themselves must already know about all
        // 70. Only the mode with the waiting thread may lag behind, and it gets up to 1000 sleeps
        // of 10 ms, about ten seconds, before the test gives up with 3.
        if (!no_poll) return 2;
        // The fence thread advances on its own.
        for (int i = 0; i < 1000 && vk_completed_seq() < 70; i++) usleep(10000);
        if (vk_completed_seq() < 70) return 3;
      }
      vk_wait_seq(5);  // its fence was reused: below what is known complete
      return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(vk_clean(r, no_poll)) << r.output;
    if (w.line) {
      EXPECT_TRUE(r.has_line(w.line)) << r.output;
    }
  }
}

TEST(VkDevice, AJunkPipelineCacheStartsAndExitSavesThroughATemporaryFile) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  mkdir((dir / "cache").c_str(), 0755);
  write_file(dir / "cache/vk_pipelines.bin", "junk that no driver wrote");
  child_result r = vk_run(dir, {}, [] {
    // The count is logged here because rt_exit ends the process: the return after it is not
    // reached, and nothing later in the lambda could report it.
    log_printf("validation messages: %u\n", vk_debug_count());
    rt_exit(0);
    return 0;
  });
  EXPECT_VK_OK(r);
  EXPECT_TRUE(r.has_line("[exit] code 0 (closed normally)")) << r.output;
  std::string saved = read_file(dir / "cache/vk_pipelines.bin");
  // The junk is itself 25 bytes long, so the size alone would not show that the file was replaced;
  // the comparison after it does.
  EXPECT_GE(saved.size(), 16u);
  EXPECT_NE(saved, "junk that no driver wrote");
  struct stat st;
  // A non-zero result from stat means that nothing exists under the temporary name any more.
  EXPECT_NE(stat((dir / "cache/vk_pipelines.bin.tmp").c_str(), &st), 0) << "the temporary file is renamed";
}

TEST(VkDevice, AnUnwritableCacheKeepsThePreviousFile) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  mkdir((dir / "cache").c_str(), 0755);
  write_file(dir / "cache/vk_pipelines.bin", "previous");
  // A folder that occupies the temporary name makes opening it for writing fail whatever the
  // user's rights, which file permissions would not do for root.
  mkdir((dir / "cache/vk_pipelines.bin.tmp").c_str(), 0755);  // the temporary file cannot be made
  child_result r = vk_run(dir, {}, [] {
    // The lambda itself would return 0, so 31 can only come from rt_exit; the failed save must not
    // change the code.
    rt_exit(31);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 31) << r.output;
  EXPECT_EQ(read_file(dir / "cache/vk_pipelines.bin"), "previous");
}

TEST(VkDevice, ExitWaitsForTheLockHolderAndLaterTakersPark) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    std::atomic<int> held{0};
    // The thread is detached because its second vk_lock is meant not to return, so a join would
    // hang. It touches held only before the main thread leaves its loop, so the captured reference
    // stays valid for as long as it is used.
    std::thread([&held] {
      vk_lock();
      held = 1;
      // The main thread looks at held about every millisecond, so 300 ms leave it ample time to
      // enter rt_exit while the lock is still taken.
      usleep(300000);
      log_printf("holder lets go\n");
      vk_unlock();
      // By now exit has begun, so this call has to park the thread. If it got the lock, the next
      // line would log the text that the test forbids.
      vk_lock();
      log_printf("FAIL: took the lock again after exit began\n");
    }).detach();
    while (!held) usleep(1000);
    rt_exit(0);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("holder lets go")) << r.output;
  EXPECT_FALSE(r.has_line("FAIL:")) << r.output;
}

TEST(VkDevice, VorngpuOutOfRangeKeepsNormalScoring) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  vk_case c;
  // With a single gpu all three rows end on llvmpipe, so only the logged line shows whether the
  // number was out of range, unreadable or accepted.
  const struct {
    const char *env, *line;
  } rows[] = {
      {"VORN_GPU=9", "[vk] VORN_GPU=9: there is no gpu 9 (1 found): the gpu is chosen by its type\n"},
      {"VORN_GPU=x", "[vk] VORN_GPU=\"x\" is not a gpu number: the gpu is chosen by its type\n"},
      {"VORN_GPU=0", "[vk] VORN_GPU=0: gpu 0 chosen\n"},
  };
  for (const auto &row : rows) {
    // The assignment replaces the previous row's switch; adding to the list would pass several
    // values of VORN_GPU at once.
    c.env = {row.env};
    child_result r = vk_run(dir, c, [] { return 0; });
    EXPECT_VK_OK(r);
    EXPECT_TRUE(r.has_line("[vk] using llvmpipe")) << r.output;
    EXPECT_TRUE(r.has_line(row.line)) << row.env << "\n" << r.output;
  }
}

TEST(VkDevice, AMissingValidationLayerIsLoggedAndStartUpGoesOn) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  vk_case c;
  // Nothing creates this folder, so the Vulkan loader finds no validation layer in it.
  c.env = {"VK_LAYER_PATH=" + dir.path + "/no-layers"};
  child_result r = vk_run(dir, c, [] { return g_vk.dev ? 0 : 1; });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // The line is checked in two pieces because the reason between the brackets is left open.
  EXPECT_TRUE(r.has_line("[vk] validation layer unavailable (")) << r.output;
  EXPECT_TRUE(r.has_line("; continuing without")) << r.output;
}

// A driver that lists the window's surface extensions (so SDL makes the Vulkan window) and then either
// refuses to make an instance (REFUSE, as a driver too old for the program does) or has no devices.
const char k_fake_icd[] = R"(#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
static VkResult VKAPI_CALL enum_ext(const char *layer, uint32_t *n, VkExtensionProperties *p) {
  static const char *names[] = {"VK_KHR_surface", "VK_KHR_xlib_surface", "VK_KHR_xcb_surface"};
  if (!p) { *n = 3; return VK_SUCCESS; }
  uint32_t k = *n < 3 ? *n : 3;
  for (uint32_t i = 0; i < k; i++) { memset(&p[i], 0, sizeof p[i]); strcpy(p[i].extensionName, names[i]); p[i].specVersion = 1; }
  *n = k;
  return k < 3 ? VK_INCOMPLETE : VK_SUCCESS;
}
static VkResult VKAPI_CALL create(const VkInstanceCreateInfo *ci, const VkAllocationCallbacks *a, VkInstance *out) {
#ifdef REFUSE
  return VK_ERROR_INCOMPATIBLE_DRIVER;
#endif
  uintptr_t *inst = calloc(4, sizeof(uintptr_t));
  inst[0] = 0x01CDC0DE; /* the loader's mark on dispatchable objects */
  *out = (VkInstance)inst;
  return VK_SUCCESS;
}
static void VKAPI_CALL destroy(VkInstance i, const VkAllocationCallbacks *a) { free(i); }
static VkResult VKAPI_CALL devices(VkInstance i, uint32_t *n, VkPhysicalDevice *p) { *n = 0; return VK_SUCCESS; }
/* Every other entry point the loader wants to see; none is called without a device. */
static VkResult VKAPI_CALL unused(void) { return VK_ERROR_INITIALIZATION_FAILED; }
__attribute__((visibility("default"))) VkResult vk_icdNegotiateLoaderICDInterfaceVersion(uint32_t *v) {
  if (*v > 2) *v = 2;
  return VK_SUCCESS;
}
__attribute__((visibility("default"))) PFN_vkVoidFunction vk_icdGetInstanceProcAddr(VkInstance i, const char *name) {
  if (!strcmp(name, "vkEnumerateInstanceExtensionProperties")) return (PFN_vkVoidFunction)enum_ext;
  if (!strcmp(name, "vkCreateInstance")) return (PFN_vkVoidFunction)create;
  if (!strcmp(name, "vkDestroyInstance")) return (PFN_vkVoidFunction)destroy;
  if (!strcmp(name, "vkEnumeratePhysicalDevices")) return (PFN_vkVoidFunction)devices;
  if (!strncmp(name, "vk", 2) && !strstr(name, "Version") && !strstr(name, "LayerProperties")) return (PFN_vkVoidFunction)unused;
  return 0;
}
)";

// Builds the fake driver with the given switches and returns its manifest.
std::string fake_driver(const temp_dir &dir, const std::vector<std::string> &defines) {
  write_file(dir / "icd.c", k_fake_icd);
  std::vector<std::string> cc = {"cc", "-shared", "-fPIC", "-o", dir / "icd.so", dir / "icd.c"};
  cc.insert(cc.end(), defines.begin(), defines.end());
  child_result r = run_program(cc);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // The division binds tighter than the plus signs, so the library's path is joined first and then
  // placed between the quotes.
  write_file(dir / "icd.json", "{\"file_format_version\": \"1.0.0\", \"ICD\": {\"library_path\": \"" + dir / "icd.so" +
                                   "\", \"api_version\": \"1.2.0\"}}\n");
  // The manifest and the library it names lie in the caller's folder, which must therefore exist
  // until the program has run.
  return dir / "icd.json";
}

// Runs the real program on the given driver manifest. Without a user folder there is no log file of its
// own, so the fatal notice shows no box that would wait for a click.
child_result run_without_driver(const temp_dir &cwd, const std::string &icd_json) {
  temp_dir game;
  mkdir((game / "exefs").c_str(), 0755);
  write_file(game / "exefs/main", "");  // a named folder is used unchecked, once it holds a main module
  // VK_ICD_FILENAMES makes the loader use this manifest in place of the installed drivers, so
  // lavapipe cannot step in and let start-up succeed.
  return run_program({"env", "-u", "HOME", "-u", "XDG_DATA_HOME", VORN_BINARY, game.path},
                     {"VK_ICD_FILENAMES=" + icd_json, "VORN_HIDDEN=1", "XDG_RUNTIME_DIR=" + cwd.path}, cwd.path, 60);
}

// The two drivers fail at successive steps: one refuses vkCreateInstance with
// VK_ERROR_INCOMPATIBLE_DRIVER, which is the -9 in the message, and the other makes an instance
// but lists zero devices. Both must end with the same exit code and a message of their own.
TEST(VkDevice, ADriverWithoutInstanceOrDeviceEndsWithThirty) {
  VK_NEED_DISPLAY();
  struct row {
    std::vector<std::string> defines;
    const char *line;
  } rows[] = {{{"-DREFUSE"}, "FATAL: vkCreateInstance: -9 (is a Vulkan 1.1 driver installed?)"},
              {{}, "FATAL: no Vulkan device"}};
  for (const row &w : rows) {
    temp_dir cwd;
    child_result r = run_without_driver(cwd, fake_driver(cwd, w.defines));
    EXPECT_EQ(r.exit_code, 30) << r.output;
    EXPECT_TRUE(r.has_line(w.line)) << r.output;
    EXPECT_TRUE(r.has_line("[exit] code 30 (can't start on this PC)")) << r.output;
    EXPECT_FALSE(r.has_line("crash report took too long")) << r.output;
  }
}

// No driver at all: SDL already refuses the Vulkan window, and start-up ends there with code 30.
TEST(VkDevice, NoDriverAtAllEndsWithThirty) {
  VK_NEED_DISPLAY();
  temp_dir cwd;
  // No manifest is written under this name, so the loader has no driver to offer and start-up
  // stops one step earlier than with the fake ones, at the window.
  child_result r = run_without_driver(cwd, cwd / "none.json");
  EXPECT_EQ(r.exit_code, 30) << r.output;
  EXPECT_TRUE(r.has_line("FATAL: SDL_CreateWindow: ")) << r.output;
  // What to install, for a user who has never heard of Vulkan.
  EXPECT_TRUE(r.has_line("[ui] The game draws with Vulkan: install the Vulkan loader (libvulkan1) and a Vulkan driver "
                         "for your GPU")) << r.output;
  EXPECT_TRUE(r.has_line("[exit] code 30 (can't start on this PC)")) << r.output;
  EXPECT_FALSE(r.has_line("crash report took too long")) << r.output;
}

}  // namespace
