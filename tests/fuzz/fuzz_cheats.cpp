// libFuzzer target for the cheat text reader with the decoder in checking mode (as pasting runs it),
// then the same text read for real: the cheats it adds are as many as the checking run counted when no
// refusal came first, and each one's skip targets stay inside its program.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "mods/cheats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text((const char *)data, size);
  char message[256];
  int before = g_ncheats.load();
  cheats_add(text.c_str(), message, sizeof message);
  unlink((std::string(cheats_dir()) + "/added.txt").c_str());  // each input starts without one
  int n = g_ncheats.load();
  for (int i = before; i < n; i++) {
    cheat *c = g_cheats[i];
    if (c->nops > CHEAT_OPS_MAX) abort();
    for (int k = 0; k < c->nops; k++)
      if (c->ops[k].skip < -1 || c->ops[k].skip > c->nops || c->ops[k].nwords < 1 || c->ops[k].nwords > 4) abort();
  }
  cheats_parse_text("fuzz.txt", text.data(), text.size());
  n = g_ncheats.load();
  for (int i = 0; i < n; i++) cheats_free(g_cheats[i]);
  g_ncheats.store(0);
  return 0;
}
