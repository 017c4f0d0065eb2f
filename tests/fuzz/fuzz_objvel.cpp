// Object motion capture over arbitrary input. The first byte chooses:
//  - even: the rest is a vertex shader text. A capture variant is made only when "void main()" comes before
//    a last "}", and then it is the text with the declarations right before "void main()" and the store
//    right before that last "}", nothing else changed or lost.
//  - odd: the rest is index data of 16- or 32-bit indices with or without restart. The range, when there is
//    one, holds every index read (the restart value skipped) and lies within the values the data can hold.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_seeds.h"
#include "nvn/vulkan/fsr/fsr_objvel_core.h"

void fuzz_write_seeds() {
  const std::string text(1, '\0');  // first byte 0: a shader text follows
  fuzz_seed("vs", text + "#version 450\nlayout(location = 0) in vec4 a;\nvoid main() {\n  gl_Position = a;\n}\n");
  fuzz_seed("vs_nomain", text + "#version 450\nvoid start() { }\n");
  fuzz_seed("braces", text + "}void main(){}}");
  const uint8_t strip[] = {5, 4, 0, 9, 0, 0xff, 0xff, 7, 0, 12, 0};
  fuzz_seed("idx16", strip, sizeof strip);
  const uint8_t restart[] = {7, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  fuzz_seed("idx32_restart", restart, sizeof restart);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  return 0;
}

static void text_case(const uint8_t *data, size_t size) {
  std::string in((const char *)data, size);
  in = in.c_str();  // the text ends at its first zero, as a C string does
  char *out = objvel_capture_glsl(in.c_str());
  size_t main_at = in.find("void main()"), close = in.rfind('}');
  bool expect = main_at != std::string::npos && close != std::string::npos && close > main_at;
  if (!out) {
    if (expect) __builtin_trap();
    return;
  }
  if (!expect) __builtin_trap();
  std::string s = out;
  free(out);
  // The head and tail are the input's own; what is added lies between.
  if (s.compare(0, main_at, in, 0, main_at) != 0) __builtin_trap();
  size_t tail = in.size() - close;
  if (s.size() < in.size() + 100 || s.compare(s.size() - tail, tail, in, close, tail) != 0) __builtin_trap();
  if (s.find("fsr_cap_pos[fsr_cap.base.x + gl_VertexIndex] = gl_Position;") == std::string::npos) __builtin_trap();
}

static void index_case(uint8_t mode, const uint8_t *data, size_t size) {
  uint32_t type = (mode >> 1) & 1, width = type ? 4 : 2;
  bool restart = (mode >> 2) & 1;
  int32_t offset = (int32_t)(int8_t)(mode & 0xF8);
  uint32_t count = (uint32_t)(size / width);
  std::vector<uint8_t> idx(data, data + (size_t)count * width);
  int64_t first = 0, last = 0;
  bool ok = objvel_index_range(idx.data(), count, type, restart, offset, &first, &last);
  uint64_t restart_value = type ? 0xFFFFFFFFull : 0xFFFF;
  bool any = false;
  for (uint32_t i = 0; i < count; i++) {
    uint64_t v = 0;
    memcpy(&v, &idx[(size_t)i * width], width);
    if (restart && v == restart_value) continue;
    any = true;
    int64_t at = (int64_t)v + offset;
    if (ok && (at < first || at > last)) __builtin_trap();
  }
  if (ok != any) __builtin_trap();
  if (ok && (first > last || last > (int64_t)restart_value + offset || first < offset)) __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!size) return 0;
  if (data[0] & 1)
    index_case(data[0], data + 1, size - 1);
  else
    text_case(data + 1, size - 1);
  return 0;
}
