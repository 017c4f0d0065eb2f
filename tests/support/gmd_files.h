// Test-side writer of the game's message files (GMD), from the layout alone: a header of 40 bytes (the
// magic, the string count at 24, the string block's size at 32) and the block of NUL-terminated strings
// at the end of the file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// count < 0: the number of strings given. block < 0: the block's real size.
std::string gmd_file_bytes(const std::vector<std::string> &strings, int64_t count = -1, int64_t block = -1);
void gmd_write(const std::string &path, const std::string &bytes);
