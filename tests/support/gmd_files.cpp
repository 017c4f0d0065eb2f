// The game message files' writer (nothing here reads them back).
#include "support/gmd_files.h"

#include <cstring>
#include <filesystem>
#include <fstream>

// A negative count or block means the true value; others are stored as given, even if they
// disagree with the text. For "ab" and "c" the text is 5 bytes with terminators, so the defaults
// store 2 and 5.
std::string gmd_file_bytes(const std::vector<std::string> &strings, int64_t count, int64_t block) {
  std::string text;
  for (const std::string &s : strings) text += s + '\0';
  std::string head(40, '\0');
  memcpy(&head[0], "GMD", 4);
  uint32_t n = count < 0 ? (uint32_t)strings.size() : (uint32_t)count;
  uint32_t b = block < 0 ? (uint32_t)text.size() : (uint32_t)block;
  memcpy(&head[24], &n, 4);
  memcpy(&head[32], &b, 4);
  return head + text;
}

void gmd_write(const std::string &path, const std::string &bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), (std::streamsize)bytes.size());
}
