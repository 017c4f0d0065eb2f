// What the file-system service asks of the mods subsystem: the layered romfs image and the mods' romfs
// folders (stand-ins in standin_romfs.cpp until the mods subsystem is built).
#pragma once
#include <cstddef>
#include <cstdint>

int mods_romfs_layers(char **out, int capacity);
bool romfs_open(const char *game_romfs, char **layers, int count);
uint64_t romfs_size();
uint64_t romfs_read(void *destination, uint64_t offset, uint64_t size);
const char *romfs_file_at(uint64_t offset);
