# The plugin host's fault records: warnings from four guest threads while the open-file table changes
# and is listed.
vorn_tsan(forge_faults
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/mods/forge_faults.cpp ${CMAKE_SOURCE_DIR}/runtime/mods/forge_log.cpp
          ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/mods/forge.h ${CMAKE_SOURCE_DIR}/runtime/mods/forge_api.h)
