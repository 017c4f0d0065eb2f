// Builders of game-file fixtures: the head of an NSO module, main.npdm, and romfs trees.
#pragma once
#include <cstdint>
#include <string>

// Writes the first 72 bytes of an NSO: magic "NSO0" and the module id at 0x40 (first 8 bytes = id).
void write_nso_head(const std::string &path, uint64_t build_id, const char *magic = "NSO0", size_t size = 72);
// Writes an npdm of `size` bytes with the priority at 0x0E and the stack size at 0x1C.
void write_npdm(const std::string &path, int priority, uint32_t stack, size_t size = 128, const char *magic = "META");
// Makes `count` empty files spread over folders below romfs, plus the shader package at `package`
// (relative to romfs; empty: no package). Returns the number of files made.
int make_romfs(const std::string &romfs, int count, const std::string &package);
// The configured build id as a number.
uint64_t configured_build_id();
