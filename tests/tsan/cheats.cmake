vorn_tsan(cheats
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/mods/cheats.cpp ${CMAKE_SOURCE_DIR}/runtime/mods/cheat_vm.cpp
          ${CMAKE_SOURCE_DIR}/runtime/mods/mods_walk.cpp ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp
          ${CMAKE_SOURCE_DIR}/runtime/shell/plat_file.cpp ${CMAKE_SOURCE_DIR}/runtime/shell/plat_exit.cpp
          ${CMAKE_SOURCE_DIR}/tests/mods/cheats_stubs.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/mods/cheats.h)
