// The loading screen: from the moment the renderer is up until the game presents its first frame, a
// thread of its own presents a frame every 33 ms so the window is not left empty (or frozen) while the
// game loads. It takes the renderer lock for each frame, so it never draws while the game presents.
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>

#include "nvn/vulkan/frame/present.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/vk.h"
#include "shell/config.h"
#include "shell/log.h"
#include "shell/plat.h"
#include "shell/startup_deps.h"
#include "ui/overlay_vk.h"

static void *loading_thread(void *) {
  while (!vk_up.load()) usleep(20000);
  uint64_t t0 = plat_now_ns();
  int frames = 0;
  for (;;) {
    vk_lock();
    if (vk_frame_counter()) {
      vk_unlock();
      log_printf("[vk] loading screen: %d frames, %.1f s until the game's first\n", frames, (plat_now_ns() - t0) / 1e9);
      return nullptr;
    }
    if (frame_begin()) {
      OverlayTarget target = {g_vk.instance, g_vk.phys, g_vk.dev,          g_vk.qfam,  g_vk.queue,
                              g_vk.pcache,   vk_window_pass(), g_vk.width, g_vk.height};
      overlay_loading(vk_cmd(), &target);
      frame_end(nullptr);
      frames++;
    }
    vk_unlock();
    usleep(33000);
  }
}

void backend_loading_screen(int) {
  if (!g_config.LoadingIndicator || getenv("VORN_NO_LOADING_SCREEN")) return;
  pthread_t t;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_create(&t, &attr, loading_thread, nullptr);  // without the thread, start-up goes on without a loading screen
  pthread_attr_destroy(&attr);
}
