# The cheat text reader and decoder over fuzzed text (the engine's memory and code hooks are stubs in the
# target: nothing runs).
vorn_fuzz(cheats
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/mods/cheats.cpp ${CMAKE_SOURCE_DIR}/runtime/mods/cheat_vm.cpp
          ${CMAKE_SOURCE_DIR}/runtime/mods/mods_walk.cpp ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/mods/cheats_stubs.cpp
  ARGS -runs=20000 -max_len=2048 -close_fd_mask=2
  ENV ASAN_OPTIONS=detect_leaks=0 VORN_CHEATS_DIR=${CMAKE_CURRENT_BINARY_DIR}/fuzz_cheats_dir
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/mods/cheats.h)
