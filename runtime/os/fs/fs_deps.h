// What the file-system service asks of the mods subsystem: the layered romfs image and the mods' romfs
// folders (runtime/mods).
#pragma once
#include <cstddef>
#include <cstdint>

int mods_romfs_layers(char **out, int capacity);
bool romfs_open(const char *game_romfs, char **layers, int count);
uint64_t romfs_size();
uint64_t romfs_read(void *destination, uint64_t offset, uint64_t size);
const char *romfs_file_at(uint64_t offset);
const char *romfs_host_path(const char *path);
