// The NaN and infinity guard every game fragment shader is compiled with, and the renaming of a
// translated shader's main that it and the HDR variants share. Plain text work, on the shader workers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nvn/vulkan/hdr/hdr.h"

// The text with its "void main()" head renamed and `tail` after it.
char *hdr_rename_main(const char *glsl, const char *name, const char *tail) {
  const char *at = strstr(glsl, "void main()");
  std::string out(glsl, (size_t)(at - glsl));
  out += "void ";
  out += name;
  out += "()";
  out += at + strlen("void main()");
  out += tail;
  return strdup(out.c_str());
}

char *vk_hdr_guard_fs(const char *glsl) {
  if (!glsl || !strstr(glsl, "void main()")) return nullptr;
  std::string assigns;
  for (int d = 0; d < 8; d++) {
    char decl[24], line[48];
    snprintf(decl, sizeof decl, "out vec4 c%d;", d);
    if (!strstr(glsl, decl)) continue;
    snprintf(line, sizeof line, "  c%d = hdr_guard(c%d);\n", d, d);
    assigns += line;
  }
  if (assigns.empty()) return nullptr;
  std::string tail =
      "\n// ---- NaN and infinity guard ----\n"
      "vec4 hdr_guard(vec4 v) {\n"
      "  for (int i = 0; i < 4; i++) v[i] = (isnan(v[i]) || isinf(v[i])) ? 0.0 : v[i];\n"
      "  return vec4(clamp(v.rgb, 0.0, 256.0), clamp(v.a, 0.0, 1.0));\n"
      "}\n"
      "void main() {\n"
      "  hdr_guarded_main();\n" +
      assigns + "}\n";
  return hdr_rename_main(glsl, "hdr_guarded_main", tail.c_str());
}

