// Robustness of the interpreter on random words: for every row of the executor's routing table, words
// with random free bits run in a child, each either completing or ending with one of the defined
// "FATAL: " stops, never with a host signal or a crash report.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <unistd.h>

#include "core/interp_deps.h"
#include "core/interp_internal.h"
#include "shell/plat.h"
#include "support/arm_guest.h"
#include "support/child.h"

namespace {

const uint32_t DATA = 0x600000, CODE = 0x610000, STACK_TOP = 0x608000;

// A word that would branch back onto itself (the range holds only it and a return).
bool loops_on_itself(uint32_t w) {
  uint32_t cls = (w >> 25) & 7;
  if ((w >> 28) != 15 && cls == 5 && (w & 0xFFFFFF) == 0xFFFFFE) return true;
  uint32_t rd = (w >> 12) & 15, rn = (w >> 16) & 15, rm = w & 15;
  return (w >> 28) != 15 && cls <= 3 && rd == 15 && (rn == 15 || rm == 15);
}

std::string run_word(uint32_t w, uint32_t seed) {
  child_result res = run_child(
      [&] {
        alarm(5);
        std::mt19937 rng(seed);
        guest_cpu ctx;
        memset(&ctx, 0, sizeof ctx);
        for (int r = 0; r < 13; r++) ctx.r[r] = DATA + 0x100 + 4 * (rng() % 16);
        ctx.r[13] = STACK_TOP;
        ctx.n = rng() & 1; ctx.z = rng() & 1; ctx.c = rng() & 1; ctx.v = rng() & 1;
        ctx.excl_addr = 0xFFFFFFFF;
        uint32_t code[2] = {w, 0xE12FFF1E};  // the word, then bx lr
        memcpy(g_guest_base + CODE, code, 8);
        interp_add_range(CODE, CODE + 8);
        guest_call(&ctx, CODE);
        return 0;
      },
      10);
  std::ostringstream why;
  if (res.timed_out || res.signal) why << "signal " << res.signal << (res.timed_out ? " (timed out)" : "");
  else if (res.has_line("*** ")) why << "crash report";
  else if (res.exit_code != 0 && (res.exit_code < 20 || res.exit_code > 24)) why << "exit code " << res.exit_code;
  else if (res.exit_code != 0 && res.output.find("FATAL: ") == std::string::npos) why << "no FATAL line";
  if (why.str().empty()) return "";
  char hex[16];
  snprintf(hex, sizeof hex, "%08x", w);
  return std::string(hex) + ": " + why.str() + "\n" + res.output.substr(0, 600);
}

TEST(InterpFuzz, RandomWordsOfEveryFormRunOrStopCleanly) {
  arm_guest_window();
  plat_commit(g_guest_base + DATA, 0x20000);
  for (uint32_t i = 0; i < 0x1000; i += 4) {
    uint32_t v = DATA + 0x100 + (i & 0x3C);
    memcpy(g_guest_base + DATA + i, &v, 4);
  }
  std::mt19937 rng(20261219);
  int failures = 0;
  for (int f = 0; f < interp_nforms && failures < 10; f++) {
    const interp_form &form = interp_forms[f];
    for (int k = 0; k < 10; k++) {
      uint32_t w;
      do {
        w = (rng() & ~form.mask) | form.value;
        if (form.pattern[0] == 'c') w = (w & 0x0FFFFFFF) | (rng() % 15) << 28;
      } while (interp_form_of(w) != f || loops_on_itself(w));
      std::string err = run_word(w, rng());
      if (!err.empty()) {
        failures++;
        ADD_FAILURE() << "form \"" << form.name << "\": " << err;
      }
    }
  }
}

}  // namespace
