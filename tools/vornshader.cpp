// vornshader: translates one console shader program (raw little-endian words; the 128-byte program
// header included for graphics stages) to GLSL, compiles it with shaderc and validates the SPIR-V.
// The text goes to stdout followed by the result record's masks and counts as comment lines.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nvn/maxwell.h"
#include "vornshader_check.h"

static const char *usage =
    "usage: vornshader --stage vertex|fragment|compute [--spv FILE] PROGRAM\n"
    "Translates a shader program to GLSL, compiles it with shaderc and validates the SPIR-V.\n"
    "  --stage S   the program's stage (vertex and fragment programs start with their 128-byte header)\n"
    "  --spv FILE  keep the validated SPIR-V in FILE\n"
    "  --help      show this text\n"
    "The GLSL text is written to stdout, followed by the result's masks and counts as comment lines.\n";

static int fail(const std::string &msg) {
  fprintf(stderr, "vornshader: %s\n", msg.c_str());
  return 1;
}

static bool read_file(const char *path, std::vector<uint8_t> *out, std::string *err) {
  FILE *f = fopen(path, "rb");
  if (!f) {
    *err = std::string(path) + ": " + strerror(errno);
    return false;
  }
  // The translator reads at most 65,536 words after the header; anything longer is not a program.
  const size_t limit = 128 + 65536 * 8 + 1;
  out->resize(limit);
  size_t n = fread(out->data(), 1, limit, f);
  bool bad = ferror(f);
  fclose(f);
  if (bad) {
    *err = std::string(path) + ": read error";
    return false;
  }
  if (n == limit) {
    *err = std::string(path) + ": larger than a shader program can be";
    return false;
  }
  out->resize(n);
  return true;
}

static bool write_file_atomically(const char *path, const std::vector<uint32_t> &words, std::string *err) {
  std::string tmp = std::string(path) + ".tmp." + std::to_string(getpid());
  FILE *f = fopen(tmp.c_str(), "wb");
  if (!f) {
    *err = tmp + ": " + strerror(errno);
    return false;
  }
  bool ok = fwrite(words.data(), 4, words.size(), f) == words.size();
  ok = (fclose(f) == 0) && ok;
  if (!ok || rename(tmp.c_str(), path) != 0) {
    *err = std::string(path) + ": " + strerror(errno ? errno : EIO);
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

static void print_summary(const translation_result *r) {
  printf("// stage %u, %u instructions\n", r->stage, r->insn_count);
  printf("// cbuf_mask 0x%05x cbuf_indexed_mask 0x%05x\n", r->cbuf_mask, r->cbuf_indexed_mask);
  for (int i = 0; i < 18; i++)
    if (r->cbuf_mask >> i & 1) printf("// cbuf_bytes[%d] %u\n", i, r->cbuf_bytes[i]);
  printf("// texture_count %u\n", r->texture_count);
  printf("// input_mask 0x%08x output_mask 0x%08x\n", r->input_mask, r->output_mask);
  printf("// writes_depth %d uses_discard %d writes_point_size %d uses_gmem %d uses_gfast %d writes_gfast %d "
         "uses_tint %d uses_rscale %d\n",
         r->writes_depth, r->uses_discard, r->writes_point_size, r->uses_gmem, r->uses_gfast, r->writes_gfast,
         r->uses_tint, r->uses_rscale);
}

int main(int argc, char **argv) {
  int stage = -1;
  const char *spv = nullptr, *program = nullptr;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
      fputs(usage, stdout);
      return 0;
    }
    if (!strcmp(a, "--stage") || !strcmp(a, "--spv")) {
      if (i + 1 >= argc) return fail(std::string(a) + " needs a value (see --help)");
      const char *v = argv[++i];
      if (!strcmp(a, "--spv")) {
        spv = v;
        continue;
      }
      stage = !strcmp(v, "vertex") ? MAXWELL_VERTEX : !strcmp(v, "fragment") ? MAXWELL_FRAGMENT
                                                  : !strcmp(v, "compute")    ? MAXWELL_COMPUTE
                                                                             : -2;
      if (stage == -2) return fail(std::string("unknown stage \"") + v + "\" (vertex, fragment or compute)");
      continue;
    }
    if (a[0] == '-' && a[1]) return fail(std::string("unknown option ") + a + " (see --help)");
    if (program) return fail("more than one program file given (see --help)");
    program = a;
  }
  if (stage < 0) return fail("--stage is required (see --help)");
  if (!program) return fail("no program file given (see --help)");

  std::vector<uint8_t> code;
  std::string err;
  if (!read_file(program, &code, &err)) return fail(err);
  if (stage != MAXWELL_COMPUTE && code.size() < 128)
    return fail(std::string(program) + ": shorter than the 128-byte program header");
  translation_key key{};
  key.form = 1;
  translation_result *r = maxwell_translate(code.data(), code.size(), stage, &key);
  if (!r->text) {
    int rc = fail(std::string(program) + ": translation failed: " + r->error);
    maxwell_free(r);
    return rc;
  }
  std::vector<uint32_t> words;
  if (!vornshader_compile(r->text, stage, &words, &err) || !vornshader_validate(words, &err) ||
      (spv && !write_file_atomically(spv, words, &err))) {
    maxwell_free(r);
    return fail(err);
  }
  fputs(r->text, stdout);
  print_summary(r);
  maxwell_free(r);
  if (fflush(stdout) != 0) return fail(std::string("stdout: ") + strerror(errno));
  return 0;
}
