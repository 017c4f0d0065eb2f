// vornshader: translates one console shader program (raw little-endian words; the 128-byte program
// header included for graphics stages) to GLSL, compiles it with shaderc and validates the SPIR-V.
// The text goes to stdout followed by the result record's masks and counts as comment lines. "-" is
// standard input (the program) or standard output (the SPIR-V); bad usage prints the usage with exit code 2.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nvn/maxwell/maxwell.h"
#include "tool_io.h"
#include "vornshader_check.h"

static const char *usage =
    "usage: vornshader --stage vertex|fragment|compute [--spv FILE] PROGRAM\n"
    "Translates a shader program to GLSL, compiles it with shaderc and validates the SPIR-V.\n"
    "  --stage S   the program's stage (vertex and fragment programs start with their 128-byte header)\n"
    "  --spv FILE  keep the validated SPIR-V in FILE (\"-\": standard output, in place of the text)\n"
    "  --help      show this text\n"
    "PROGRAM \"-\" is read from standard input.\n"
    "The GLSL text is written to stdout, followed by the result's masks and counts as comment lines.\n";

// Returns the exit code rather than exiting, so main can still free the translation result.
static int fail(const std::string &msg) {
  fprintf(stderr, "vornshader: %s\n", msg.c_str());
  return 1;
}

static int usage_error(const std::string &msg) {
  fprintf(stderr, "vornshader: %s\n%s", msg.c_str(), usage);
  return 2;
}

// Each line starts with "//", so the GLSL text and this record together still read as GLSL.
static void print_summary(const translation_result *r) {
  printf("// stage %u, %u instructions\n", r->stage, r->insn_count);
  printf("// cbuf_mask 0x%05x cbuf_indexed_mask 0x%05x\n", r->cbuf_mask, r->cbuf_indexed_mask);
  // Sizes are printed only for the buffers whose bit is set: a mask of 0x00005 gives lines for 0
  // and 2.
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
  // -1 means no --stage was given and -2 an unknown name, so the two get different messages.
  int stage = -1;
  const char *spv = nullptr, *program = nullptr;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
      fputs(usage, stdout);
      return 0;
    }
    if (!strcmp(a, "--stage") || !strcmp(a, "--spv")) {
      if (i + 1 >= argc) return usage_error(std::string(a) + " needs a value");
      const char *v = argv[++i];
      if (!strcmp(a, "--spv")) {
        spv = v;
        continue;
      }
      stage = !strcmp(v, "vertex") ? MAXWELL_VERTEX : !strcmp(v, "fragment") ? MAXWELL_FRAGMENT
                                                  : !strcmp(v, "compute")    ? MAXWELL_COMPUTE
                                                                             : -2;
      if (stage == -2) return usage_error(std::string("unknown stage \"") + v + "\" (vertex, fragment or compute)");
      continue;
    }
    // A lone "-" has no second character and passes on as the program's name, which tool_read
    // takes as standard input.
    if (a[0] == '-' && a[1]) return usage_error(std::string("unknown option ") + a);
    if (program) return usage_error("more than one program file given");
    program = a;
  }
  if (stage < 0) return usage_error("--stage is required");
  if (!program) return usage_error("no program file given");

  std::vector<uint8_t> code;
  std::string err;
  // The translator reads at most 65,536 words after the header; anything longer is not a program.
  const std::string shown = tool_shown(program, false);
  // The limit is 128 + 65,536 * 8 = 524,416 bytes, eight for each word.
  if (!tool_read(program, 128 + 65536 * 8, &code, &err)) return fail(err);
  // Compute programs have no header, so only the graphics stages need the 128 bytes.
  if (stage != MAXWELL_COMPUTE && code.size() < 128) return fail(shown + ": shorter than the 128-byte program header");
  translation_key key{};
  key.form = 1;
  translation_result *r = maxwell_translate(code.data(), code.size(), stage, &key);
  // A missing text is the sign of failure. The message is built from the result's own error, so it
  // must be printed before the result is freed.
  if (!r->text) {
    int rc = fail(shown + ": translation failed: " + r->error);
    maxwell_free(r);
    return rc;
  }
  std::vector<uint32_t> words;
  // Validation runs only on words that compiled, and both steps leave their reason in `err`. That
  // string does not belong to the result, so here the result can be freed first.
  if (!vornshader_compile(r->text, stage, &words, &err) || !vornshader_validate(words, &err)) {
    maxwell_free(r);
    return fail(shown + ": " + err);
  }
  // Comes after validation, so a rejected module never reaches the file. The size is in bytes,
  // four for each SPIR-V word.
  if (spv && !tool_write(spv, words.data(), words.size() * 4, &err)) {
    maxwell_free(r);
    return fail(err);
  }
  // With the SPIR-V on standard output the text is left out, since mixing it in would corrupt the
  // binary. With a named file both are produced.
  if (!spv || strcmp(spv, "-") != 0) {
    fputs(r->text, stdout);
    print_summary(r);
  }
  maxwell_free(r);
  // Output to stdout is buffered, so a full disk or a closed pipe may show only at this flush;
  // without it the tool could return 0 for lost text.
  if (fflush(stdout) != 0) return fail(std::string("stdout: ") + strerror(errno));
  return 0;
}
