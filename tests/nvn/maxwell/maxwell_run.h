// Small builders for programs that run on lavapipe: load immediates, store registers to the output
// buffer (global memory at guest address 0), and run a compute or fragment program.
#pragma once
#include <string>
#include <vector>

#include "nvn/maxwell/maxwell_asm.h"

void mxr_li(mxa_program &p, int reg, uint32_t value);
void mxr_store(mxa_program &p, int reg, int word);  // STG of one register to output word `word`
// Translates (global window = the output buffer), compiles, runs one workgroup; returns the output words.
std::vector<uint32_t> mxr_compute(const mxa_program &p, const std::vector<uint32_t> &cb0, size_t out_words = 16,
                                  std::string *text = nullptr, uint32_t local_x = 1);
// Fragment program with its header's output map 0xF and an unsigned target: the four words of pixel 0.
std::vector<uint32_t> mxr_fragment(mxa_program p, const std::vector<uint32_t> &cb0, std::string *text = nullptr);
