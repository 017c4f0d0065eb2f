// Built with ThreadSanitizer: one writer republishes two versions of the multiplayer texts, the audio
// device and the monster-HP block while readers copy them; every copy must be one whole version, and
// the sanitizer must see no data race in the live words and locked copies.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "shell/config.h"

static Config version(int v) {
  Config c = config_defaults();
  char fill = v ? 'b' : 'a';
  memset(c.Server, fill, 200);
  c.Server[200] = 0;
  memset(c.Key, fill, 60);
  c.Key[60] = 0;
  memset(c.Join, fill, 255);
  c.Join[255] = 0;
  memset(c.Device, fill, 100);
  c.Device[100] = 0;
  c.hp.count = v ? 256 : 7;
  for (int i = 0; i < HP_QUEST_MAX; i++) c.hp.quests[i] = {(uint32_t)(v * 1000 + i + 1), {1, 2, 3, (float)v}};
  c.hp.HubHP = v ? 3 : 2;
  c.FPS = v ? 120 : 60;
  return c;
}

static bool uniform(const char *s, size_t n) {
  for (size_t i = 1; i < n; i++)
    if (s[i] != s[0]) return false;
  return s[n] == 0 && (s[0] == 'a' || s[0] == 'b');
}

int main() {
  const Config a = version(0), b = version(1);
  config_store_loaded(&a);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; t++)
    readers.emplace_back([&] {
      static thread_local char server[256], key[64], join[256], device[256];
      static thread_local hp_settings hp;
      while (!stop.load(std::memory_order_relaxed)) {
        config_live_ldn(server, sizeof server, key, sizeof key);
        config_live_ldn_join(join, sizeof join);
        config_audio_device(device, sizeof device);
        config_live_hp(&hp);
        if (!uniform(server, 200) || !uniform(key, 60) || !uniform(join, 255) || !uniform(device, 100)) torn++;
        bool hp_a = hp.count == 7 && hp.HubHP == 2 && hp.quests[255].id == 256 && hp.quests[0].factor[3] == 0;
        bool hp_b = hp.count == 256 && hp.HubHP == 3 && hp.quests[255].id == 1256 && hp.quests[0].factor[3] == 1;
        if (!hp_a && !hp_b) torn++;
        float fps = config_live_fps();
        if (fps != 60 && fps != 120) torn++;
        float village = config_live_hp_village();
        if (village != 2 && village != 3) torn++;
      }
    });
  for (int i = 0; i < 20000; i++) config_store_loaded(i % 2 ? &a : &b);
  stop = true;
  for (auto &r : readers) r.join();
  if (torn) {
    fprintf(stderr, "%d torn copies\n", torn.load());
    return 1;
  }
  puts("whole versions only");
  return 0;
}
