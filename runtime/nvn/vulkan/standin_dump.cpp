// The pass dump's running flag until the dump lands: never set.
#include "nvn/vulkan/copies.h"

int g_dump_active;
