// The plugin host end to end: the test title's main built with the plugin host's case (main_forge) has the
// four game functions the host hooks (frame update, system-object constructor and destructor, application
// run method) with "generated" stand-ins in the title's library; a mod carries the title's two ARM plugins in romfs/nativeNX/plugins. Run by the
// headless runner and by vornrecomp, the title constructs its TestManager, runs its application method and
// five frames: the plugins are found, loaded and started, the first one's update counts the frames and logs
// each frame's value, and it finds the title's object by class name and by id. The second one hooks title
// functions (a chain of two, one inside a function, its own code, a context hook the title calls on two
// threads with thread-local variables), patches an entry jump over one and calls the sdk's nn::os
// functions; the title reports each result.
#include <gtest/gtest.h>

#include <cstdlib>

#include "e2e/forge_title_run.h"

namespace {

// What the log holds when the title's plugin ran.
const char *const k_plugin_lines[] = {
    "[forge] [DEBUG] Initializing Forge...\n",
    "[forge] plugin forge_title.nro (",
    "[forge] [INFO] Loading plugins...\n",
    "[forge] [INFO] Loading plugin app:/nativeNX/plugins/forge_title.nro\n",
    "[forge] [INFO] the title's plugin started\n",
    "[forge] [INFO] frame 1 at 0.25 (3e800000)\n",
    "[forge] [INFO] frame 5 at 1.25 (3fa00000)\n",
    "[guest] ok forge_game_frames\n",
    "[guest] ok forge_object_constructed\n",
    "[forge] plugin forge_hooker.nro (",
    "[forge] [INFO] Loading plugin app:/nativeNX/plugins/forge_hooker.nro\n",
    ", inside the function at main+",
    "[forge] hook at forge_hooker.nro+",
    "[guest] ok forge_hook_chain\n",
    "[guest] ok forge_hook_inner\n",
    "[guest] ok forge_hook_own_code\n",
    "[guest] ok forge_hook_context_thread\n",
    "[guest] ok forge_hook_context_main\n",
    "[guest] ok forge_hook_context_updated_other_thread\n",
    "[guest] ok forge_hook_context_updated\n",
    "[guest] ok forge_tls_per_thread\n",
    "[guest] ok forge_tls_same_thread\n",
    "[guest] ok forge_tls_counts\n",
    "[guest] ok forge_patch_redirects\n",
    "[guest] ok forge_patch_disabled\n",
    "[guest] ok forge_os_mutex_init\n",
    "[guest] ok forge_os_mutex_lock\n",
    "[guest] ok forge_os_light_event\n",
    "[guest] ok forge_os_timed_wait_span\n",
    "[guest] ok forge_plugin_frames\n",
    "[guest] ok forge_by_name\n",
    "[guest] ok forge_by_id\n",
    "[guest] ok all_cases\n",
};

// At level debug the entry hooks on the title's recompiled functions are logged too (three: the chain of
// two and the context hook).
TEST(ForgeE2E, TheRunnerStartsTheTitlesPlugins) {
  forge_title_run t({"forge_title.nro", "forge_hooker.nro"});
  child_result r = t.runner({"VORN_FORGE_LOG=debug"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  for (const char *l : k_plugin_lines) EXPECT_TRUE(r.has_line(l)) << l << r.output;
  EXPECT_FALSE(r.has_line("[forge] [INFO] frame 6 ")) << r.output;
  int entry_hooks = 0;
  for (size_t at = 0; (at = r.output.find("[forge] hook main+", at)) != std::string::npos; at++) entry_hooks++;
  EXPECT_EQ(entry_hooks, 3) << r.output;
  EXPECT_TRUE(r.has_line("[forge] [DEBUG] Initializing plugin app:/nativeNX/plugins/forge_hooker.nro\n")) << r.output;
}

// Without plugins the frame hook still runs the game's update each frame, and nothing is started.
TEST(ForgeE2E, WithoutPluginsTheGameRunsAsBuilt) {
  forge_title_run t({});
  child_result r = t.runner();
  EXPECT_EQ(r.exit_code, 0) << r.output;
  for (const char *l : {"[guest] ok forge_game_frames\n", "[guest] ok forge_object_constructed\n",
                        "[guest] forge: no hooking plugin ran\n", "[guest] forge: no plugin ran\n",
                        "[guest] ok all_cases\n"})
    EXPECT_TRUE(r.has_line(l)) << l << r.output;
  EXPECT_FALSE(r.has_line("Loading plugins")) << r.output;
}

TEST(ForgeE2E, VornrecompStartsTheTitlesPlugins) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "vornrecomp opens a real window: needs an X display (scripts/test runs under xvfb-run)";
  forge_title_run t({"forge_title.nro", "forge_hooker.nro"});
  std::string log;
  child_result r = t.program(&log);
  EXPECT_EQ(r.exit_code, 0) << r.output << log;
  for (const char *l : k_plugin_lines) EXPECT_NE(log.find(l), std::string::npos) << l << log;
}

}  // namespace
