// The argument fetch against real calling code: for each signature the API uses, an ARM caller built by
// arm-none-eabi-gcc for the hard-float calling convention calls a stub through the real prototype; the
// stub captures r0-r3, s0-s15, sp and the stack image. The image is captured twice, under qemu-arm and in
// the interpreter, and each is fed to nvn_args, which must give back the arguments the caller passed.
#include <gtest/gtest.h>

#include <sstream>

#include "core/dispatch.h"
#include "core/interp.h"
#include "nvn/nvn_frame.h"
#include "shell/plat.h"
#include "support/arm_guest.h"
#include "support/child.h"

namespace {

struct value {
  char kind;  // 'i', 'l', 'f'
  uint64_t bits;
  float f;
};
value I(uint32_t v) { return {'i', v, 0}; }
value L(uint64_t v) { return {'l', v, 0}; }
value F(float v) { return {'f', 0, v}; }

struct call_case {
  const char *signature;  // null: the plain fetch, every argument 32-bit
  std::vector<value> args;
};

std::vector<value> floats(int n, float base) {
  std::vector<value> v = {I(0xC0FFEE)};
  for (int k = 0; k < n; k++) v.push_back(F(base + (float)k));
  return v;
}
std::string sig_of(const std::vector<value> &args) {
  std::string s;
  for (const value &v : args) s += v.kind;
  return s;
}

std::vector<call_case> cases() {
  const uint64_t big = 0x8765432112345678ull, big2 = 0x0123456789ABCDEFull;
  std::vector<call_case> c = {
      {"iili", {I(0x1001), I(0x2002), L(big), I(0x3003)}},
      {"iiili", {I(1), I(2), I(3), L(big), I(0x44)}},
      {"iiil", {I(1), I(2), I(3), L(big)}},
      {"iff", {I(7), F(0.25f), F(-2.5f)}},
      {"if", {I(7), F(3.75f)}},
      {"iiff", {I(7), I(9), F(1.5f), F(2.5f)}},
      {"ifff", {I(7), F(1.0f), F(2.0f), F(3.0f)}},
      {"iil", {I(7), I(8), L(big)}},
      {"ifiii", {I(7), F(0.5f), I(0x11), I(0x22), I(0x33)}},
      {"ilii", {I(7), L(big), I(0x55), I(0x66)}},
      {"iiiil", {I(1), I(2), I(3), I(4), L(big)}},
      {"iiiili", {I(1), I(2), I(3), I(4), L(big), I(6)}},
      {"iiiiliii", {I(1), I(2), I(3), I(4), L(big), I(6), I(7), I(8)}},
      {"il", {I(7), L(big)}},
      {"iliiii", {I(7), L(big), I(3), I(4), I(5), I(6)}},
      {"iiiili", {I(9), I(8), I(7), I(6), L(big2), I(5)}},
      {"illii", {I(7), L(big), L(big2), I(4), I(5)}},
      {"iiill", {I(7), I(8), I(9), L(big), L(big2)}},
      {"ifil", {I(7), F(6.5f), I(8), L(big)}},
      {"iiiiil", {I(1), I(2), I(3), I(4), I(5), L(big)}},  // the 64-bit value skips a stack word
      {"iiiilil", {I(1), I(2), I(3), I(4), L(big), I(5), L(big2)}},
  };
  std::vector<value> f9 = floats(9, 10.0f), f17 = floats(17, 20.0f), mixed = floats(18, 40.0f);
  mixed.push_back(I(0xABCD));  // ints after the floats have spilled share the stack position
  mixed.push_back(L(big));
  for (auto *v : {&f9, &f17, &mixed}) c.push_back({nullptr, *v});
  c[c.size() - 3].signature = strdup(sig_of(f9).c_str());
  c[c.size() - 2].signature = strdup(sig_of(f17).c_str());
  c[c.size() - 1].signature = strdup(sig_of(mixed).c_str());
  std::vector<value> plain;
  for (uint32_t k = 0; k < 16; k++) plain.push_back(I(0x100 + k));
  c.push_back({nullptr, plain});
  return c;
}

const char *c_type(char kind) { return kind == 'l' ? "u64" : kind == 'f' ? "float" : "u32"; }

// The caller program: case k calls the capture stub through case k's prototype.
std::string caller_source(const std::vector<call_case> &cs) {
  std::ostringstream s;
  s << "typedef unsigned u32; typedef unsigned long long u64;\n"
       "u32 cap[4 + 16 + 1 + 40];\n"
       "u64 stack[2048];\n";
  for (size_t k = 0; k < cs.size(); k++) {
    s << "void case" << k << "(";
    for (size_t a = 0; a < cs[k].args.size(); a++) s << (a ? ", " : "") << c_type(cs[k].args[a].kind);
    s << ") __asm__(\"capture\");\n";
  }
  s << "void run_case(u32 k) {\n  switch (k) {\n";
  for (size_t k = 0; k < cs.size(); k++) {
    s << "  case " << k << ": case" << k << "(";
    for (size_t a = 0; a < cs[k].args.size(); a++) {
      const value &v = cs[k].args[a];
      s << (a ? ", " : "");
      if (v.kind == 'f') s << std::hexfloat << v.f << "f";
      else s << "0x" << std::hex << v.bits << (v.kind == 'l' ? "ull" : "u") << std::dec;
    }
    s << "); break;\n";
  }
  s << "  }\n}\n" << arm_c_case_main(cs.size()) << "__asm__(\".text\\n.global _start\\n_start:\\n  ldr sp, =stack + 16384\\n  bl cmain\\n"
       ".global capture\\ncapture:\\n  push {r4-r6}\\n  ldr r4, =cap\\n  stmia r4!, {r0-r3}\\n"
       "  vstmia r4!, {s0-s15}\\n  add r5, sp, #12\\n  str r5, [r4], #4\\n  mov r6, #40\\n"
       "1: ldr r0, [r5], #4\\n  str r0, [r4], #4\\n  subs r6, r6, #1\\n  bne 1b\\n  pop {r4-r6}\\n  bx lr\\n.ltorg\\n\");\n";
  return s.str();
}

enum : uint32_t { CAP_WORDS = 4 + 16 + 1 + 40, CAP_BYTES = CAP_WORDS * 4, STACK_AT = 0x30000000 };

// nvn_args over one captured image, with the stack image placed at a guest address of the same
// alignment as the caller's sp.
nvn_arg_record fetch(const uint32_t *cap, const char *signature) {
  guest_cpu c;
  memset(&c, 0, sizeof c);
  for (int k = 0; k < 4; k++) c.r[k] = cap[k];
  for (int k = 0; k < 16; k++) cpu_set_s_bits(&c, k, cap[4 + k]);
  uint32_t sp = STACK_AT + (cap[20] & 7);
  memcpy(g_guest_base + sp, cap + 21, 40 * 4);
  c.r[GUEST_SP] = sp;
  nvn_arg_record out;
  memset(&out, 0xEE, sizeof out);
  nvn_args(&c, signature, &out);
  return out;
}

// What the fetch must give: the integer-class arguments after one another (zero beyond them for the
// signature form), the floats in order with every float past the eighth landing in slot 7.
void expect_arguments(const call_case &k, const nvn_arg_record &got, const char *where) {
  SCOPED_TRACE(std::string(where) + " " + (k.signature ? k.signature : "plain"));
  std::vector<uint64_t> ints;
  std::vector<float> fl;
  for (const value &v : k.args) {
    if (v.kind == 'f') fl.push_back(v.f);
    else ints.push_back(v.bits);
  }
  for (size_t s = 0; s < 16; s++) {
    uint64_t want = s < ints.size() ? ints[s] : 0;
    if (!k.signature && s >= ints.size()) continue;  // the plain form reads whatever the stack holds
    EXPECT_EQ(got.i[s], want) << "integer slot " << s;
  }
  if (!k.signature) return;
  for (size_t s = 0; s < 8 && s < fl.size(); s++) {
    float want = s < 7 ? fl[s] : fl.back();
    EXPECT_EQ(got.f[s], want) << "float slot " << s;
  }
}

std::string build_callers(const std::string &dir, const std::vector<call_case> &cs, std::string *log) {
  write_file(dir + "/callers.c", caller_source(cs));
  child_result cc = run_program({"arm-none-eabi-gcc", "-O2", "-marm", "-march=armv7-a", "-mfloat-abi=hard",
                                 "-mfpu=neon", "-ffreestanding", "-nostdlib", "-c", "-o", dir + "/callers.o",
                                 dir + "/callers.c"});
  if (cc.exit_code != 0) { *log = cc.output; return ""; }
  child_result ld = run_program({"ld.lld", "-static", "-Ttext", "0x200000", "-e", "_start", "-o",
                                 dir + "/callers.elf", dir + "/callers.o"});
  if (ld.exit_code != 0) { *log = ld.output; return ""; }
  return dir + "/callers.elf";
}

TEST(NvnArgs, TheFetchGivesBackWhatRealHardFloatCallersPassed) {
  std::vector<call_case> cs = cases();
  temp_dir dir;
  std::string log;
  std::string elf = build_callers(dir.path, cs, &log);
  ASSERT_FALSE(elf.empty()) << log;
  bool ok = false;
  std::string images = arm_qemu(elf, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(images.size(), cs.size() * CAP_BYTES);

  arm_elf img = arm_load(elf);
  ASSERT_TRUE(img.ok) << img.error;
  plat_commit(g_guest_base + STACK_AT, 0x10000);
  plat_commit(g_guest_base + 0x3E0000, 0x10000);
  interp_add_range(img.text_lo, img.text_hi);
  uint32_t run_case = img.sym("run_case"), cap = img.sym("cap");
  ASSERT_NE(run_case, 0u);
  for (size_t k = 0; k < cs.size(); k++) {
    const uint32_t *qemu = reinterpret_cast<const uint32_t *>(images.data() + k * CAP_BYTES);
    expect_arguments(cs[k], fetch(qemu, cs[k].signature), "qemu-arm");
    guest_cpu c;
    memset(&c, 0, sizeof c);
    c.r[0] = (uint32_t)k;
    c.r[GUEST_SP] = 0x3F0000;
    c.excl_addr = 0xFFFFFFFFu;
    guest_call(&c, run_case);
    uint32_t interpreted[CAP_WORDS];
    memcpy(interpreted, g_guest_base + cap, CAP_BYTES);
    expect_arguments(cs[k], fetch(interpreted, cs[k].signature), "interpreter");
  }
}

// The plain fetch leaves the float slots alone; the signature form clears the integer slots it does not fill.
TEST(NvnArgs, ThePlainFetchLeavesFloatSlotsAndTheSignatureFormZeroesUnfilledSlots) {
  arm_guest_window();
  plat_commit(g_guest_base + STACK_AT, 0x10000);
  guest_cpu c;
  memset(&c, 0, sizeof c);
  c.r[GUEST_SP] = STACK_AT;
  for (int k = 0; k < 12; k++) memcpy(g_guest_base + STACK_AT + 4 * k, &k, 4);
  nvn_arg_record a;
  memset(&a, 0x5A, sizeof a);
  nvn_args(&c, nullptr, &a);
  EXPECT_EQ(a.i[15], 11u);
  uint32_t f0;
  memcpy(&f0, &a.f[0], 4);
  EXPECT_EQ(f0, 0x5A5A5A5Au);
  nvn_args(&c, "ii", &a);
  for (int k = 2; k < 16; k++) EXPECT_EQ(a.i[k], 0u) << k;
}

}  // namespace
