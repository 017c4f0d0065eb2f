vorn_tsan(romfs
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/mods/romfs.cpp ${CMAKE_SOURCE_DIR}/runtime/mods/arc.cpp
          ${CMAKE_SOURCE_DIR}/runtime/mods/mods_walk.cpp ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/mods/romfs_threads.h)
