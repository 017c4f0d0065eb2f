# The plugin host's game singletons: their constructor and destructor hooks on several threads while
# another resolves and looks up.
vorn_tsan(forge_singletons
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/mods/forge_singletons.cpp ${CMAKE_SOURCE_DIR}/runtime/mods/forge_log.cpp
          ${CMAKE_SOURCE_DIR}/runtime/core/crc32.cpp ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/mods/forge.h)
