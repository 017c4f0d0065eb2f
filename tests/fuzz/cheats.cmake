# The cheat text reader and decoder over fuzzed text (the engine's memory and code hooks are stubs in the
# target: nothing runs).
# Seeds: a master cheat and plain ones with loops, conditions, key tests and arithmetic, as cheat files hold them.
set(fuzz_cheats_seeds ${CMAKE_CURRENT_BINARY_DIR}/fuzz_cheats_seeds)
file(WRITE ${fuzz_cheats_seeds}/master "{Master code}\n580F0000 00001000\n[Infinite health]\n04000000 00001234 0000270F\n")
file(WRITE ${fuzz_cheats_seeds}/flow "[Loop]\n300A0000 00000003\n780A0000 00000004\n310A0000 00000000\n[If key]\n80000010\n20000000\n[Cond]\n14010000 00001000 00000000 00000005\n21000000\n20000000\n")
file(WRITE ${fuzz_cheats_seeds}/arith "[Arith]\r\n400A0000 00000000 00001000\r\n740A0300 00000002\r\n9A0A0100 00000010\r\nC0000000 00000000\r\nFF000000\r\n")
vorn_fuzz(cheats
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/mods/cheats.cpp ${CMAKE_SOURCE_DIR}/runtime/mods/cheat_vm.cpp
          ${CMAKE_SOURCE_DIR}/runtime/mods/mods_walk.cpp ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp
          ${CMAKE_SOURCE_DIR}/runtime/shell/plat_file.cpp ${CMAKE_SOURCE_DIR}/runtime/shell/plat_exit.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/mods/cheats_stubs.cpp
  ARGS -runs=20000 -max_len=2048 -close_fd_mask=2
  SEED_DIRS ${fuzz_cheats_seeds}
  ENV ASAN_OPTIONS=detect_leaks=1 VORN_CHEATS_DIR=${CMAKE_CURRENT_BINARY_DIR}/fuzz_cheats_dir
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/mods/cheats.h)
