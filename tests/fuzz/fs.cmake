# The bonus merge over fuzzed donor and target saves, and a save mount's recovery over fuzzed leftovers,
# both on the in-memory double of the host-file layer. Their log lines go with the closed stderr; libFuzzer
# keeps the sanitizers' reports on a stderr of their own.
vorn_fuzz(fs
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/os/fs/fs_host.cpp ${CMAKE_SOURCE_DIR}/runtime/os/fs/fs_commit.cpp
          ${CMAKE_SOURCE_DIR}/runtime/os/fs/fs_bonus.cpp ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp
  ARGS -runs=400 -max_len=4096 -close_fd_mask=2
  ENV ASAN_OPTIONS=detect_leaks=1
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/os/fs/fs_double.h)
