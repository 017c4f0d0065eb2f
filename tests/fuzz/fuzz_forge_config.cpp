// libFuzzer target for Forge's settings file reader: any text is read without overruns, and a refused
// file leaves exactly the defaults.
#include <cstdint>
#include <cstdlib>

#include "forge_guest.h"
#include "fuzz_seeds.h"
#include "mods/forge.h"

void fuzz_write_seeds() {
  fuzz_seed("plain.ini", std::string("[log]\nlevel = debug\n[menu]\nkey = 0x49 ; Insert\nfont_size = '14'\n"));
  fuzz_seed("bom.ini", std::string("\xEF\xBB\xBF# c\n[ MENU ]\nfo\\\nnt_size=\"16\"\n[]\nkey=010\n"));
  fuzz_seed("bad.ini", std::string("[menu]\nmenu\n"));
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  forge_config c;
  bool ok = forge_config_parse((const char *)data, size, &c);
  if (c.level < 0 || c.level > 3) abort();
  if (!ok && (c.level != FORGE_INFO || c.menu_key != 73 || c.font_size != 12.0f)) abort();
  return 0;
}
