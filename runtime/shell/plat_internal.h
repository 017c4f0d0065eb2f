// Shared between the guest-window and crash-handler files of the platform layer.
#pragma once
#include <csignal>
#include <cstddef>

// Installs fault_handler for one signal: with fault information, on the alternate stack, nested faults
// allowed (the crash path notices them and ends the process).
void plat_install_signal(int sig);
// The crash path: every signal the guest window did not resolve. Does not return.
[[noreturn]] void plat_crash(int sig, siginfo_t *info, void *context);

// `in` with line breaks put in so no line is longer than `width` characters (the error box's text).
void plat_wrap_text(const char *in, char *out, size_t capacity, int width);
