vorn_fuzz(config
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/shell/config_table.cpp ${CMAKE_SOURCE_DIR}/runtime/shell/config_keys.cpp
  ARGS -runs=200000 -max_len=700 -close_fd_mask=2)
