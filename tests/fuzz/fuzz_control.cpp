// libFuzzer target for the debug control channel's lines (each line of the input is one command) and the
// VORN_INPUT pieces, the commands running against recording stand-ins: no overrun, and guest memory is
// touched only inside the committed window.
#include <SDL.h>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/mman.h>

#include "input/host_input.h"

#include "host_input_alone.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  g_guest_base = (uint8_t *)mmap(nullptr, 1ull << 32, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (g_guest_base == MAP_FAILED) abort();
  mprotect(g_guest_base + LIVE_LO, LIVE_HI - LIVE_LO, PROT_READ | PROT_WRITE);
  return 0;  // SDL is not started: the pushed events are refused, which is all the parser needs

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text((const char *)data, size);
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, (nl == std::string::npos ? text.size() : nl) - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    if (line.size() > 299) line.resize(299);
    line = std::string(line.c_str());  // a NUL ends the line, as in the file
    if (line.find(':') != std::string::npos && line.find(' ') == std::string::npos) input_step_piece(line.c_str());
    // Commands that leave the process or attach devices are not the parser's business here.
    if (line.rfind("sdlquit", 0) == 0 || line.rfind("vpad", 0) == 0) continue;
    control_run_line((line + "\n").c_str());
  }
  return 0;
}
