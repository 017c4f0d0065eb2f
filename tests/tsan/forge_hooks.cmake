# The plugin hooks: hooks made on two threads while a third calls, context updates racing the stub's
# steps, thread-pointer blocks of threads that come and go; over the hook API, its areas, the patches'
# thread pointer and the runtime's hook table.
vorn_tsan(forge_hooks
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/mods/forge_hooks.cpp ${CMAKE_SOURCE_DIR}/runtime/mods/forge_areas.cpp
          ${CMAKE_SOURCE_DIR}/runtime/mods/forge_patches.cpp ${CMAKE_SOURCE_DIR}/runtime/mods/forge_log.cpp
          ${CMAKE_SOURCE_DIR}/runtime/core/fnhook.cpp ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/mods/forge.h ${CMAKE_SOURCE_DIR}/runtime/core/fnhook.h)
