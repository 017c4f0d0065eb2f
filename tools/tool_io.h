// What the command-line tools share: "-" for standard input and output, errors that name the file, and
// outputs that appear whole or not at all, without ever renaming over what is not a regular file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The name a message gives a path: "standard input" or "standard output" for "-".
std::string tool_shown(const char *path, bool output);

// Reads the whole file ("-": standard input), refusing one of more than `limit` bytes. On failure `err` is
// "<file>: <reason>" (a folder: "Is a directory").
bool tool_read(const char *path, size_t limit, std::vector<uint8_t> *out, std::string *err);

// Writes `data` to `path` ("-": standard output). A new file, a regular file or a symbolic link to one (the
// link is followed and stays) is written through a temporary file beside it and renamed into place when
// complete, keeping an old file's mode; an existing path that is no regular file (a device, a FIFO, a
// socket, or a link to one) is written in place. On failure `err` is "cannot write <file>: <reason>" and
// nothing of the output is left behind.
bool tool_write(const char *path, const void *data, size_t size, std::string *err);
